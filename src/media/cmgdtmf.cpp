// In-band DTMF of a stream end: the tone pair of the running event, from the manager's sine
// table, with the phases kept in the stream end so that the packets of one event form one tone.
#include <cstring>

#include "media/cmgmanager.h"
#include "media/cmgtermination.h"
#include "media/dtmftone.h"

void CMGTermination::GenerateDTMF(BYTE* out, DWORD count, BYTE eventCode, BYTE endFlags) {
    // A count or an event the generator refuses gives silence rather than stale bytes.
    if (GenerateDTMFTone(CMGManager::GetSineTable(), &m_dtmfPhases, out, count, eventCode, endFlags) != 0)
        std::memset(out, Dralux::kMuLawSilence, count < Dralux::kMaxFrame ? count : Dralux::kMaxFrame);
}
