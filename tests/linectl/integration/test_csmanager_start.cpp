// Starting and stopping the line controller with the real SIP call controller and media gateway
// on loopback: what a start binds, each failing start and what it leaves, the port plan as the
// lines are told it, and the RTP watchdog.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../../media/integration/mgsockettest.h"
#include "../../media/mgtestutil.h"
#include "../../sipctl/sipctltest.h"
#include "../linectltest.h"
#include "platform/tickcount.h"
#include "sipctl/sipmanager.h"
#include "sipmsg/sipgwnotifyappmessage.h"
#include "testsupport/freeports.h"
#include "testsupport/waituntil.h"

using namespace linectltest;

namespace {

// Ports a controller of `lines` lines can start on: a SIP port and an RTP base with two free
// ports per line.
struct Ports {
    WORD sip = 0;
    WORD rtp = 0;
};

Ports FindPorts(int lines) {
    Ports p;
    p.rtp = testsupport::FreeUdpPortRange(2 * static_cast<unsigned>(lines), true);
    // Below the ephemeral range: the tests start again on these ports once let go, and a port-0
    // bind anywhere on the machine could take an ephemeral one in between.
    p.sip = testsupport::FreeSipPort();
    return p;
}

// Whether the code under test (this process) holds the port; whether it can be bound is not
// asked, since another test may take a port once it is let go.
bool Held(WORD port) { return testsupport::UdpPortHeldHere(port); }

// A start again on ports just let go may be refused only when another process took one of them
// in between: other tests probe and bind these ranges at any time.
bool TakenElsewhere(const Ports& p, int lines) {
    return testsupport::UdpPortTakenElsewhere(p.sip) ||
           testsupport::UdpPortsTakenElsewhere(p.rtp, 2 * static_cast<unsigned>(lines));
}

// A controller with its lines on the given SIP port.
CSmartPtr<CSManager> Controller(int lines, WORD sipPort, const char* localIP = "127.0.0.1") {
    ControllerOptions o;
    o.lines = lines;
    o.sipPort = sipPort;
    o.localIP = localIP;
    CSmartPtr<CSManager> m = MakeController(o);
    AddLines(m, lines);
    return m;
}

DWORD Start(CSManager* m, WORD rtpBase) {
    DWORD rc = 0;
    CaptureStdout([&] { rc = m->Start(20, rtpBase); });
    return rc;
}

// Starts a controller on ports found free, trying a few ranges in case another test took one
// between the probe and the bind. The ports, or zeros.
Ports StartOnFreePorts(CSmartPtr<CSManager>& m, int lines) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        const Ports p = FindPorts(lines);
        if (p.rtp == 0 || p.sip == 0) continue;
        m = Controller(lines, p.sip);
        if (Start(m, p.rtp) == 0) return p;
        m->Stop();
    }
    return {};
}

TEST(LineControllerStartStop, StartBindsSIPAndEveryLineAndStopLeavesNothing) {
    Registry registry;
    const int lines = 250;
    const int descriptors = mgtest::OpenDescriptors();
    const int threads = mgtest::BaselineThreads();
    Ports p;
    {
        CSmartPtr<CSManager> m;
        p = StartOnFreePorts(m, lines);
        ASSERT_NE(p.rtp, 0) << "no free ports";
        EXPECT_TRUE(m->IsStarted());
        EXPECT_STREQ(m->GetLocalIPAddress(), "127.0.0.1");
        EXPECT_STREQ(m->GetSIPManager()->GetLocalIP(), "127.0.0.1");
        EXPECT_EQ(m->GetSIPManager()->GetSIPPort(), p.sip);
        EXPECT_TRUE(Held(p.sip));
        EXPECT_EQ(m->GetRTPPort(0), p.rtp);
        EXPECT_EQ(m->GetRTPPort(249), p.rtp + 498);
        EXPECT_EQ(m->GetSIPManager()->GetRTPBasePort(), p.rtp);
        for (WORD line : {0, 1, 249}) {
            EXPECT_TRUE(Held(m->GetRTPPort(line))) << line;
            CSmartPtr<CSLine> l;
            ASSERT_EQ(m->GetLine(line, l), 0u);
            EXPECT_EQ(l->GetSIPLine(), m->GetSIPManager()->GetLine(line));
        }
        EXPECT_GT(mgtest::Threads(), threads);
        EXPECT_EQ(m->IsWatchdogRunning(), FALSE);  // no RTP time-out set

        CSmartPtr<CSLine> late(new CountingLine(0, m));
        EXPECT_EQ(m->AddLine(late), 0x80000001u);  // the table is fixed once started

        EXPECT_EQ(m->Stop(), 0u);
        EXPECT_FALSE(m->IsStarted());
        EXPECT_TRUE(mgtest::ThreadsBackTo(threads)) << mgtest::Threads() << " threads, " << threads << " before";
        EXPECT_EQ(m->RecvData(), 0u);
        CSmartPtr<CSLine> none;
        EXPECT_EQ(m->GetLine(0, none), 0x80000001u);  // stop released every line
    }
    EXPECT_EQ(mgtest::OpenDescriptors(), descriptors);
    EXPECT_FALSE(Held(p.sip));
    EXPECT_FALSE(Held(p.rtp));
    EXPECT_FALSE(Held(static_cast<WORD>(p.rtp + 498)));

    // A new controller starts on the very same ports.
    CSmartPtr<CSManager> again = Controller(lines, p.sip);
    if (Start(again, p.rtp) != 0) EXPECT_TRUE(TakenElsewhere(p, lines)) << "refused with every port free";
    again->Stop();
}

int FailingThreadStart(CThread*, ThreadEntry, void*) { return 11; }

// Each way a start fails: its result, what it reports, and that it leaves nothing bound or
// running once stopped, so that a new controller starts on the same ports.
TEST(LineControllerStartStop, EachFailedStartAndWhatItLeaves) {
    const int lines = 8;
    struct Case {
        const char* name;
        std::string settings;
        const char* localIP;
        bool blockSIP;
        int blockRTPLine;  // -1: none
        bool highBase;
        bool missingLine;
        bool failWatchdog;
        DWORD result;
        bool runningAfter;  // media and SIP stay started until Stop
    };
    const Case cases[] = {
        {"an address this host does not have", "", "192.0.2.1", false, -1, false, false, false, 1001, false},
        {"a busy SIP port", "", "127.0.0.1", true, -1, false, false, false, 1002, false},
        {"a busy RTP port", "", "127.0.0.1", false, 5, false, false, false, 1001, false},
        {"a port plan past 65535", "", "127.0.0.1", false, -1, true, false, false, 1001, false},
        {"a line never added", "", "127.0.0.1", false, -1, false, true, false, 0x80000001, false},
        {"a watchdog that cannot start", Settings("SController") + Dword("RTPTimeout", 5000), "127.0.0.1", false, -1,
         false, false, true, 1, true},
    };
    for (const Case& c : cases) {
        Registry registry(c.settings);
        sipctltest::ReportCapture reports;
        const Ports p = FindPorts(lines);
        ASSERT_NE(p.rtp, 0);
        const int descriptors = mgtest::OpenDescriptors();
        const int threads = mgtest::BaselineThreads();
        {
            ControllerOptions o;
            o.lines = lines;
            o.sipPort = p.sip;
            o.localIP = c.localIP;
            CSmartPtr<CSManager> m = MakeController(o);
            if (c.missingLine) {
                CSmartPtr<CDataHandler> handler(new NullDataHandler);
                for (int n = 0; n < lines; ++n)
                    if (n != 6) m->AddLine(CSmartPtr<CSLine>(new CountingLine(static_cast<WORD>(n), m, handler)));
            } else {
                AddLines(m, lines);
            }
            testsupport::UdpSocket sipBlocker(c.blockSIP ? p.sip : 0);
            testsupport::UdpSocket rtpBlocker(c.blockRTPLine >= 0 ? static_cast<WORD>(p.rtp + 2 * c.blockRTPLine) : 0);
            CSManager::ThreadStarter previous = nullptr;
            if (c.failWatchdog) previous = CSManager::SetWatchdogThreadStarterForTest(&FailingThreadStart);
            const DWORD rc = Start(m, c.highBase ? 65530 : p.rtp);
            if (c.failWatchdog) CSManager::SetWatchdogThreadStarterForTest(previous);
            EXPECT_EQ(rc, c.result) << c.name;
            EXPECT_FALSE(m->IsStarted()) << c.name;
            EXPECT_FALSE(m->IsWatchdogRunning()) << c.name;
            if (c.result == 1001 || c.result == 1002) {
                EXPECT_EQ(m->GetStartError(), c.result) << c.name;
            }
            EXPECT_EQ(m->GetMediaGateway()->IsStarted(), c.runningAfter) << c.name;
            if (c.runningAfter) {
                EXPECT_TRUE(reports.Contains("_beginthread(CheckRTPThread) returned errno=11.")) << c.name;
                EXPECT_TRUE(Held(p.sip)) << c.name;
            } else {
                EXPECT_TRUE(mgtest::ThreadsBackTo(threads))
                    << c.name << ": " << mgtest::Threads() << " threads, " << threads << " before";
            }
            m->Stop();
            EXPECT_EQ(reports.Text().find("secret-password"), std::string::npos) << c.name;
        }
        EXPECT_TRUE(mgtest::ThreadsBackTo(threads))
            << c.name << ": " << mgtest::Threads() << " threads, " << threads << " before";
        EXPECT_EQ(mgtest::OpenDescriptors(), descriptors) << c.name;
        EXPECT_FALSE(Held(p.sip)) << c.name;
        for (int n = 0; n < lines; ++n) EXPECT_FALSE(Held(static_cast<WORD>(p.rtp + 2 * n))) << c.name << " " << n;
        // Nothing held: a new controller starts on the same ports.
        CSmartPtr<CSManager> next = Controller(lines, p.sip);
        if (Start(next, p.rtp) != 0)
            EXPECT_TRUE(TakenElsewhere(p, lines)) << c.name << ": refused with every port free";
        next->Stop();
    }
}

// A refused port plan binds nothing, so the same controller starts once given a base that fits.
TEST(LineControllerStartStop, SameControllerStartsAfterARefusedPortPlan) {
    Registry registry;
    const int lines = 8;
    const Ports p = FindPorts(lines);
    ASSERT_NE(p.rtp, 0);
    CSmartPtr<CSManager> m = Controller(lines, p.sip);
    EXPECT_EQ(Start(m, 65530), 1001u);
    if (Start(m, p.rtp) != 0) {
        EXPECT_TRUE(TakenElsewhere(p, lines)) << "refused with every port free";
    } else {
        EXPECT_TRUE(m->IsStarted());
        EXPECT_EQ(m->GetTrunkCount(), 1u);
    }
    m->Stop();
}

// A started two-line controller in registration mode (its proxy list makes a trunk) whose proxy
// is proxyAddress, or NULL when five tries found no free ports. beforeStart sees each controller
// before its start.
CSmartPtr<CSManager> StartedWithProxy(const std::string& proxyAddress,
                                      const std::function<void(CSManager*)>& beforeStart = {}) {
    ControllerOptions o;
    o.lines = 2;
    o.proxy = proxyAddress.c_str();
    o.registration = TRUE;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const Ports p = FindPorts(2);
        if (p.rtp == 0 || p.sip == 0) continue;
        o.sipPort = p.sip;
        CSmartPtr<CSManager> m = MakeController(o);
        AddLines(m, 2);
        if (beforeStart) beforeStart(m);
        if (Start(m, p.rtp) == 0) return m;
        m->Stop();
    }
    return nullptr;
}

// The start line of the first request of that method the proxy receives within 10 s, "" when
// none came; whatever the controller sends first (keep-alives, retransmissions) is passed over.
std::string FirstRequestLine(testsupport::UdpSocket& proxy, const std::string& method) {
    std::string text;
    const auto end = std::chrono::steady_clock::now() + testsupport::Scaled(std::chrono::seconds(10));
    while (text.rfind(method + " ", 0) != 0 && std::chrono::steady_clock::now() < end)
        if (!proxy.Receive(&text, std::chrono::milliseconds(1000))) text.clear();
    return text.substr(0, text.find("\r\n"));
}

// A device notification handed to the line controller leaves for its proxy as a NOTIFY.
TEST(LineControllerSIPOperations, DeviceNotificationLeavesForTheProxy) {
    Registry registry;
    testsupport::UdpSocket proxy;
    ASSERT_TRUE(proxy.Ok());
    const std::string proxyAddress = "127.0.0.1:" + std::to_string(proxy.Port());
    CSmartPtr<CSManager> m = StartedWithProxy(proxyAddress);
    ASSERT_TRUE(m);
    m->GetSIPManager()->SetProxyState("127.0.0.1", proxy.Port(), TRUE, nullptr, FALSE);
    SIPGWNotifyAppMessage mwi;
    mwi.m_strHost = "gw.example";
    mwi.m_strType = "notify-mwi";
    mwi.m_strID = "17";
    mwi.m_strUser = "3001";
    mwi.m_strExt = "201";
    mwi.m_strDeviceType = "ip2041";
    EXPECT_EQ(m->SendNotifyAppMessage(&mwi), 0);
    EXPECT_EQ(FirstRequestLine(proxy, "NOTIFY"), "NOTIFY sip:201@" + proxyAddress + " SIP/2.0");
    m->Stop();
}

// Registration asked of the line controller: nothing before the SIP side runs, then a REGISTER
// to the trunk's proxy for a re-registration and for a registration under a contact name.
TEST(LineControllerSIPOperations, RegistrationLeavesForTheProxyOnlyWhileSIPRuns) {
    Registry registry;
    testsupport::UdpSocket proxy;
    ASSERT_TRUE(proxy.Ok());
    const std::string proxyAddress = "127.0.0.1:" + std::to_string(proxy.Port());
    CSmartPtr<CSManager> m = StartedWithProxy(proxyAddress, [](CSManager* c) {
        EXPECT_EQ(c->ReregisterGateway(nullptr), 1) << "not started";
        EXPECT_EQ(c->RegisterGateway("gw", nullptr), 0) << "not started";
    });
    ASSERT_TRUE(m);
    std::string text;
    EXPECT_FALSE(proxy.Receive(&text, std::chrono::milliseconds(300))) << "sent before the start: " << text;

    struct Step {
        const char* what;
        std::function<int()> call;
    };
    const Step steps[] = {
        {"re-registration", [&] { return m->ReregisterGateway(nullptr); }},
        {"registration under a name", [&] { return m->RegisterGateway("gw-contact", nullptr); }},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(step.call(), 0) << step.what;
        EXPECT_EQ(FirstRequestLine(proxy, "REGISTER"), "REGISTER sip:" + proxyAddress + " SIP/2.0") << step.what;
    }
    m->Stop();
    EXPECT_EQ(m->ReregisterGateway(nullptr), 1) << "stopped";
}

// The ports and addresses the lines are told, without media (so nothing but SIP binds).
TEST(LineControllerPorts, PortPlanAndSourceAddressesAsTheLinesAskForThem) {
    struct Case {
        const char* name;
        std::string settings;
        WORD base;
        int lines;
        std::vector<std::pair<WORD, WORD>> rtp;  // line, RTP port
        std::vector<std::pair<WORD, WORD>> t38;  // line, T.38 port unless asked for the RTP port
    };
    const Case cases[] = {
        {"defaults", "", 0, 250, {{0, 30000}, {1, 30002}, {249, 30498}}, {{0, 30000}, {249, 30498}}},
        {"a base given", "", 40000, 4, {{0, 40000}, {3, 40006}}, {{3, 40006}}},
        {"the standard base", Settings("SController") + Dword("StandardRTPBasePort", 20000), 0, 4, {{2, 20004}}, {}},
        {"T.38 ports of their own",
         Settings("SController") + Dword("UseRTPPortForT38", 0),
         40000,
         4,
         {{1, 40002}},
         {{0, 40002}, {1, 40004}}},
        {"a step of 4", Settings("SController") + Dword("RTPPortOffset", 4), 40000, 4, {{3, 40012}}, {{3, 40012}}},
    };
    for (const Case& c : cases) {
        Registry registry(c.settings);
        ControllerOptions o;
        o.lines = c.lines;
        o.noMedia = TRUE;
        CSmartPtr<CSManager> m = MakeController(o);
        AddLines(m, c.lines);
        ASSERT_EQ(Start(m, c.base), 0u) << c.name;
        for (auto [line, port] : c.rtp) EXPECT_EQ(m->GetRTPPort(line), port) << c.name << " line " << line;
        for (auto [line, port] : c.t38) {
            EXPECT_EQ(m->GetT38Port(line, FALSE), port) << c.name << " line " << line;
            EXPECT_EQ(m->GetT38Port(line, TRUE), m->GetRTPPort(line)) << c.name << " line " << line;
        }
        m->Stop();
    }

    // Source addresses: at most ten rows are kept; an index beyond them takes entry 0, an entry
    // without a row the local address.
    for (int count : {12, 2}) {
        std::vector<std::string> rows;
        for (int i = 1; i <= count; ++i) rows.push_back("10.0.0." + std::to_string(i));
        Registry registry(Tables("SController") + Multi("RTPSourceIPList", rows));
        ControllerOptions o;
        o.noMedia = TRUE;
        CSmartPtr<CSManager> m = MakeController(o);
        AddLines(m, 4);
        ASSERT_EQ(Start(m, 40000), 0u);
        EXPECT_STREQ(m->GetRTPSourceIP(0), "10.0.0.1");
        EXPECT_STREQ(m->GetRTPSourceIP(1), "10.0.0.2");
        EXPECT_STREQ(m->GetRTPSourceIP(9), count == 12 ? "10.0.0.10" : "127.0.0.1") << count;
        EXPECT_STREQ(m->GetRTPSourceIP(10), "10.0.0.1");
        EXPECT_STREQ(m->GetRTPSourceIP(11), "10.0.0.1");
        m->Stop();
    }
}

// The watchdog runs only with a time-out, clears a line whose media stopped for longer than
// it, leaves lines that received nothing or recently, and ends with stop.
TEST(LineControllerWatchdog, ClearsOnlyALineWhoseMediaStoppedTooLong) {
    Registry registry(Settings("SController") + Dword("RTPTimeout", 3000));
    sipctltest::ReportCapture reports;
    const int threads = mgtest::BaselineThreads();
    CSmartPtr<CSManager> m;
    const Ports p = StartOnFreePorts(m, 2);
    ASSERT_NE(p.rtp, 0);
    EXPECT_TRUE(m->IsWatchdogRunning());
    CSmartPtr<CMGManager> media = m->GetMediaGateway();

    // Line 0 receives one packet from a peer it sends to.
    testsupport::UdpSocket peer;
    ASSERT_TRUE(peer.Ok());
    ASSERT_EQ(media->StartDataSession(0, 0, 2, 1, "127.0.0.1", peer.Port(), 0xFFFF, "127.0.0.1", peer.Port(), 0xFFFF,
                                      TRUE, 18, 0, 0, 0, 101, 101, 0, 0, FALSE, FALSE, FALSE, nullptr, nullptr, nullptr,
                                      0, 0, nullptr, nullptr),
              0u);
    mgtest::RTPHeader h;
    h.payloadType = 18;
    const mgtest::Bytes packet = mgtest::Packet(h, mgtest::Bytes(10, 0x55));
    ASSERT_TRUE(peer.SendTo(p.rtp, std::string(packet.begin(), packet.end())));
    const DWORD begun = GetTickCount();
    while (media->GetLastReceiveTime(0) == 0 && TickElapsed(GetTickCount(), begun) < 20000) {
        m->RecvData();
        Sleep(1);
    }
    const DWORD received = media->GetLastReceiveTime(0);
    ASSERT_NE(received, 0u);
    EXPECT_EQ(media->GetLastReceiveTime(1), 0u);

    auto clearings = [&] {
        const std::string text = reports.Text();
        int n = 0;
        for (size_t at = 0; (at = text.find("ClearCallOnRTPTimeout() failed, no dialogs", at)) != std::string::npos;
             ++at)
            ++n;
        return n;
    };
    {
        CTestTickClock clock(received + 2000);  // within the time-out
        m->CheckRTP();
    }
    EXPECT_EQ(clearings(), 0);
    {
        CTestTickClock clock(received + 3001);  // past it: line 0 alone is cleared
        m->CheckRTP();
    }
    EXPECT_EQ(clearings(), 1);

    m->Stop();
    EXPECT_FALSE(m->IsWatchdogRunning());
    EXPECT_TRUE(mgtest::ThreadsBackTo(threads)) << mgtest::Threads() << " threads, " << threads << " before";
}

// Stop ends the watchdog before it returns: the thread is joined, not left to end on its own,
// and holds no reference on the controller that outlives Stop. A few rounds, since a thread
// left to end by itself would do so soon after.
TEST(LineControllerWatchdogConcurrency, StopJoinsTheWatchdogThread) {
    Registry registry(Settings("SController") + Dword("RTPTimeout", 3000));
    sipctltest::ReportCapture reports;
    const int threads = mgtest::BaselineThreads();
    for (int round = 0; round < 5; ++round) {
        CSmartPtr<CSManager> m;
        const Ports p = StartOnFreePorts(m, 2);
        ASSERT_NE(p.rtp, 0) << round;
        ASSERT_TRUE(m->IsWatchdogRunning()) << round;
        // A scan of the line controller's own meanwhile: the watchdog's state is read by both.
        std::thread scan([&] { m->CheckRTP(); });
        scan.join();
        m->Stop();
        EXPECT_FALSE(m->IsWatchdogRunning()) << round;
        EXPECT_EQ(m->GetRefCount(), 1) << round;
        EXPECT_TRUE(mgtest::ThreadsBackTo(threads))
            << round << ": " << mgtest::Threads() << " threads, " << threads << " before";
    }
    EXPECT_FALSE(reports.Contains("WaitForSingleObject"));
}

}  // namespace
