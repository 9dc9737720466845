// Calls placed by a started SIP call controller against sipp as the far end (a UAS scenario per
// flow, in tests/sipctl/scenarios), checked three ways: by sipp's own scenario (what it expects
// to receive, in order, with regular-expression checks and digest verification), by the events
// and clearing status the line reports, and on the wire with tshark's fields of what the line
// sent. Also 250 concurrent calls with MORVEL exchanges against one sipp UAS, which
// ThreadSanitizer runs too.
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "../registryfile.h"
#include "../sipctltest.h"
#include "sipctl/sipdialog.h"
#include "sipctl/sipline.h"
#include "sipctl/sipmanager.h"
#include "sipppeertools.h"
#include "testsupport/freeports.h"
#include "testsupport/sipp.h"
#include "testsupport/tsharkcapture.h"
#include "testsupport/waituntil.h"

using namespace sipctltest;
using testsupport::Millis;

namespace {

// The default trunk's credentials, which sipp's scenario knows too (-key user, -key password).
const char* const kUser = "tester";
const char* const kPassword = "s3cret";

// Every event of every line, recorded on whatever thread raises it.
class LineEvents {
public:
    static int Callback(int event, WORD line, WORD, const char*, void* user) {
        auto* self = static_cast<LineEvents*>(user);
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_seen[line].push_back(event);
        return 0;
    }
    // Waits (bounded) until the line has seen the event count times.
    bool WaitFor(WORD line, int event, int count = 1, Millis bound = Millis(30000)) {
        return testsupport::WaitUntil([&] { return Count(line, event) >= count; }, bound, Millis(5));
    }
    int Count(WORD line, int event) {
        std::lock_guard<std::mutex> lock(m_mutex);
        int n = 0;
        for (int e : m_seen[line]) n += e == event ? 1 : 0;
        return n;
    }
    std::vector<int> Seen(WORD line) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen[line];
    }

private:
    std::mutex m_mutex;
    std::map<WORD, std::vector<int>> m_seen;
};

// A started manager whose trunk's one proxy is a sipp UAS on loopback.
class SippPeer {
public:
    SippPeer(int lines, const std::string& settings)
        : m_registry(RegistryFile::Settings() + settings), m_sippPort(testsupport::FreeUdpPort()) {
        const std::string proxy = "127.0.0.1:" + std::to_string(m_sippPort);
        m_manager = std::make_unique<SIPManager>(lines, 0, kUser, kPassword, TRUE, FALSE, FALSE, TRUE, proxy.c_str());
    }
    ~SippPeer() {
        if (m_started) {
            EXPECT_EQ(0, m_manager->Stop());
        }
    }
    bool Start() {
        m_started = m_manager->Start("127.0.0.1") == 0;
        for (DWORD i = 0; i < m_manager->GetNumberOfLines(); ++i)
            m_manager->GetLine(static_cast<WORD>(i))->SetEventCallback(&LineEvents::Callback, &m_events);
        return m_started;
    }
    SIPLine& Line(WORD n = 0) { return *m_manager->GetLine(n); }
    int Call(WORD n = 0) {
        const DWORD coders[] = {18, 0};
        const RTPInfo media("127.0.0.1", static_cast<WORD>(40000 + 2 * n), coders, 2);
        CCriticalSectionLock lock(Line(n).GetLock());
        return Line(n).MakeCall("6050", nullptr, "100", -1, "Line Tester", nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, &media, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, FALSE, FALSE);
    }
    int Clear(WORD n = 0) {
        CCriticalSectionLock lock(Line(n).GetLock());
        return Line(n).ClearCall(16, 0, 603);
    }
    int Morvel(const char* text, WORD n = 0) {
        CCriticalSectionLock lock(Line(n).GetLock());
        return Line(n).SendMorvel(text, 0);
    }
    void Release(WORD n = 0) {
        CCriticalSectionLock lock(Line(n).GetLock());
        Line(n).Release();
    }
    // tshark's options that read both ports as SIP.
    std::vector<std::string> DecodeAsSip() const {
        return {"-d", "udp.port==" + std::to_string(m_manager->GetSIPPort()) + ",sip", "-d",
                "udp.port==" + std::to_string(m_sippPort) + ",sip"};
    }

    RegistryFile m_registry;
    uint16_t m_sippPort;
    std::unique_ptr<SIPManager> m_manager;
    LineEvents m_events;
    bool m_started = false;
};

constexpr int kTrying = SIP_EV_TRYING, kAlerting = SIP_EV_ALERTING, kProgressing = SIP_EV_PROGRESSING,
              kConnected = SIP_EV_CONNECTED, kCleared = SIP_EV_CLEARED, kMorvelResponse = SIP_EV_MORVEL_RESPONSE;

// A field of one message the line sent, as tshark reads it.
struct WireField {
    std::string filter;  // display filter that picks the message (joined with "sent by the line")
    std::string field;
    std::string expected;
};

struct SippCase {
    const char* name;
    const char* scenario;
    std::string settings;                  // registry lines of the SIPController settings
    std::function<void(SippPeer&)> drive;  // what the upper layer does; returns once the call ended
    std::vector<int> events;
    int status;                     // the clearing status read after SIP_EV_CLEARED
    std::vector<std::string> wire;  // methods and statuses the line sent, in order
    std::vector<WireField> fields;
    // Texts the test writes over the scenario's placeholders (@NAME@) before sipp reads it.
    std::function<std::vector<std::pair<std::string, std::string>>(const SippPeer&)> placeholders = nullptr;
};

class SippFlows : public ::testing::TestWithParam<SippCase> {};

TEST_P(SippFlows, CallAgainstSipp) {
    const SippCase& c = GetParam();
    if (!testsupport::Sipp::Available()) GTEST_SKIP() << "sipp is not installed";
    SippPeer peer(2, c.settings);
    testsupport::TempDir dir("sippcalls");
    testsupport::TsharkCapture capture(dir);
    const bool captured = capture.Start("udp port " + std::to_string(peer.m_sippPort));
    if (!captured && !capture.Unavailable()) FAIL() << capture.Error();
    testsupport::Sipp sipp(dir);
    const std::string scenario = PreparedScenario(
        dir, c.scenario, c.placeholders ? c.placeholders(peer) : std::vector<std::pair<std::string, std::string>>{});
    ASSERT_TRUE(sipp.StartServer(scenario, peer.m_sippPort, 1)) << sipp.Describe();
    ASSERT_TRUE(peer.Start());
    c.drive(peer);
    ASSERT_TRUE(peer.m_events.WaitFor(0, kCleared)) << sipp.Describe();
    EXPECT_TRUE(sipp.Finish(Millis(60000))) << sipp.Describe();
    EXPECT_EQ(c.events, peer.m_events.Seen(0)) << sipp.Describe();
    EXPECT_EQ(c.status, peer.Line().GetClearingStatus(0));
    peer.Release();
    if (!captured) GTEST_SKIP() << capture.Error();
    ASSERT_TRUE(capture.Stop()) << capture.Error();
    const std::string sent = "udp.srcport == " + std::to_string(peer.m_manager->GetSIPPort());
    auto args = peer.DecodeAsSip();
    args.insert(args.end(), {"-Y", "sip && " + sent});
    std::vector<std::string> wire;
    for (const auto& row : capture.Fields({"sip.Method", "sip.Status-Code"}, args)) {
        const std::string item = row[0].empty() ? row[1] : row[0];
        if (wire.empty() || wire.back() != item) wire.push_back(item);  // a retransmission counts once
    }
    EXPECT_EQ(c.wire, wire) << capture.Log();
    // Nothing the line sent is malformed or flagged by the dissector.
    auto checked = peer.DecodeAsSip();
    checked.insert(checked.end(), {"-Y", "(_ws.malformed || _ws.expert.severity >= warning) && " + sent});
    EXPECT_TRUE(capture.Fields({"frame.number"}, checked).empty()) << capture.Verbose(checked);
    for (const WireField& f : c.fields) {
        auto fieldArgs = peer.DecodeAsSip();
        fieldArgs.insert(fieldArgs.end(), {"-Y", f.filter + " && " + sent});
        const auto rows = capture.Fields({f.field}, fieldArgs);
        ASSERT_FALSE(rows.empty()) << f.filter;
        EXPECT_EQ(f.expected, rows[0][0]) << f.filter << " " << f.field << "\n" << capture.Verbose(fieldArgs);
    }
}

// What the upper layer does in most flows: place the call, wait for it to connect, then clear it;
// or send one MORVEL request on it, whose answer ends the call.
void ConnectThenClear(SippPeer& p) {
    ASSERT_EQ(0, p.Call());
    ASSERT_TRUE(p.m_events.WaitFor(0, kConnected));
    ASSERT_EQ(0, p.Clear());
}
void ConnectThenMorvel(SippPeer& p) {
    ASSERT_EQ(0, p.Call());
    ASSERT_TRUE(p.m_events.WaitFor(0, kConnected));
    ASSERT_EQ(0, p.Morvel("type=QOS\r\n"));
}
std::function<std::vector<std::pair<std::string, std::string>>(const SippPeer&)> Placeholder(const std::string& name,
                                                                                             const std::string& value) {
    return [name, value](const SippPeer&) { return std::vector<std::pair<std::string, std::string>>{{name, value}}; };
}

std::function<std::vector<std::pair<std::string, std::string>>(const SippPeer&)> Placeholders(
    std::vector<std::pair<std::string, std::string>> values) {
    return [values](const SippPeer&) { return values; };
}

// The media lines of answer_uas.xml's SDP: an audio stream on port with formats and their maps.
std::string Media(const std::string& port, const std::string& formats, const std::string& maps) {
    return "m=audio " + port + " RTP/AVP " + formats + "\n      " + maps;
}
const std::string kG729Answer = Media("[media_port]", "18", "a=rtpmap:18 G729/8000");

// The body the MORVEL answer of call_morvel_uas.xml carries, as sipp writes it.
const std::string kServerRecord = "type=QOS\r\njitter=3\r\n";

INSTANTIATE_TEST_SUITE_P(
    Table, SippFlows,
    ::testing::Values(SippCase{"RingingAnswerMorvelBye",
                               "call_morvel_uas.xml",
                               "",
                               [](SippPeer& p) {
                                   ASSERT_EQ(0, p.Call());
                                   ASSERT_TRUE(p.m_events.WaitFor(0, kConnected));
                                   ASSERT_EQ(0, p.Morvel("type=QOS\r\nline=0\r\n"));
                                   ASSERT_TRUE(p.m_events.WaitFor(0, kMorvelResponse));
                                   EXPECT_EQ(kServerRecord, std::string(p.Line().GetMorvelBody(0)));
                                   ASSERT_EQ(0, p.Clear());
                               },
                               {kTrying, kAlerting, kConnected, kMorvelResponse, kCleared},
                               200,
                               {"INVITE", "ACK", "MORVEL", "BYE"},
                               {{"sip.Method == \"MORVEL\"", "sip.Content-Type", "text/plain"},
                                {"sip.Method == \"MORVEL\"", "sip.CSeq.method", "MORVEL"},
                                {"sip.Method == \"MORVEL\"", "sip.CSeq.seq", "2"},
                                {"sip.Method == \"BYE\"", "sip.CSeq.seq", "3"}}},
                      SippCase{"ReliableProvisionalGetsOnePrack",
                               "prack_uas.xml",
                               "",
                               ConnectThenClear,
                               {kProgressing, kConnected, kCleared},
                               200,
                               {"INVITE", "PRACK", "ACK", "BYE"},
                               {{"sip.Method == \"PRACK\"", "sip.RAck", "1 1 INVITE"},
                                {"sip.Method == \"PRACK\"", "sip.CSeq.seq", "2"},
                                {"sip.Method == \"INVITE\"", "sip.Supported", "100rel, timer"}}},
                      SippCase{
                          "ChallengeAnsweredWithCredentials",
                          "auth_uas.xml",
                          "",
                          ConnectThenClear,
                          {kConnected, kCleared},
                          200,
                          {"INVITE", "ACK", "INVITE", "ACK", "BYE"},
                          {{"sip.Method == \"INVITE\" && sip.CSeq.seq == 2", "sip.auth.nonce", "\"5a1e0b3c9d7f2468\""},
                           {"sip.Method == \"INVITE\" && sip.CSeq.seq == 2", "sip.auth.opaque", "\"op1\""},
                           {"sip.Method == \"INVITE\" && sip.CSeq.seq == 2", "sip.auth.username", "\"tester\""}},
                          [](const SippPeer& p) {
                              const std::string uri = "sip:6050@127.0.0.1:" + std::to_string(p.m_sippPort);
                              return std::vector<std::pair<std::string, std::string>>{
                                  {"@DIGEST@", IndependentDigest(kUser, "line.tester", kPassword, "5a1e0b3c9d7f2468",
                                                                 "INVITE", uri)},
                                  {"@OPAQUE@", ", opaque=\"op1\""},
                                  {"@OPAQUE_ANSWER@", "opaque=\\\"op1\\\""},
                                  {"@OPAQUE_CHECK@", "check_it"}};
                          }},
                      SippCase{"AnswerCrossingTheCancel",
                               "cancel_cross_uas.xml",
                               "",
                               [](SippPeer& p) {
                                   ASSERT_EQ(0, p.Call());
                                   ASSERT_TRUE(p.m_events.WaitFor(0, kAlerting));
                                   ASSERT_EQ(0, p.Clear());
                               },
                               {kAlerting, kCleared},
                               200,
                               {"INVITE", "CANCEL", "ACK", "BYE"},
                               {{"sip.Method == \"CANCEL\"", "sip.CSeq.seq", "1"}}},
                      SippCase{"AnswerAfterTheInviteTimedOut",
                               "late_answer_uas.xml",
                               "\"InviteTimeout\"=dword:000003e8\n",
                               [](SippPeer& p) {
                                   ASSERT_EQ(0, p.Call());
                                   ASSERT_TRUE(p.m_events.WaitFor(0, kCleared));
                               },
                               {kCleared},
                               408,
                               {"INVITE", "ACK", "BYE"},
                               {},
                               Placeholder("@DELAY@", "4000")},
                      SippCase{"MorvelRefused500",
                               "morvel_status_uas.xml",
                               "",
                               ConnectThenMorvel,
                               {kConnected, kCleared},
                               408,
                               {"INVITE", "ACK", "MORVEL", "BYE"},
                               {},
                               Placeholder("@STATUS@", "500")},
                      // Only a 200 carries the server's answer: another 2xx ends the call as a refusal
                      // does, with a BYE and status 408, and raises no MORVEL answer.
                      SippCase{"MorvelAccepted202EndsTheCall",
                               "morvel_status_uas.xml",
                               "",
                               ConnectThenMorvel,
                               {kConnected, kCleared},
                               408,
                               {"INVITE", "ACK", "MORVEL", "BYE"},
                               {},
                               Placeholder("@STATUS@", "202")},
                      SippCase{"MorvelOfAnUnknownCall481",
                               "morvel_status_uas.xml",
                               "",
                               ConnectThenMorvel,
                               {kConnected, kCleared},
                               408,
                               {"INVITE", "ACK", "MORVEL", "BYE"},
                               {},
                               Placeholder("@STATUS@", "481")},
                      // Every 2xx accepts the call (202 too), and an answer whose media cannot be used (IPv6)
                      // is still acknowledged; either way the caller's clearing ends the call with a BYE.
                      SippCase{"Accepted202ConnectsTheCall",
                               "answer_uas.xml",
                               "",
                               ConnectThenClear,
                               {kConnected, kCleared},
                               200,
                               {"INVITE", "ACK", "BYE"},
                               {{"sip.Method == \"ACK\"", "sip.CSeq.seq", "1"}},
                               Placeholders({{"@STATUS@", "202"},
                                             {"@CONNECTION@", "IN IP4 127.0.0.1"},
                                             {"@MEDIA@", kG729Answer}})},
                      SippCase{"AnswerWithIPv6MediaIsAcknowledged",
                               "answer_uas.xml",
                               "",
                               [](SippPeer& p) {
                                   ASSERT_EQ(0, p.Call());
                                   ASSERT_TRUE(p.m_events.WaitFor(0, kConnected));
                                   RTPInfo remote;
                                   EXPECT_FALSE(p.Line().GetRemoteMedia(remote, 0));  // kept without media
                                   ASSERT_EQ(0, p.Clear());
                               },
                               {kConnected, kCleared},
                               200,
                               {"INVITE", "ACK", "BYE"},
                               {},
                               Placeholders(
                                   {{"@STATUS@", "200"}, {"@CONNECTION@", "IN IP6 ::1"}, {"@MEDIA@", kG729Answer}})},
                      // An answer with no coder in common with the offer (G.729 and G.711 u-law offered), or
                      // one that declines the only stream (port 0), is acknowledged and connects the call;
                      // the SIP side keeps it (without media: the line controller finds no coder to start)
                      // until the caller clears it with a BYE.
                      SippCase{"AnswerWithNoCommonCoderIsAcknowledgedAndKept",
                               "answer_uas.xml",
                               "",
                               [](SippPeer& p) {
                                   ASSERT_EQ(0, p.Call());
                                   ASSERT_TRUE(p.m_events.WaitFor(0, kConnected));
                                   RTPInfo remote;
                                   ASSERT_TRUE(p.Line().GetRemoteMedia(remote, 0));
                                   EXPECT_EQ(1u, remote.m_dwCoderCount);
                                   EXPECT_EQ(3u, remote.m_dwCoders[0]);
                                   EXPECT_FALSE(p.m_events.WaitFor(0, kCleared, 1, Millis(1000)));
                                   ASSERT_EQ(0, p.Clear());
                               },
                               {kConnected, kCleared},
                               200,
                               {"INVITE", "ACK", "BYE"},
                               {{"sip.Method == \"ACK\"", "sip.CSeq.seq", "1"}},
                               Placeholders({{"@STATUS@", "200"},
                                             {"@CONNECTION@", "IN IP4 127.0.0.1"},
                                             {"@MEDIA@", Media("[media_port]", "3", "a=rtpmap:3 GSM/8000")}})},
                      SippCase{"AnswerDecliningTheStreamIsAcknowledgedAndKept",
                               "answer_uas.xml",
                               "",
                               [](SippPeer& p) {
                                   ASSERT_EQ(0, p.Call());
                                   ASSERT_TRUE(p.m_events.WaitFor(0, kConnected));
                                   RTPInfo remote;
                                   ASSERT_TRUE(p.Line().GetRemoteMedia(remote, 0));
                                   EXPECT_EQ(0, remote.m_wRTPPort);
                                   EXPECT_FALSE(p.m_events.WaitFor(0, kCleared, 1, Millis(1000)));
                                   ASSERT_EQ(0, p.Clear());
                               },
                               {kConnected, kCleared},
                               200,
                               {"INVITE", "ACK", "BYE"},
                               {{"sip.Method == \"ACK\"", "sip.CSeq.seq", "1"}},
                               Placeholders({{"@STATUS@", "200"},
                                             {"@CONNECTION@", "IN IP4 127.0.0.1"},
                                             {"@MEDIA@", Media("0", "18", "a=rtpmap:18 G729/8000")}})},
                      // A call placed towards a Refer-To target goes through the proxy: its CANCEL goes there
                      // too, with the INVITE's Request-URI (the target) and top Via, which sipp compares.
                      SippCase{"CancelGoesWhereTheInviteWent",
                               "cancel_uas.xml",
                               "",
                               [](SippPeer& p) {
                                   SIPReferTo target;
                                   eString text("<sip:4002@127.0.0.9:5099>");
                                   ASSERT_EQ(0, target.Parse(text));
                                   const DWORD coders[] = {18, 0};
                                   const RTPInfo media("127.0.0.1", 40000, coders, 2);
                                   {
                                       CCriticalSectionLock lock(p.Line().GetLock());
                                       ASSERT_EQ(0, p.Line().MakeCall("100", -1, "Line Tester", nullptr, &media, &target,
                                                                      nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr,
                                                                      nullptr, FALSE, FALSE));
                                   }
                                   ASSERT_TRUE(p.m_events.WaitFor(0, kAlerting));
                                   ASSERT_EQ(0, p.Clear());
                               },
                               {kAlerting, kCleared},
                               200,
                               {"INVITE", "CANCEL", "ACK"},
                               {{"sip.Method == \"CANCEL\"", "sip.r-uri", "sip:4002@127.0.0.9:5099"}}},
                      SippCase{"ProvisionalAnswerToTheBye",
                               "bye_provisional_uas.xml",
                               "",
                               [](SippPeer& p) {
                                   ASSERT_EQ(0, p.Call());
                                   ASSERT_TRUE(p.m_events.WaitFor(0, kConnected));
                                   const auto start = std::chrono::steady_clock::now();
                                   ASSERT_EQ(0, p.Clear());
                                   ASSERT_TRUE(p.m_events.WaitFor(0, kCleared));
                                   // The 100 came at once; the call ends with the 200 that sipp sends a second later.
                                   EXPECT_GE(std::chrono::steady_clock::now() - start, Millis(900));
                               },
                               {kConnected, kCleared},
                               200,
                               {"INVITE", "ACK", "BYE"},
                               {}}),
    [](const ::testing::TestParamInfo<SippCase>& info) { return std::string(info.param.name); });

// Far ends that send bad input: a junk request in the call, an answer cut short, a challenge
// without opaque.
INSTANTIATE_TEST_SUITE_P(
    BadInput, SippFlows,
    ::testing::Values(
        SippCase{"JunkRequestLeavesTheOrderOfRequests",
                 "junk_request_uas.xml",
                 "",
                 [](SippPeer& p) {
                     ASSERT_EQ(0, p.Call());
                     ASSERT_TRUE(p.m_events.WaitFor(0, kConnected));
                 },
                 {kConnected, kCleared},
                 200,
                 {"INVITE", "ACK", "400", "200", "500", "200"},
                 {{"sip.Status-Code == 400 && sip.CSeq.method == \"MORVEL\"", "sip.CSeq.seq", "7778"},
                  {"sip.Status-Code == 500 && sip.CSeq.method == \"OPTIONS\"", "sip.CSeq.seq", "1"},
                  {"sip.Status-Code == 200 && sip.CSeq.method == \"BYE\"", "sip.CSeq.seq", "3"}}},
        SippCase{"AnswerShorterThanItsContentLengthDiscarded",
                 "short_body_uas.xml",
                 "",
                 [](SippPeer& p) {
                     ASSERT_EQ(0, p.Call());
                     ASSERT_TRUE(p.m_events.WaitFor(0, kConnected));
                     RTPInfo remote;
                     {
                         CCriticalSectionLock lock(p.Line().GetLock());
                         ASSERT_TRUE(p.Line().GetRemoteMedia(remote, 0));
                     }
                     // The answer of the whole 200, not the one of the cut one.
                     EXPECT_NE(7000, remote.m_wRTPPort);
                     EXPECT_NE(0, remote.m_wRTPPort);
                     ASSERT_EQ(0, p.Clear());
                 },
                 {kConnected, kCleared},
                 200,
                 {"INVITE", "ACK", "BYE"},
                 {}},
        // Not with an empty one either: sipp checks that the answer holds no opaque.
        SippCase{"ChallengeWithoutOpaqueAnsweredWithoutOpaque",
                 "auth_uas.xml",
                 "",
                 ConnectThenClear,
                 {kConnected, kCleared},
                 200,
                 {"INVITE", "ACK", "INVITE", "ACK", "BYE"},
                 {{"sip.Method == \"INVITE\" && sip.CSeq.seq == 2", "sip.auth.nonce", "\"5a1e0b3c9d7f2468\""}},
                 [](const SippPeer& p) {
                     const std::string uri = "sip:6050@127.0.0.1:" + std::to_string(p.m_sippPort);
                     return std::vector<std::pair<std::string, std::string>>{
                         {"@DIGEST@", IndependentDigest(kUser, "line.tester", kPassword, "5a1e0b3c9d7f2468", "INVITE",
                                                        uri)},
                         {"@OPAQUE@", ""},
                         {"@OPAQUE_ANSWER@", "opaque"},
                         {"@OPAQUE_CHECK@", "check_it_inverse"}};
                 }}),
    [](const ::testing::TestParamInfo<SippCase>& info) { return std::string(info.param.name); });

// ---- Concurrency -------------------------------------------------------------------------------

// 250 calls at once against one sipp UAS, each with three MORVEL exchanges, driven from four
// threads while the receive and retransmission threads work: every call connects, gets every
// MORVEL answer, and is cleared exactly once with the BYE's 200; sipp sees every call through.
TEST(SIPCallsConcurrency, TwoHundredFiftyCallsWithMorvelExchanges) {
    if (!testsupport::Sipp::Available()) GTEST_SKIP() << "sipp is not installed";
    constexpr int kCalls = 250, kThreads = 4, kMorvels = 3;
    SippPeer peer(kCalls, "");
    testsupport::TempDir dir("sipp250");
    testsupport::Sipp sipp(dir);
    // A receive buffer for the burst of 250 calls' requests.
    ASSERT_TRUE(sipp.StartServer(testsupport::Sipp::Scenario(kScenarios, "morvel_loop_uas.xml"), peer.m_sippPort,
                                 kCalls, {"-buff_size", "4194304"}))
        << sipp.Describe();
    ASSERT_TRUE(peer.Start());
    std::mutex problemsMutex;
    std::vector<std::string> problems;
    auto problem = [&](WORD line, const std::string& what) {
        std::string seen;
        for (int e : peer.m_events.Seen(line)) seen += " " + std::to_string(e);
        std::lock_guard<std::mutex> lock(problemsMutex);
        problems.push_back("line " + std::to_string(line) + ": " + what + "; events:" + seen);
    };
    const Millis bound(120000);
    auto drive = [&](int first) {
        for (int n = first; n < kCalls; n += kThreads) {
            const WORD line = static_cast<WORD>(n);
            if (peer.Call(line) != 0) problem(line, "MakeCall failed");
        }
        for (int n = first; n < kCalls; n += kThreads) {
            const WORD line = static_cast<WORD>(n);
            if (!peer.m_events.WaitFor(line, kConnected, 1, bound)) {
                problem(line, "not connected");
                continue;
            }
            for (int m = 1; m <= kMorvels; ++m) {
                if (peer.Morvel("type=QOS\r\nline=x\r\n", line) != 0) problem(line, "SendMorvel failed");
                if (!peer.m_events.WaitFor(line, kMorvelResponse, m, bound)) problem(line, "no MORVEL answer");
            }
            if (peer.Clear(line) != 0) problem(line, "ClearCall failed");
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(drive, t);
    for (auto& t : threads) t.join();
    for (int n = 0; n < kCalls; ++n) {
        const WORD line = static_cast<WORD>(n);
        if (!peer.m_events.WaitFor(line, kCleared, 1, bound)) problem(line, "not cleared");
    }
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
    EXPECT_TRUE(sipp.Finish(bound)) << sipp.Describe();
    // 100 and 180 are not retransmitted: one lost in the burst is simply not reported.
    const std::vector<int> expected{kConnected, kMorvelResponse, kMorvelResponse, kMorvelResponse, kCleared};
    for (int n = 0; n < kCalls; ++n) {
        const WORD line = static_cast<WORD>(n);
        std::vector<int> seen = peer.m_events.Seen(line);
        std::erase_if(seen, [](int e) { return e == kTrying || e == kAlerting; });
        EXPECT_EQ(expected, seen) << "line " << n;
        EXPECT_EQ(200, peer.Line(line).GetClearingStatus(0)) << "line " << n;
        peer.Release(line);
    }
    EXPECT_EQ(0u, peer.m_manager->GetLinesInUse());
    EXPECT_EQ(0u, peer.m_manager->GetCallIDEntryCount());
}

}  // namespace
