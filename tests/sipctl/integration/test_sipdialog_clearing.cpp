// Every way a placed call ends, on a line driven by the test thread: the peer's messages are
// handed to the manager's dispatcher, time moves on a test clock and the transaction timer pass
// runs when the test says, and what the line sends is read from the manager's trace (a proxy
// socket on loopback only absorbs it). Each path must report SIP_EV_CLEARED exactly once, with the
// status the upper layer reads, and must end the call at the peer as far as the peer took it.
#include <functional>
#include <memory>

#include "../registryfile.h"
#include "../sipctltest.h"
#include "scriptedpeer.h"
#include "sipctl/sipdialog.h"
#include "sipctl/sipline.h"
#include "sipctl/sipmanager.h"
#include "sipmsg/sipdef.h"

using namespace sipctltest;

namespace {

const std::string kContact = "Contact: <sip:peer@127.0.0.1:9>\r\n";

// One call on line 0 against a scripted proxy.
class Script {
public:
    explicit Script(const std::string& settings = "")
        : m_registry(settings.empty() ? "" : RegistryFile::Settings() + settings) {
        m_manager = std::make_unique<SIPManager>(4, 0, "", "", TRUE, FALSE, FALSE, TRUE, m_proxy.HostPort().c_str());
        EXPECT_EQ(0, m_manager->OpenSocket("127.0.0.1"));
        m_manager->LoadTrunks();
        m_manager->SetSIPMessageTraceCallback(&Script::Trace, this);
        Line().SetEventCallback(&Script::Event, this);
    }
    ~Script() {
        CCriticalSectionLock lock(Line().GetLock());
        Line().Release();
    }

    SIPLine& Line() { return *m_manager->GetLine(0); }
    SIPManager& Manager() { return *m_manager; }

    void Call() {
        const DWORD coders[] = {18, 0};
        const RTPInfo media("127.0.0.1", 40000, coders, 2);
        EXPECT_EQ(0, Line().MakeCall("6050", nullptr, "100", -1, "Line Tester", nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, &media, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                     FALSE, FALSE));
    }
    // The last request of that method the line sent ("" when none).
    std::string Last(const std::string& method) const {
        for (auto it = m_sent.rbegin(); it != m_sent.rend(); ++it)
            if (Method(*it) == method) return *it;
        return "";
    }
    // The peer answers the last request of that method.
    void Answer(const std::string& method, int status, const std::string& extra = kContact) {
        Deliver(AnswerTo(Last(method), status, "peer", extra));
    }
    void Connect() {
        Call();
        Answer("INVITE", 200);
    }
    // The peer ends the connected call.
    void PeerBye() {
        const std::string invite = Last("INVITE");
        std::string from = HeaderLine(invite, "To:");
        from.replace(0, 3, "From:");
        std::string to = HeaderLine(invite, "From:");
        to.replace(0, 5, "To:");
        Deliver("BYE sip:100@" + std::string(m_manager->GetLocalIP()) + ":" + std::to_string(m_manager->GetSIPPort()) +
                " SIP/2.0\r\nVia: SIP/2.0/UDP " + m_proxy.HostPort() + ";branch=z9hG4bK-peerbye\r\n" + from +
                ";tag=peer\r\n" + to + "\r\n" + HeaderLine(invite, "Call-ID:") + "\r\nCSeq: 7 BYE\r\n" +
                "Content-Length: 0\r\n\r\n");
    }
    void Clear() { Line().ClearCall(16, 0, 0); }
    // Time moves on by ms, with a timer pass every 100 ms as the retransmission thread runs them.
    void Pass(DWORD ms) {
        for (DWORD t = 0; t < ms; t += 100) {
            m_clock.Advance(100);
            m_manager->ProcessTransactionTimers();
        }
    }
    void Deliver(std::string text) {
        m_manager->ProcessMessage(text.data(), static_cast<int>(text.size()), m_proxy.NetAddress(), m_proxy.Port());
    }

    // What the line sent, in order: request methods and answer statuses, a retransmission (the
    // same item again) counted once.
    std::vector<std::string> Wire() const {
        std::vector<std::string> out;
        for (const std::string& text : m_sent) {
            const std::string item = text.compare(0, 8, "SIP/2.0 ") == 0 ? text.substr(8, 3) : Method(text);
            if (out.empty() || out.back() != item) out.push_back(item);
        }
        return out;
    }
    std::vector<int> Events() const { return m_events; }

private:
    static void Trace(const char* text, int, int, int direction, void* user) {
        if (direction == 1) static_cast<Script*>(user)->m_sent.push_back(text);
    }
    static int Event(int event, WORD, WORD, const char*, void* user) {
        static_cast<Script*>(user)->m_events.push_back(event);
        return 0;
    }

    CTestTickClock m_clock{0xFFFFF000u};  // the tick wraps during the call
    RegistryFile m_registry;
    Peer m_proxy;
    std::unique_ptr<SIPManager> m_manager;
    std::vector<std::string> m_sent;
    std::vector<int> m_events;
};

struct ClearingCase {
    const char* name;
    std::function<void(Script&)> run;
    int status;                      // the clearing status read after the event
    std::vector<std::string> wire;   // what the line sent
    std::vector<int> events;         // every event of the line
};

class ClearingPaths : public ::testing::TestWithParam<ClearingCase> {};

TEST_P(ClearingPaths, ClearedOnceAndEndedAtThePeer) {
    const ClearingCase& c = GetParam();
    Script s;
    c.run(s);
    EXPECT_EQ(c.events, s.Events());
    EXPECT_EQ(UA_CALL_CLEARED, s.Line().GetDialogState(0));
    EXPECT_EQ(c.status, s.Line().GetClearingStatus(0));
    EXPECT_EQ(c.wire, s.Wire());
}

constexpr int kTrying = SIP_EV_TRYING, kAlerting = SIP_EV_ALERTING, kConnected = SIP_EV_CONNECTED,
              kCleared = SIP_EV_CLEARED, kMorvelResponse = SIP_EV_MORVEL_RESPONSE;

const std::string kChallenge = "Proxy-Authenticate: Digest realm=\"tester\", nonce=\"n1\"\r\n";

INSTANTIATE_TEST_SUITE_P(
    Table, ClearingPaths,
    ::testing::Values(
        // Given up before any answer: cleared at once; the CANCEL waits for the first provisional
        // answer and goes once; the 487 that ends the INVITE is acknowledged.
        ClearingCase{"GivenUpBeforeAnyAnswerIsCancelledAtTheFirstProvisional",
                     [](Script& s) {
                         s.Call();
                         s.Clear();
                         s.Clear();
                         s.Answer("INVITE", 180);
                         s.Answer("INVITE", 183);
                         s.Answer("CANCEL", 200);
                         s.Answer("INVITE", 487);
                     },
                     200, {"INVITE", "CANCEL", "ACK"}, {kCleared}},
        ClearingCase{"GivenUpBeforeAnyAnswerThenAnsweredIsAckedAndEndedWithBye",
                     [](Script& s) {
                         s.Call();
                         s.Clear();
                         s.Answer("INVITE", 200);
                         s.Answer("BYE", 200);
                     },
                     200, {"INVITE", "ACK", "BYE"}, {kCleared}},
        ClearingCase{"CancelAfterRinging",
                     [](Script& s) {
                         s.Call();
                         s.Answer("INVITE", 180);
                         s.Clear();
                         s.Answer("CANCEL", 200);
                         s.Answer("INVITE", 487);
                     },
                     200, {"INVITE", "CANCEL", "ACK"}, {kAlerting, kCleared}},
        ClearingCase{"AnswerCrossingTheCancelIsAckedAndEndedWithBye",
                     [](Script& s) {
                         s.Call();
                         s.Answer("INVITE", 180);
                         s.Clear();
                         s.Answer("INVITE", 200);
                         s.Answer("CANCEL", 200);
                         s.Answer("BYE", 200);
                     },
                     200, {"INVITE", "CANCEL", "ACK", "BYE"}, {kAlerting, kCleared}},
        ClearingCase{"CancelTimesOut",
                     [](Script& s) {
                         s.Call();
                         s.Answer("INVITE", 100);
                         s.Clear();
                         s.Pass(33000);
                     },
                     408, {"INVITE", "CANCEL"}, {kTrying, kCleared}},
        ClearingCase{"ByeAnsweredAfterAProvisional",
                     [](Script& s) {
                         s.Connect();
                         s.Clear();
                         s.Answer("BYE", 100);
                         s.Answer("BYE", 200);
                     },
                     200, {"INVITE", "ACK", "BYE"}, {kConnected, kCleared}},
        ClearingCase{"ByeAnsweredWithAnother2xx",
                     [](Script& s) {
                         s.Connect();
                         s.Clear();
                         s.Answer("BYE", 202);
                     },
                     202, {"INVITE", "ACK", "BYE"}, {kConnected, kCleared}},
        ClearingCase{"ByeTimesOut",
                     [](Script& s) {
                         s.Connect();
                         s.Clear();
                         s.Pass(33000);
                         s.Answer("BYE", 200);  // too late: nothing more
                     },
                     408, {"INVITE", "ACK", "BYE"}, {kConnected, kCleared}},
        ClearingCase{"PeerEndsTheCall",
                     [](Script& s) {
                         s.Connect();
                         s.PeerBye();
                         s.Clear();
                     },
                     200, {"INVITE", "ACK", "200"}, {kConnected, kCleared}},
        ClearingCase{"ByesCross",
                     [](Script& s) {
                         s.Connect();
                         s.Clear();
                         s.PeerBye();
                         s.Answer("BYE", 481);
                     },
                     481, {"INVITE", "ACK", "BYE", "200"}, {kConnected, kCleared}},
        ClearingCase{"RtpTimeoutEndsAtOnceAndTheByeAnswerAddsNothing",
                     [](Script& s) {
                         s.Connect();
                         s.Line().ClearCallOnRTPTimeout(5000);
                         s.Answer("BYE", 200);
                     },
                     200, {"INVITE", "ACK", "BYE"}, {kConnected, kCleared}},
        ClearingCase{"UnansweredInviteIsNotCancelledButALaterAnswerIsEnded",
                     [](Script& s) {
                         s.Call();
                         s.Pass(9500);
                         s.Answer("INVITE", 200);
                         s.Answer("BYE", 200);
                     },
                     408, {"INVITE", "ACK", "BYE"}, {kCleared}},
        ClearingCase{"UnansweredInviteIsCancelledWhenItRingsAfterAll",
                     [](Script& s) {
                         s.Call();
                         s.Pass(9500);
                         s.Answer("INVITE", 180);
                         s.Answer("CANCEL", 200);
                         s.Answer("INVITE", 487);
                     },
                     408, {"INVITE", "CANCEL", "ACK"}, {kCleared}},
        ClearingCase{"Refused",
                     [](Script& s) {
                         s.Call();
                         s.Answer("INVITE", 486);
                         s.Clear();
                     },
                     486, {"INVITE", "ACK"}, {kCleared}},
        ClearingCase{"Redirected",
                     [](Script& s) {
                         s.Call();
                         s.Answer("INVITE", 302, "Contact: <sip:555@127.0.0.1:9>\r\n");
                     },
                     302, {"INVITE", "ACK"}, {kCleared}},
        ClearingCase{"ChallengedTwice",
                     [](Script& s) {
                         s.Call();
                         s.Answer("INVITE", 407, kChallenge);
                         s.Answer("INVITE", 407, kChallenge);
                     },
                     407, {"INVITE", "ACK", "INVITE", "ACK"}, {kCleared}},
        ClearingCase{"MorvelRefusedEndsTheCallWithABye",
                     [](Script& s) {
                         s.Connect();
                         s.Line().SendMorvel("type=QOS\r\n", 0);
                         s.Answer("MORVEL", 500);
                         s.Answer("BYE", 200);
                     },
                     408, {"INVITE", "ACK", "MORVEL", "BYE"}, {kConnected, kCleared}},
        ClearingCase{"MorvelOfAnUnknownCallEndsTheCallWithABye",
                     [](Script& s) {
                         s.Connect();
                         s.Line().SendMorvel("type=QOS\r\n", 0);
                         s.Answer("MORVEL", 481);
                         s.Pass(33000);  // the BYE's time-out adds nothing
                     },
                     408, {"INVITE", "ACK", "MORVEL", "BYE"}, {kConnected, kCleared}},
        ClearingCase{"MorvelTimesOut",
                     [](Script& s) {
                         s.Connect();
                         s.Line().SendMorvel("type=QOS\r\n", 0);
                         s.Pass(33000);
                     },
                     408, {"INVITE", "ACK", "MORVEL", "BYE"}, {kConnected, kCleared}},
        ClearingCase{"MorvelAnswersAfterTheEndRaiseNothing",
                     [](Script& s) {
                         s.Connect();
                         s.Line().SendMorvel("type=QOS\r\n", 0);
                         s.Answer("MORVEL", 202);
                         s.Line().SendMorvel("type=QOS\r\n", 0);
                         s.Clear();
                         s.Answer("BYE", 200);
                         s.Answer("MORVEL", 200);
                         s.Pass(33000);
                     },
                     200, {"INVITE", "ACK", "MORVEL", "BYE"}, {kConnected, kMorvelResponse, kCleared}}),
    [](const ::testing::TestParamInfo<ClearingCase>& info) { return std::string(info.param.name); });

}  // namespace
