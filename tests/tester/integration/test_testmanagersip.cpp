// The test manager's SIP start with the real user agent on loopback: after the probe, the user
// agent binds the probe's port and address, a busy SIP port and a busy RTP block are walked past
// with the real start results, and the stop frees every port.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "../../linectl/linectltest.h"
#include "tester/ctestmanager.h"
#include "tester/ctestuseragent.h"
#include "testsupport/freeports.h"
#include "testsupport/tempdir.h"
#include "testsupport/waituntil.h"

namespace {

// Whether the user agent (this process) holds the port. Whether the port can be bound is not
// asked: another test may take a port of these ranges once the user agent let it go.
bool Held(int port) { return testsupport::UdpPortHeldHere(static_cast<uint16_t>(port)); }

TEST(TestManagerSIP, TheUserAgentStartsOnTheProbedPortAndWalksPastBusyPorts) {
    linectltest::Registry registry;
    testsupport::TempDir dir("testmanagersip");
    setenv("XDG_DATA_HOME", dir.Path().c_str(), 1);
    testsupport::UdpSocket server;
    ASSERT_TRUE(server.Ok());
    // The ports are probed free and bound only later by the user agent: another process on the
    // machine may take one in between. Such a race shows as the probe answering from another
    // port or the start failing; the whole probe and start is then tried again on fresh ranges,
    // and only the last try must succeed. A fault of the walk itself fails every try.
    constexpr int kTries = 4;
    for (int attempt = 1;; ++attempt) {
        const bool last = attempt == kTries;
        // Two SIP ports and two RTP blocks of 500, all free when probed (from a random start below
        // the ephemeral range, where no other test's port-0 socket lands).
        const int sip = testsupport::FreeUdpPortRange(2);
        const int rtp = testsupport::FreeUdpPortRange(1000, true);
        ASSERT_NE(sip, 0);
        ASSERT_NE(rtp, 0);

        CTestManager manager(CreateTestUserAgent);
        ASSERT_TRUE(manager.Init()) << manager.GetMessage();
        manager.SetSipStartPort(static_cast<WORD>(sip));
        manager.SetSipEndPort(static_cast<WORD>(sip + 1));
        manager.SetRtpStartPort(static_cast<WORD>(rtp));
        manager.SetRtpEndPort(static_cast<WORD>(rtp + 500));
        manager.SetSelectedInterface("lo");
        ASSERT_TRUE(manager.SetServer("127.0.0.1", server.Port()));
        ASSERT_TRUE(manager.PrepareTest("ABC"));
        // The server's port was handed out by the kernel and may have been another test's a moment
        // ago: what that test's peers still send to it (and the REGISTERs of this test's earlier
        // tries) is passed over. Only the probe, a Binding Request from one of the SIP ports, is
        // awaited; from the second port, another process took the first since it was probed.
        std::string request;
        uint16_t from = 0;
        const auto deadline = std::chrono::steady_clock::now() + testsupport::Scaled(std::chrono::seconds(10));
        bool probed = false;
        while (!probed) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                     std::chrono::steady_clock::now());
            if (left.count() <= 0 || !server.Receive(&request, left, &from)) break;
            probed = (from == sip || from == sip + 1) && request.size() == 20 &&
                     request.compare(0, 4, std::string("\x00\x01\x00\x00", 4)) == 0;
        }
        ASSERT_TRUE(probed) << "no probe from the SIP ports " << sip;
        if (from != sip && !last) continue;
        ASSERT_EQ(from, sip);
        ASSERT_TRUE(server.SendTo(from, std::string("\x01\x01\x00\x00", 4) + request.substr(4)));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ASSERT_EQ(manager.PollConnection(), ITestManager::POLL_ANSWERED);

        // The probe's port is taken now, and a port of the first RTP block.
        BOOL started = FALSE;
        {
            testsupport::UdpSocket busySip(static_cast<uint16_t>(sip));
            testsupport::UdpSocket busyRtp(static_cast<uint16_t>(rtp + 301));
            if ((!busySip.Ok() || !busyRtp.Ok()) && !last) continue;
            ASSERT_TRUE(busySip.Ok());
            ASSERT_TRUE(busyRtp.Ok());
            linectltest::CaptureStdout([&] { started = manager.StartSIP(); });
            if (!started && !last) {
                linectltest::CaptureStdout([&] { manager.StopSIP(); });
                continue;
            }
            ASSERT_TRUE(started) << manager.GetMessage();
        }
        EXPECT_EQ(std::string(manager.GetMessage()),
                  "RTP=" + std::to_string(rtp + 500) + ", SIP=" + std::to_string(sip + 1));
        EXPECT_TRUE(Held(sip + 1));
        EXPECT_TRUE(Held(rtp + 500));
        EXPECT_TRUE(Held(rtp + 999));
        // The failed tries left nothing bound.
        EXPECT_FALSE(Held(sip));
        EXPECT_FALSE(Held(rtp));
        EXPECT_FALSE(Held(rtp + 300));
        EXPECT_FALSE(Held(rtp + 499));

        linectltest::CaptureStdout([&] { manager.StopSIP(); });
        EXPECT_FALSE(Held(sip + 1));
        EXPECT_FALSE(Held(rtp + 500));
        EXPECT_FALSE(Held(rtp + 999));
        // Nothing of the password reached the activity log.
        EXPECT_EQ(std::string(manager.GetLog()).find("dummypw"), std::string::npos);
        break;
    }
    unsetenv("XDG_DATA_HOME");
}

}  // namespace
