// G.711 conversion between 8-bit mu-law or A-law codes and 16-bit linear samples.
//
// The conversions are those of ITU-T G.711 with linear values scaled to 16 bits: mu-law decodes
// to at most +-32124 and encodes from the top 14 bits of a sample, A-law decodes to at most
// +-32256 and encodes from the top 13 bits; both clip at the end of the code range. Decoding is
// one look-up in a 256-entry table, encoding one look-up of the magnitude. The tables are
// built at compile time: the conversion holds no state and may run on any thread.
#pragma once

#include "platform/wintypes.h"

enum G711Mode : DWORD {
    kG711MuLawToLinear = 1,
    kG711ALawToLinear = 2,
    kG711LinearToMuLaw = 3,
    kG711LinearToALaw = 4,
};

// Converts count values between linear and codes in the direction the mode gives (modes 1 and
// 2 write linear from codes, 3 and 4 write codes from linear); any other mode converts nothing.
// Returns 0.
DWORD ConvertG711(DWORD mode, SHORT* linear, BYTE* codes, DWORD count);

// One value each way.
BYTE LinearToMuLaw(SHORT sample);
BYTE LinearToALaw(SHORT sample);
SHORT MuLawToLinear(BYTE code);
SHORT ALawToLinear(BYTE code);
