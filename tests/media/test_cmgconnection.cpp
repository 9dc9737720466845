// The aggregation buffer: its bounds, the smoothed overhead figure, the round trip measured
// through control packets, and writers on several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "media/cmgconnection.h"
#include "media/mgaggregatedformat.h"

using namespace MGFormat;

namespace {

CMGConnection* Make(DWORD kind, DWORD interval = 8000) {
    return new CMGConnection("10.1.1.1", 4000, INVALID_SOCKET, INVALID_SOCKET, INVALID_SOCKET, INVALID_SOCKET, kind,
                             interval);
}

TEST(CMGConnection, RefusesAddressesThatAreNotOne) {
    for (const char* bad : {static_cast<const char*>(nullptr), "", "0.0.0.0", "10.1", "host.example"}) {
        EXPECT_THROW(CMGConnection(bad, 4000, -1, -1, -1, -1, 1, 8000), DWORD) << (bad ? bad : "NULL");
    }
    std::unique_ptr<CMGConnection> c(Make(1));
    BYTE key[6];
    CMGConnection::MakeKey(HostToNet32(0x0A010101), 4000, key);
    EXPECT_TRUE(c->IsAddress(key));
    EXPECT_EQ(key[4], 0x0F);
    EXPECT_EQ(key[5], 0xA0);
}

TEST(CMGConnection, WritesStayInsideTheBufferAndTheLastRecordIsTracked) {
    std::unique_ptr<CMGConnection> c(Make(kKindDuderarIrarud));
    EXPECT_EQ(c->GetFreeSpace(), 1500u - 4);
    EXPECT_EQ(c->GetLastRecord(), nullptr);
    BYTE* first = c->GetWritePointer();
    ASSERT_EQ(c->IncrementWriteIndex(20, TRUE), 0u);
    EXPECT_EQ(c->GetLastRecord(), first);
    ASSERT_EQ(c->IncrementWriteIndex(10, FALSE, TRUE), 0u);  // grows the same record
    EXPECT_EQ(c->GetLastRecord(), first);
    BYTE* second = c->GetWritePointer();
    ASSERT_EQ(c->IncrementWriteIndex(1466, TRUE), 0u);
    EXPECT_EQ(c->GetLastRecord(), second);
    EXPECT_EQ(c->GetFreeSpace(), 0u);
    // A write that would pass 1500 bytes is refused and changes nothing.
    EXPECT_EQ(c->IncrementWriteIndex(1, TRUE), 1u);
    EXPECT_EQ(c->IncrementWriteIndex(0xFFFFFFFF, TRUE), 1u);
    EXPECT_EQ(c->GetFreeSpace(), 0u);
    EXPECT_EQ(c->GetLastRecord(), second);
    EXPECT_EQ(c->SendPacket(0), 0u);  // no socket: nothing is sent, the buffer restarts
    EXPECT_EQ(c->GetFreeSpace(), 1500u - 4);
    EXPECT_EQ(c->GetLastRecord(), nullptr);
}

TEST(CMGConnection, OverheadFollowsTheRecordsPerDatagram) {
    std::unique_ptr<CMGConnection> c(Make(kKindAggregatedV2));
    // An empty flush still updates the figure: one record per datagram until records come.
    c->SendPacket(0);
    EXPECT_EQ(c->GetOverheadBits(), (5u + 28) * 8);
    for (int i = 0; i < 200; ++i) {
        for (int r = 0; r < 8; ++r) c->AddRecord();
        c->SendPacket(160u * i);
        c->ResetRecordCount();
    }
    EXPECT_EQ(c->GetOverheadBits(), (5u + 28) * 8 / 8);
    // Back to two records: the figure moves by an eighth of the difference per flush.
    c->AddRecord(), c->AddRecord();
    c->SendPacket(0);
    EXPECT_GT(c->GetOverheadBits(), 33u);
    EXPECT_LT(c->GetOverheadBits(), 132u);
}

TEST(CMGConnection, RoundTripMeanAndPeak) {
    std::unique_ptr<CMGConnection> c(Make(1));
    EXPECT_EQ(c->GetMeanRoundTrip(), -1);
    EXPECT_EQ(c->GetPeakRoundTrip(), 0);
    struct Step {
        int rtt;
        LONG mean, peak;
    } steps[] = {
        {1600, 1600, 1600}, {800, 1500, 1500}, {2000, 1562, 2000}, {-50, 1366, 1750}, {0, 1195, 1531},
    };
    for (const Step& s : steps) {
        c->UpdateRoundTrip(s.rtt);
        EXPECT_EQ(c->GetMeanRoundTrip(), s.mean) << s.rtt;
        EXPECT_EQ(c->GetPeakRoundTrip(), s.peak) << s.rtt;
    }
}

// Two ends that exchange control packets: the first carries no echo and measures nothing; the
// answer echoes it with the time it was held, which the measurement leaves out.
TEST(CMGConnection, ControlPacketsMeasureTheRoundTripWithoutThePeersHoldingTime) {
    std::unique_ptr<CMGConnection> a(Make(kKindAggregatedV1, 800));
    std::unique_ptr<CMGConnection> b(Make(kKindAggregatedV1, 800));
    // What the manager does with a control packet from a connection's address.
    auto receive = [](CMGConnection& at, DWORD clock, const ControlPacket& p) {
        if (p.dwEchoedTime != 0 || p.dwDelay != 0)
            at.UpdateRoundTrip(static_cast<int>(clock - p.dwEchoedTime - p.dwDelay));
        at.SetControlPacketTimes(clock, p.dwSenderTime);
    };
    // a sends at 1000 (nothing held: echo 0, delay 0); b gets it at 1100 after 100 samples.
    receive(*b, 1100, {1000, 0, 0});
    EXPECT_EQ(b->GetMeanRoundTrip(), -1);
    // A second packet before b answers does not replace the one held.
    receive(*b, 1150, {1050, 0, 0});
    // b answers at 1180: echo 1000, delay 80; a gets it at 1300: 1300 - 1000 - 80 = 220.
    receive(*a, 1300, {1180, 1000, 80});
    EXPECT_EQ(a->GetMeanRoundTrip(), 220);
}

// Records written by two threads into one connection while a third flushes: every datagram
// flushed is a whole number of intact records.
TEST(CMGConnectionConcurrency, WritersOnTwoThreadsAndTheFlushShareTheLock) {
    std::unique_ptr<CMGConnection> c(Make(kKindAggregatedV1));
    std::atomic<bool> stop{false};
    auto writer = [&](BYTE fill) {
        for (int i = 0; i < 20000; ++i) {
            CMGConnection::Guard guard(*c);
            if (c->GetFreeSpace() < 40) continue;
            BYTE* p = c->GetWritePointer();
            p[0] = 30;
            std::memset(p + 1, fill, 29);
            c->IncrementWriteIndex(30, FALSE);
            c->AddRecord();
        }
    };
    std::thread flusher([&] {
        DWORD clock = 0;
        while (!stop.load()) {
            c->SendPacket(clock += 160);
            c->ResetRecordCount();
        }
    });
    std::thread w1(writer, 0x11), w2(writer, 0x22);
    w1.join();
    w2.join();
    stop = true;
    flusher.join();
    // What is left is records back to back, each of one writer's bytes.
    CMGConnection::Guard guard(*c);
    const DWORD used = 1500 - c->GetFreeSpace();
    const BYTE* p = c->GetWritePointer() - used;
    for (DWORD pos = 1; pos < used; pos += 30) {
        ASSERT_EQ(p[pos], 30);
        for (int k = 2; k < 30; ++k) ASSERT_EQ(p[pos + k], p[pos + 1]);
    }
}

}  // namespace
