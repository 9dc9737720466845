// Calls placed by a SIP line against scripted peers on loopback: the peer's answers are handed to
// the manager's dispatcher on the test thread (no receive thread, so every step is in order),
// and what the line sends is read by sockets standing for the proxy and the peers. Covers the
// split of a forked call into sibling dialogs with the event relay (and its CANCEL when it is
// given up), and the routing of in-dialog requests (loose and strict Record-Route, maddr).
#include <memory>
#include <regex>

#include "../registryfile.h"
#include "../sipctltest.h"
#include "scriptedpeer.h"
#include "sipctl/sipdialog.h"
#include "sipctl/sipline.h"
#include "sipctl/sipmanager.h"

using namespace sipctltest;

namespace {

struct Events {
    std::vector<std::pair<int, WORD>> seen;
    static int Callback(int event, WORD, WORD dialog, const char*, void* user) {
        static_cast<Events*>(user)->seen.push_back({event, dialog});
        return 0;
    }
};

class LineCall : public ::testing::Test {
protected:
    void SetUp() override {
        m_manager = std::make_unique<SIPManager>(4, 0, "", "", TRUE, FALSE, FALSE, TRUE, m_proxy.HostPort().c_str());
        ASSERT_EQ(0, m_manager->OpenSocket("127.0.0.1"));
        m_manager->LoadTrunks();
        Line().SetEventCallback(&Events::Callback, &m_events);
    }
    SIPLine& Line() { return *m_manager->GetLine(0); }

    // Places the call and returns the INVITE the proxy received.
    std::string Call() {
        const DWORD coders[] = {18, 0};
        const RTPInfo media("127.0.0.1", 40000, coders, 2);
        EXPECT_EQ(
            0, Line().MakeCall("6050", nullptr, "100", -1, "Line Tester", nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, &media, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, FALSE, FALSE));
        const std::string invite = m_proxy.Receive();
        EXPECT_EQ("INVITE", Method(invite)) << invite;
        return invite;
    }
    // A message of the peer at source, handed to the dispatcher.
    void Deliver(std::string text, const Peer& source) {
        m_manager->ProcessMessage(text.data(), static_cast<int>(text.size()), source.NetAddress(), source.Port());
    }

    RegistryFile m_registry;
    Peer m_proxy;
    std::unique_ptr<SIPManager> m_manager;
    Events m_events;
};

TEST_F(LineCall, ForkedCallKeepsTheFirstSiblingToConnectAndClearsTheOther) {
    Peer a, b;
    const std::string invite = Call();
    Deliver(AnswerTo(invite, 180, "forkA", "Contact: <sip:a@" + a.HostPort() + ">\r\n"), m_proxy);
    Deliver(AnswerTo(invite, 180, "forkB", "Contact: <sip:b@" + b.HostPort() + ">\r\n"), m_proxy);
    EXPECT_TRUE(Line().IsForked());
    EXPECT_EQ(2, Line().GetDialogCount());
    Deliver(AnswerTo(invite, 200, "forkB", "Contact: <sip:b@" + b.HostPort() + ">\r\n"), m_proxy);
    const std::string ackB = b.Receive();
    EXPECT_EQ("ACK", Method(ackB)) << ackB;
    EXPECT_NE(std::string::npos, HeaderLine(ackB, "To:").find(";tag=forkB"));
    EXPECT_EQ("sip:b@" + b.HostPort(), RequestUri(ackB));
    EXPECT_EQ(2, Line().GetCurrentDialogNumber());

    Deliver(AnswerTo(invite, 200, "forkA", "Contact: <sip:a@" + a.HostPort() + ">\r\n"), m_proxy);
    const std::string ackA = a.Receive();
    EXPECT_EQ("ACK", Method(ackA)) << ackA;
    const std::string byeA = a.Receive();
    EXPECT_EQ("BYE", Method(byeA)) << byeA;
    EXPECT_NE(std::string::npos, HeaderLine(byeA, "To:").find(";tag=forkA"));
    EXPECT_EQ(HeaderLine(invite, "Call-ID:"), HeaderLine(byeA, "Call-ID:"));
    EXPECT_EQ(HeaderLine(invite, "From:"), HeaderLine(byeA, "From:"));  // one local tag for the call
    Deliver(AnswerTo(byeA, 200, "forkA", ""), a);
    EXPECT_EQ(UA_CALL_CLEARED, Line().GetDialogState(1));

    // Before a sibling connects only the first dialog speaks; then only the one that connected.
    EXPECT_EQ((std::vector<std::pair<int, WORD>>{{SIP_EV_ALERTING, 1}, {SIP_EV_CONNECTED, 2}}), m_events.seen);

    // Clearing the call clears the current dialog alone.
    EXPECT_EQ(0, Line().ClearCall(16, 0, 0));
    const std::string byeB = b.Receive();
    EXPECT_EQ("BYE", Method(byeB)) << byeB;
    EXPECT_EQ("", a.Receive(200));
    Deliver(AnswerTo(byeB, 200, "forkB", ""), b);
    EXPECT_EQ(SIP_EV_CLEARED, m_events.seen.back().first);
    EXPECT_EQ(200, Line().GetClearingStatus(0));
    EXPECT_EQ(0, Line().Release());
    EXPECT_EQ(0u, m_manager->GetCallIDEntryCount());
}

// A forked call given up while its branches ring: the dialog followed sends the one CANCEL (it
// ends every branch at the peer), and the answer to that CANCEL, which names no branch, ends the
// call it gave up, whichever sibling came last.
TEST_F(LineCall, ForkedCallGivenUpWhileRingingEndsOnTheCancelAnswer) {
    const std::string invite = Call();
    Deliver(AnswerTo(invite, 180, "forkA", kContact), m_proxy);
    Deliver(AnswerTo(invite, 180, "forkB", kContact), m_proxy);
    ASSERT_TRUE(Line().IsForked());
    EXPECT_EQ(0, Line().ClearCall(16, 0, 0));
    const std::string cancel = m_proxy.Receive();
    ASSERT_EQ("CANCEL", Method(cancel)) << cancel;
    EXPECT_EQ("", m_proxy.Receive(200));  // one CANCEL
    Deliver(AnswerTo(cancel, 200, "", ""), m_proxy);
    Deliver(AnswerTo(invite, 487, "forkA", ""), m_proxy);
    const std::string ack = m_proxy.Receive();
    EXPECT_EQ("ACK", Method(ack)) << ack;
    EXPECT_EQ(UA_CALL_CLEARED, Line().GetDialogState(1));
    EXPECT_EQ((std::vector<std::pair<int, WORD>>{{SIP_EV_ALERTING, 1}, {SIP_EV_CLEARED, 1}}), m_events.seen);
    EXPECT_EQ(0, Line().Release());
}

TEST_F(LineCall, ForksBeyondSixteenDialogsAreDropped) {
    ReportCapture reports;
    const std::string invite = Call();
    for (int i = 0; i < 20; ++i)
        Deliver(AnswerTo(invite, 180, "fork" + std::to_string(i), "Contact: <sip:x@127.0.0.1:9>\r\n"), m_proxy);
    EXPECT_EQ(SIPLine::MAX_DIALOGS, Line().GetDialogCount());
    EXPECT_TRUE(reports.Contains("Received a response to unknown dialog"));
}

struct RouteCase {
    const char* name;
    bool looseRoutes;
    bool routes;
    bool maddr;
};

class InDialogRouting : public LineCall, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(InDialogRouting, AckAndByeFollowTheRouteSetAndTheRemoteTarget) {
    const RouteCase& c = GetParam();
    Peer contact("127.0.0.1"), r1("127.0.0.2"), r2("127.0.0.3"), maddr("127.0.0.4");
    const std::string lr = c.looseRoutes ? ";lr" : "";
    // The peer's Contact; with maddr its host is no address of ours, the maddr is.
    const std::string target = c.maddr ? "sip:b@192.0.2.99:" + std::to_string(maddr.Port()) + ";maddr=127.0.0.4"
                                       : "sip:b@" + contact.HostPort();
    std::string extra = "Contact: <" + target + ">\r\n";
    if (c.routes) extra += "Record-Route: <sip:r1@" + r1.HostPort() + lr + ">, <sip:r2@" + r2.HostPort() + lr + ">\r\n";
    const std::string invite = Call();
    Deliver(AnswerTo(invite, 200, "routeB", extra), m_proxy);
    ASSERT_EQ(0, Line().ClearCall(16, 0, 0));

    // An answer reverses the Record-Route: r2 is the first hop.
    Peer& firstHop = !c.routes ? (c.maddr ? maddr : contact) : r2;
    for (const char* method : {"ACK", "BYE"}) {
        const std::string request = firstHop.Receive();
        ASSERT_EQ(method, Method(request)) << request;
        const auto routes = HeaderLines(request, "Route:");
        if (!c.routes) {
            EXPECT_EQ(target, RequestUri(request));
            EXPECT_TRUE(routes.empty());
        } else if (c.looseRoutes) {
            EXPECT_EQ(target, RequestUri(request));
            ASSERT_EQ(2u, routes.size()) << request;
            EXPECT_NE(std::string::npos, routes[0].find("sip:r2@" + r2.HostPort() + ";lr"));
            EXPECT_NE(std::string::npos, routes[1].find("sip:r1@" + r1.HostPort() + ";lr"));
        } else {
            // Strict routing: the first route is the Request-URI, the remote target the last route.
            EXPECT_EQ("sip:r2@" + r2.HostPort(), RequestUri(request));
            ASSERT_EQ(2u, routes.size()) << request;
            EXPECT_NE(std::string::npos, routes[0].find("sip:r1@" + r1.HostPort()));
            EXPECT_NE(std::string::npos, routes[1].find(target));
        }
    }
    for (Peer* other : {&contact, &r1, &maddr}) {
        if (other != &firstHop) {
            EXPECT_EQ("", other->Receive(100));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, InDialogRouting,
                         ::testing::Values(RouteCase{"NoRoutes", true, false, false},
                                           RouteCase{"LooseRoutes", true, true, false},
                                           RouteCase{"StrictRoutes", false, true, false},
                                           RouteCase{"MaddrOfTheRemoteTarget", true, false, true}),
                         [](const ::testing::TestParamInfo<RouteCase>& info) { return std::string(info.param.name); });

// Mid-call proxy failover: with ChangeProxyInMidCall a BYE whose first hop is a proxy of the
// trunk marked down goes to the next active proxy; with no active proxy left the call ends with
// 408 at once; without the setting the BYE goes to the route set's proxy all the same.
TEST(MidCallFailover, ByeToAProxyThatIsDown) {
    struct Case {
        const char* name;
        bool changeProxy;
        bool secondProxyUp;
        int expected;  // 1: the first proxy gets the BYE, 2: the second, 0: none (call ended 408)
    } cases[] = {
        {"SwitchesToTheNextActiveProxy", true, true, 2},
        {"NoActiveProxyLeftEndsTheCall", true, false, 0},
        {"WithoutTheSettingTheRouteIsKept", false, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Peer p1, p2;
        RegistryFile registry(RegistryFile::Settings() + "\"ChangeProxyInMidCall\"=dword:0000000" +
                              (c.changeProxy ? "1" : "0") + "\n\"UserName\"=\"u\"\n\"Password\"=\"p\"\n" +
                              RegistryFile::Tables() + "\"SIPProxyServerList\"=multi:\"" + p1.HostPort() + "," +
                              p2.HostPort() + "\"\n");
        SIPManager manager(2, 0, "", "", TRUE, FALSE, FALSE, TRUE, "");
        ASSERT_EQ(0, manager.OpenSocket("127.0.0.1"));
        manager.LoadTrunks();
        manager.SetProxyState(p1.Address().c_str(), p1.Port(), TRUE, nullptr, FALSE);
        if (c.secondProxyUp) manager.SetProxyState(p2.Address().c_str(), p2.Port(), TRUE, nullptr, FALSE);
        SIPLine& line = *manager.GetLine(0);
        const DWORD coders[] = {0};
        const RTPInfo media("127.0.0.1", 40000, coders, 1);
        ASSERT_EQ(0, line.MakeCall("6050", nullptr, "100", -1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, &media, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, FALSE, FALSE));
        const std::string invite = p1.Receive();
        ASSERT_EQ("INVITE", Method(invite)) << invite;
        std::string ok = AnswerTo(invite, 200, "fo",
                                  "Contact: <sip:b@127.0.0.1:9>\r\nRecord-Route: <sip:p@" + p1.HostPort() + ";lr>\r\n");
        manager.ProcessMessage(ok.data(), static_cast<int>(ok.size()), p1.NetAddress(), p1.Port());
        ASSERT_EQ("ACK", Method(p1.Receive()));  // no failover for an ACK
        manager.SetProxyState(p1.Address().c_str(), p1.Port(), FALSE, nullptr, FALSE);
        line.ClearCall(16, 0, 0);
        const std::string at1 = p1.Receive(300);
        const std::string at2 = p2.Receive(300);
        EXPECT_EQ(c.expected == 1 ? "BYE" : "", Method(at1));
        EXPECT_EQ(c.expected == 2 ? "BYE" : "", Method(at2));
        EXPECT_EQ(c.expected == 0 ? UA_CALL_CLEARED : UA_CLEARING_CALL, line.GetDialogState(0));
        if (c.expected == 0) {
            EXPECT_EQ(408, line.GetClearingStatus(0));
        }
        line.Release();
    }
}

TEST_F(LineCall, CalledNumberIsEscapedInTheRequestUri) {
    const DWORD coders[] = {18};
    const RTPInfo media("127.0.0.1", 40000, coders, 1);
    ASSERT_EQ(
        0, Line().MakeCall("+1 555#6050", nullptr, "tester one", -1, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, &media, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, FALSE, FALSE));
    const std::string invite = m_proxy.Receive();
    // RFC 3261 section 25: a space and '#' are not allowed in a user part; they travel escaped.
    EXPECT_EQ("sip:+1%20555%236050@" + m_proxy.HostPort(), RequestUri(invite));
    EXPECT_NE(std::string::npos, HeaderLine(invite, "From:").find("<sip:tester%20one@")) << invite;
}

}  // namespace
