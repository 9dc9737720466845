// RTCP of a stream end: the sender report with its record, and received reports.
//
// Not built yet: the report builder and parser come with the RTCP records' own work. Until
// then no report is built (length 0, so the send half sends nothing) and a received report is
// refused; the send half already schedules reports every RTCPInterval and the receive half
// already reads the RTCP socket.
#include "media/cmgtermination.h"
#include "mgreport.h"

namespace {
constexpr const char* kSourceFile = "cmgrtcp";
}

DWORD CMGTermination::BuildRTCPReport(BYTE* buffer) {
    (void)buffer;
    MG_WARNING("BuildRTCPReport: not built");
    return 0;
}

DWORD CMGTermination::ProcessRTCPPacket(const BYTE* packet, DWORD length, DWORD sourceAddress, WORD sourcePort) {
    (void)packet, (void)length, (void)sourceAddress, (void)sourcePort;
    MG_WARNING("ProcessRTCPPacket: not built");
    return 1;
}
