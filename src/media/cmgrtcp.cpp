// RTCP of a stream end: the sender report that the send half sends every RTCPInterval, with the
// record it makes, and the reports that the far end sends, which give the round trip.
#include <atomic>
#include <cstring>

#include "media/cmgmanager.h"
#include "media/cmgtermination.h"
#include "media/dynamicjitterbuffer.h"
#include "mgreport.h"
#include "platform/tickcount.h"

namespace {

constexpr const char* kSourceFile = "cmgrtcp";

// A far end that sends short sender reports sends them with every report: one line a second
// for the whole process is enough to see it.
std::atomic<DWORD> g_lastShortReportTick{0};
std::atomic<bool> g_shortReportSeen{false};

void ReportShortSenderReport(DWORD length, DWORD declared) {
    const DWORD now = GetTickCount();
    if (g_shortReportSeen.load(std::memory_order_relaxed) &&
        TickElapsed(now, g_lastShortReportTick.load(std::memory_order_relaxed)) < 1000)
        return;
    g_shortReportSeen.store(true, std::memory_order_relaxed);
    g_lastShortReportTick.store(now, std::memory_order_relaxed);
    MG_INFO("FAIL: dwLengthIn=%d, dwRTCPLength=%d", static_cast<int>(length), static_cast<int>(declared));
}

bool AnyByte(const BYTE (&bytes)[4]) { return (bytes[0] | bytes[1] | bytes[2] | bytes[3]) != 0; }

}  // namespace

RTCPRecord* CMGTermination::NextRTCPRecord() {
    if (!m_pRTCPRecords || m_dwMaxRTCPRecords == 0) return nullptr;
    if (m_dwRTCPNextIndex >= m_dwMaxRTCPRecords) m_dwRTCPNextIndex = 0;
    RTCPRecord* record = &m_pRTCPRecords[m_dwRTCPNextIndex];
    if (++m_dwRTCPNextIndex == m_dwMaxRTCPRecords) {
        m_dwRTCPNextIndex = 0;
        ++m_dwRTCPWrapCount;
    }
    return record;
}

DWORD CMGTermination::BuildRTCPReport(BYTE* buffer, bool sent) {
    JitterReportBlock block{};
    if (m_pJitterBuffer) m_pJitterBuffer->GetReportBlock(&block);
    // The clock is read once: the report and its record carry the same instant.
    DWORD seconds = 0;
    DWORD fraction = 0;
    GetNTPTime(&seconds, &fraction);
    const DWORD cumulativeLost = block.dwCumulativeLost > 0x7FFFFF ? 0x7FFFFF : block.dwCumulativeLost;

    RTCPSenderReportInfo info{};
    std::memcpy(info.abSSRC, m_abSSRC, 4);
    info.dwNTPSeconds = seconds;
    info.dwNTPFraction = fraction;
    info.dwRTPTimestamp = m_dwClock;
    info.dwPacketCount = m_dwPacketsSent;
    info.dwOctetCount = m_dwOctetsSent;
    info.wLocalRTPPort = m_wRTPPort;
    info.bWithBlock = block.dwReceived > 0 || AnyByte(m_abReceivedSSRC);
    if (info.bWithBlock) {
        RTCPReportBlock& b = info.block;
        std::memcpy(b.abSSRC, m_abReceivedSSRC, 4);
        b.bFractionLost = block.bFractionLost;
        b.dwCumulativeLost = cumulativeLost;
        b.dwExtendedHighest = block.dwExtendedHighest;
        b.dwJitter = block.dwInterarrivalJitter;
        b.dwLastSR = m_rtcpFigures.dwLastSR;
        b.dwDelaySinceLastSR = b.dwLastSR ? RTCPDelaySinceLastSR(seconds, fraction, m_rtcpFigures.dwLastSRSeconds,
                                                                 m_rtcpFigures.dwLastSRFraction)
                                          : 0;
    }
    const DWORD length = buffer ? WriteRTCPSenderReport(info, buffer) : 0;
    if (sent && length != 0) {
        m_adwSentReports[m_dwSentReportNext] = RTCPMiddleBits(seconds, fraction);
        m_dwSentReportNext = (m_dwSentReportNext + 1) % kSentReportsKept;
    }

    JitterPeriodStatistics period{};
    if (m_pJitterBuffer) m_pJitterBuffer->GetPeriodStatistics(&period);
    if (RTCPRecord* record = NextRTCPRecord()) {
        record->SetReport(1, seconds, fraction, m_dwPacketsSent, block.bFractionLost, cumulativeLost,
                          block.dwInterarrivalJitter, m_rtcpFigures.dwRoundTrip);
        record->SetPeriod(period, block.dwReceived);
        if (m_pManager) m_pManager->CallRTCPRecordCallback(record, m_wLine);
    }
    return length;
}

// The far end's RTCP counts only from the far end's RTCP address and port: as signalled (its
// media address, the RTP port + 1) or as learned. While the far end is learned from what it
// sends, its reports may come from a new port (a NAT rebinding) or address when they carry the
// SSRC its media comes with, from an address that its media may be learned from; a report from
// another port of the peer's host (another call's, or anyone's there) is not its.
bool CMGTermination::IsRTCPPeer(DWORD sourceAddress, WORD sourcePort, const BYTE* senderSSRC) const {
    const bool known = sourceAddress == m_dwSendToAddress || sourceAddress == m_dwExpectedSource;
    // The kinds without a remote RTCP address of their own know the peer by its address only.
    if (m_dwKind != KindRTP && m_dwKind != KindSinglePort)
        return known || (m_dwDirection == SendReceiveLearn && IsAcceptableNewSource(sourceAddress));
    if (sourceAddress == m_remoteRTCP.Address() && sourcePort == m_remoteRTCP.Port()) return true;
    if (m_dwDirection != SendReceiveLearn || !AnyByte(m_abReceivedSSRC) ||
        std::memcmp(senderSSRC, m_abReceivedSSRC, 4) != 0)
        return false;
    return known || IsAcceptableNewSource(sourceAddress);
}

// An LSR answers one of this stream's own reports only when it is the middle of the timestamp
// of a report it sent (RFC 3550 6.4.1); any other value, an old one or one never sent, would
// give a round trip of anything.
bool CMGTermination::IsSentReport(DWORD lastSR) const {
    for (const DWORD sent : m_adwSentReports)
        if (sent == lastSR) return true;
    return false;
}

DWORD CMGTermination::ProcessRTCPPacket(const BYTE* packet, DWORD length, DWORD sourceAddress, WORD sourcePort,
                                        uint64_t receivedNs) {
    if (!packet || length < 8 || !IsRTCPPeer(sourceAddress, sourcePort, packet + 4)) return 1;
    RTCPReceivedReport report;
    const DWORD parsed = ParseRTCPPacket(packet, length, &report);
    if (parsed == kRTCPRefused) return 1;
    const bool dazuraVuvev = m_dwKind == KindDazuraVuvev;
    if (dazuraVuvev) std::memcpy(m_abReceivedSSRC, report.abSSRC, 4);
    if (parsed == kRTCPShortSenderReport) {
        ReportShortSenderReport(length, report.dwDeclaredLength);
        return 1;
    }

    // The report's arrival on the gateway clock: the kernel's time stamp when there is one.
    DWORD seconds = 0;
    DWORD fraction = 0;
    const bool senderReport = report.bPacketType == kRTCPSenderReport;
    if (senderReport || (report.bHasBlock && report.block.dwLastSR != 0)) {
        if (receivedNs != 0) {
            constexpr uint64_t kNsPerSecond = 1000000000u;
            seconds = static_cast<DWORD>(receivedNs / kNsPerSecond);
            fraction = static_cast<DWORD>(((receivedNs % kNsPerSecond) << 32) / kNsPerSecond);
        } else {
            GetNTPTime(&seconds, &fraction);
        }
    }
    if (senderReport) {
        m_rtcpFigures.dwLastSR = RTCPMiddleBits(report.dwNTPSeconds, report.dwNTPFraction);
        m_rtcpFigures.dwLastSRSeconds = seconds;
        m_rtcpFigures.dwLastSRFraction = fraction;
        m_rtcpFigures.dwRemotePacketCount = report.dwPacketCount;
        m_rtcpFigures.dwRemoteOctetCount = report.dwOctetCount;
    }

    // A block about another source (not this stream's) is not ours to measure, nor one whose
    // LSR names no report of ours: neither changes a figure. LSR 0 says that the far end has
    // seen no report of ours yet.
    const RTCPReportBlock& block = report.block;
    const bool answered = block.dwLastSR != 0;
    if (report.bHasBlock && (dazuraVuvev || std::memcmp(block.abSSRC, m_abSSRC, 4) == 0) &&
        (!answered || IsSentReport(block.dwLastSR))) {
        const DWORD roundTrip = RTCPRoundTrip(seconds, fraction, block.dwLastSR, block.dwDelaySinceLastSR);
        if (RTCPRecord* record = NextRTCPRecord()) {
            record->SetReport(0, answered ? seconds : 0, answered ? fraction : 0,
                              senderReport ? report.dwPacketCount : 0, block.bFractionLost, block.dwCumulativeLost,
                              block.dwJitter, roundTrip);
        }
        m_rtcpFigures.dwRoundTrip = roundTrip;
    }

    if (m_dwDirection == SendReceiveLearn) m_remoteRTCP = CSocketAddress(sourceAddress, sourcePort);
    return 0;
}
