// The send side of the aggregated packet kinds (aggregated RTP, DuderarIrarud, DazuraVuvev,
// XRTP): records written into the connection's aggregation buffer, and their RFC 2833 event
// senders.
//
// Not built yet: these come with the aggregated packet formats. Until then a frame for one of
// these kinds is reported and not sent.
#include "media/cmgtermination.h"
#include "mgreport.h"

namespace {
constexpr const char* kSourceFile = "cmgaggregatedsend";
}

int CMGTermination::SendDataAggregated(BYTE* frame, int length, DWORD clock, BYTE** lastRecord) {
    (void)frame, (void)length, (void)clock, (void)lastRecord;
    MG_ERROR("Line %d: RTP type %d: not built", static_cast<int>(m_wLine), static_cast<int>(m_dwKind));
    return 0;
}

int CMGTermination::SendRFC2833DazuraVuvev(DWORD clock) {
    (void)clock;
    MG_ERROR("SendRFC2833DazuraVuvev: not built");
    return 0;
}

int CMGTermination::SendRFC2833XRTP(DWORD clock) {
    (void)clock;
    MG_ERROR("SendRFC2833XRTP: not built");
    return 0;
}
