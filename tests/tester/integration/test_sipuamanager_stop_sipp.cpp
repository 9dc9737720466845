// The user agent's stop while a call is still being placed, against sipp as the test server
// (tests/tester/scenarios): the stop ends the call at the peer before anything of the SIP side
// stops. The 180 that comes after the stop gets its CANCEL, the 200 that crosses the CANCEL is
// acknowledged and ended with a BYE (sipp's own scenario checks that), and the de-registration
// leaves only after the BYE's answer came (tshark on loopback); Stop returns once that is done.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "../../linectl/linectltest.h"
#include "../sipuatest.h"
#include "linectl/csmanager.h"
#include "sipctl/sipmanager.h"
#include "testsupport/freeports.h"
#include "testsupport/sipp.h"
#include "testsupport/tempdir.h"
#include "testsupport/tsharkcapture.h"

using namespace sipuatest;
using testsupport::Millis;

namespace {

TEST(SIPUAManagerStop, EndsACallBeingPlacedAtThePeerBeforeDeregistering) {
    if (!testsupport::Sipp::Available()) GTEST_SKIP() << "sipp is not installed";
    linectltest::Registry registry;
    testsupport::TempDir dir("sipuastop");
    const uint16_t serverPort = testsupport::FreeUdpPort();
    ASSERT_NE(serverPort, 0);
    testsupport::TsharkCapture capture(dir);
    const bool captured = capture.Start("udp port " + std::to_string(serverPort));
    if (!captured && !capture.Unavailable()) FAIL() << capture.Error();
    testsupport::Sipp sipp(dir);
    // Two scenario instances: the registration's Call-ID and the call's.
    ASSERT_TRUE(sipp.StartServer(
        testsupport::Sipp::Scenario(std::string(VQ_TESTDATA) + "/../tester", "stop_answer_crossing_cancel_uas.xml"),
        serverPort, 2))
        << sipp.Describe();
    const std::string proxy = "127.0.0.1:" + std::to_string(serverPort);

    LogTexts texts;
    CSmartPtr<SIPUAManager> ua(new SIPUAManager(2, &LogTexts::Callback, &texts, nullptr, nullptr));
    // Ports found free may be taken by another test before the bind: try fresh ones then.
    int rc = -1;
    for (int attempt = 0; attempt < 5 && rc != 0; ++attempt) {
        const WORD rtp = testsupport::FreeUdpPortRange(4, true);
        const WORD sip = testsupport::FreeSipPort();
        if (rtp == 0 || sip == 0) continue;
        linectltest::CaptureStdout([&] {
            rc = ua->Start(sip, rtp, "morvel", "stop-pw", "127.0.0.1", proxy.c_str(), 31536000, 0, 0, "ring1.729",
                           "ring1_20ms.711", "musiconhold.729", "musiconhold_20ms.711");
        });
        if (rc != 0) ua->Stop();
    }
    ASSERT_EQ(rc, 0);
    const WORD uaPort = ua->GetLineController()->GetSIPManager()->GetSIPPort();

    ASSERT_EQ(ua->MakeCall("0", "STOP-1", "18", 0), 0);
    // At once: no answer has come yet (sipp waits 300 ms before its 180).
    const auto started = std::chrono::steady_clock::now();
    linectltest::CaptureStdout([&] { EXPECT_EQ(ua->Stop(), 0); });
    const auto took = std::chrono::steady_clock::now() - started;

    // Everything sipp expected came, in its order.
    EXPECT_TRUE(sipp.Finish(Millis(60000))) << sipp.Describe();
    // The stop waited for the call's end (sipp's 180 alone comes 300 ms after the INVITE), and
    // no longer than that took: far below the transaction time-outs.
    EXPECT_GE(took, Millis(250));
    EXPECT_LT(took, Millis(20000));

    if (!captured) GTEST_SKIP() << capture.Error();
    ASSERT_TRUE(capture.Stop()) << capture.Error();
    // What the user agent sent and received, in order: the de-registration (the last REGISTER
    // it sent) after the BYE's 200 came.
    const std::vector<std::string> decode = {"-d", "udp.port==" + std::to_string(serverPort) + ",sip",
                                             "-d", "udp.port==" + std::to_string(uaPort) + ",sip",
                                             "-Y", "sip"};
    const auto rows = capture.Fields({"udp.srcport", "sip.Method", "sip.Status-Code", "sip.CSeq.method"}, decode);
    int byeAnswered = -1, lastRegister = -1, bye = -1;
    for (size_t i = 0; i < rows.size(); ++i) {
        const bool fromUa = rows[i][0] == std::to_string(uaPort);
        if (fromUa && rows[i][1] == "BYE" && bye < 0) bye = static_cast<int>(i);
        if (fromUa && rows[i][1] == "REGISTER") lastRegister = static_cast<int>(i);
        if (!fromUa && rows[i][2] == "200" && rows[i][3] == "BYE" && byeAnswered < 0) byeAnswered = static_cast<int>(i);
    }
    EXPECT_GE(bye, 0) << capture.Log();
    EXPECT_GT(byeAnswered, bye) << capture.Log();
    EXPECT_GT(lastRegister, byeAnswered) << capture.Log();
}

}  // namespace
