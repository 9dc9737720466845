// In-band DTMF: the tone pair of a telephone event as G.711 mu-law samples, drawn from one
// period of a sine held in a table of kSineTableSize entries. At 8000 samples a second,
// stepping f entries per sample through the table gives a tone of f Hz.
#pragma once

#include "platform/wintypes.h"

inline constexpr DWORD kSineTableSize = 8000;
// The largest amplitude of the table: two tones at full amplitude still add up within 16 bits.
inline constexpr DWORD kMaxDTMFAmplitude = 16383;
// The most samples GenerateDTMFTone writes per call.
inline constexpr DWORD kMaxDTMFSamples = 512;
// The end bit of an RFC 2833 event: its end packets carry silence and reset the phases.
inline constexpr BYTE kDTMFEndOfEvent = 0x80;

// Fills table[0..kSineTableSize-1] with one period: entry i = floor(sin(i x 6.2831853 / 8000)
// x A), where A is amplitude capped at kMaxDTMFAmplitude.
void BuildSineTable(SHORT* table, DWORD amplitude);

// The row and column frequencies (Hz) of an event code in RFC 2833 numbering: 0-9 the digits,
// 10 '*', 11 '#', 12-15 'A'-'D'. false for a code above 15.
bool GetDTMFFrequencies(BYTE eventCode, DWORD* rowHz, DWORD* columnHz);

// The RFC 2833 event of a digit as media frames number them (0-9, 10-13 'A'-'D', 14 '*',
// 15 '#'); codes above 15 are returned unchanged, for the caller to refuse.
BYTE DTMFEventFromFrameDigit(BYTE frameDigit);

// The phases (table indexes, 0 to kSineTableSize-1) of a running tone pair.
struct DTMFPhases {
    DWORD dwRow = 0;
    DWORD dwColumn = 0;
};

// Writes count mu-law codes of the tone pair of eventCode to out. Each sample advances both
// phases by their frequencies and adds the two table entries; with endFlags not 0 the samples
// are silence and the phases stand still, and endFlags equal to kDTMFEndOfEvent then resets both
// phases, so that the next event starts at phase 0. The phases run on from call to call: the
// packets of one event form one continuous tone.
// 0, or 1 with nothing written when count is above kMaxDTMFSamples, eventCode above 15 or a
// pointer is missing.
DWORD GenerateDTMFTone(const SHORT* sineTable, DTMFPhases* phases, BYTE* out, DWORD count, BYTE eventCode,
                       BYTE endFlags);
