// Starting and stopping the media gateway with real sockets on loopback: the port plan, what a
// failed start leaves, the settings checked at start, and connections' users.
#include <gtest/gtest.h>

#include "../../toolkit/settingsstorefixture.h"
#include "../mgtestutil.h"
#include "mgsockettest.h"

using namespace mgtest;

namespace {

TEST(MGManagerSockets, AllLinesBoundAtThePlannedPortsAndStopLeavesNothing) {
    const DWORD lines = 250;
    const int descriptors = OpenDescriptors();
    const int threads = BaselineThreads();
    {
        CSmartPtr<CMGManager> manager(new CMGManager(lines));
        manager->SetEnableRTCP(TRUE);
        const WORD base = StartOnFreePorts(manager, lines);
        // StartOnFreePorts returns 0 when it finds no free range of 2 * lines ports.
        ASSERT_NE(base, 0) << "no free range of " << 2 * lines << " ports";
        EXPECT_STREQ(manager->GetLocalIPAddress(), "127.0.0.1");
        for (DWORD n = 0; n < lines; ++n) {
            CMGTermination* t1 = manager->GetSession(static_cast<WORD>(n))->GetTermination(1);
            ASSERT_NE(t1, nullptr);
            EXPECT_EQ(BoundPort(t1->GetRTPSocket(0)), base + 2 * n) << "line " << n;
            EXPECT_EQ(BoundPort(t1->GetRTCPSocket(0)), base + 2 * n + 1) << "line " << n;
            EXPECT_EQ(t1->GetT38Socket(0), INVALID_SOCKET);  // T.38 shares the RTP port
            EXPECT_EQ(manager->GetLocalRTPPort(static_cast<WORD>(n)), base + 2 * n);
            CSocketAddress bound;
            ASSERT_EQ(SocketGetLocalAddress(t1->GetRTPSocket(0), &bound), 0);
            EXPECT_EQ(bound.Address(), IPV4_LOOPBACK);
        }
        // Each line holds at least an RTP and an RTCP socket, so the count must exceed 500 extra
        // descriptors.
        EXPECT_GT(OpenDescriptors(), descriptors + static_cast<int>(2 * lines));
        EXPECT_EQ(manager->Stop(), 0u);
        EXPECT_EQ(OpenDescriptors(), descriptors);
        EXPECT_TRUE(ThreadsBackTo(threads)) << Threads() << " threads, " << threads << " before";
        // A second Stop, and a receive half after Stop, both return 0 with nothing started.
        EXPECT_EQ(manager->Stop(), 0u);  // nothing left to stop
        EXPECT_EQ(manager->RecvData(), 0u);
    }
    // Releasing the manager after Stop must not change the count either.
    EXPECT_EQ(OpenDescriptors(), descriptors);
}

// A line whose port is taken fails the start; nothing the start opened stays open, and the
// ports are free again at once.
TEST(MGManagerSockets, BusyPortFailsTheStartAndLeavesNothingOpen) {
    const DWORD lines = 250;
    // This finds a free range of 500 ports. The line below occupies one port inside it, base +
    // 201.
    const WORD base = testsupport::FreeUdpPortRange(2 * lines, true);
    ASSERT_NE(base, 0);
    testsupport::UdpSocket blocker(static_cast<uint16_t>(base + 2 * 100 + 1));  // line 100's RTCP port
    ASSERT_TRUE(blocker.Ok());
    const int descriptors = OpenDescriptors();
    {
        CSmartPtr<CMGManager> manager(new CMGManager(lines));
        manager->SetEnableRTCP(TRUE);
        // A start result of 1 means failure, and the manager must report that it is not started.
        EXPECT_EQ(manager->Start(LoopbackParameters(base)), 1u);
        EXPECT_FALSE(manager->IsStarted());
        EXPECT_EQ(OpenDescriptors(), descriptors);
        testsupport::UdpSocket line0(base);
        EXPECT_TRUE(line0.Ok()) << "line 0's RTP port is still held";
        testsupport::UdpSocket line99(static_cast<uint16_t>(base + 2 * 99 + 1));
        EXPECT_TRUE(line99.Ok()) << "line 99's RTCP port is still held";
        // Stop on a manager whose start failed still returns 0.
        EXPECT_EQ(manager->Stop(), 0u);
    }
    EXPECT_EQ(OpenDescriptors(), descriptors);
}

class MGManagerStartSettings : public SettingsStoreTest {};

TEST_F(MGManagerStartSettings, PortOffsetIsCheckedAtStart) {
    struct Case {
        const char* name;
        const char* store;
        DWORD lines;
        bool nearTop;  // a base port whose last line passes 65535
        DWORD expectedResult;
        DWORD expectedStep;
    };
    // Offset 0 falls back to the default step of 2. When the gateway and the line controller
    // offsets differ (4 against the default), the start fails with 1. At the top of the range, 250
    // lines from 65400 need ports up to 65400 + 2 * 249 = 65898, past 65535, so that start fails
    // too.
    const Case cases[] = {
        {"defaults", "", 8, false, 0, 2},
        {"PortOffset 0 is refused, 2 used", "[MediaGateway]\nPortOffset = dword:0\n", 8, false, 0, 2},
        {"both 3", "[MediaGateway]\nPortOffset = dword:3\n[SController]\nRTPPortOffset = dword:3\n", 8, false, 0, 3},
        {"line controller and gateway differ", "[SController]\nRTPPortOffset = dword:4\n", 8, false, 1, 0},
        {"the last line passes 65535", "", 250, true, 1, 0},
    };
    for (const Case& c : cases) {
        // An empty case still loads a store, but one with an unrelated section, so neither offset
        // is set.
        if (*c.store)
            UseStore(c.store);
        else
            UseStore("[Other]\nX = dword:1\n");
        const int descriptors = OpenDescriptors();
        CSmartPtr<CMGManager> manager(new CMGManager(c.lines));
        // A range of 4 * lines ports covers a step of 3: for 8 lines the last RTCP port is base +
        // 3 * 7 + 1 = base + 22, within 32.
        WORD base = c.nearTop ? 65400 : testsupport::FreeUdpPortRange(4 * c.lines, true);
        ASSERT_NE(base, 0);
        EXPECT_EQ(manager->Start(LoopbackParameters(base)), c.expectedResult) << c.name;
        if (c.expectedResult == 0) {
            EXPECT_EQ(manager->GetPortOffset(), c.expectedStep) << c.name;
            for (DWORD n = 0; n < c.lines; ++n)
                EXPECT_EQ(BoundPort(manager->GetSession(static_cast<WORD>(n))->GetTermination(1)->GetRTPSocket(0)),
                          base + c.expectedStep * n)
                    << c.name << " line " << n;
        }
        // Stop runs after both failed and successful starts, and the descriptor count must match
        // either way.
        manager->Stop();
        EXPECT_EQ(OpenDescriptors(), descriptors) << c.name;
    }
}

// Lines of an aggregated kind share one connection per remote address; every line that stops,
// or moves to another address, gives its use back, whatever the kind.
TEST(MGManagerSockets, ConnectionUsersAreGivenBack) {
    // Each of the three kinds runs on a fresh three-line manager.
    for (DWORD kind : {4u, 5u, 7u}) {
        CSmartPtr<CMGManager> manager(new CMGManager(3));
        // A base port of 0 is used here.
        CMGStartParameters p = LoopbackParameters(0);
        p.m_dwRTPType = kind;
        ASSERT_EQ(manager->Start(p), 0u) << kind;
        auto start = [&](WORD line, DWORD termType, const char* address, BOOL cont = FALSE) {
            return manager->StartDataSession(line, kind, termType, 1, address, 4000, line, address, 4000, line, TRUE,
                                             18, 0, 0, 0, 101, 101, 1, 1, cont, 1, FALSE, nullptr, nullptr, nullptr, 0,
                                             0, nullptr, nullptr);
        };
        auto users = [&](const char* address) -> DWORD {
            // Connections are found by remote address and port 4000. A missing connection counts
            // as 0 users.
            CMGConnection* c = manager->FindConnection(Address(address), 4000);
            return c ? c->GetUsers() : 0;
        };
        // The three lines use different termination types but share the same address, so they
        // share one connection with 3 users.
        ASSERT_EQ(start(0, 2, "10.1.1.1"), 0u) << kind;
        ASSERT_EQ(start(1, 3, "10.1.1.1"), 0u) << kind;
        ASSERT_EQ(start(2, 0, "10.1.1.1"), 0u) << kind;
        EXPECT_EQ(users("10.1.1.1"), 3u) << kind;

        EXPECT_EQ(manager->StopDataSession(0), 0u);
        EXPECT_EQ(users("10.1.1.1"), 2u) << kind;
        ASSERT_EQ(start(2, 0, "10.1.1.2"), 0u) << kind;  // a new call to another address
        EXPECT_EQ(users("10.1.1.1"), 1u) << kind;
        EXPECT_EQ(users("10.1.1.2"), 1u) << kind;
        ASSERT_EQ(start(1, 3, "10.1.1.1", TRUE), 0u) << kind;  // the same call goes on: kept
        EXPECT_EQ(users("10.1.1.1"), 1u) << kind;
        EXPECT_EQ(manager->ClearDataSession(1), 0u);
        EXPECT_EQ(manager->ClearDataSession(2), 0u);
        EXPECT_EQ(users("10.1.1.1"), 0u) << kind;
        EXPECT_EQ(users("10.1.1.2"), 0u) << kind;
        EXPECT_EQ(manager->Stop(), 0u);
    }
}

}  // namespace
