// The gateway's registration against scripted proxies on loopback, on a test clock: the REGISTER
// as the proxy receives it, the 401 retry with a digest checked by an independent MD5, refreshes
// that keep the registration's Call-ID, the de-registration, the registration texts of inbound
// and outbound-only proxies, the trunk events of a proxy going down and coming up, the periodic
// REGISTER, OPTIONS and STUN requests of the registration tick and the keep-alive time-out.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "scriptedpeer.h"
#include "sipctl/sipcontrollerexports.h"
#include "sipppeertools.h"

namespace sipctltest {
namespace {

constexpr const char* kUser = "gwuser";
constexpr const char* kPassword = "pw-Zq81xv";

// A parameter of a header line: name="value" or name=value.
std::string Param(const std::string& line, const std::string& name) {
    std::smatch m;
    if (std::regex_search(line, m, std::regex("[ ,:;]" + name + "=(\"([^\"]*)\"|([^,; ]*))")))
        return m[2].matched ? m[2].str() : m[3].str();
    return "";
}

// A manager in registration mode with a default trunk of the given proxies (not started: the
// test thread plays the receive, retransmission and registration threads on a test clock).
class Registration {
public:
    explicit Registration(const std::string& proxyList, int lines = 4) {
        m_manager =
            std::make_unique<SIPManager>(lines, 0, kUser, kPassword, TRUE, FALSE, FALSE, TRUE, proxyList.c_str());
        EXPECT_EQ(0, m_manager->OpenSocket("127.0.0.1"));
        testing::internal::CaptureStdout();
        m_manager->LoadTrunks();
        m_printed = testing::internal::GetCapturedStdout();
        m_manager->SetSIPMessageTraceCallback(&Registration::Trace, this);
        m_manager->SetEventCallback(&Registration::Event, this);
        // Nothing periodic unless a test asks for it.
        m_manager->SetProxyKeepAliveSettings(0, 3600, 0, 0, "");
    }
    SIPManager& Manager() { return *m_manager; }
    void Pass(DWORD ms) {
        for (DWORD t = 0; t < ms; t += 100) {
            m_clock.Advance(100);
            m_manager->ProcessTransactionTimers();
        }
    }
    void Tick() {
        m_clock.Advance(1000);
        m_manager->RunRegisterGateway();
    }
    // The proxy answers the last request it received with status and extra header lines.
    void Answer(const Peer& proxy, const std::string& request, int status, const std::string& extra = "") {
        std::string text = AnswerTo(request, status, "reg", extra);
        m_manager->ProcessMessage(text.data(), static_cast<int>(text.size()), proxy.NetAddress(), proxy.Port());
    }
    const std::vector<std::string>& Sent() const { return m_sent; }
    // Trunk events: "event:trunk name".
    const std::vector<std::string>& TrunkEvents() const { return m_trunkEvents; }
    const std::string& Printed() const { return m_printed; }

private:
    static void Trace(const char* text, int, int, int, void* user) {
        static_cast<Registration*>(user)->m_sent.push_back(text);
    }
    static int Event(int event, WORD line, WORD, const char* trunk, void* user) {
        if (line == 0xFFFF)
            static_cast<Registration*>(user)->m_trunkEvents.push_back(std::to_string(event) + ":" +
                                                                      (trunk ? trunk : ""));
        return 0;
    }
    CTestTickClock m_clock{0xFFFFE000u};  // the tick count wraps during the tests
    RegistryFile m_registry;
    std::unique_ptr<SIPManager> m_manager;
    std::vector<std::string> m_sent;
    std::vector<std::string> m_trunkEvents;
    std::string m_printed;
};

TEST(GatewayRegister, ChallengeAnsweredRefreshesKeepTheCallIDAndTheDeregistrationRemovesEverything) {
    ReportCapture reports;
    Peer proxy;
    Registration reg(proxy.HostPort());
    const std::string local = std::string("127.0.0.1:") + std::to_string(reg.Manager().GetSIPPort());
    const std::string uri = "sip:" + proxy.HostPort();

    ASSERT_EQ(0, reg.Manager().ReregisterGateway(nullptr));
    const std::string first = proxy.Receive();
    ASSERT_EQ("REGISTER", Method(first)) << first;
    EXPECT_EQ(uri, RequestUri(first));
    // Proxy line n + 0 with 4 call lines: line 4; the default trunk has no name, so no suffix.
    const std::string callID = HeaderLine(first, "Call-ID:");
    EXPECT_TRUE(std::regex_match(callID, std::regex("Call-ID: L4-C[0-9]+-[0-9a-f]{16}@127\\.0\\.0\\.1"))) << callID;
    EXPECT_EQ("CSeq: 1 REGISTER", HeaderLine(first, "CSeq:"));
    const std::string from = HeaderLine(first, "From:");
    EXPECT_NE(std::string::npos, from.find("<sip:gwuser@" + local + ">;tag=")) << from;
    EXPECT_EQ("To: <sip:gwuser@" + local + ">", HeaderLine(first, "To:"));
    EXPECT_EQ("Contact: \"gwuser\" <sip:gwuser@" + local + ">", HeaderLine(first, "Contact:"));
    EXPECT_EQ("", HeaderLine(first, "Expires:"));
    EXPECT_EQ("", HeaderLine(first, "Authorization:"));
    EXPECT_EQ("P-HV-Number-Of-Calls: 0 / 4", HeaderLine(first, "P-HV-Number-Of-Calls:"));
    EXPECT_EQ("", HeaderLine(first, "P-HV-Emergency-Number:"));  // an inbound proxy, no name yet

    reg.Answer(proxy, first, 401,
               "WWW-Authenticate: Digest realm=\"lab.example\", nonce=\"n0nce-1\", opaque=\"op4\"\r\n");
    const std::string retry = proxy.Receive();
    ASSERT_EQ("REGISTER", Method(retry)) << retry;
    EXPECT_EQ(callID, HeaderLine(retry, "Call-ID:"));
    EXPECT_EQ("CSeq: 2 REGISTER", HeaderLine(retry, "CSeq:"));
    const std::string auth = HeaderLine(retry, "Authorization:");
    EXPECT_EQ(kUser, Param(auth, "username"));
    EXPECT_EQ("lab.example", Param(auth, "realm"));
    EXPECT_EQ("n0nce-1", Param(auth, "nonce"));
    EXPECT_EQ("op4", Param(auth, "opaque"));
    EXPECT_EQ(uri, Param(auth, "uri"));
    EXPECT_EQ("MD5", Param(auth, "algorithm"));
    EXPECT_EQ(IndependentDigest(kUser, "lab.example", kPassword, "n0nce-1", "REGISTER", uri), Param(auth, "response"));

    reg.Answer(proxy, retry, 200);
    EXPECT_EQ((std::vector<std::string>{"18:"}), reg.TrunkEvents());

    // A refresh with a gateway name: same registration, credentials for the kept challenge.
    ASSERT_EQ(0, reg.Manager().RegisterGateway("gw-east", nullptr));
    const std::string refresh = proxy.Receive();
    EXPECT_EQ(callID, HeaderLine(refresh, "Call-ID:"));
    EXPECT_EQ("CSeq: 3 REGISTER", HeaderLine(refresh, "CSeq:"));
    EXPECT_EQ("P-HV-Emergency-Number: gw-east", HeaderLine(refresh, "P-HV-Emergency-Number:"));
    const std::string unasked = HeaderLine(refresh, "Authorization:");
    EXPECT_EQ("n0nce-1", Param(unasked, "nonce"));
    EXPECT_EQ("", Param(unasked, "opaque"));
    EXPECT_EQ(IndependentDigest(kUser, "lab.example", kPassword, "n0nce-1", "REGISTER", uri),
              Param(unasked, "response"));
    reg.Answer(proxy, refresh, 200);

    // "NONE" in any case de-registers: Expires 0, the wildcard Contact, nothing else registered.
    ASSERT_EQ(0, reg.Manager().RegisterGateway("NONE", nullptr));
    const std::string bye = proxy.Receive();
    EXPECT_EQ(callID, HeaderLine(bye, "Call-ID:"));
    EXPECT_EQ("Expires: 0", HeaderLine(bye, "Expires:"));
    EXPECT_EQ("Contact: *", HeaderLine(bye, "Contact:"));
    EXPECT_EQ("", HeaderLine(bye, "P-HV-Emergency-Number:"));
    reg.Answer(proxy, bye, 200);
    // A de-registered trunk is no longer served by the tick, whatever its interval.
    reg.Manager().SetProxyKeepAliveSettings(0, 1, 0, 0, "");
    reg.Tick();
    reg.Tick();
    EXPECT_EQ("", proxy.Receive(200));

    // The trunk's password reaches no trace, no report and nothing printed.
    for (const std::string& text : reg.Sent()) EXPECT_EQ(std::string::npos, text.find(kPassword));
    EXPECT_EQ(std::string::npos, reports.Text().find(kPassword));
    EXPECT_EQ(std::string::npos, reg.Printed().find(kPassword));
    EXPECT_NE(std::string::npos, reg.Printed().find(proxy.Address()));  // the dump itself was captured
}

TEST(GatewayRegister, RegistrationTextFollowsWhatEachProxyAccepts) {
    Peer inbound, outOnly, both, disabled;
    Registration reg(inbound.HostPort() + ":in," + outOnly.HostPort() + ":outonly," + both.HostPort() + "," +
                     disabled.HostPort() + ":disable");
    ASSERT_EQ(0, reg.Manager().RegisterGateway("gw-7", nullptr));
    struct Row {
        Peer* proxy;
        const char* text;  // nullptr: no REGISTER at all
    } rows[] = {
        {&inbound, "gw-7"}, {&outOnly, "Not_accepting_inbound_sip_calls"}, {&both, "gw-7"}, {&disabled, nullptr}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.proxy->HostPort());
        const std::string text = row.proxy->Receive(row.text ? 3000 : 200);
        if (!row.text) {
            EXPECT_EQ("", text);
            continue;
        }
        EXPECT_EQ(std::string("P-HV-Emergency-Number: ") + row.text, HeaderLine(text, "P-HV-Emergency-Number:"));
        // The Contact stays the trunk's user whatever the text says.
        EXPECT_NE(std::string::npos, HeaderLine(text, "Contact:").find("<sip:gwuser@")) << text;
    }
    // Each proxy is served by its own proxy line: lines 4, 5 and 6 of a 4-line manager.
    std::vector<std::string> lines;
    for (const std::string& text : reg.Sent()) lines.push_back(HeaderLine(text, "Call-ID:").substr(9, 2));
    EXPECT_EQ((std::vector<std::string>{"L4", "L5", "L6"}), lines);
}

TEST(GatewayRegister, ProxyDownAndUpAreTrunkEventsAndADownProxyRegistersAgainOnTheNextTick) {
    Peer proxy;
    Registration reg(proxy.HostPort());
    ASSERT_EQ(0, reg.Manager().ReregisterGateway(nullptr));
    reg.Answer(proxy, proxy.Receive(), 200);
    ASSERT_EQ((std::vector<std::string>{"18:"}), reg.TrunkEvents());

    // The next REGISTER gets no answer: its time-out reports the proxy, and the trunk, down.
    ASSERT_EQ(0, reg.Manager().ReregisterGateway(nullptr));
    ASSERT_EQ("REGISTER", Method(proxy.Receive()));
    reg.Pass(33000);
    for (std::string d; !(d = proxy.Receive(0)).empty();) EXPECT_EQ("REGISTER", Method(d));  // retransmissions
    ASSERT_EQ((std::vector<std::string>{"18:", "19:"}), reg.TrunkEvents());

    // Down with no REGISTER outstanding: the very next tick registers, the interval (an hour)
    // notwithstanding; the answer brings the trunk up again.
    reg.Tick();
    const std::string again = proxy.Receive();
    ASSERT_EQ("REGISTER", Method(again)) << again;
    reg.Answer(proxy, again, 200);
    EXPECT_EQ((std::vector<std::string>{"18:", "19:", "18:"}), reg.TrunkEvents());
    // Up again: nothing more until the interval.
    reg.Tick();
    EXPECT_EQ("", proxy.Receive(200));

    // A refusal (403) reports the proxy down but keeps its REGISTER outstanding: the proxy
    // waits for its interval rather than asking again every second.
    ASSERT_EQ(0, reg.Manager().ReregisterGateway(nullptr));
    reg.Answer(proxy, proxy.Receive(), 403);
    EXPECT_EQ("19:", reg.TrunkEvents().back());
    reg.Tick();
    EXPECT_EQ("", proxy.Receive(200));
}

TEST(GatewayRegister, TickSendsRegisterOptionsAndStunAtTheirIntervals) {
    Peer proxy;
    Registration reg(proxy.HostPort());
    ASSERT_EQ(0, reg.Manager().ReregisterGateway(nullptr));
    reg.Answer(proxy, proxy.Receive(), 200);
    reg.Manager().SetProxyKeepAliveSettings(0, 3, 2, 4, "");
    std::vector<std::string> seen;  // per tick: what the proxy received, in order
    for (int tick = 1; tick <= 6; ++tick) {
        reg.Tick();
        std::string items;
        for (std::string d; !(d = proxy.Receive(100)).empty();) {
            if (d.size() == 20 && d.compare(0, 4, std::string("\x00\x01\x00\x00", 4)) == 0) {
                items += "STUN ";
            } else {
                items += Method(d) + " ";
                if (Method(d) == "OPTIONS") {
                    EXPECT_EQ("sip:proxy@" + proxy.HostPort(), RequestUri(d));
                    EXPECT_NE(std::string::npos, HeaderLine(d, "From:").find("<sip:sipua@"));
                }
                if (Method(d) == "REGISTER") reg.Answer(proxy, d, 200);
            }
        }
        seen.push_back(items);
    }
    // The counters started at 0 after the registration above: REGISTER on ticks 3 and 6,
    // OPTIONS on 2, 4 and 6, STUN on 4.
    EXPECT_EQ((std::vector<std::string>{"", "OPTIONS ", "REGISTER ", "OPTIONS STUN ", "", "REGISTER OPTIONS "}), seen);
    // Each REGISTER's 200 reports the (already up) proxy, also the one answered after the
    // OPTIONS of the same tick went out from the same dialog.
    EXPECT_EQ((std::vector<std::string>{"18:", "20:", "20:"}), reg.TrunkEvents());
}

TEST(GatewayRegister, SilentProxyIsReportedDownOnEveryTickUntilADatagramComesFromIt) {
    Peer proxy;
    Registration reg(proxy.HostPort());
    reg.Manager().SetProxyState(proxy.Address().c_str(), proxy.Port(), TRUE, nullptr, FALSE);
    ASSERT_EQ((std::vector<std::string>{"18:"}), reg.TrunkEvents());
    reg.Manager().SetProxyKeepAliveSettings(5000, 3600, 0, 0, "");
    for (int tick = 0; tick < 4; ++tick) reg.Tick();
    EXPECT_EQ((std::vector<std::string>{"18:"}), reg.TrunkEvents());  // 4 s of silence: nothing yet
    reg.Tick();
    reg.Tick();
    // Down, then down again while it stays silent.
    EXPECT_EQ((std::vector<std::string>{"18:", "19:", "20:"}), reg.TrunkEvents());
    ASSERT_TRUE(reg.Manager().IsFromProxy(proxy.NetAddress(), proxy.Port()));
    reg.Tick();
    EXPECT_EQ(3u, reg.TrunkEvents().size());
    // The keep-alive client's answer counts as a sign of life too; an unknown index is refused.
    for (int tick = 0; tick < 3; ++tick) reg.Tick();
    reg.Manager().RefreshProxyKeepAlive(0);
    reg.Manager().RefreshProxyKeepAlive(7);
    reg.Tick();
    EXPECT_EQ(3u, reg.TrunkEvents().size());
}

}  // namespace
}  // namespace sipctltest
