// The fax relay through the media gateway: line 0's data handler plays a calling fax's local
// frames; its stream end switches to fax at the first of them and sends UDPTL on loopback to
// line 1, which is in fax from its start and plays what it receives to its own data handler.
// tshark reads what line 0 sends as T.38 without a malformed packet or an expert warning; line
// 1's local fax gets every HDLC frame with a good FCS, the DIS as the relay rewrites it and the
// page whole; both lines keep the T.38 log of what they relayed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../mgtestutil.h"
#include "mgsockettest.h"
#include "t38session.h"
#include "testsupport/tempdir.h"
#include "testsupport/tsharkcapture.h"
#include "toolkit/cmediagatewaysettings.h"

namespace {

using t38test::Bytes;

TEST(T38Relay, ALineSendsFaxToAnotherThroughTheMediaGateway) {
    CSmartPtr<CMGManager> manager(new CMGManager(2));
    const WORD base = mgtest::StartOnFreePorts(manager, 2);
    ASSERT_NE(base, 0);
    const WORD port0 = base, port1 = static_cast<WORD>(base + 2);

    testsupport::TempDir dir("t38relay");
    testsupport::TsharkCapture capture(dir);
    const bool capturing = capture.Start("udp dst port " + std::to_string(port1));
    if (!capturing && !capture.Unavailable()) FAIL() << capture.Error();

    CMediaGatewaySettings settings;
    settings.m_bEnableECM = 0;
    settings.m_dwMaxFaxRate = 9600;
    CSmartPtr<mgtest::TestHandler> caller(new mgtest::TestHandler), callee(new mgtest::TestHandler);
    for (const Bytes& f : t38session::Session()) caller->Queue(f);
    ASSERT_EQ(manager->SetDataChannel(0, CSmartPtr<CDataHandler>(caller.Get())), 0u);
    ASSERT_EQ(manager->SetDataChannel(1, CSmartPtr<CDataHandler>(callee.Get())), 0u);
    struct Line {
        WORD line, peerPort;
        DWORD rtpMode;
    } lines[] = {{0, port1, 0}, {1, port0, 1}};
    for (const Line& l : lines) {
        ASSERT_EQ(manager->StartDataSession(l.line, 0, 2, 1, "127.0.0.1", l.peerPort, 0, "127.0.0.1", l.peerPort, 0,
                                            TRUE, 0, l.peerPort, 0, l.rtpMode, 101, 101, 1, 1, FALSE, 1, FALSE,
                                            &settings, nullptr, nullptr, 0, 0, nullptr, nullptr),
                  0u);
        ASSERT_EQ(manager->EnableDataChannel(l.line, l.line), 0u);
    }
    // One tick per local frame, and enough after them for the far side to play everything out.
    const int ticks = static_cast<int>(t38session::Session().size()) + 400;
    for (int i = 0; i < ticks; ++i) {
        manager->RecvData();
        manager->SendData();
    }
    const std::string callerLog = manager->GetT38Log(0) ? manager->GetT38Log(0) : "";
    const std::string calleeLog = manager->GetT38Log(1) ? manager->GetT38Log(1) : "";
    ASSERT_EQ(manager->Stop(), 0u);

    // A new signal is sent three times and its frame converted once more, so that the data of
    // the page's first frame follows its training indicator.
    t38session::ExpectRelayed(t38session::Collect(callee->Received()), t38session::kPageFrames + 1);
    EXPECT_EQ(callerLog, "<CNG <CSI <OK <DIS <OK <v29-9600 <MCF <OK ");
    EXPECT_EQ(calleeLog, ">CNG >CSI >OK >DIS >OK >v29-9600 >MCF >OK ");

    if (!capturing) GTEST_SKIP() << capture.Error();
    ASSERT_TRUE(capture.Stop()) << capture.Error();
    const std::vector<std::string> decodeAs = {"-d", "udp.port==" + std::to_string(port1) + ",t38"};
    const auto rows = capture.Fields({"t38.seq_number", "t38.type_of_msg"}, decodeAs);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0][0], "0");
    const std::string verbose = capture.Verbose(decodeAs);
    ASSERT_FALSE(verbose.empty()) << capture.Error();
    EXPECT_EQ(verbose.find("Malformed"), std::string::npos) << verbose;
    EXPECT_EQ(verbose.find("Expert Info"), std::string::npos) << verbose;
    EXPECT_NE(verbose.find("Digital Identification Signal"), std::string::npos);
}

}  // namespace
