// The media tick with real sockets: a flood on one line's port cannot hold the tick or starve
// the others, and a half that finds another half running leaves at once.
#include <gtest/gtest.h>

#include "../mgtestutil.h"
#include "media/dynamicjitterbuffer.h"
#include "mgsockettest.h"

using namespace mgtest;

namespace {

TEST(MGTickSockets, AFloodOnOneLineIsReadInBoundedBites) {
    CSmartPtr<CMGManager> manager(new CMGManager(2));
    const WORD base = StartOnFreePorts(manager, 2);
    ASSERT_NE(base, 0);
    testsupport::UdpSocket sender;
    ASSERT_TRUE(sender.Ok());
    for (WORD line = 0; line < 2; ++line)
        ASSERT_EQ(manager->StartDataSession(line, 0, 2, 1, "127.0.0.1", sender.Port(), 0, "127.0.0.1", sender.Port(), 0,
                                            TRUE, 0, 0, 0, 0, 101, 101, 1, 1, FALSE, 1, FALSE, nullptr, nullptr,
                                            nullptr, 0, 0, nullptr, nullptr),
                  0u);
    auto packet = [](WORD sequence) {
        RTPHeader h;
        h.sequence = sequence;
        h.timestamp = 160u * sequence;
        const Bytes p = Packet(h, Bytes(160, 0x55));
        return std::string(p.begin(), p.end());
    };
    for (WORD s = 1; s <= 100; ++s) ASSERT_TRUE(sender.SendTo(base, packet(s)));
    ASSERT_TRUE(sender.SendTo(static_cast<uint16_t>(base + 2), packet(1)));
    auto received = [&](WORD line) {
        return manager->GetSession(line)->GetTermination(1)->GetJitterBuffer()->GetAllReceivedCount();
    };
    ASSERT_EQ(manager->RecvData(), 0u);
    EXPECT_EQ(received(0), CMGTermination::kMaxDatagramsPerTick);
    EXPECT_EQ(received(1), 1u);
    // What is left waits for the next ticks, which find it through the readiness call.
    for (int tick = 0; tick < 10; ++tick) manager->RecvData();
    EXPECT_GE(received(0), 100u - 10u);  // the jitter buffer may have been restarted when full
    manager->Stop();
}

// A line started on loopback that sends to and receives from `peer`.
DWORD StartLine(CMGManager* manager, WORD line, const testsupport::UdpSocket& peer) {
    return manager->StartDataSession(line, 0, 2, 1, "127.0.0.1", peer.Port(), 0, "127.0.0.1", peer.Port(), 0, TRUE, 0,
                                     0, 0, 0, 101, 101, 1, 1, FALSE, 1, FALSE, nullptr, nullptr, nullptr, 0, 0, nullptr,
                                     nullptr);
}

DWORD Word32(const std::string& d, size_t at) {
    return (DWORD(BYTE(d[at])) << 24) | (DWORD(BYTE(d[at + 1])) << 16) | (DWORD(BYTE(d[at + 2])) << 8) |
           BYTE(d[at + 3]);
}

std::string RTP(WORD sequence) {
    RTPHeader h;
    h.sequence = sequence;
    h.timestamp = 160u * sequence;
    const Bytes p = Packet(h, Bytes(160, 0x55));
    return std::string(p.begin(), p.end());
}

// The receive half reads a ready socket's datagrams in batches of eight from the tick's first
// one; what ends the reading takes the rest of its batch with it, and the rest of the socket
// waits for the next tick. A datagram too long for any media packet is dropped and the reading
// goes on. The first datagram of a tick is read on its own (a cheaper call), so these are the
// cases where that must not show.
TEST(MGTickSockets, BatchesKeepTheirBoundsWhateverTheFirstDatagramIs) {
    CSmartPtr<CMGManager> manager(new CMGManager(2));
    const WORD base = StartOnFreePorts(manager, 2);
    ASSERT_NE(base, 0);
    testsupport::UdpSocket sender;
    ASSERT_TRUE(sender.Ok());
    for (WORD line = 0; line < 2; ++line) ASSERT_EQ(StartLine(manager, line, sender), 0u);
    auto received = [&](WORD line) {
        return manager->GetSession(line)->GetTermination(1)->GetJitterBuffer()->GetAllReceivedCount();
    };

    // Line 0 under fax bypass: a fax packet first stops the reading; the seven RTP packets of
    // its batch go with it, and the last three are read on the next tick.
    ASSERT_EQ(manager->SetFaxBypass(0, TRUE), 0u);
    ASSERT_TRUE(sender.SendTo(base, std::string("\0\0fax", 5)));
    for (WORD s = 1; s <= 10; ++s) ASSERT_TRUE(sender.SendTo(base, RTP(s)));
    // Line 1: a datagram longer than any media packet, then two packets.
    const WORD line1 = static_cast<WORD>(base + 2);
    ASSERT_TRUE(sender.SendTo(line1, std::string(2000, '\x80')));
    ASSERT_TRUE(sender.SendTo(line1, RTP(1)));
    ASSERT_TRUE(sender.SendTo(line1, RTP(2)));

    ASSERT_EQ(manager->RecvData(), 0u);
    EXPECT_EQ(received(0), 0u);
    EXPECT_EQ(received(1), 2u);
    ASSERT_EQ(manager->RecvData(), 0u);
    EXPECT_EQ(received(0), 3u);
    EXPECT_EQ(received(1), 2u);

    // A fax packet second in the queue: the first packet plays, the six after the fax packet
    // in the same batch go, and the four of the next batch wait for the next tick.
    ASSERT_TRUE(sender.SendTo(base, RTP(11)));
    ASSERT_TRUE(sender.SendTo(base, std::string("\0\0fax", 5)));
    for (WORD s = 12; s <= 21; ++s) ASSERT_TRUE(sender.SendTo(base, RTP(s)));
    ASSERT_EQ(manager->RecvData(), 0u);
    EXPECT_EQ(received(0), 4u);
    ASSERT_EQ(manager->RecvData(), 0u);
    EXPECT_EQ(received(0), 8u);
    manager->Stop();
}

// A replicating line copies what it plays to the data handler to one address and what the
// data handler gives it to another, and stops both when replication stops.
TEST(MGTickSockets, ReplicationCopiesBothDirectionsUntilItStops) {
    CSmartPtr<CMGManager> manager(new CMGManager(1));
    testsupport::UdpSocket peer, copiesA, copiesB;
    ASSERT_TRUE(peer.Ok() && copiesA.Ok() && copiesB.Ok());
    WORD base = 0;
    for (int attempt = 0; attempt < 5 && base == 0; ++attempt) {
        const WORD ports = testsupport::FreeUdpPortRange(3, true);
        if (ports == 0) continue;
        CMGStartParameters p = LoopbackParameters(ports);
        p.m_wReplicationPort = static_cast<WORD>(ports + 2);
        if (manager->Start(p) == 0) base = ports;
    }
    ASSERT_NE(base, 0);
    CSmartPtr<TestHandler> handler(new TestHandler);
    handler->Repeat(G711(160, 1));
    ASSERT_EQ(manager->SetDataChannel(0, CSmartPtr<CDataHandler>(handler.Get())), 0u);
    ASSERT_EQ(StartLine(manager, 0, peer), 0u);
    ASSERT_EQ(manager->EnableDataChannel(0, 0), 0u);
    const DWORD loopback = Address("127.0.0.1");
    ASSERT_EQ(
        manager->StartReplicatingRTP(0, loopback, copiesA.Port(), 0x0A0A0A0A, loopback, copiesB.Port(), 0x0B0B0B0B, 1),
        0u);

    auto tick = [&](WORD sequence) {
        ASSERT_TRUE(peer.SendTo(base, RTP(sequence)));
        manager->RecvData();
        manager->SendData();
    };
    // The SSRC of a copy tells which direction it is.
    auto copies = [](testsupport::UdpSocket& s, DWORD ssrc, std::chrono::milliseconds bound) {
        int n = 0;
        std::string d;
        while (s.Receive(&d, bound)) {
            if (d.size() >= 12 && Word32(d, 8) == ssrc) ++n;
            bound = std::chrono::milliseconds(50);
        }
        return n;
    };
    for (WORD s = 1; s <= 5; ++s) tick(s);
    EXPECT_GE(copies(copiesA, 0x0A0A0A0A, std::chrono::milliseconds(2000)), 4);
    EXPECT_GE(copies(copiesB, 0x0B0B0B0B, std::chrono::milliseconds(2000)), 4);

    ASSERT_EQ(manager->StopReplicatingRTP(0), 0u);
    for (WORD s = 6; s <= 10; ++s) tick(s);
    EXPECT_EQ(copies(copiesA, 0x0A0A0A0A, std::chrono::milliseconds(100)), 0);
    EXPECT_EQ(copies(copiesB, 0x0B0B0B0B, std::chrono::milliseconds(100)), 0);
    EXPECT_GE(handler->ReceivedCount(), 8u);  // the line itself played on
    manager->Stop();
}

// A data handler that runs a tick half from inside the send half.
class ReentrantHandler : public TestHandler {
public:
    int GetData(BYTE* buffer, DWORD channel, DWORD maxLength, DWORD* dataType, char* digit) override {
        if (manager) {
            inner = manager->RecvData();
            manager = nullptr;
        }
        return TestHandler::GetData(buffer, channel, maxLength, dataType, digit);
    }
    CMGManager* manager = nullptr;
    DWORD inner = 99;
};

TEST(MGTickSockets, AHalfThatFindsAnotherRunningLeaves) {
    CSmartPtr<CMGManager> manager(new CMGManager(1));
    const WORD base = StartOnFreePorts(manager, 1);
    ASSERT_NE(base, 0);
    CSmartPtr<ReentrantHandler> handler(new ReentrantHandler);
    ASSERT_EQ(manager->SetDataChannel(0, CSmartPtr<CDataHandler>(handler.Get())), 0u);
    ASSERT_EQ(manager->StartDataSession(0, 0, 2, 1, "127.0.0.1", base, 0, "127.0.0.1", base, 0, TRUE, 0, 0, 0, 0, 101,
                                        101, 1, 1, FALSE, 1, FALSE, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr),
              0u);
    ASSERT_EQ(manager->EnableDataChannel(0, 0), 0u);
    ASSERT_EQ(manager->RecvData(), 0u);
    const DWORD clock = manager->GetClock();
    handler->manager = manager.Get();
    EXPECT_EQ(manager->SendData(), 0u);
    EXPECT_EQ(handler->inner, 1u);
    EXPECT_EQ(manager->GetClock(), clock);  // the refused half did not advance the clock
    EXPECT_EQ(manager->RecvData(), 0u);     // and the next tick runs
    EXPECT_EQ(manager->GetClock(), clock + 160);
    manager->Stop();
}

}  // namespace
