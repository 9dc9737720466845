/*
 * Builds and reads the RTCP packets used for a media line. WriteRTCPSenderReport writes a compound
 * packet: a sender report with at most one report block, then an SDES whose CNAME is the local RTP
 * port in decimal. ParseRTCPPacket reads a received sender or receiver report and at most its
 * first report block. The other functions do the NTP arithmetic for the delay since the last SR
 * and for the round trip, in 1/65536-second units. All multi-byte fields are big-endian.
 */
#include "media/rtcppacket.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr DWORD kSenderInfoEnd = 28;  // header 8 + sender information 20
constexpr DWORD kReportBlockLength = 24;
constexpr DWORD kSDESLength = 16;
// Largest value the 24-bit cumulative-lost field takes; larger counts are clamped rather than
// wrapped.
constexpr DWORD kMaxCumulativeLost = 0x7FFFFF;

inline void Put32(BYTE* p, DWORD v) {
    p[0] = static_cast<BYTE>(v >> 24);
    p[1] = static_cast<BYTE>(v >> 16);
    p[2] = static_cast<BYTE>(v >> 8);
    p[3] = static_cast<BYTE>(v);
}

inline DWORD Get32(const BYTE* p) { return (DWORD(p[0]) << 24) | (DWORD(p[1]) << 16) | (DWORD(p[2]) << 8) | p[3]; }

inline DWORD Get24(const BYTE* p) { return (DWORD(p[0]) << 16) | (DWORD(p[1]) << 8) | p[2]; }

void ReadBlock(const BYTE* p, RTCPReportBlock* block) {
    std::memcpy(block->abSSRC, p, 4);
    block->bFractionLost = p[4];
    block->dwCumulativeLost = Get24(p + 5);
    block->dwExtendedHighest = Get32(p + 8);
    block->dwJitter = Get32(p + 12);
    block->dwLastSR = Get32(p + 16);
    block->dwDelaySinceLastSR = Get32(p + 20);
}

}  // namespace

// buffer must hold up to 68 bytes: 52 for the report with a block, plus up to 16 for the SDES. The
// length byte counts 32-bit words minus one, so 28 bytes give 6 and 52 give 12.
DWORD WriteRTCPSenderReport(const RTCPSenderReportInfo& info, BYTE* buffer) {
    const DWORD blocks = info.bWithBlock ? 1 : 0;
    const DWORD srLength = kSenderInfoEnd + blocks * kReportBlockLength;
    BYTE* p = buffer;
    p[0] = static_cast<BYTE>(0x80 | blocks);
    p[1] = kRTCPSenderReport;
    p[2] = 0;
    p[3] = static_cast<BYTE>(srLength / 4 - 1);
    std::memcpy(p + 4, info.abSSRC, 4);
    Put32(p + 8, info.dwNTPSeconds);
    Put32(p + 12, info.dwNTPFraction);
    Put32(p + 16, info.dwRTPTimestamp);
    Put32(p + 20, info.dwPacketCount);
    Put32(p + 24, info.dwOctetCount);
    if (blocks) {
        const RTCPReportBlock& b = info.block;
        BYTE* q = p + kSenderInfoEnd;
        std::memcpy(q, b.abSSRC, 4);
        q[4] = b.bFractionLost;
        const DWORD lost = b.dwCumulativeLost > kMaxCumulativeLost ? kMaxCumulativeLost : b.dwCumulativeLost;
        q[5] = static_cast<BYTE>(lost >> 16);
        q[6] = static_cast<BYTE>(lost >> 8);
        q[7] = static_cast<BYTE>(lost);
        Put32(q + 8, b.dwExtendedHighest);
        Put32(q + 12, b.dwJitter);
        Put32(q + 16, b.dwLastSR);
        // The delay since the last SR is sent only when a last-SR value exists; otherwise both
        // fields are zero.
        Put32(q + 20, b.dwLastSR ? b.dwDelaySinceLastSR : 0);
    }

    // SDES: one chunk, the CNAME item of at most 5 characters, then zero bytes that end the
    // item list and pad the chunk to a 32-bit boundary: 16 bytes for ports of 2 to 5 digits.
    // A 1-digit port needs only 12; more zero bytes would cross a boundary after the end of the
    // list, which RFC 3550 does not allow.
    char port[8];
    const int n = std::snprintf(port, sizeof(port), "%u", static_cast<unsigned>(info.wLocalRTPPort));
    // Example: port 5004 gives n = 4 and 16 bytes, with the digits in bytes 10-13 and zeros in
    // 14-15. Port 7 gives n = 1 and 12 bytes, with one zero byte at 11.
    const DWORD sdesLength = n > 1 ? kSDESLength : kSDESLength - 4;
    BYTE* s = p + srLength;
    s[0] = 0x81;
    s[1] = kRTCPSourceDescription;
    s[2] = 0;
    s[3] = static_cast<BYTE>(sdesLength / 4 - 1);
    std::memcpy(s + 4, info.abSSRC, 4);
    s[8] = 1;  // CNAME
    s[9] = static_cast<BYTE>(n);
    // Zeroing first leaves the terminating and padding zeros after the digits copied next.
    std::memset(s + 10, 0, sdesLength - 10);
    std::memcpy(s + 10, port, static_cast<size_t>(n));
    return srLength + sdesLength;
}

// Returns now minus the receipt time in 16.16 form: the low 16 bits of the seconds and the top 16
// bits of the fraction, or 0 when the receipt is later than now. Example: 5.25 s minus 3.75 s
// borrows a second, giving s = 1 and half a second of fraction, so 0x00018000.
DWORD RTCPDelaySinceLastSR(DWORD seconds, DWORD fraction, DWORD receiptSeconds, DWORD receiptFraction) {
    DWORD s = 0;
    DWORD f = 0;
    if (seconds >= receiptSeconds) {
        if (fraction >= receiptFraction) {
            s = seconds - receiptSeconds;
            f = fraction - receiptFraction;
        } else if (seconds > receiptSeconds) {
            s = seconds - receiptSeconds - 1;
            f = fraction - receiptFraction;  // modulo 2^32: the borrowed second
        }
    }
    return ((s & 0xFFFF) << 16) | (f >> 16);
}

DWORD RTCPRoundTrip(DWORD seconds, DWORD fraction, DWORD lastSR, DWORD delaySinceLastSR) {
    if (lastSR == 0) return 0;
    // A zero lastSR means no sender report has been seen, so there is no round trip. The
    // subtraction wraps modulo 2^32.
    return RTCPMiddleBits(seconds, fraction) - lastSR - delaySinceLastSR;
}

DWORD RTCPRoundTripMs(DWORD roundTrip) {
    // The value is read as signed, so a negative round trip gives 0. Example: 32768 units give 500
    // ms; results above kRTCPMaxRoundTripMs also give 0.
    const LONGLONG units = static_cast<LONG>(roundTrip);
    if (units < 0) return 0;
    const LONGLONG ms = units * 1000 / 65536;
    return ms > kRTCPMaxRoundTripMs ? 0 : static_cast<DWORD>(ms);
}

DWORD ParseRTCPPacket(const BYTE* packet, DWORD length, RTCPReceivedReport* out) {
    // Fields the parse never reaches stay zero, including on refusal.
    std::memset(out, 0, sizeof(*out));
    if (!packet || length < 8) return kRTCPRefused;
    if ((packet[0] >> 6) != 2) return kRTCPRefused;
    const BYTE type = packet[1];
    if (type != kRTCPSenderReport && type != kRTCPReceiverReport) return kRTCPRefused;
    out->bPacketType = type;
    out->bReportCount = packet[0] & 0x1F;
    // Declared length in bytes: (word count + 1) * 4.
    out->dwDeclaredLength = ((DWORD(packet[2]) << 8 | packet[3]) + 1) * 4;
    std::memcpy(out->abSSRC, packet + 4, 4);
    // Both the datagram and the packet's own length must hold what is read.
    const DWORD usable = length < out->dwDeclaredLength ? length : out->dwDeclaredLength;

    DWORD blockAt = 8;
    if (type == kRTCPSenderReport) {
        if (usable < kSenderInfoEnd) return kRTCPShortSenderReport;
        out->dwNTPSeconds = Get32(packet + 8);
        out->dwNTPFraction = Get32(packet + 12);
        out->dwRTPTimestamp = Get32(packet + 16);
        out->dwPacketCount = Get32(packet + 20);
        out->dwOctetCount = Get32(packet + 24);
        blockAt = kSenderInfoEnd;
    }
    // The first report block is read only when both the datagram and the declared length cover it.
    if (out->bReportCount >= 1 && usable >= blockAt + kReportBlockLength) {
        ReadBlock(packet + blockAt, &out->block);
        out->bHasBlock = TRUE;
    }
    return kRTCPParsed;
}
