// The device-notify service: the NOTIFY and OPTIONS requests it builds for each kind and device
// model (read by a socket standing for the proxy), the choice of proxy, texts refused, the
// time-outs on a test clock (the 202 of an unanswered NOTIFY, the event NOTIFY that follows a
// time-out of four kinds, the 408 of the others), and a device played by sipp whose answers come
// back through the result callback while tshark reads what was sent; and the de-registration of
// the device behind a proxy after a stateless INVITE time-out.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "../registryfile.h"
#include "../sipctltest.h"
#include "platform/tickcount.h"
#include "scriptedpeer.h"
#include "sipctl/sipdialog.h"
#include "sipctl/sipline.h"
#include "sipctl/sipmanager.h"
#include "sipmsg/sipgwnotifyappmessage.h"
#include "testsupport/freeports.h"
#include "testsupport/sipp.h"
#include "testsupport/tsharkcapture.h"
#include "testsupport/waituntil.h"

using namespace sipctltest;
using testsupport::Millis;

namespace {

// Directory of the scenario files, relative to the test data directory; only the scripted-device
// test reads it.
const std::string kScenarios = std::string(VQ_TESTDATA) + "/../sipctl";

// One reported outcome: the status and CSeq method of the answer, plus the type, extension and
// time-out copied out of the request record inside the callback. The test can then check them
// after the callback has returned, without keeping pointers to the message or the record.
struct Result {
    int status;
    int method;
    std::string type;
    std::string ext;
    DWORD timeout;
};

// Collects the result callbacks. When the manager is started, they can arrive on a thread other
// than the test thread, so every access to the list goes through the mutex.
class Results {
public:
    // Its signature matches the one SetNotifyResultCallback takes. The user pointer is the Results
    // object passed at registration.
    static void Callback(SIPMessage* response, SIPGWNotifyAppMessage* request, void* user) {
        auto* self = static_cast<Results*>(user);
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_results.push_back({response->GetStatusCode(), response->GetCSeq().GetMethod(),
                                   std::string(request->m_strType), std::string(request->m_strExt),
                                   request->m_dwTimeout});
    }
    // Waits until at least count results have arrived or bound has passed, then returns a copy of
    // all of them. It never fails on its own, so callers check the size. WaitFor(0) returns at
    // once, and a zero bound only looks at what is already there.
    std::vector<Result> WaitFor(size_t count, Millis bound = Millis(10000)) {
        testsupport::WaitUntil(
            [&] {
                std::lock_guard<std::mutex> lock(m_mutex);
                return m_results.size() >= count;
            },
            bound);
        // The lock is taken again here because the predicate releases it between checks, and more
        // results may have arrived since.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_results;
    }

private:
    std::mutex m_mutex;
    std::vector<Result> m_results;
};

// The baseline record every case starts from. The expectations further down trace these fields
// onto the wire: ID 17 becomes the From tag and CSeq 17, User 3001 becomes tgrp and P-HV-User, Ext
// 201 becomes the request user, and Host becomes the domain of From and Call-ID.
SIPGWNotifyAppMessage Record(const char* type, const char* deviceType) {
    SIPGWNotifyAppMessage r;
    r.m_strHost = "gw.example";
    r.m_strType = type;
    r.m_strID = "17";
    r.m_strUser = "3001";
    r.m_strExt = "201";
    r.m_strDeviceType = deviceType;
    return r;
}

// Everything after the first blank line. A text without one gives "", and so does a message with
// no body.
std::string Body(const std::string& text) {
    const size_t at = text.find("\r\n\r\n");
    return at == std::string::npos ? "" : text.substr(at + 4);
}

// A manager on loopback whose one proxy is a socket of the test, counted as up. Not started:
// the test drives the timer pass itself.
class DeviceNotify : public ::testing::Test {
protected:
    // The manager is built here rather than in a member initializer, so the proxy socket already
    // has its port when the manager is given the proxy address.
    void SetUp() override {
        m_manager = std::make_unique<SIPManager>(2, 0, "", "", FALSE, FALSE, FALSE, TRUE, m_proxy.HostPort().c_str());
        m_manager->DisableProxySTUNClients();
        ASSERT_EQ(0, m_manager->OpenSocket("127.0.0.1"));
        m_manager->LoadTrunks();
        // Marks the one proxy as up. NothingIsSentWithoutAProxyUp shows that without this nothing
        // is sent.
        m_manager->SetProxyState("127.0.0.1", m_proxy.Port(), TRUE, nullptr, FALSE);
        m_manager->SetNotifyResultCallback(&Results::Callback, &m_results);
    }
    // Everything the proxy got within bound of each datagram.
    std::vector<std::string> Drain(int boundMs = 100) {
        std::vector<std::string> all;
        for (std::string d; !(d = m_proxy.Receive(boundMs)).empty();) all.push_back(d);
        return all;
    }

    // The test clock starts at 5000. UnansweredRequestsOnATestClock measures elapsed time as Now()
    // minus 5000. It is declared first, so it is built before the manager and destroyed after it.
    CTestTickClock m_clock{5000};
    RegistryFile m_registry;
    Peer m_proxy;
    std::unique_ptr<SIPManager> m_manager;
    Results m_results;
};

TEST_F(DeviceNotify, RequestOfEachKindAndModel) {
    // A case with an empty event expects the manager to refuse the record (return 1) and nothing
    // to reach the proxy. Otherwise a NOTIFY with that Event, that Content-Type ("" for none) and
    // exactly that body is expected.
    struct Case {
        const char* name;
        SIPGWNotifyAppMessage record;
        const char* event;        // "" when nothing may be sent
        const char* contentType;  // "" for no body
        const char* body;
    };
    // Takes its own copy of a record, applies the setter to it and returns the changed copy, so
    // each case differs from Record's baseline only in what it sets. The setters use the comma
    // operator to set several fields in one expression.
    auto with = [](SIPGWNotifyAppMessage r, auto set) {
        set(r);
        return r;
    };
    // The rows expect type and model to match regardless of case ("NOTIFY-MWI", "IP2007"). They
    // expect a model given as " Model=IP2082;fw=2.1 " to be found inside the text. They also
    // expect refusal for an unknown type, an unknown model, a CR LF in the extension and a control
    // character in the parameters.
    const Case cases[] = {
        {"mwi",
         with(Record("notify-mwi", "ip2041"), [](auto& r) { r.m_strMWI = "YES", r.m_strNew = "2", r.m_strOld = "8"; }),
         "message-summary", "application/simple-message-summary",
         "Messages-Waiting: yes\r\nMessage-Account: 3001@notifyserver\r\nVoice-Message: 2/8 (0/0)\r\n"},
        {"mwi without counts", with(Record("NOTIFY-MWI", "IP2007"), [](auto& r) { r.m_strMWI = "yes"; }),
         "message-summary", "application/simple-message-summary",
         "Messages-Waiting: no\r\nMessage-Account: 3001@notifyserver\r\nVoice-Message: 0/0 (0/0)\r\n"},
        {"polycom urgent total",
         with(Record("notify-mwi", "polycom-spip650"),
              [](auto& r) { r.m_strMWI = "yes", r.m_strNew = "4", r.m_strNewUrgent = "1", r.m_strOldUrgent = "2"; }),
         "message-summary", "application/simple-message-summary",
         "Messages-Waiting: yes\r\nMessage-Account: 3001@notifyserver\r\nVoice-Message: 4/0 (3/2)\r\n"},
        {"model item form",
         with(Record("notify-reset", " Model=IP2082;fw=2.1 "), [](auto& r) { r.m_strReset = "hard"; }), "reset",
         "application/simple-reset", "Reset: hard\r\n"},
        {"config set on rtxdectbase",
         with(Record("notify-config-set", "rtxdectbase"),
              [](auto& r) { r.m_strParameters = " volume = 5 ;ring=\"a+b\";%tone%=x+y;trailing"; }),
         "config-set", "application/simple-config-set", "%volume%: 5\r\n%ring%: \"a b\"\r\n%tone%: x+y\r\n"},
        {"config set elsewhere",
         with(Record("notify-config-set", "ip2041"), [](auto& r) { r.m_strParameters = "a=1"; }), "config-set",
         "application/simple-config-set", "a: 1\r\n"},
        {"config get",
         with(Record("notify-config-get", "rtxdectbase"), [](auto& r) { r.m_strParameters = "a; b ;;%c%"; }),
         "config-get", "application/simple-config-get", "%a%\r\n%b%\r\n%c%\r\n"},
        {"call park on rtxdectbase",
         with(Record("notify-call-park", "rtxdectbase"), [](auto& r) { r.m_strLights = "1,0"; }), "Call-Park",
         "application/simple-call-park", "1,0\r\n"},
        {"config upload", with(Record("notify-config-upload", "ip2041"), [](auto& r) { r.m_strURL = "http://cfg/x"; }),
         "config-upload", "application/simple-config-upload", "url: http://cfg/x\r\n"},
        {"polycom resync", Record("notify-config-resync", "polycom-ip330"), "check-sync", "", ""},
        {"cisco reset", Record("notify-reset", "cisco_spa942"), "reboot_now", "", ""},
        {"cisco resync", Record("notify-config-resync", "cisco_spa942"), "restart_now", "", ""},
        {"cisco rev-http", Record("notify-rev-http", "cisco_spa942"), "", "", ""},
        {"polycom call park", Record("notify-call-park", "polycom-ip330"), "", "", ""},
        {"unknown type", Record("notify-dance", "ip2041"), "", "", ""},
        {"unknown model", Record("notify-mwi", "ip9999"), "", "", ""},
        {"line feed in the extension",
         with(Record("notify-mwi", "ip2041"), [](auto& r) { r.m_strExt = "201\r\nX: y"; }), "", "", ""},
        {"control character in the parameters",
         with(Record("notify-config-set", "ip2041"), [](auto& r) { r.m_strParameters = "a=1\x01"; }), "", "", ""},
    };
    for (const Case& c : cases) {
        // Every failure inside this loop pass is tagged with the case's name.
        SCOPED_TRACE(c.name);
        // A copy is used because the manager writes into the record it is handed;
        // CommonHeadersOfANotifyAndAnOptions shows the time-out being set.
        SIPGWNotifyAppMessage record = c.record;
        const bool sent = *c.event != '\0';
        EXPECT_EQ(sent ? 0 : 1, m_manager->SendNotifyAppMessage(&record));
        // A refused case waits only 200 ms, since no datagram should arrive and an empty text is
        // the proof.
        const std::string text = m_proxy.Receive(sent ? 3000 : 200);
        if (!sent) {
            EXPECT_EQ("", text);
            continue;
        }
        // An ASSERT inside the loop returns from the whole test, so a case that yields no NOTIFY
        // stops the remaining cases too.
        ASSERT_EQ("NOTIFY", Method(text)) << text;
        EXPECT_EQ(std::string("Event: ") + c.event, HeaderLine(text, "Event:"));
        EXPECT_EQ("Subscription-State: active", HeaderLine(text, "Subscription-State:"));
        // A case with no body type expects no Content-Type line at all; HeaderLine gives "" when
        // the header is absent.
        EXPECT_EQ(*c.contentType ? std::string("Content-Type: ") + c.contentType : "",
                  HeaderLine(text, "Content-Type:"));
        EXPECT_EQ(c.body, Body(text));
    }
}

TEST_F(DeviceNotify, CommonHeadersOfANotifyAndAnOptions) {
    SIPGWNotifyAppMessage mwi = Record("notify-mwi", "ip2041");
    ASSERT_EQ(0, m_manager->SendNotifyAppMessage(&mwi));
    // The accepted time-out for this kind is 10000. The OPTIONS record below gets 0.
    EXPECT_EQ(10000u, mwi.m_dwTimeout) << "the accepted time-out of the kind is set in the record";
    const std::string notify = m_proxy.Receive();
    const std::string port = std::to_string(m_proxy.Port());
    const std::string local = "127.0.0.1:" + std::to_string(m_manager->GetSIPPort());
    // The request user is the record's extension and the host is the proxy's address, not the
    // record's Host.
    EXPECT_EQ("NOTIFY sip:201@127.0.0.1:" + port + " SIP/2.0", StartLine(notify));
    // The Call-ID hashes ID + domain: the first 8 bytes of MD5("17gw.example").
    EXPECT_EQ("Call-ID: NOTIFY-f0cd60ce9d81f14c@gw.example", HeaderLine(notify, "Call-ID:"));
    EXPECT_EQ("Via: SIP/2.0/UDP " + local + ";branch=z9hG4bK-NOTIFY-f0cd60ce9d81f14c-U3001",
              HeaderLine(notify, "Via:"));
    EXPECT_EQ("From: <sip:notifyserver@gw.example>;tag=17", HeaderLine(notify, "From:"));
    EXPECT_EQ("To: <sip:201@127.0.0.1:" + port + ";tgrp=3001>", HeaderLine(notify, "To:"));
    EXPECT_EQ("CSeq: 17 NOTIFY", HeaderLine(notify, "CSeq:"));
    EXPECT_EQ("Contact: <sip:notifyserver@" + local + ">", HeaderLine(notify, "Contact:"));
    EXPECT_EQ("P-HV-User: 3001", HeaderLine(notify, "P-HV-User:"));
    EXPECT_EQ("", HeaderLine(notify, "User-Agent:"));

    // An OPTIONS record with an empty model is still accepted. The space in the extension shows up
    // percent-encoded in the request URI.
    SIPGWNotifyAppMessage options = Record("Options", "");
    options.m_strExt = "a b";
    ASSERT_EQ(0, m_manager->SendNotifyAppMessage(&options));
    EXPECT_EQ(0u, options.m_dwTimeout);
    const std::string probe = m_proxy.Receive();
    EXPECT_EQ("OPTIONS sip:a%20b@127.0.0.1:" + port + " SIP/2.0", StartLine(probe));
    // Same ID and Host as the NOTIFY, so the same hash follows the method prefix.
    EXPECT_EQ("Call-ID: OPTIONS-f0cd60ce9d81f14c@gw.example", HeaderLine(probe, "Call-ID:"));
    EXPECT_NE("", HeaderLine(probe, "Allow:"));
    EXPECT_EQ("", HeaderLine(probe, "Event:"));
    EXPECT_EQ("", Body(probe));
}

TEST_F(DeviceNotify, NothingIsSentWithoutAProxyUp) {
    // With the only proxy marked down, both sending paths must refuse (return 1), nothing may go
    // out, and no transaction may be left in the manager.
    m_manager->SetProxyState("127.0.0.1", m_proxy.Port(), FALSE, nullptr, FALSE);
    SIPGWNotifyAppMessage record = Record("notify-mwi", "ip2041");
    EXPECT_EQ(1, m_manager->SendNotifyAppMessage(&record));
    EXPECT_EQ(1, m_manager->ResendAsNotifyEvent(&record));
    EXPECT_EQ("", m_proxy.Receive(200));
    EXPECT_EQ(0u, m_manager->GetManagerTransactionCount());
}

// An unanswered reset is reported 202 after its accepted time-out and followed by the event
// NOTIFY when it times out, without a 408; an unanswered configuration get is reported 408.
TEST_F(DeviceNotify, UnansweredRequestsOnATestClock) {
    SIPGWNotifyAppMessage reset = Record("notify-reset", "ip2041");
    SIPGWNotifyAppMessage get = Record("notify-config-get", "ip2041");
    // A different ID, so the two requests differ in Call-ID, tag and CSeq.
    get.m_strID = "18";
    ASSERT_EQ(0, m_manager->SendNotifyAppMessage(&reset));
    ASSERT_EQ(0, m_manager->SendNotifyAppMessage(&get));
    // Advances the test clock in 100 ms steps with one timer pass each, until untilMs ms have
    // elapsed since the clock's start of 5000. Calls are cumulative: step(9900) leaves the clock
    // at 14900, and step(10200) then adds three more passes.
    auto step = [&](DWORD untilMs) {
        while (m_clock.Now() - 5000 < untilMs) {
            m_clock.Advance(100);
            m_manager->ProcessTransactionTimers();
        }
    };
    // Just short of the 10000 ms time-out, so nothing may have been reported yet.
    step(9900);
    EXPECT_TRUE(m_results.WaitFor(0).empty());
    step(10200);
    auto seen = m_results.WaitFor(2, Millis(0));
    ASSERT_EQ(2u, seen.size());
    // In either order: the reset's 202 and the configuration get's 408.
    if (seen[0].status == 408) std::swap(seen[0], seen[1]);
    EXPECT_EQ(202, seen[0].status);
    EXPECT_EQ(SIP_METHOD_NOTIFY, seen[0].method);
    EXPECT_EQ("notify-reset", seen[0].type);
    EXPECT_EQ(408, seen[1].status);
    EXPECT_EQ("notify-config-get", seen[1].type);
    // Throws away what the first time-out phase sent, so the next drain holds only what follows.
    Drain();

    // Far enough on for the reset's own transaction to time out. It must send the event NOTIFY and
    // add no third result.
    step(120200);
    EXPECT_EQ(2u, m_results.WaitFor(3, Millis(0)).size()) << "no 408 for the reset";
    std::string event;
    // Keeps the last datagram whose Event names notify-eventd, skipping retransmissions of the
    // other requests.
    for (const std::string& d : Drain())
        if (HeaderLine(d, "Event:").find("notify-eventd") != std::string::npos) event = d;
    ASSERT_NE("", event);
    EXPECT_EQ("Event: notify-eventd;type=reset", HeaderLine(event, "Event:"));
    // Compared with the original NOTIFY, the event NOTIFY carries another From user but the same
    // tag taken from ID 17.
    EXPECT_EQ("From: <sip:sipgw@gw.example>;tag=17", HeaderLine(event, "From:"));
    EXPECT_EQ("", Body(event));
    // Its Call-ID keeps the NOTIFY- prefix, but the host part is the local address instead of the
    // record's Host.
    EXPECT_EQ(0u, HeaderLine(event, "Call-ID:").find("Call-ID: NOTIFY-"));
    EXPECT_NE(std::string::npos, HeaderLine(event, "Call-ID:").find("@127.0.0.1"));
    // The event NOTIFY's own time-out is reported to nobody.
    step(160000);
    EXPECT_EQ(2u, m_results.WaitFor(3, Millis(0)).size());
    // Once the event NOTIFY has timed out too, the manager holds no transaction.
    EXPECT_EQ(0u, m_manager->GetManagerTransactionCount());
}

TEST(DeviceNotifySipp, AnswersOfTheDeviceReachTheResultCallback) {
    if (!testsupport::Sipp::Available()) GTEST_SKIP() << "sipp is not installed";
    RegistryFile registry;
    const uint16_t sippPort = testsupport::FreeUdpPort();
    // This time the manager is started, so its own threads receive and run the timers, and results
    // reach the callback off the test thread.
    SIPManager manager(2, 0, "", "", TRUE, FALSE, FALSE, FALSE, ("127.0.0.1:" + std::to_string(sippPort)).c_str());
    manager.DisableProxySTUNClients();
    ASSERT_EQ(0, manager.Start("127.0.0.1"));
    manager.LoadTrunks();
    manager.SetProxyState("127.0.0.1", sippPort, TRUE, nullptr, FALSE);
    Results results;
    manager.SetNotifyResultCallback(&Results::Callback, &results);

    testsupport::TempDir dir("devicenotify");
    testsupport::TsharkCapture capture(dir);
    // The capture is optional. The test fails only when the tool is present but could not start;
    // otherwise the device part still runs and the wire checks are skipped further down.
    const bool captured = capture.Start("udp port " + std::to_string(sippPort));
    if (!captured && !capture.Unavailable()) FAIL() << capture.Error();
    testsupport::Sipp device(dir);
    ASSERT_TRUE(device.StartServer(testsupport::Sipp::Scenario(kScenarios, "device_uas.xml"), sippPort, 2))
        << device.Describe();

    SIPGWNotifyAppMessage mwi = Record("notify-mwi", "ip2041");
    mwi.m_strMWI = "yes";
    mwi.m_strNew = "1";
    ASSERT_EQ(0, manager.SendNotifyAppMessage(&mwi));
    // A different ID gives the probe its own Call-ID, separate from the NOTIFY's.
    SIPGWNotifyAppMessage options = Record("options", "");
    options.m_strID = "18";
    ASSERT_EQ(0, manager.SendNotifyAppMessage(&options));
    const auto seen = results.WaitFor(2);
    ASSERT_EQ(2u, seen.size()) << device.Describe();
    for (const Result& r : seen) {
        EXPECT_EQ(200, r.status);
        // The method of the answer's CSeq tells which of the two records a result belongs to.
        EXPECT_EQ(r.method == SIP_METHOD_NOTIFY ? "notify-mwi" : "options", r.type);
        EXPECT_EQ("201", r.ext) << "the callback gets a copy of the request record";
    }
    EXPECT_TRUE(device.Finish(Millis(20000))) << device.Describe();
    // The manager is stopped before the capture, so all traffic is over when the capture is read.
    EXPECT_EQ(0, manager.Stop());

    if (!captured) GTEST_SKIP() << capture.Error();
    ASSERT_TRUE(capture.Stop()) << capture.Error();
    // Makes the decoder read this port as SIP, since the device does not use the standard port.
    const std::vector<std::string> decode = {"-d", "udp.port==" + std::to_string(sippPort) + ",sip"};
    const auto rows = capture.Fields(
        {"sip.Method", "sip.Status-Code", "sip.Event", "sip.Subscription-State", "sip.Content-Type", "_ws.malformed"},
        decode);
    // Four rows: the NOTIFY, the OPTIONS and the device's 200 for each, hence one NOTIFY and two
    // 200s below.
    ASSERT_EQ(4u, rows.size()) << capture.Log();
    int notifies = 0, options200 = 0;
    for (const auto& row : rows) {
        // An empty malformed field means the decoder found nothing wrong in that packet.
        EXPECT_EQ("", row[5]) << "malformed";
        if (row[0] == "NOTIFY") {
            ++notifies;
            EXPECT_EQ("message-summary", row[2]);
            EXPECT_EQ("active", row[3]);
            EXPECT_EQ("application/simple-message-summary", row[4]);
        }
        if (row[1] == "200") ++options200;
    }
    EXPECT_EQ(1, notifies);
    EXPECT_EQ(2, options200);
    const std::string verbose = capture.Verbose(decode);
    EXPECT_NE(std::string::npos, verbose.find("Messages-Waiting: yes")) << verbose;
}

// In stateless mode an INVITE that times out de-registers the device behind its proxy: all the
// bindings of the user the proxy named in a 101, from the proxy line. A 101 from anywhere but the
// INVITE's destination names nobody: the INVITE's own To user is taken.
TEST(DeviceDeregistration, StatelessInviteTimeoutDeregistersTheDeviceBehindTheProxy) {
    struct Case {
        const char* name;
        bool fromProxy;
        const char* user;
    };
    for (const Case& c :
         {Case{"device named by the proxy", true, "dev7"}, Case{"101 from a stranger", false, "6050"}}) {
        SCOPED_TRACE(c.name);
        testsupport::UdpSocket proxy, stranger;
        const std::string proxyPort = std::to_string(proxy.Port());
        // Stateless mode on, with an INVITE time-out of 0x3e8, that is 1000.
        RegistryFile registry(RegistryFile::Settings() +
                              "\"Stateless\"=dword:00000001\n\"InviteTimeout\"=dword:000003e8\n");
        SIPManager manager(2, 0, "", "", FALSE, FALSE, FALSE, FALSE, ("127.0.0.1:" + proxyPort).c_str());
        manager.DisableProxySTUNClients();
        ASSERT_EQ(0, manager.Start("127.0.0.1"));
        manager.LoadTrunks();
        manager.SetProxyState("127.0.0.1", proxy.Port(), TRUE, nullptr, FALSE);
        ReportCapture reports;
        {
            SIPLine& line = *manager.GetLine(0);
            const DWORD coders[] = {0};
            const RTPInfo media("127.0.0.1", 40000, coders, 1);
            CCriticalSectionLock lock(line.GetLock());
            ASSERT_EQ(0,
                      line.MakeCall("6050", nullptr, "100", -1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, &media, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, FALSE, FALSE));
        }
        std::string invite;
        ASSERT_TRUE(proxy.Receive(&invite, Millis(3000)));
        ASSERT_EQ("INVITE", Method(invite)) << invite;
        // The 101 carries no To tag and names the device dev7 in P-HV-User. Only the proxy's copy
        // is expected to be heeded.
        const std::string route = AnswerTo(invite, 101, "", "P-HV-User: 6050;ip=10.0.0.9;device=dev7\r\n");
        // The same text is sent either from the proxy's socket or from a second socket that is not
        // the INVITE's destination.
        ASSERT_TRUE((c.fromProxy ? proxy : stranger).SendTo(manager.GetSIPPort(), route));
        std::string registerText;
        const auto end = std::chrono::steady_clock::now() + testsupport::Scaled(Millis(10000));
        // Skips INVITE retransmissions and anything else until a REGISTER arrives or the scaled
        // bound runs out.
        for (std::string d; registerText.empty() && std::chrono::steady_clock::now() < end;)
            if (proxy.Receive(&d, Millis(500)) && Method(d) == "REGISTER") registerText = d;
        ASSERT_NE("", registerText) << reports.Text();
        // A de-registration of every binding: Contact * with Expires 0. The To user is dev7 when
        // the proxy named it, and otherwise the INVITE's own 6050.
        EXPECT_EQ("Contact: *", HeaderLine(registerText, "Contact:"));
        EXPECT_EQ("Expires: 0", HeaderLine(registerText, "Expires:"));
        EXPECT_NE(std::string::npos, HeaderLine(registerText, "To:").find(std::string("sip:") + c.user + "@"))
            << registerText;
        // The report is written by the SIP side's own thread: wait for it (bounded) rather than
        // read the log the moment the REGISTER arrives.
        EXPECT_TRUE(reports.WaitFor(
            "Send request to proxy 127.0.0.1 : " + proxyPort + " to deregister the device " + c.user, Millis(5000)))
            << reports.Text();
        EXPECT_EQ(0, manager.Stop());
    }
}

}  // namespace

namespace {

// The line controller's part for the call below: an offered call is answered at once.
int AnswerOfferedCall(int event, WORD line, WORD, const char*, void* user) {
    // Runs on the receive thread with the line lock held. The offered call is accepted, alerted
    // and connected in that order. The user pointer is the manager.
    if (event != SIP_EV_CALL_OFFERED) return 0;
    SIPLine& l = *static_cast<SIPManager*>(user)->GetLine(line);
    const DWORD coders[] = {0};
    const RTPInfo media("127.0.0.1", 40000, coders, 1);
    l.AcceptCall(&media, 0);
    l.CallAlerting(nullptr, 0, nullptr);
    l.ConnectCall(nullptr, 0, nullptr, nullptr);
    return 0;
}

// Every request from the proxy shares one Call-ID and From tag, so the ACK built here belongs to
// the INVITE's call. The To tag is added only once the answer has supplied one, and the branch is
// named after the method.
std::string ProxyRequest(const std::string& method, const std::string& uri, const std::string& toTag,
                         const std::string& proxy, const std::string& sdp) {
    std::string text = method + " " + uri + " SIP/2.0\r\nVia: SIP/2.0/UDP " + proxy + ";branch=z9hG4bK-" + method +
                       "\r\nFrom: <sip:7070@" + proxy + ">;tag=px\r\nTo: <" + uri + ">" +
                       (toTag.empty() ? "" : ";tag=" + toTag) + "\r\nCall-ID: offered@" + proxy + "\r\nCSeq: 1 " +
                       method + "\r\nContact: <sip:7070@" + proxy + ">\r\nMax-Forwards: 70\r\n";
    if (!sdp.empty()) text += "Content-Type: application/sdp\r\n";
    return text + "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
}

}  // namespace

// What the upper layer sees of the trunk: on a trunk-down event it has another thread look at
// the manager's open call exchanges, and waits a while for the answer, as a handler that hands
// work to its own thread may.
struct TrunkWatcher {
    // Set before the event callback is registered.
    SIPManager* manager = nullptr;
    // Trunk events before the test arms the watcher are ignored.
    std::atomic<bool> armed{false};
    std::atomic<bool> down{false};
    // True when the other thread's look at the exchanges did not finish within 2 s while this
    // event was running.
    std::atomic<bool> heldUp{false};
    // Joined by the test once the manager has stopped.
    std::thread lookup;

    static int Event(int event, WORD line, WORD, const char*, void* user) {
        auto* self = static_cast<TrunkWatcher*>(user);
        if (line != 0xFFFF || event != SIP_EV_TRUNK_DOWN || !self->armed || self->down) return 0;
        // Shared with the thread, so the flag stays alive even if the thread outlives this wait.
        auto done = std::make_shared<std::atomic<bool>>(false);
        self->lookup = std::thread([m = self->manager, done] {
            m->HasOpenCallExchanges();
            *done = true;
        });
        self->heldUp = !testsupport::WaitUntil([&] { return done->load(); }, Millis(2000));
        // Set last, so the test's receive loop stops only after heldUp is known.
        self->down = true;
        return 0;
    }
};

// The INVITE of a line already released (our re-INVITE of an offered call, never answered) times
// out in the manager's own table while another thread registers the gateway on the proxy line.
// Stateless, that de-registers the device behind the proxy from the proxy line; otherwise the
// proxy is down and the trunk with it. Both happen once the timer pass has left the table's lock
// (every line lock comes before a table lock), so that neither the proxy line nor the upper
// layer's trunk event runs under it.
TEST(DeviceDeregistrationConcurrency, InviteTimedOutAfterItsLineWasReleased) {
    for (const bool stateless : {true, false}) {
        SCOPED_TRACE(stateless ? "stateless" : "stateful");
        testsupport::UdpSocket proxy;
        const std::string proxyText = "127.0.0.1:" + std::to_string(proxy.Port());
        // The Stateless value is spelled as seven zeros followed by 1 or 0.
        RegistryFile registry(RegistryFile::Settings() + "\"Stateless\"=dword:0000000" + (stateless ? "1" : "0") +
                              "\n\"InviteTimeout\"=dword:000003e8\n");
        SIPManager manager(2, 0, "gw", "", FALSE, FALSE, FALSE, TRUE, proxyText.c_str());
        manager.DisableProxySTUNClients();
        TrunkWatcher watcher;
        watcher.manager = &manager;
        // The manager-level callback and the line callbacks are set before Start, so no event can
        // come without them.
        manager.SetEventCallback(&TrunkWatcher::Event, &watcher);
        // Either line may take the offered call, so both answer it at once.
        for (WORD i = 0; i < 2; ++i) manager.GetLine(i)->SetEventCallback(&AnswerOfferedCall, &manager);
        ASSERT_EQ(0, manager.Start("127.0.0.1"));
        manager.LoadTrunks();
        manager.SetProxyState("127.0.0.1", proxy.Port(), TRUE, nullptr, FALSE);

        // The proxy's call, answered and acknowledged.
        const std::string uri = "sip:6050@127.0.0.1:" + std::to_string(manager.GetSIPPort());
        const std::string sdp =
            "v=0\r\no=px 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
            "m=audio 30000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
        ASSERT_TRUE(proxy.SendTo(manager.GetSIPPort(), ProxyRequest("INVITE", uri, "", proxyText, sdp)));
        std::string ok;
        const auto answered = std::chrono::steady_clock::now() + testsupport::Scaled(Millis(10000));
        // Skips provisional answers until the 200 arrives.
        for (std::string d; ok.empty() && std::chrono::steady_clock::now() < answered;)
            if (proxy.Receive(&d, Millis(500)) && d.compare(0, 11, "SIP/2.0 200") == 0) ok = d;
        ASSERT_NE("", ok);
        const std::string to = HeaderLine(ok, "To:");
        // The tag this side gave, needed for the ACK's To.
        const std::string tag = to.substr(to.find(";tag=") + 5);
        ASSERT_TRUE(proxy.SendTo(manager.GetSIPPort(), ProxyRequest("ACK", uri, tag, proxyText, "")));
        SIPLine* line = nullptr;
        // Whichever line took the call is found by its first dialog becoming connected.
        ASSERT_TRUE(testsupport::WaitUntil(
            [&] {
                for (WORD i = 0; i < 2 && !line; ++i)
                    if (manager.GetLine(i)->GetDialogState(0) == UA_CALL_CONNECTED) line = manager.GetLine(i);
                return line != nullptr;
            },
            Millis(5000)));

        // Our re-INVITE, which the proxy never answers, and the line released while it is open.
        {
            // The re-INVITE and the release run under one lock, so the INVITE's transaction is
            // left in the manager's table with no line behind it.
            CCriticalSectionLock lock(line->GetLock());
            ASSERT_EQ(0, line->SendReinvite(nullptr, SIP_METHOD_INVITE, 0, FALSE, nullptr, 1));
            line->Release();
        }
        // Armed only now, so any trunk event during call setup is ignored.
        watcher.armed = true;

        std::atomic<bool> stop{false};
        // Registers every 5 ms for as long as the INVITE may time out, so the registration
        // competes with the timer pass for locks.
        std::thread registering([&] {
            while (!stop) {
                manager.RegisterGateway("gw", nullptr);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        std::string deregistration;
        const auto end = std::chrono::steady_clock::now() + testsupport::Scaled(Millis(10000));
        // Ends on the de-registration (stateless), on the trunk-down event (stateful), or when the
        // scaled bound runs out.
        while (std::chrono::steady_clock::now() < end && deregistration.empty() && !watcher.down) {
            std::string d;
            if (proxy.Receive(&d, Millis(200)) && Method(d) == "REGISTER" && HeaderLine(d, "Contact:") == "Contact: *")
                deregistration = d;
        }
        // The registering thread is stopped and joined before any ASSERT can return while it is
        // still using the manager.
        stop = true;
        registering.join();
        if (stateless) {
            ASSERT_NE("", deregistration);
            EXPECT_EQ("Expires: 0", HeaderLine(deregistration, "Expires:"));
            // The de-registered user is 7070, the From user of the proxy's call.
            EXPECT_NE(std::string::npos, HeaderLine(deregistration, "To:").find("sip:7070@")) << deregistration;
        } else {
            EXPECT_TRUE(watcher.down);
            // A lookup held up for 2 s means the event ran while the transaction table was locked.
            EXPECT_FALSE(watcher.heldUp) << "the trunk event came while the transaction table was locked";
            EXPECT_EQ("", deregistration);
        }
        EXPECT_EQ(0, manager.Stop());
        // The lookup thread, if the event started one, is joined only after the manager has
        // stopped.
        if (watcher.lookup.joinable()) watcher.lookup.join();
    }
}
