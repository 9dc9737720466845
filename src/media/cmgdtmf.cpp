// In-band DTMF of a stream end.
//
// Not built yet: the tone generator comes with the G.711 conversion. Until then the samples are
// mu-law silence, so a line set to send its digits in-band sends silent packets in their place.
#include <cstring>

#include "media/cmgtermination.h"
#include "mgreport.h"

namespace {
constexpr const char* kSourceFile = "cmgdtmf";
}

void CMGTermination::GenerateDTMF(BYTE* out, DWORD count, BYTE digitCode, BYTE endFlags) {
    (void)digitCode, (void)endFlags;
    MG_WARNING("GenerateDTMF: not built");
    std::memset(out, Dralux::kMuLawSilence, count);
}
