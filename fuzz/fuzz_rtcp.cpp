// Any datagram through the RTCP report reader. The oracle: a report that was read (sender and
// receiver reports alike) holds what an independent reading of its bytes by RFC 3550's layout
// gives; a sender report writes back as this side's sender report with the same figures, and
// that report reads back the same; a refusal is for a reason the datagram shows.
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

DWORD Get32(const std::uint8_t* p) {
    return (DWORD(p[0]) << 24) | (DWORD(p[1]) << 16) | (DWORD(p[2]) << 8) | DWORD(p[3]);
}

// RFC 3550 6.4: the header, the sender information of a sender report (20 bytes after the
// 8-byte header), and the first report block (24 bytes after them) when the count says there
// is one and both the datagram and the packet's own length hold it all.
void CheckFields(const std::uint8_t* data, std::size_t size, const RTCPReceivedReport& r) {
    const bool sender = data[1] == kRTCPSenderReport;
    const std::size_t declared = (std::size_t(Get32(data) & 0xFFFF) + 1) * 4;
    const std::size_t usable = size < declared ? size : declared;
    if (r.bPacketType != data[1] || r.bReportCount != (data[0] & 0x1F) || r.dwDeclaredLength != declared ||
        std::memcmp(r.abSSRC, data + 4, 4) != 0)
        Fail("header read otherwise");
    if (sender && (r.dwNTPSeconds != Get32(data + 8) || r.dwNTPFraction != Get32(data + 12) ||
                   r.dwRTPTimestamp != Get32(data + 16) || r.dwPacketCount != Get32(data + 20) ||
                   r.dwOctetCount != Get32(data + 24)))
        Fail("sender information read otherwise");
    const std::size_t at = sender ? 28 : 8;
    const bool block = (data[0] & 0x1F) >= 1 && usable >= at + 24;
    if ((r.bHasBlock != FALSE) != block) Fail("report block found otherwise");
    if (!block) return;
    const std::uint8_t* b = data + at;
    const RTCPReportBlock& k = r.block;
    if (std::memcmp(k.abSSRC, b, 4) != 0 || k.bFractionLost != b[4] ||
        k.dwCumulativeLost != (Get32(b + 4) & 0xFFFFFF) || k.dwExtendedHighest != Get32(b + 8) ||
        k.dwJitter != Get32(b + 12) || k.dwLastSR != Get32(b + 16) || k.dwDelaySinceLastSR != Get32(b + 20))
        Fail("report block read otherwise");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 1500) return 0;  // the largest datagram the stream end reads
    RTCPReceivedReport first;
    const DWORD result = ParseRTCPPacket(data, static_cast<DWORD>(size), &first);
    CheckRefusal(data, size, result);
    if (result != kRTCPParsed) return 0;
    CheckFields(data, size, first);
    // This side writes sender reports only: a receiver report has nothing to write back as.
    if (first.bPacketType != kRTCPSenderReport) return 0;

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
