// The fax relay through the media gateway: line 0's data handler plays a calling fax's local
// frames; its stream end switches to fax at the first of them and sends UDPTL on loopback to
// line 1, which is in fax from its start and plays what it receives to its own data handler.
// tshark reads what line 0 sends as T.38 without a malformed packet or an expert warning; line
// 1's local fax gets every HDLC frame with a good FCS, the DIS as the relay rewrites it and the
// page whole; both lines keep the T.38 log of what they relayed. In pass-through, whole UDPTL
// packets go from one line's data handler to the other's, with only the DIS rewritten.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../mgtestutil.h"
#include "media/cmgt38receiver.h"
#include "media/cmgt38sender.h"
#include "mgsockettest.h"
#include "t38session.h"
#include "testsupport/tempdir.h"
#include "testsupport/tsharkcapture.h"
#include "toolkit/cmediagatewaysettings.h"

namespace {

using t38test::Bytes;

// Two lines of a started media gateway on loopback, each sending to the other, with a data
// handler each; line 1 is in fax from its start, line 0 from its first fax frame.
class TwoLines {
public:
    TwoLines() : manager(new CMGManager(2)), caller(new mgtest::TestHandler), callee(new mgtest::TestHandler) {}

    bool Start() {
        const WORD base = mgtest::StartOnFreePorts(manager, 2);
        if (base == 0) return false;
        port0 = base;
        port1 = static_cast<WORD>(base + 2);
        settings.m_bEnableECM = 0;
        settings.m_dwMaxFaxRate = 9600;
        if (manager->SetDataChannel(0, CSmartPtr<CDataHandler>(caller.Get())) != 0 ||
            manager->SetDataChannel(1, CSmartPtr<CDataHandler>(callee.Get())) != 0)
            return false;
        const struct {
            WORD line, peerPort;
            DWORD rtpMode;
        } lines[] = {{0, port1, 0}, {1, port0, 1}};
        for (const auto& l : lines) {
            if (manager->StartDataSession(l.line, 0, 2, 1, "127.0.0.1", l.peerPort, 0, "127.0.0.1", l.peerPort, 0, TRUE,
                                          0, l.peerPort, 0, l.rtpMode, 101, 101, 1, 1, FALSE, 1, FALSE, &settings,
                                          nullptr, nullptr, 0, 0, nullptr, nullptr) != 0 ||
                manager->EnableDataChannel(l.line, l.line) != 0)
                return false;
        }
        return true;
    }

    // Runs ticks media ticks, then keeps both lines' T.38 logs and stops the gateway.
    void Run(int ticks) {
        for (int i = 0; i < ticks; ++i) {
            manager->RecvData();
            manager->SendData();
        }
        callerLog = manager->GetT38Log(0) ? manager->GetT38Log(0) : "";
        calleeLog = manager->GetT38Log(1) ? manager->GetT38Log(1) : "";
        EXPECT_EQ(manager->Stop(), 0u);
    }

    CSmartPtr<CMGManager> manager;
    CSmartPtr<mgtest::TestHandler> caller, callee;
    CMediaGatewaySettings settings;
    WORD port0 = 0, port1 = 0;
    std::string callerLog, calleeLog;
};

TEST(T38Relay, ALineSendsFaxToAnotherThroughTheMediaGateway) {
    TwoLines two;
    testsupport::TempDir dir("t38relay");
    testsupport::TsharkCapture capture(dir);
    ASSERT_TRUE(two.Start());
    const bool capturing = capture.Start("udp dst port " + std::to_string(two.port1));
    if (!capturing && !capture.Unavailable()) FAIL() << capture.Error();
    for (const Bytes& f : t38session::Session()) two.caller->Queue(f);
    // One tick per local frame, and enough after them for the far side to play everything out.
    two.Run(static_cast<int>(t38session::Session().size()) + 400);

    // A new signal is sent three times and its frame converted once more, so that the data of
    // the page's first frame follows its training indicator.
    t38session::ExpectRelayed(t38session::Collect(two.callee->Received()), t38session::kPageFrames + 1);
    EXPECT_EQ(two.callerLog, "<CNG <CSI <OK <DIS <OK <v29-9600 <MCF <OK ");
    EXPECT_EQ(two.calleeLog, ">CNG >CSI >OK >DIS >OK >v29-9600 >MCF >OK ");

    if (!capturing) GTEST_SKIP() << capture.Error();
    ASSERT_TRUE(capture.Stop()) << capture.Error();
    const std::vector<std::string> decodeAs = {"-d", "udp.port==" + std::to_string(two.port1) + ",t38"};
    const auto rows = capture.Fields({"t38.seq_number", "t38.type_of_msg"}, decodeAs);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0][0], "0");
    const std::string verbose = capture.Verbose(decodeAs);
    ASSERT_FALSE(verbose.empty()) << capture.Error();
    EXPECT_EQ(verbose.find("Malformed"), std::string::npos) << verbose;
    EXPECT_EQ(verbose.find("Expert Info"), std::string::npos) << verbose;
    EXPECT_NE(verbose.find("Digital Identification Signal"), std::string::npos);
}

TEST(T38Relay, PassThroughRelaysWholePacketsAndRewritesTheDIS) {
    TwoLines two;
    ASSERT_TRUE(two.Start());
    ASSERT_EQ(two.manager->SetT38Bypass(1, TRUE), 0u);
    // The packets a far gateway sent for the session (its DIS rewritten for V.8 only), handed to
    // line 0 as T.38 packet frames.
    CMGT38Sender far(1);
    far.SetEnableECM(1);
    far.Reset();
    std::vector<Bytes> sent;
    for (const Bytes& f : t38session::Session()) {
        BOOL newSignal = 0;
        if (far.BuildPacket(f.data(), static_cast<DWORD>(f.size()), &newSignal) != 0) continue;
        sent.emplace_back(far.GetPacket(), far.GetPacket() + far.GetPacketLength());
        two.caller->Queue(t38test::Frame(0, sent.back(), 6));
    }
    two.Run(static_cast<int>(sent.size()) + 100);

    // What line 1's handler got: T.38 packet frames holding the packets, tone and preamble ones
    // repeated while nothing else came. Read back by a receiving engine that changes nothing
    // (ECM on, no rate limit), the DIS is the one line 1 rewrote.
    CMGT38Receiver reader;
    reader.SetEnableECM(1);
    reader.Restart();
    std::vector<Bytes> frames;
    size_t packets = 0;
    for (const Bytes& f : two.callee->Received()) {
        ASSERT_EQ(f[1], 6) << t38test::Hex(f);
        ASSERT_EQ(f.size(), 4u + f[2]);
        if (reader.ReceivePacket(f.data() + 4, f[2]) == 0) ++packets;
        for (Bytes& out : t38test::Drain(reader)) frames.push_back(std::move(out));
    }
    EXPECT_EQ(packets, sent.size());
    t38session::ExpectRelayed(t38session::Collect(frames), t38session::kPageFrames);
    EXPECT_EQ(two.callerLog, "<CSI <OK <DIS <OK <v29-9600 <MCF <OK ");
    EXPECT_EQ(two.calleeLog, ">CSI >OK >DIS >OK >v29-9600 >MCF >OK ");
}

}  // namespace
