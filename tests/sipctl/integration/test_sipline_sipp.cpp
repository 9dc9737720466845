// Calls of a started SIP call controller against sipp (a UAS scenario file per flow, in
// tests/sipctl/scenarios), checked by sipp's own scenario and on the wire with tshark's fields:
// forked calls (both branches answer; the peer ends the branch the call does not follow while
// it rings), and the Request-URI and Route set of in-dialog requests for loose routes,
// strict routes and a Contact with maddr. Also, under ThreadSanitizer, the line's getters read on
// one thread while the receive thread changes the dialogs they read.
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "../registryfile.h"
#include "../sipctltest.h"
#include "sipctl/sipdialog.h"
#include "sipctl/sipline.h"
#include "sipctl/sipmanager.h"
#include "testsupport/freeports.h"
#include "testsupport/sipp.h"
#include "testsupport/tsharkcapture.h"
#include "testsupport/waituntil.h"

using namespace sipctltest;
using testsupport::Millis;

namespace {

const std::string kScenarios = std::string(VQ_TESTDATA) + "/../sipctl";

// Events of a line, recorded on whatever thread raises them.
class EventLog {
public:
    static int Callback(int event, WORD, WORD dialog, const char*, void* user) {
        auto* self = static_cast<EventLog*>(user);
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_seen.push_back({event, dialog});
        return 0;
    }
    // Waits (bounded) until the event was seen for the dialog.
    bool WaitFor(int event, WORD dialog, Millis bound = Millis(20000)) {
        return testsupport::WaitUntil(
            [&] {
                std::lock_guard<std::mutex> lock(m_mutex);
                for (const auto& e : m_seen)
                    if (e.first == event && e.second == dialog) return true;
                return false;
            },
            bound);
    }
    std::vector<std::pair<int, WORD>> Seen() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<int, WORD>> m_seen;
};

class SippCall : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::Sipp::Available()) GTEST_SKIP() << "sipp is not installed";
        m_sippPort = testsupport::FreeUdpPort();
        const std::string proxy = "127.0.0.1:" + std::to_string(m_sippPort);
        m_manager = std::make_unique<SIPManager>(4, 0, "", "", TRUE, FALSE, FALSE, TRUE, proxy.c_str());
        ASSERT_EQ(0, m_manager->Start("127.0.0.1"));
        Line().SetEventCallback(&EventLog::Callback, &m_events);
    }
    void TearDown() override {
        if (m_manager) {
            EXPECT_EQ(0, m_manager->Stop());
        }
    }
    SIPLine& Line() { return *m_manager->GetLine(0); }
    int MakeCall() {
        const DWORD coders[] = {18, 0};
        const RTPInfo media("127.0.0.1", 40000, coders, 2);
        CCriticalSectionLock lock(Line().GetLock());
        return Line().MakeCall("6050", nullptr, "100", -1, "Line Tester", nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, &media, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, FALSE, FALSE);
    }
    std::vector<std::string> DecodeAsSip() const {
        return {"-d", "udp.port==" + std::to_string(m_manager->GetSIPPort()) + ",sip", "-d",
                "udp.port==" + std::to_string(m_sippPort) + ",sip"};
    }

    RegistryFile m_registry;
    uint16_t m_sippPort = 0;
    std::unique_ptr<SIPManager> m_manager;
    EventLog m_events;
};

// A forked call against a forking proxy: the line follows one early dialog (the current one) and
// a sibling for each other branch; the dialog that connects first becomes the one followed.
struct SippForkCase {
    const char* name;
    const char* scenario;
    WORD connects;   // the dialog that connects (0: none, the call is given up while it rings)
    WORD endsAlone;  // the dialog that ends on its own, with the status read from it
    int endsAloneStatus;
    WORD cleared;  // the dialog the upper layer clears, and the one that reports it
    std::vector<std::pair<int, WORD>> events;
    // What the line sent to the proxy, read by tshark: a request's method, the first six
    // characters of its Request-URI and its To tag; an answer's status, CSeq method and From tag.
    std::vector<std::string> wire;
};

class SippForkedCall : public SippCall, public ::testing::WithParamInterface<SippForkCase> {};

TEST_P(SippForkedCall, BranchesEndedAtThePeer) {
    const SippForkCase& c = GetParam();
    testsupport::TempDir dir("sippfork");
    testsupport::TsharkCapture capture(dir);
    const bool captured = capture.Start("udp port " + std::to_string(m_sippPort));
    if (!captured && !capture.Unavailable()) FAIL() << capture.Error();
    testsupport::Sipp sipp(dir);
    ASSERT_TRUE(sipp.StartServer(testsupport::Sipp::Scenario(kScenarios, c.scenario), m_sippPort)) << sipp.Describe();
    ASSERT_EQ(0, MakeCall());
    if (c.connects != 0) ASSERT_TRUE(m_events.WaitFor(SIP_EV_CONNECTED, c.connects)) << sipp.Describe();
    testsupport::WaitUntil([&] { return Line().GetDialogState(c.endsAlone) == UA_CALL_CLEARED; }, Millis(20000));
    ASSERT_EQ(UA_CALL_CLEARED, Line().GetDialogState(c.endsAlone)) << sipp.Describe();
    EXPECT_EQ(c.endsAloneStatus, Line().GetClearingStatus(c.endsAlone));
    // The sibling's end takes nothing from the call: still ringing when nothing connected.
    if (c.connects == 0) EXPECT_EQ(UA_CALL_ALERTING, Line().GetDialogState(c.cleared));
    EXPECT_TRUE(Line().IsForked());
    {
        CCriticalSectionLock lock(Line().GetLock());
        EXPECT_EQ(0, Line().ClearCall(16, 0, 0));
    }
    ASSERT_TRUE(m_events.WaitFor(SIP_EV_CLEARED, c.cleared)) << sipp.Describe();
    EXPECT_TRUE(sipp.Finish(Millis(30000))) << sipp.Describe();
    EXPECT_EQ(c.events, m_events.Seen());
    {
        CCriticalSectionLock lock(Line().GetLock());
        Line().Release();
    }
    if (!captured) GTEST_SKIP() << capture.Error();
    ASSERT_TRUE(capture.Stop()) << capture.Error();
    auto args = DecodeAsSip();
    args.insert(args.end(), {"-Y", "(sip.Method || sip.Status-Code) && udp.dstport == " + std::to_string(m_sippPort)});
    const auto rows = capture.Fields(
        {"sip.Method", "sip.r-uri", "sip.to.tag", "sip.Status-Code", "sip.CSeq.method", "sip.from.tag"}, args);
    std::vector<std::string> seen;
    for (const auto& row : rows)
        seen.push_back(row[0].empty() ? row[3] + " " + row[4] + " " + row[5]
                                      : row[0] + " " + row[1].substr(0, 6) + " " + row[2]);
    EXPECT_EQ(c.wire, seen) << capture.Log();
}

INSTANTIATE_TEST_SUITE_P(Table, SippForkedCall,
                         ::testing::Values(
                             // Both branches answer 200: the first to connect (forkB, the sibling) is the call, the
                             // other is acknowledged and ended with BYE at once.
                             SippForkCase{"BothBranchesConnect",
                                          "fork_uas.xml",
                                          2,
                                          1,
                                          200,
                                          2,
                                          {{SIP_EV_ALERTING, 1}, {SIP_EV_CONNECTED, 2}, {SIP_EV_CLEARED, 2}},
                                          {"INVITE sip:60 ", "ACK sip:b@ forkB", "ACK sip:a@ forkA", "BYE sip:a@ forkA",
                                           "BYE sip:b@ forkB"}},
                             // The peer ends the early branch the call does not follow with BYE: that dialog alone
                             // ends (no CANCEL, which would end every branch), and the call goes on with the other
                             // branch, which connects and is ended with BYE.
                             SippForkCase{"BranchNotFollowedEndsEarlyThenTheCallConnects",
                                          "fork_early_bye_uas.xml",
                                          1,
                                          2,
                                          200,
                                          1,
                                          {{SIP_EV_ALERTING, 1}, {SIP_EV_CONNECTED, 1}, {SIP_EV_CLEARED, 1}},
                                          {"INVITE sip:60 ", "200 BYE forkB", "ACK sip:a@ forkA", "BYE sip:a@ forkA"}},
                             // The same early end, then the call is given up while the branch it follows rings: one
                             // CANCEL, and the 487 acknowledged.
                             SippForkCase{"BranchNotFollowedEndsEarlyThenTheCallIsGivenUp",
                                          "fork_early_bye_cancel_uas.xml",
                                          0,
                                          2,
                                          200,
                                          1,
                                          {{SIP_EV_ALERTING, 1}, {SIP_EV_CLEARED, 1}},
                                          {"INVITE sip:60 ", "200 BYE forkB", "CANCEL sip:60 ", "ACK sip:60 forkA"}}),
                         [](const ::testing::TestParamInfo<SippForkCase>& info) {
                             return std::string(info.param.name);
                         });

struct SippRouteCase {
    const char* name;
    const char* scenario;
    const char* requestUriUser;      // the user of the Request-URI of ACK and BYE
    std::vector<std::string> route;  // the users of their Route entries, in order
};

class SippRouting : public SippCall, public ::testing::WithParamInterface<SippRouteCase> {};

TEST_P(SippRouting, InDialogRequestsOnTheWire) {
    const SippRouteCase& c = GetParam();
    testsupport::TempDir dir("sipproute");
    testsupport::TsharkCapture capture(dir);
    if (!capture.Start("udp port " + std::to_string(m_sippPort))) {
        if (capture.Unavailable()) GTEST_SKIP() << capture.Error();
        FAIL() << capture.Error();
    }
    testsupport::Sipp sipp(dir);
    ASSERT_TRUE(sipp.StartServer(testsupport::Sipp::Scenario(kScenarios, c.scenario), m_sippPort)) << sipp.Describe();
    ASSERT_EQ(0, MakeCall());
    ASSERT_TRUE(m_events.WaitFor(SIP_EV_CONNECTED, 1)) << sipp.Describe();
    {
        CCriticalSectionLock lock(Line().GetLock());
        EXPECT_EQ(0, Line().ClearCall(16, 0, 0));
    }
    ASSERT_TRUE(m_events.WaitFor(SIP_EV_CLEARED, 1)) << sipp.Describe();
    EXPECT_TRUE(sipp.Finish(Millis(30000))) << sipp.Describe();
    ASSERT_TRUE(capture.Stop()) << capture.Error();
    auto args = DecodeAsSip();
    args.insert(args.end(), {"-Y", "(sip.Method == \"ACK\" || sip.Method == \"BYE\") && udp.dstport == " +
                                       std::to_string(m_sippPort)});
    const auto rows = capture.Fields({"sip.Method", "sip.r-uri", "sip.Route"}, args);
    ASSERT_EQ(2u, rows.size()) << capture.Log();
    const std::string wire = capture.Verbose(args);
    for (const auto& row : rows) {
        const std::string user = row[1].substr(4, row[1].find('@') - 4);  // "sip:" user "@" ...
        EXPECT_EQ(c.requestUriUser, user) << row[0] << "\n" << wire;
        std::vector<std::string> users;
        for (size_t at = 0; (at = row[2].find("sip:", at)) != std::string::npos; at += 4)
            users.push_back(row[2].substr(at + 4, row[2].find('@', at) - at - 4));
        EXPECT_EQ(c.route, users) << row[0] << ": " << row[2];
    }
    CCriticalSectionLock lock(Line().GetLock());
    Line().Release();
}

INSTANTIATE_TEST_SUITE_P(Table, SippRouting,
                         ::testing::Values(SippRouteCase{"LooseRoutes", "route_loose_uas.xml", "b", {"r2", "r1"}},
                                           SippRouteCase{"StrictRoutes", "route_strict_uas.xml", "r2", {"r1", "b"}},
                                           SippRouteCase{"MaddrOfTheRemoteTarget", "route_maddr_uas.xml", "b", {}}),
                         [](const ::testing::TestParamInfo<SippRouteCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- Concurrency -------------------------------------------------------------------------------

// The receive thread raises events and changes dialogs while another thread reads them through
// the line's getters, which must hand out copies taken under the line lock.
TEST(SIPLineConcurrency, GettersReadWhileTheReceiveThreadChangesTheDialogs) {
    RegistryFile registry;
    testsupport::UdpSocket proxy;
    const std::string proxyText = "127.0.0.1:" + std::to_string(proxy.Port());
    SIPManager manager(2, 0, "", "", TRUE, FALSE, FALSE, TRUE, proxyText.c_str());
    ASSERT_EQ(0, manager.Start("127.0.0.1"));
    SIPLine& line = *manager.GetLine(0);
    EventLog events;
    line.SetEventCallback(&EventLog::Callback, &events);
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::thread reader([&] {
        while (!stop) {
            RTPInfo media;
            SIPFrom party;
            (void)line.GetCallID(0).GetLength();
            (void)line.GetRemoteContactHost(0).GetLength();
            (void)line.GetDialogState(0);
            (void)line.GetRemoteMedia(media, 0);
            (void)line.GetLocalParty(party, 2);
            (void)line.GetCurrentDialogNumber();
            (void)line.IsForked();
            ++reads;
        }
    });
    // The calls start once the reader reads, however late a loaded machine schedules it.
    testsupport::WaitUntil([&] { return reads.load() != 0; }, Millis(30000), Millis(1));
    for (int call = 0; call < 3; ++call) {
        {
            const DWORD coders[] = {0};
            const RTPInfo media("127.0.0.1", 40000, coders, 1);
            CCriticalSectionLock lock(line.GetLock());
            ASSERT_EQ(0,
                      line.MakeCall("6050", nullptr, "100", -1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, &media, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, FALSE, FALSE));
        }
        std::string invite;
        ASSERT_TRUE(proxy.Receive(&invite, Millis(5000)));
        const std::string sdp =
            Crlf("v=0\no=p 1 1 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\nm=audio 41000 RTP/AVP 0\n");
        auto answer = [&](int status, const std::string& tag) {
            std::string text = "SIP/2.0 " + std::to_string(status) + " Answer\r\n";
            for (const char* name : {"Via:", "From:", "Call-ID:", "CSeq:"}) text += HeaderLine(invite, name) + "\r\n";
            text += HeaderLine(invite, "To:") + ";tag=" + tag + "\r\nContact: <sip:peer@" + proxyText +
                    ">\r\nContent-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" +
                    sdp;
            proxy.SendTo(manager.GetSIPPort(), text);
        };
        answer(180, "t1");
        answer(180, "t2");
        answer(200, "t2");
        answer(200, "t1");
        std::string received;
        int byes = 0;
        while (byes < 1 && proxy.Receive(&received, Millis(5000)))
            if (received.compare(0, 4, "BYE ") == 0) ++byes;
        EXPECT_EQ(1, byes);
        CCriticalSectionLock lock(line.GetLock());
        line.Release();
    }
    stop = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(0, manager.Stop());
}

}  // namespace
