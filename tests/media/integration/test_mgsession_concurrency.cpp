// A line's state read and changed by the line controller's threads while the media tick runs on
// it: the send-to address, the bit counts (each equal to the bits of what went on the wire) and
// activity words, the RTCP record callback, and the order in which the one-call tick takes its
// locks. Run under ThreadSanitizer as well, which reports any of these that is read or changed
// without the lock that guards it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>

#include "../mgtestutil.h"
#include "aggregatedgateway.h"
#include "media/mgaggregatedformat.h"
#include "mgsockettest.h"
#include "platform/tickcount.h"
#include "testsupport/freeports.h"

using namespace mgtest;

namespace {

// One plain RTP line on loopback that sends G.711 to a peer socket, with the tick running on
// a thread of its own until the test ends.
class TickingLine : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_peer.Ok());
        ASSERT_TRUE(m_otherPeer.Ok());
        m_base = StartOnFreePorts(m_manager, 1);
        ASSERT_NE(m_base, 0);
        m_handler->Repeat(G711(160, 1));
        ASSERT_EQ(m_manager->SetDataChannel(0, CSmartPtr<CDataHandler>(m_handler.Get())), 0u);
        ASSERT_EQ(m_manager->StartDataSession(0, 0, 2, 1, "127.0.0.1", m_peer.Port(), 0, "127.0.0.1", m_peer.Port(), 0,
                                              TRUE, 0, 0, 0, 0, 101, 101, 1, 1, FALSE, 1, FALSE, nullptr, nullptr,
                                              nullptr, 0, 0, nullptr, nullptr),
                  0u);
        ASSERT_EQ(m_manager->EnableDataChannel(0, 0), 0u);
        m_tick = std::thread([this] {
            while (!m_stop.load()) {
                m_manager->RecvData();
                m_manager->SendData();
                ++m_ticks;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }

    void TearDown() override {
        m_stop = true;
        if (m_tick.joinable()) m_tick.join();
        m_manager->Stop();
    }

    // Waits (bounded) until the tick has run n more times.
    void WaitTicks(int n) {
        const int until = m_ticks.load() + n;
        const DWORD begun = GetTickCount();
        while (m_ticks.load() < until && TickElapsed(GetTickCount(), begun) < 20000) Sleep(1);
    }

    CSmartPtr<CMGManager> m_manager{new CMGManager(1)};
    CSmartPtr<TestHandler> m_handler{new TestHandler};
    testsupport::UdpSocket m_peer;
    testsupport::UdpSocket m_otherPeer;
    WORD m_base = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_ticks{0};
    std::thread m_tick;
};

// The line controller puts back a remembered send-to address while the tick sends to it: the
// pair is read and changed as one, and the tick's sends go to one of the two whole addresses.
TEST_F(TickingLine, RemoteAddressConcurrencyWithTheTick) {
    const DWORD loopback = Address("127.0.0.1");
    const DWORD other = Address("127.0.0.3");
    const WORD portA = m_peer.Port();
    const WORD portB = m_otherPeer.Port();
    std::atomic<int> torn{0};
    std::thread reader([&] {
        for (int i = 0; i < 20000; ++i) {
            DWORD address = 0;
            WORD port = 0;
            m_manager->GetRemoteAddress(0, &address, &port);
            if (!((address == loopback && port == portA) || (address == other && port == portB))) ++torn;
        }
    });
    for (int i = 0; i < 20000; ++i) {
        if (i % 2)
            m_manager->SetRemoteAddress(0, other, portB);
        else
            m_manager->SetRemoteAddress(0, loopback, portA);
        if (i % 1000 == 0) std::this_thread::yield();
    }
    reader.join();
    m_manager->SetRemoteAddress(0, loopback, portA);
    WaitTicks(3);
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(m_manager->GetRemoteAddress(0), loopback);
    EXPECT_EQ(m_manager->GetRemotePort(0), portA);
    // The line still sends to the address put back.
    std::string datagram;
    EXPECT_TRUE(m_peer.Receive(&datagram, std::chrono::milliseconds(5000)));
}

// The statistics and the line allocation read the bit counts and the activity words while the
// tick (sent bits, activity) and a receive thread (received bits) change them: the counts only
// grow, and the words say the lines carry media. Two gateways of a shared kind, since bits
// received are counted on the receive threads' path.
TEST(MGManagerConcurrency, BitCountsAndActivityWhileTheTickAndReceiveThreadsRun) {
    Gateway a, b;
    ASSERT_TRUE(a.Start(MGFormat::kKindDuderarIrarud, 1));
    ASSERT_TRUE(b.Start(MGFormat::kKindDuderarIrarud, 1));
    ASSERT_EQ(a.Connect(0, b, 18, MGFormat::kKindDuderarIrarud), 0u);
    ASSERT_EQ(b.Connect(0, a, 18, MGFormat::kKindDuderarIrarud), 0u);
    a.handlers[0]->Repeat(G729(1), 2);
    b.handlers[0]->Repeat(G729(1), 2);
    std::atomic<bool> done{false};
    std::atomic<int> ticks{0};
    std::thread tick([&] {
        while (!done.load()) {
            for (Gateway* g : {&a, &b}) {
                g->manager->RecvData();
                g->manager->SendData();
            }
            ++ticks;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    std::atomic<int> wentBack{0};
    std::atomic<int> sawActivity{0};
    std::atomic<DWORD> lastReceived{0};
    std::thread reader([&] {
        DWORD last[2][2] = {};
        while (!done.load()) {
            for (int g = 0; g < 2; ++g) {
                CMGManager* m = (g == 0 ? a : b).manager.Get();
                DWORD sent = 0;
                DWORD received = 0;
                m->GetSessionStatistics(0, &sent, &received);
                if (sent < last[g][0] || received < last[g][1]) ++wentBack;
                last[g][0] = sent;
                last[g][1] = received;
                if (m->ReadLineActivity(0) != 0) ++sawActivity;
            }
            lastReceived = last[1][1];
        }
    });
    const DWORD begun = GetTickCount();
    while ((ticks.load() < 200 || lastReceived.load() == 0 || sawActivity.load() == 0) &&
           TickElapsed(GetTickCount(), begun) < 30000)
        Sleep(1);
    done = true;
    tick.join();
    reader.join();
    EXPECT_EQ(wentBack.load(), 0);
    EXPECT_GT(sawActivity.load(), 0);
    EXPECT_GT(lastReceived.load(), 0u);
    DWORD sent = 0;
    DWORD received = 0;
    EXPECT_EQ(a.manager->GetSessionStatistics(0, &sent, &received), 0u);
    EXPECT_GT(sent, 0u);
}

// What a plain RTP line counts as sent is the bits of every datagram its peer received, and what
// AddSentBits adds from another thread while the tick sends is added too, none of it lost.
TEST(MGManagerConcurrency, SentBitsAreEveryDatagramTheTickSentAndWhatIsAdded) {
    CSmartPtr<CMGManager> manager(new CMGManager(1));
    CSmartPtr<TestHandler> handler(new TestHandler);
    testsupport::UdpSocket peer;
    ASSERT_TRUE(peer.Ok());
    ASSERT_NE(StartOnFreePorts(manager, 1), 0);
    handler->Repeat(G711(160, 1));
    ASSERT_EQ(manager->SetDataChannel(0, CSmartPtr<CDataHandler>(handler.Get())), 0u);
    ASSERT_EQ(manager->StartDataSession(0, 0, 2, 1, "127.0.0.1", peer.Port(), 0, "127.0.0.1", peer.Port(), 0, TRUE, 0,
                                        0, 0, 0, 101, 101, 1, 1, FALSE, 1, FALSE, nullptr, nullptr, nullptr, 0, 0,
                                        nullptr, nullptr),
              0u);
    ASSERT_EQ(manager->EnableDataChannel(0, 0), 0u);
    CMGSession* session = manager->GetSession(0);
    ASSERT_NE(session, nullptr);
    constexpr int kAdds = 20000;
    constexpr DWORD kAdded = 3;
    std::atomic<bool> adding{true};
    std::thread adder([&] {
        for (int i = 0; i < kAdds; ++i) session->AddSentBits(kAdded);
        adding = false;
    });
    // The tick runs on this thread, and what it sent is read after each send half: a loaded
    // machine that holds this thread back cannot fill the peer's socket and lose a datagram.
    std::uint64_t bytes = 0;
    int datagrams = 0;
    auto drain = [&] {
        std::string d;
        while (peer.Receive(&d, std::chrono::milliseconds(0))) {
            bytes += d.size();
            ++datagrams;
        }
    };
    for (int ticks = 0; adding.load() || ticks < 50; ++ticks) {
        manager->RecvData();
        manager->SendData();
        drain();
    }
    adder.join();
    drain();
    DWORD sent = 0;
    DWORD received = 0;
    ASSERT_EQ(manager->GetSessionStatistics(0, &sent, &received), 0u);
    EXPECT_GT(datagrams, 0);
    EXPECT_EQ(8 * bytes + static_cast<std::uint64_t>(kAdds) * kAdded, sent);
    manager->Stop();
}

// What a DuderarIrarud line counts as received is the bits of every datagram of its peer's on
// the wire, IP and UDP headers included, shared among the datagram's records.
TEST(MGManagerConcurrency, ReceivedBitsAreTheBitsOfEveryDatagramOfThePeer) {
    using namespace MGFormat;
    Gateway g;
    ASSERT_TRUE(g.Start(kKindDuderarIrarud, 1));
    testsupport::UdpSocket peer;
    ASSERT_TRUE(peer.Ok());
    ASSERT_EQ(g.manager->StartDataSession(0, kKindDuderarIrarud, 2, 1, "127.0.0.1", peer.Port(), 0, "127.0.0.1",
                                          peer.Port(), 0, TRUE, 18, 0, 0, 0, 101, 101, 1, 1, FALSE, 1, FALSE, nullptr,
                                          nullptr, nullptr, 0, 0, nullptr, nullptr),
              0u);
    // Datagrams of one, two and four G.729 records for line 0: the 4-byte datagram header and the
    // 28 bytes of IP and UDP header divide evenly among them.
    struct Datagram {
        int records;
        BYTE payload;  // bytes of each record
    };
    const Datagram datagrams[] = {{1, 10}, {1, 20}, {2, 10}, {4, 20}, {2, 40}};
    std::uint64_t expected = 0;
    BYTE sequence = 0;
    for (const Datagram& d : datagrams) {
        const DWORD record = kDuderarIrarudRecordHeader + d.payload;
        std::string datagram(kDuderarIrarudDatagramHeader + d.records * record, '\0');
        BYTE* p = reinterpret_cast<BYTE*>(datagram.data());
        WriteDuderarIrarudDatagramHeader(p, static_cast<WORD>(datagram.size()), static_cast<WORD>(d.records));
        for (int r = 0; r < d.records; ++r) {
            BYTE* at = p + kDuderarIrarudDatagramHeader + r * record;
            WriteDuderarIrarudRecordHeader(at, record, kDuderarIrarudTypeVoice, kDuderarIrarudCodecG729, 0, sequence++,
                                           d.payload);
            std::memset(at + kDuderarIrarudRecordHeader, 0x55, d.payload);
        }
        ASSERT_TRUE(peer.SendTo(g.peerPort, datagram));
        expected += 8 * (datagram.size() + kIPUDPHeaderBytes);
    }
    DWORD sent = 0;
    DWORD received = 0;
    // The receive thread counts them as they come.
    testsupport::WaitUntil(
        [&] {
            g.manager->GetSessionStatistics(0, &sent, &received);
            return received >= expected;
        },
        testsupport::Millis(10000));
    EXPECT_EQ(expected, received);
}

// The record callback is swapped while reports are handed over: every call gets the user data
// set together with the callback it reaches.
int g_userA = 0;
int g_userB = 0;
std::atomic<int> g_mismatched{0};
std::atomic<int> g_calls{0};
void CallbackA(const RTCPRecord*, int, void* user) {
    ++g_calls;
    if (user != &g_userA) ++g_mismatched;
}
void CallbackB(const RTCPRecord*, int, void* user) {
    ++g_calls;
    if (user != &g_userB) ++g_mismatched;
}

TEST(MGManagerConcurrency, RecordCallbackAndItsUserDataChangeTogether) {
    CSmartPtr<CMGManager> manager(new CMGManager(1));
    g_mismatched = 0;
    g_calls = 0;
    manager->SetRTCPRecordCallback(&CallbackA, &g_userA);
    std::atomic<bool> done{false};
    std::vector<std::thread> callers;
    for (int t = 0; t < 2; ++t)
        callers.emplace_back([&] {
            RTCPRecord record{};
            while (!done.load()) manager->CallRTCPRecordCallback(&record, 0);
        });
    // Swaps until the callers have made enough calls across them (bounded in time).
    const DWORD begun = GetTickCount();
    for (int i = 0; (i < 100000 || g_calls.load() < 20000) && TickElapsed(GetTickCount(), begun) < 20000; ++i) {
        if (i % 2)
            manager->SetRTCPRecordCallback(&CallbackB, &g_userB);
        else
            manager->SetRTCPRecordCallback(&CallbackA, &g_userA);
    }
    done = true;
    for (std::thread& t : callers) t.join();
    manager->SetRTCPRecordCallback(nullptr, nullptr);
    const int calls = g_calls.load();
    RTCPRecord record{};
    manager->CallRTCPRecordCallback(&record, 0);
    EXPECT_EQ(g_calls.load(), calls);  // a cleared callback is not called
    EXPECT_GT(calls, 0);
    EXPECT_EQ(g_mismatched.load(), 0);
}

// A single-port line's send half takes the aggregated socket's lock under its session lock; the
// one-call tick must then not hold that lock while it takes the session's (ThreadSanitizer
// reports the inverted order as a possible deadlock), and both forms of the tick send.
TEST(MGManagerConcurrency, OneCallTickTakesTheSessionLockFirst) {
    Gateway a, b;
    ASSERT_TRUE(a.Start(MGFormat::kKindSinglePort, 1));
    ASSERT_TRUE(b.Start(MGFormat::kKindSinglePort, 1));
    ASSERT_EQ(a.Connect(0, b, 0, MGFormat::kKindSinglePort), 0u);
    ASSERT_EQ(b.Connect(0, a, 0, MGFormat::kKindSinglePort), 0u);
    a.handlers[0]->Repeat(G711(160, 1));
    std::thread other([&] {
        for (int i = 0; i < 50; ++i) {
            a.manager->RecvData();
            a.manager->SendData();
            Sleep(1);
        }
    });
    other.join();
    for (int i = 0; i < 50; ++i) {
        a.manager->SendRecvData();
        Sleep(1);
    }
    const DWORD begun = GetTickCount();
    while (b.Received(0) < 60 && TickElapsed(GetTickCount(), begun) < 20000) {
        b.manager->RecvData();
        b.manager->SendData();
        Sleep(1);
    }
    EXPECT_GE(b.Received(0), 60u);
}

}  // namespace
