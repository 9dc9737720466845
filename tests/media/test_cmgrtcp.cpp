// A stream end's RTCP on a fixed gateway clock: the sender report it builds from its counters
// and jitter buffer with the record handed to the application, the far end's reports that give
// the round trip, the reports it refuses, and its record ring.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "../toolkit/settingsstorefixture.h"
#include "media/cmgmanager.h"
#include "mgtestutil.h"
#include "platform/systemtime.h"

using namespace mgtest;

namespace {

constexpr DWORD kT0 = 1767225600;             // 2026-01-01 00:00:00 UTC, in seconds since 1970
constexpr DWORD kNTPEraOffset = 2208988800u;  // 1900 to 1970: what an NTP-epoch clock would add
constexpr WORD kLine = 3;
constexpr WORD kRTPPort = 50000;
constexpr DWORD kSSRC = 0x01020304;
constexpr DWORD kPeerSSRC = 0xAABBCCDD;

ULONGLONG FileTime(DWORD seconds, DWORD microseconds) {
    return (ULONGLONG(seconds) * 1000000 + microseconds + FILETIME_UNIX_EPOCH_US) * 10;
}

DWORD Get32(const BYTE* p) { return (DWORD(p[0]) << 24) | (DWORD(p[1]) << 16) | (DWORD(p[2]) << 8) | p[3]; }
void Put32(Bytes& b, size_t at, DWORD v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<BYTE>(v >> (24 - 8 * i));
}

// A receiver report of the far end with one block about source ssrc.
Bytes ReceiverReport(DWORD ssrc, DWORD lsr, DWORD dlsr, BYTE fractionLost = 0, DWORD cumulative = 0, DWORD jitter = 0) {
    Bytes p(32, 0);
    p[0] = 0x81;
    p[1] = 201;
    p[3] = 7;
    Put32(p, 4, kPeerSSRC);
    Put32(p, 8, ssrc);
    p[12] = fractionLost;
    p[13] = static_cast<BYTE>(cumulative >> 16);
    p[14] = static_cast<BYTE>(cumulative >> 8);
    p[15] = static_cast<BYTE>(cumulative);
    Put32(p, 16, 0x00010000);
    Put32(p, 20, jitter);
    Put32(p, 24, lsr);
    Put32(p, 28, dlsr);
    return p;
}

// A sender report of the far end, without a block.
Bytes SenderReport(DWORD seconds, DWORD fraction, DWORD packets, DWORD octets) {
    Bytes p(28, 0);
    p[0] = 0x80;
    p[1] = 200;
    p[3] = 6;
    Put32(p, 4, kPeerSSRC);
    Put32(p, 8, seconds);
    Put32(p, 12, fraction);
    Put32(p, 16, 1234);
    Put32(p, 20, packets);
    Put32(p, 24, octets);
    return p;
}

struct Captured {
    std::vector<RTCPRecord> records;
    std::vector<int> lines;
};

void Capture(const RTCPRecord* record, int line, void* user) {
    auto* c = static_cast<Captured*>(user);
    c->records.push_back(*record);
    c->lines.push_back(line);
}

class MGRTCP : public SettingsStoreTest {
protected:
    // Line 3's stream end with an RTP port (the CNAME) but no sockets (no T.38 port), started on
    // a plain RTP call with the peer at 127.0.0.1:40000, reporting to a manager that captures
    // the records.
    void Make(DWORD direction = 2) {
        m_manager = CSmartPtr<CMGManager>(new CMGManager(1));
        m_manager->SetRTCPRecordCallback(Capture, &m_captured);
        m_t = std::make_unique<CMGTermination>(kLine, TRUE, FALSE, 0, kRTPPort, 0, nullptr, 0, 0, 184, m_manager.Get(),
                                               10);
        m_settings.m_dwRTCPInterval = 80000;
        StartArgs a;
        a.ssrc = kSSRC;
        a.direction = direction;
        a.settings = &m_settings;
        ASSERT_EQ(Start(*m_t, a), 0u);
    }

    Bytes Build() {
        BYTE buffer[CMGTermination::kMaxDatagram];
        const DWORD length = m_t->BuildRTCPReport(buffer);
        return Bytes(buffer, buffer + length);
    }

    DWORD Receive(const Bytes& report, const char* from = "127.0.0.1", WORD port = 40001) {
        return m_t->ProcessRTCPPacket(report.data(), static_cast<DWORD>(report.size()), Address(from), port);
    }

    // RTP from the peer: sequence numbers first..last except those in missing.
    void Media(WORD first, WORD last, const std::vector<WORD>& missing = {}) {
        for (DWORD s = first; s <= last; ++s) {
            if (std::find(missing.begin(), missing.end(), s) != missing.end()) continue;
            RTPHeader h;
            h.sequence = static_cast<WORD>(s);
            h.timestamp = s * 160;
            h.ssrc = kPeerSSRC;
            const Bytes p = Packet(h, Bytes(160, 0xFF));
            ASSERT_EQ(m_t->RecvRTP(p.data(), static_cast<DWORD>(p.size()), Address("127.0.0.1"), 40000, TRUE), 0u);
        }
    }

    std::vector<RTCPRecord> Ring() {
        std::vector<RTCPRecord> out(1000);
        DWORD count = static_cast<DWORD>(out.size());
        m_t->GetRTCPRecords(out.data(), &count, nullptr);  // adds the record of one more report
        out.resize(count);
        return out;
    }

    CTestSystemClock m_clock{FileTime(kT0, 500000)};
    CSmartPtr<CMGManager> m_manager;
    std::unique_ptr<CMGTermination> m_t;
    CMediaGatewaySettings m_settings;
    Captured m_captured;
};

// Before any media the report has no block; its timestamp counts seconds from 1970 (the far
// end reads it so), and its record goes to the application with the line.
TEST_F(MGRTCP, FirstReportHasNoBlockAndCountsSecondsFrom1970) {
    Make();
    const Bytes sr = Build();
    ASSERT_EQ(sr.size(), 44u);
    EXPECT_EQ(sr[0], 0x80);
    EXPECT_EQ(sr[1], 200);
    EXPECT_EQ(sr[3], 6);
    EXPECT_EQ(Get32(&sr[4]), kSSRC);
    EXPECT_EQ(Get32(&sr[8]), kT0);
    EXPECT_NE(Get32(&sr[8]), kT0 + kNTPEraOffset);
    EXPECT_EQ(Get32(&sr[12]), 0x80000000u);
    EXPECT_EQ(Get32(&sr[32]), kSSRC);
    EXPECT_EQ(Bytes(sr.begin() + 36, sr.end()), (Bytes{1, 5, '5', '0', '0', '0', '0', 0}));

    ASSERT_EQ(m_captured.records.size(), 1u);
    EXPECT_EQ(m_captured.lines[0], kLine);
    const RTCPRecord& r = m_captured.records[0];
    EXPECT_EQ(r.dwSent, 1u);
    EXPECT_EQ(r.dwNTPHigh, kT0);
    EXPECT_EQ(r.dwNTPLow, 0x80000000u);
    EXPECT_EQ(r.dwPacketCount, 0u);
    EXPECT_EQ(r.dwRoundTripDelay, 0u);
    EXPECT_EQ(r.dwCumulativeReceivedPackets, 0u);
}

// After media both ways: this side's counters and RTP clock, and a block about the far end's
// stream with RFC 3550's loss figures; the record carries the same figures and the period's.
TEST_F(MGRTCP, ReportAfterMediaCarriesCountersBlockAndPeriod) {
    Make();
    DWORD clock = 0;
    for (int i = 0; i < 3; ++i) {
        clock += 160;
        BYTE packet[CMGTermination::kPacketBuffer];
        DWORD length = sizeof(packet);
        const Bytes frame = G711(160, 1);
        ASSERT_EQ(m_t->PacketizeRTP(frame.data(), static_cast<DWORD>(frame.size()), packet, &length, clock, nullptr),
                  0u);
    }
    Media(1000, 1049, {1010, 1011});

    const Bytes sr = Build();
    ASSERT_EQ(sr.size(), 68u);
    EXPECT_EQ(sr[0], 0x81);
    EXPECT_EQ(sr[3], 12);
    EXPECT_EQ(Get32(&sr[16]), clock);  // RTP timestamp of the stream sent
    EXPECT_EQ(Get32(&sr[20]), 3u);     // packets sent
    EXPECT_EQ(Get32(&sr[24]), 480u);   // payload octets sent
    EXPECT_EQ(Get32(&sr[28]), kPeerSSRC);
    EXPECT_EQ(sr[32], 2 * 256 / 50);           // 2 of 50 lost since the start
    EXPECT_EQ(Get32(&sr[32]) & 0xFFFFFF, 2u);  // cumulative
    EXPECT_EQ(Get32(&sr[36]), 1049u);          // extended highest
    EXPECT_EQ(Get32(&sr[44]), 0u);             // no sender report of theirs yet
    EXPECT_EQ(Get32(&sr[48]), 0u);

    ASSERT_EQ(m_captured.records.size(), 1u);
    const RTCPRecord& r = m_captured.records[0];
    EXPECT_EQ(r.dwPacketCount, 3u);
    EXPECT_EQ(r.bFractionLost, sr[32]);
    EXPECT_EQ(r.dwCumulativeNumberOfPacketsLost, 2u);
    EXPECT_EQ(r.dwInterarrivalJitter, Get32(&sr[40]) / 8);
    EXPECT_EQ(r.dwCumulativeReceivedPackets, 48u);
    EXPECT_EQ(r.dwMaxConsecutivePacketLost, 2u);
}

// The round trip of a receiver report that answers our report: arrival - LSR - DLSR on the
// gateway clock, in the received report's record (no callback) and in the next sent record. A
// false round trip is recorded as 0, and a block about another source is not ours.
TEST_F(MGRTCP, RoundTripFromTheFarEndsReports) {
    Make();
    Build();  // our report at kT0 + 0.5 s
    const DWORD lsr = ((kT0 & 0xFFFF) << 16) | 0x8000;

    struct Case {
        const char* what;
        DWORD lsr, dlsr, ssrc;
        bool recorded;
        DWORD ms;
    };
    const Case cases[] = {
        {"0.75 s", lsr, 0x8000, kSSRC, true, 750},  // arrival 1.25 s later, held 0.5 s
        {"LSR 0", 0, 0x8000, kSSRC, true, 0},
        {"negative", lsr, 0x00028000, kSSRC, true, 0},  // held 2.5 s of a 1.25 s round
        {"another source", lsr, 0x8000, 0x99999999, false, 0},
    };
    m_clock.Set(FileTime(kT0 + 1, 750000));
    DWORD recorded = 0;
    for (const Case& c : cases) {
        const size_t callbacks = m_captured.records.size();
        EXPECT_EQ(Receive(ReceiverReport(c.ssrc, c.lsr, c.dlsr, 12, 345, 800)), 0u) << c.what;
        EXPECT_EQ(m_captured.records.size(), callbacks) << c.what << ": no callback for a received report";
        const auto ring = Ring();
        recorded += c.recorded ? 1 : 0;
        ASSERT_EQ(ring.size(), 1 + recorded + 1 + (&c - cases)) << c.what;  // sent, received, one per Ring()
        if (!c.recorded) continue;
        const RTCPRecord& r = ring[ring.size() - 2];
        EXPECT_EQ(r.dwSent, 0u) << c.what;
        EXPECT_EQ(r.dwNTPHigh, c.lsr ? kT0 + 1 : 0) << c.what;
        EXPECT_EQ(r.dwNTPLow, c.lsr ? 0xC0000000u : 0) << c.what;
        EXPECT_EQ(r.dwPacketCount, 0u) << c.what;
        EXPECT_EQ(r.bFractionLost, 12u) << c.what;
        EXPECT_EQ(r.dwCumulativeNumberOfPacketsLost, 345u) << c.what;
        EXPECT_EQ(r.dwInterarrivalJitter, 100u) << c.what;
        EXPECT_EQ(r.dwRoundTripDelay, c.ms) << c.what;
        // The report built by Ring() carries the round trip last measured.
        EXPECT_EQ(ring.back().dwRoundTripDelay, c.ms) << c.what;
        EXPECT_EQ(ring.back().dwSent, 1u) << c.what;
    }
}

// A block measures a round trip only when its LSR names one of the last reports this stream
// sent (the last four). Any other LSR - one never sent, that of a report built only for its
// record, that of a report further back - changes no figure: no record, and the round trip
// last measured stays.
TEST_F(MGRTCP, OnlyTheLSROfAReportWeSentGivesARoundTrip) {
    Make();
    // The middle 32 bits of kT0 + seconds + fraction / 65536.
    const auto middle = [](DWORD seconds, DWORD fraction) { return ((kT0 + seconds) << 16) | fraction; };
    for (DWORD s = 0; s <= 40; s += 10) {  // reports at kT0 + 0.5, 10.5, ... 40.5
        m_clock.Set(FileTime(kT0 + s, 500000));
        Build();
    }
    m_clock.Set(FileTime(kT0 + 41, 0));
    Ring();  // a report at kT0 + 41, built for its record and not sent
    m_clock.Set(FileTime(kT0 + 41, 500000));

    struct Case {
        const char* what;
        DWORD lsr, dlsr;
        bool taken;
        DWORD ms;  // the round trip last measured after the report
    };
    const Case cases[] = {
        {"our last report", middle(40, 0x8000), 0x8000, true, 500},
        {"a time 31 s back that no report of ours had", middle(10, 0xC000), 0, false, 500},
        {"the report built for its record", middle(41, 0), 0x4000, false, 500},
        {"our fifth report back", middle(0, 0x8000), 41 * 65536, false, 500},
        {"our fourth report back", middle(10, 0x8000), 30 * 65536 + 0xC000, true, 250},
    };
    auto received = [](const std::vector<RTCPRecord>& ring) {
        return std::count_if(ring.begin(), ring.end(), [](const RTCPRecord& r) { return r.dwSent == 0; });
    };
    auto before = received(Ring());
    for (const Case& c : cases) {
        EXPECT_EQ(Receive(ReceiverReport(kSSRC, c.lsr, c.dlsr, 12, 345, 800)), 0u) << c.what;
        const auto ring = Ring();
        EXPECT_EQ(received(ring), before + (c.taken ? 1 : 0)) << c.what;
        if (c.taken) EXPECT_EQ(ring[ring.size() - 2].dwRoundTripDelay, c.ms) << c.what;
        EXPECT_EQ(ring.back().dwRoundTripDelay, c.ms) << c.what;
        before = received(ring);
    }
}

// A sender report of the far end is answered in our next block: its middle 32 bits as LSR and
// the time since it arrived as DLSR; a block about us in it gives a record with its count.
TEST_F(MGRTCP, FarEndSenderReportIsAnsweredWithLSRAndDLSR) {
    Make();
    Media(1, 5);
    m_clock.Set(FileTime(kT0 + 2, 0));
    EXPECT_EQ(Receive(SenderReport(0x12345678, 0x9ABCDEF0, 777, 88800)), 0u);
    m_clock.Set(FileTime(kT0 + 3, 500000));
    const Bytes sr = Build();
    ASSERT_EQ(sr.size(), 68u);
    EXPECT_EQ(Get32(&sr[44]), 0x56789ABCu);
    EXPECT_EQ(Get32(&sr[48]), 0x00018000u);  // 1.5 s

    DWORD figures[6] = {};
    DWORD none = 0;
    m_t->GetRTCPRecords(nullptr, &none, figures);
    EXPECT_EQ(figures[0], 0x56789ABCu);
    EXPECT_EQ(figures[1], kT0 + 2);
    EXPECT_EQ(figures[4], 777u);
    EXPECT_EQ(figures[5], 88800u);

    // A sender report with a block about our stream: the record keeps its packet count.
    Bytes withBlock = SenderReport(0x12345679, 0, 900, 99000);
    const Bytes rr = ReceiverReport(kSSRC, 0, 0, 7, 3, 16);
    withBlock.insert(withBlock.end(), rr.begin() + 8, rr.end());
    withBlock[0] = 0x81;
    withBlock[3] = 12;
    EXPECT_EQ(Receive(withBlock), 0u);
    const auto ring = Ring();
    const RTCPRecord& r = ring[ring.size() - 2];
    EXPECT_EQ(r.dwSent, 0u);
    EXPECT_EQ(r.dwPacketCount, 900u);
    EXPECT_EQ(r.bFractionLost, 7u);
    EXPECT_EQ(r.dwInterarrivalJitter, 2u);
    // Words 8 to 19 of a received report's slot are those of the zeroed ring.
    EXPECT_EQ(r.dwCumulativeReceivedPackets, 0u);
    EXPECT_EQ(r.dwMaxConsecutivePacketLost, 0u);
}

// Refused: reports from a host that is not the peer, and sender reports too short to read;
// neither changes what the stream end keeps.
TEST_F(MGRTCP, ForeignAndShortReportsAreRefused) {
    for (DWORD direction : {2u, 3u}) {
        Make(direction);
        Media(1, 5);
        Build();
        const DWORD lsr = ((kT0 & 0xFFFF) << 16) | 0x8000;
        const size_t before = Ring().size();
        EXPECT_EQ(Receive(SenderReport(0x11111111, 0, 1, 1), "127.0.0.2"), 1u) << direction;
        EXPECT_EQ(Receive(ReceiverReport(kSSRC, lsr, 0), "10.1.2.3", 40001), 1u) << direction;
        Bytes shortReport = SenderReport(0x22222222, 0, 1, 1);
        shortReport.resize(27);
        EXPECT_EQ(Receive(shortReport), 1u) << direction;
        shortReport.resize(28);
        shortReport[3] = 5;  // declares 24 bytes
        EXPECT_EQ(Receive(shortReport), 1u) << direction;
        EXPECT_EQ(Receive(Bytes{0x81, 202, 0, 1, 1, 2, 3, 4}), 1u) << direction;
        const auto ring = Ring();
        EXPECT_EQ(ring.size(), before + 1) << direction << ": only the report Ring() built";
        EXPECT_EQ(ring.back().dwRoundTripDelay, 0u) << direction;
        const Bytes sr = Build();
        EXPECT_EQ(Get32(&sr[44]), 0u) << direction << ": no sender report was taken";
        m_t.reset();
        m_captured = Captured{};
    }
}

// The ring holds MaxRTCPRecords records, overwrites the oldest, and reads oldest first.
TEST_F(MGRTCP, RingOverwritesTheOldestRecord) {
    UseStore("[MediaGateway]\nMaxRTCPRecords = dword:3\n");
    Make();
    for (DWORD i = 0; i < 4; ++i) {
        m_clock.Set(FileTime(kT0 + 10 * i, 0));
        Build();
    }
    m_clock.Set(FileTime(kT0 + 40, 0));
    const auto ring = Ring();  // the fifth record
    ASSERT_EQ(ring.size(), 3u);
    EXPECT_EQ(ring[0].dwNTPHigh, kT0 + 20);
    EXPECT_EQ(ring[1].dwNTPHigh, kT0 + 30);
    EXPECT_EQ(ring[2].dwNTPHigh, kT0 + 40);
    EXPECT_EQ(m_captured.records.size(), 5u);
}

}  // namespace
