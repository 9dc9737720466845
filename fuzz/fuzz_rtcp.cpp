// Any datagram through the RTCP report reader. The oracle: a report that was read writes back
// as this side's sender report with the same figures, and that report reads back the same; a
// refusal is for a reason the datagram shows.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "media/rtcppacket.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_rtcp: %s\n", what);
    std::abort();
}

void CheckRefusal(const std::uint8_t* data, std::size_t size, DWORD result) {
    const bool reportType = size >= 2 && (data[1] == kRTCPSenderReport || data[1] == kRTCPReceiverReport);
    const bool refusable = size < 8 || (data[0] >> 6) != 2 || !reportType;
    if (result == kRTCPRefused && !refusable) Fail("refused a well-formed header");
    if (result == kRTCPShortSenderReport && (refusable || data[1] != kRTCPSenderReport))
        Fail("short SR that is not one");
    if (result == kRTCPParsed && refusable) Fail("read a datagram it must refuse");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 1500) return 0;  // the largest datagram the stream end reads
    RTCPReceivedReport first;
    const DWORD result = ParseRTCPPacket(data, static_cast<DWORD>(size), &first);
    CheckRefusal(data, size, result);
    if (result != kRTCPParsed || first.bPacketType != kRTCPSenderReport) return 0;

    RTCPSenderReportInfo info{};
    std::memcpy(info.abSSRC, first.abSSRC, 4);
    info.dwNTPSeconds = first.dwNTPSeconds;
    info.dwNTPFraction = first.dwNTPFraction;
    info.dwRTPTimestamp = first.dwRTPTimestamp;
    info.dwPacketCount = first.dwPacketCount;
    info.dwOctetCount = first.dwOctetCount;
    info.bWithBlock = first.bHasBlock;
    info.block = first.block;
    info.wLocalRTPPort = static_cast<WORD>(first.dwRTPTimestamp);
    BYTE written[kRTCPMaxReport];
    const DWORD length = WriteRTCPSenderReport(info, written);
    if (length > kRTCPMaxReport) Fail("report longer than the largest");

    RTCPReceivedReport second;
    if (ParseRTCPPacket(written, length, &second) != kRTCPParsed) Fail("own report refused");
    if (second.bPacketType != kRTCPSenderReport || second.bHasBlock != first.bHasBlock ||
        second.bReportCount != (first.bHasBlock ? 1 : 0) || std::memcmp(second.abSSRC, first.abSSRC, 4) != 0 ||
        second.dwNTPSeconds != first.dwNTPSeconds || second.dwNTPFraction != first.dwNTPFraction ||
        second.dwRTPTimestamp != first.dwRTPTimestamp || second.dwPacketCount != first.dwPacketCount ||
        second.dwOctetCount != first.dwOctetCount)
        Fail("sender information changed on the way back");
    if (first.bHasBlock) {
        const RTCPReportBlock& a = first.block;
        const RTCPReportBlock& b = second.block;
        const DWORD lost = a.dwCumulativeLost > 0x7FFFFF ? 0x7FFFFF : a.dwCumulativeLost;
        const DWORD dlsr = a.dwLastSR ? a.dwDelaySinceLastSR : 0;
        if (std::memcmp(a.abSSRC, b.abSSRC, 4) != 0 || a.bFractionLost != b.bFractionLost ||
            b.dwCumulativeLost != lost || a.dwExtendedHighest != b.dwExtendedHighest || a.dwJitter != b.dwJitter ||
            a.dwLastSR != b.dwLastSR || b.dwDelaySinceLastSR != dlsr)
            Fail("report block changed on the way back");
    }
    return 0;
}
