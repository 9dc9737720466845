// Calls placed by the line controller (with its real SIP call controller and media gateway)
// against sipp as the far end on loopback: the coder each answer gives, the cause each clearing
// gives, a whole call whose media sipp echoes back, and 250 calls cleared from another thread
// while the far end sends its BYEs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "../../media/mgtestutil.h"
#include "../linectltest.h"
#include "media/rtcprecord.h"
#include "media/snmpstatistics.h"
#include "sipctl/sipline.h"
#include "sipctl/sipmanager.h"
#include "testsupport/freeports.h"
#include "testsupport/sipp.h"
#include "testsupport/tsharkcapture.h"
#include "testsupport/waituntil.h"

using namespace linectltest;
using testsupport::Millis;

namespace {

const std::string kScenarios = std::string(VQ_TESTDATA) + "/../linectl";

// A line that records the events that reach the application, on whatever thread raises them.
class CallLine : public CSLine {
public:
    CallLine(WORD number, CSmartPtr<CSManager> manager, CSmartPtr<CDataHandler> handler)
        : CSLine(number, manager, handler) {}
    int OnEvent(int event, WORD) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(event);
        m_changed.notify_all();
        return 0;
    }
    bool WaitFor(int event, int count = 1, Millis bound = Millis(30000)) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, testsupport::Scaled(bound), [&] { return CountLocked(event) >= count; });
    }
    int Count(int event) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return CountLocked(event);
    }
    std::vector<int> Events() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    // Read once the call has ended (its last writer ran under the SIP line lock).
    int ClearCause() {
        CCriticalSectionLock lock(m_pSIPLine->GetLock());
        return m_bClearCause;
    }
    std::string RedirectNumber() {
        CCriticalSectionLock lock(m_pSIPLine->GetLock());
        return static_cast<const char*>(m_strRedirectNumber);
    }
    bool SessionStarted() {
        CCriticalSectionLock lock(m_pSIPLine->GetLock());
        return m_bDataSessionStarted;
    }

private:
    int CountLocked(int event) const {
        int n = 0;
        for (int e : m_events) n += e == event ? 1 : 0;
        return n;
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<int> m_events;
};

// RTCP records of sender reports, kept per line.
class RTCPRecords {
public:
    static void Callback(const RTCPRecord* record, int line, void* user) {
        auto* self = static_cast<RTCPRecords*>(user);
        std::lock_guard<std::mutex> lock(self->m_mutex);
        if (line == 0) self->m_records.push_back(*record);
    }
    std::vector<RTCPRecord> Records() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_records;
    }

private:
    std::mutex m_mutex;
    std::vector<RTCPRecord> m_records;
};

// The media tick on a thread of its own, every frame time, until destroyed.
class MediaTick {
public:
    explicit MediaTick(CSManager* m)
        : m_thread([this, m] {
              auto next = std::chrono::steady_clock::now();
              while (!m_stop.load()) {
                  m->SendRecvData();
                  next += Millis(20);
                  std::this_thread::sleep_until(next);
              }
          }) {}
    ~MediaTick() {
        m_stop = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A started line controller whose default trunk's proxy is a sipp UAS on loopback.
class Peer {
public:
    Peer(int lines, const std::string& settings = "")
        : m_registry(settings), m_sippPort(testsupport::FreeUdpPort()), m_handler(new mgtest::TestHandler) {
        m_lines.resize(static_cast<size_t>(lines));
    }
    ~Peer() {
        if (m_manager) m_manager->Stop();
    }

    bool Start() {
        const int lines = static_cast<int>(m_lines.size());
        const std::string proxy = "127.0.0.1:" + std::to_string(m_sippPort);
        for (int attempt = 0; attempt < 5; ++attempt) {
            const WORD rtp = testsupport::FreeUdpPortRange(2 * static_cast<unsigned>(lines), true);
            const WORD sip = testsupport::FreeSipPort();
            if (rtp == 0 || sip == 0) continue;
            m_manager = CSmartPtr<CSManager>(new CSManager(lines, nullptr, nullptr, 0xFFFFFFFF, nullptr, nullptr, 0,
                                                           "127.0.0.1", 1, FALSE, 0, sip, "tester", "s3cret", FALSE,
                                                           FALSE, FALSE, TRUE, proxy.c_str()));
            for (int n = 0; n < lines; ++n) {
                m_lines[static_cast<size_t>(n)] = CSmartPtr<CallLine>(
                    new CallLine(static_cast<WORD>(n), m_manager, CSmartPtr<CDataHandler>(m_handler.Get())));
                m_manager->AddLine(CSmartPtr<CSLine>(m_lines[static_cast<size_t>(n)].Get()));
            }
            m_manager->GetMediaGateway()->SetEnableRTCP(TRUE);
            DWORD rc = 1;
            CaptureStdout([&] { rc = m_manager->Start(20, rtp); });
            if (rc == 0) {
                m_manager->GetMediaGateway()->SetRTCPRecordCallback(&RTCPRecords::Callback, &m_rtcp);
                return true;
            }
            m_manager->Stop();
            m_manager = nullptr;
        }
        return false;
    }

    // Prepares and places a call on the line with the coder list; the result of the first step
    // that fails, else 0.
    int Call(WORD n, std::vector<int> coders, const char* called = "6050") {
        CSmartPtr<CSLine> line(m_lines[n].Get());
        CallingNumber calling;
        calling.Set("100", 3, 0, 0);
        CalledNumber calledNumber;
        calledNumber.Set(called, static_cast<WORD>(std::strlen(called)), 0, 0);
        CCoderList list(coders.data(), static_cast<unsigned>(coders.size()));
        const int prepared =
            m_manager->MakeCall(line, FALSE, 0, n, &calling, &calledNumber, "", 0xFFFF, 0xFFFF, nullptr, "",
                                "Line Tester", 0, "", &list, "", "", "", nullptr, nullptr, FALSE);
        if (prepared != 0) return prepared;
        const int placed = line->MakeCall(TRUE);
        if (placed == 0) line->EnableDataChannel(n);
        return placed;
    }

    CallLine& Line(WORD n = 0) { return *m_lines[n]; }
    DWORD Completed() {
        CCriticalSectionLock lock(m_manager->GetStatistics()->GetLock());
        CSmartPtr<CSNMPTrunkStats> row;
        m_manager->GetStatistics()->FindTrunkStats("", SNMP_ROW_TOTAL, row);
        return row ? row->GetCompleted() : 0;
    }
    std::vector<std::string> DecodeAsSip() const {
        return {"-d", "udp.port==" + std::to_string(m_manager->GetSIPManager()->GetSIPPort()) + ",sip", "-d",
                "udp.port==" + std::to_string(m_sippPort) + ",sip"};
    }

    Registry m_registry;
    uint16_t m_sippPort;
    CSmartPtr<mgtest::TestHandler> m_handler;
    CSmartPtr<CSManager> m_manager;
    std::vector<CSmartPtr<CallLine>> m_lines;
    RTCPRecords m_rtcp;
};

// A copy of the repository's scenario in dir with its placeholders written over.
std::string Prepared(const testsupport::TempDir& dir, const std::string& file,
                     const std::vector<std::pair<std::string, std::string>>& values) {
    std::string text = testsupport::ReadFile(testsupport::Sipp::Scenario(kScenarios, file));
    for (const auto& [name, value] : values)
        for (size_t at; (at = text.find(name)) != std::string::npos;) text.replace(at, name.size(), value);
    const std::string path = dir.File(file);
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

std::string Media(const std::string& formats, const std::string& maps) {
    return "m=audio [media_port] RTP/AVP" + formats + (maps.empty() ? "" : "\n      " + maps);
}

struct AnswerCase {
    const char* name;
    const char* scenario;
    std::vector<std::pair<std::string, std::string>> placeholders;
    bool thisSideClears;  // the test clears the call once it is connected
    std::vector<int> events;
    int coder;     // selected coder once the call connected (or ended)
    bool session;  // the media session was started
    int cause;     // Q.850 cause of a far-end clearing
    DWORD clearedBy;
    std::string redirect;       // the redirect number kept from a 3xx
    std::string answerFormats;  // the one format tshark reads in the peer's SDP answer ("" none)
    // Coders the line accepts in a codec change that the peer asks for.
    std::vector<int> codecChange = {};
    // The one format of this side's 200 to the peer's re-INVITE ("" when it was refused).
    std::string reinviteAnswer = "";
};

constexpr int kOffered = SIP_EV_CALL_OFFERED, kTrying = SIP_EV_TRYING, kAlerting = SIP_EV_ALERTING,
              kConnected = SIP_EV_CONNECTED, kCleared = SIP_EV_CLEARED, kReinvite = SIP_EV_REINVITE;

// The format names tshark reads in the SDP of the messages that pass the filter, one row each.
std::vector<std::string> Formats(testsupport::TsharkCapture& capture, const Peer& peer, const std::string& filter) {
    auto args = peer.DecodeAsSip();
    args.insert(args.end(), {"-Y", filter});
    std::vector<std::string> out;
    for (const auto& row : capture.Fields({"sdp.media.format"}, args)) out.push_back(row.empty() ? "" : row[0]);
    return out;
}

// One answer's formats: holds the expected one and not the other G.7xx family member.
void ExpectOnlyFormat(const std::string& formats, const std::string& expected) {
    EXPECT_NE(formats.find(expected), std::string::npos) << formats;
    const char* other = expected == "ITU-T G.729" ? "G.711" : "G.729";
    EXPECT_EQ(formats.find(other), std::string::npos) << formats;
}

class LineCallFlows : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(LineCallFlows, CoderAndCauseAgainstSipp) {
    const AnswerCase& c = GetParam();
    if (!testsupport::Sipp::Available()) GTEST_SKIP() << "sipp is not installed";
    Peer peer(2);
    testsupport::TempDir dir("linecalls");
    testsupport::TsharkCapture capture(dir);
    const bool captured = capture.Start("udp port " + std::to_string(peer.m_sippPort));
    if (!captured && !capture.Unavailable()) FAIL() << capture.Error();
    testsupport::Sipp sipp(dir);
    const WORD mediaPort = testsupport::FreeUdpPortRange(4, true);
    ASSERT_TRUE(sipp.StartServer(Prepared(dir, c.scenario, c.placeholders), peer.m_sippPort, 1,
                                 {"-mp", std::to_string(mediaPort)}))
        << sipp.Describe();
    ASSERT_TRUE(peer.Start());
    CallLine& line = peer.Line(0);
    ASSERT_EQ(peer.Call(0, {18, 0}), 0);
    if (!c.codecChange.empty())
        line.SetCodecChangeCoders(CCoderList(c.codecChange.data(), static_cast<unsigned>(c.codecChange.size())));
    if (c.thisSideClears) {
        ASSERT_TRUE(line.WaitFor(kConnected)) << sipp.Describe();
        EXPECT_EQ(line.GetSelectedCoder(), c.coder);
        EXPECT_EQ(line.SessionStarted(), c.session);
        EXPECT_TRUE(line.IsConnected());
        EXPECT_EQ(line.ClearCall(16, 0, 0, 0, 0), 0);
    }
    ASSERT_TRUE(line.WaitFor(kCleared)) << sipp.Describe();
    EXPECT_TRUE(sipp.Finish(Millis(60000))) << sipp.Describe();
    EXPECT_EQ(line.Events(), c.events);
    EXPECT_EQ(line.GetSelectedCoder(), c.coder);
    EXPECT_EQ(line.GetClearedBy(), c.clearedBy);
    EXPECT_EQ(line.ClearCause(), c.cause);
    EXPECT_EQ(line.RedirectNumber(), c.redirect);
    // The call counted its end once: the gauges are back to zero and it ended once.
    EXPECT_EQ(peer.m_manager->GetStatistics()->GetActiveCalls(), 0u);
    EXPECT_EQ(peer.Completed(), static_cast<DWORD>(std::count(c.events.begin(), c.events.end(), kConnected)));
    line.ReleaseLine();
    if (!captured) GTEST_SKIP() << capture.Error();
    ASSERT_TRUE(capture.Stop()) << capture.Error();
    // The offer the line sent and the answer it got, as the dissector reads them.
    auto args = peer.DecodeAsSip();
    args.insert(args.end(), {"-Y", "sip.Method == \"INVITE\" && udp.srcport == " +
                                       std::to_string(peer.m_manager->GetSIPManager()->GetSIPPort())});
    const auto offer = capture.Fields({"sdp.media.format"}, args);
    ASSERT_FALSE(offer.empty()) << capture.Log();
    EXPECT_NE(offer[0][0].find("ITU-T G.729"), std::string::npos) << offer[0][0];
    EXPECT_NE(offer[0][0].find("ITU-T G.711 PCMU"), std::string::npos) << offer[0][0];
    const std::string ourPort = std::to_string(peer.m_manager->GetSIPManager()->GetSIPPort());
    const auto answer =
        Formats(capture, peer, "sip.Status-Code == 200 && sip.CSeq.method == \"INVITE\" && udp.srcport != " + ourPort);
    if (c.answerFormats.empty()) {
        EXPECT_TRUE(answer.empty() || answer[0].empty()) << capture.Log();
    } else {
        ASSERT_FALSE(answer.empty()) << capture.Log();
        ExpectOnlyFormat(answer[0], c.answerFormats);
    }
    // This side's answer to the peer's re-INVITE: a 200 offering only the new coder, or none.
    const auto reanswer =
        Formats(capture, peer, "sip.Status-Code == 200 && sip.CSeq.method == \"INVITE\" && udp.srcport == " + ourPort);
    if (c.reinviteAnswer.empty()) {
        EXPECT_TRUE(reanswer.empty()) << capture.Log();
    } else {
        ASSERT_EQ(reanswer.size(), 1u) << capture.Log();
        ExpectOnlyFormat(reanswer[0], c.reinviteAnswer);
    }
}

const std::string kPCMU = Media(" 0", "a=rtpmap:0 PCMU/8000");
const std::string kG729 = Media(" 18", "a=rtpmap:18 G729/8000");
const std::string kPCMA = Media(" 8", "a=rtpmap:8 PCMA/8000");

INSTANTIATE_TEST_SUITE_P(
    Sipp, LineCallFlows,
    ::testing::Values(
        AnswerCase{"PcmuOnly",
                   "answer_uas.xml",
                   {{"@MEDIA@", kPCMU}},
                   true,
                   {kTrying, kAlerting, kConnected, kCleared},
                   0,
                   true,
                   0,
                   CSLine::CLEARED_BY_THIS_SIDE,
                   "",
                   "ITU-T G.711 PCMU"},
        AnswerCase{"G729Only",
                   "answer_uas.xml",
                   {{"@MEDIA@", kG729}},
                   true,
                   {kTrying, kAlerting, kConnected, kCleared},
                   18,
                   true,
                   0,
                   CSLine::CLEARED_BY_THIS_SIDE,
                   "",
                   "ITU-T G.729"},
        AnswerCase{"NoCommonCoder",
                   "answer_uas.xml",
                   {{"@MEDIA@", kPCMA}},
                   true,
                   {kTrying, kAlerting, kConnected, kCleared},
                   -1,
                   false,
                   0,
                   CSLine::CLEARED_BY_THIS_SIDE,
                   "",
                   "ITU-T G.711 PCMA"},
        AnswerCase{"SdpWithoutCoders",
                   "answer_uas.xml",
                   {{"@MEDIA@", ""}},
                   true,
                   {kTrying, kAlerting, kConnected, kCleared},
                   -1,
                   false,
                   0,
                   CSLine::CLEARED_BY_THIS_SIDE,
                   "",
                   ""},
        AnswerCase{"Busy486",
                   "refuse_uas.xml",
                   {{"@STATUS@", "486 Busy Here"}, {"@HEADERS@", ""}},
                   false,
                   {kTrying, kCleared},
                   -1,
                   false,
                   17,
                   CSLine::CLEARED_BY_FAR_END,
                   "",
                   ""},
        AnswerCase{"Forbidden403",
                   "refuse_uas.xml",
                   {{"@STATUS@", "403 Forbidden"}, {"@HEADERS@", ""}},
                   false,
                   {kTrying, kCleared},
                   -1,
                   false,
                   57,
                   CSLine::CLEARED_BY_FAR_END,
                   "",
                   ""},
        AnswerCase{"Moved302",
                   "refuse_uas.xml",
                   {{"@STATUS@", "302 Moved Temporarily"}, {"@HEADERS@", "Contact: <sip:7000@127.0.0.1:5099>"}},
                   false,
                   {kTrying, kCleared},
                   -1,
                   false,
                   0,
                   CSLine::CLEARED_BY_FAR_END,
                   "7000",
                   ""},
        AnswerCase{"FarEndBye",
                   "far_bye_uas.xml",
                   {{"@PAUSE@", "300"}, {"@PAUSE_MAX@", "300"}},
                   false,
                   {kConnected, kCleared},
                   0,
                   true,
                   0,
                   CSLine::CLEARED_BY_FAR_END,
                   "",
                   "ITU-T G.711 PCMU"},
        // The peer changes the coder from G.711 to G.729 and the line accepts codec changes to
        // G.729: the session follows and the 200 answers G.729 alone.
        AnswerCase{"ReinviteChangesCoder",
                   "reinvite_uas.xml",
                   {{"@REINVITE_HEADERS@", "\n      P-HV-Settings: codec-flags=cpe-changes"},
                    {"@REINVITE_MEDIA@", kG729},
                    {"@REPLY@", "200"},
                    {"@ACK_VIA@", "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]"}},
                   false,
                   {kConnected, kReinvite, kCleared},
                   18,
                   true,
                   0,
                   CSLine::CLEARED_BY_FAR_END,
                   "",
                   "ITU-T G.711 PCMU",
                   {0, 18},
                   "ITU-T G.729"},
        // An offer without the call's coder is refused with the configured status (415); the
        // call and its coder stay, and the application does not see the offer.
        AnswerCase{
            "ReinviteRefused",
            "reinvite_uas.xml",
            {{"@REINVITE_HEADERS@", ""}, {"@REINVITE_MEDIA@", kPCMA}, {"@REPLY@", "415"}, {"@ACK_VIA@", "[last_Via:]"}},
            false,
            {kConnected, kCleared},
            0,
            true,
            0,
            CSLine::CLEARED_BY_FAR_END,
            "",
            "ITU-T G.711 PCMU"}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

// A whole call: the line calls sipp, which answers G.711 and echoes every RTP packet back; frames
// flow both ways through the jitter buffer for several seconds, a sender report goes out every
// second, and the call clears once.
TEST(LineCallMedia, WholeCallWithEchoedMedia) {
    if (!testsupport::Sipp::Available()) GTEST_SKIP() << "sipp is not installed";
    Peer peer(2, Settings("MediaGateway") + Dword("RTCPInterval", 1));
    testsupport::TempDir dir("linecallmedia");
    testsupport::Sipp sipp(dir);
    const WORD mediaPort = testsupport::FreeUdpPortRange(4, true);
    ASSERT_TRUE(sipp.StartServer(Prepared(dir, "answer_uas.xml", {{"@MEDIA@", Media(" 0", "a=rtpmap:0 PCMU/8000")}}),
                                 peer.m_sippPort, 1, {"-mp", std::to_string(mediaPort), "-rtp_echo"}))
        << sipp.Describe();
    ASSERT_TRUE(peer.Start());
    const mgtest::Bytes frame = mgtest::G711(160, 7);
    peer.m_handler->Repeat(frame);
    CallLine& line = peer.Line(0);
    {
        MediaTick tick(peer.m_manager);
        ASSERT_EQ(peer.Call(0, {0}), 0);
        ASSERT_TRUE(line.WaitFor(kConnected)) << sipp.Describe();
        EXPECT_EQ(line.GetSelectedCoder(), 0);
        EXPECT_TRUE(line.SessionStarted());
        // The call lasts until 150 frames came back and three sender reports counted more than
        // 150 packets received, however slowly a loaded machine runs the media.
        const auto echoedFrames = [&] {
            size_t n = 0;
            for (const mgtest::Bytes& f : peer.m_handler->Received()) n += f == frame ? 1 : 0;
            return n;
        };
        EXPECT_TRUE(testsupport::WaitUntil(
            [&] {
                const std::vector<RTCPRecord> r = peer.m_rtcp.Records();
                return echoedFrames() >= 150 && r.size() >= 3 && r.back().dwCumulativeReceivedPackets > 150;
            },
            Millis(30000), Millis(50)))
            << echoedFrames() << " frames echoed, " << peer.m_rtcp.Records().size() << " sender reports";
        EXPECT_EQ(line.ClearCall(16, 0, 0, 0, 0), 0);
        ASSERT_TRUE(line.WaitFor(kCleared)) << sipp.Describe();
    }
    EXPECT_TRUE(sipp.Finish(Millis(60000))) << sipp.Describe();

    // What came back is what was sent, frame for frame.
    size_t echoed = 0;
    for (const mgtest::Bytes& f : peer.m_handler->Received()) echoed += f == frame ? 1 : 0;
    EXPECT_GE(echoed, 150u);
    // Sender reports went out with the receive figures of the jitter buffer: nothing lost,
    // nothing out of order or twice.
    const std::vector<RTCPRecord> records = peer.m_rtcp.Records();
    ASSERT_GE(records.size(), 3u);
    for (const RTCPRecord& r : records) {
        EXPECT_EQ(r.dwSent, 1u);
        EXPECT_EQ(r.dwCumulativeNumberOfPacketsLost, 0u);
        EXPECT_EQ(r.dwOutOfOrderPackets, 0u);
        EXPECT_EQ(r.dwDuplicatePackets, 0u);
        EXPECT_EQ(r.dwPacketLostJB, 0u);
    }
    EXPECT_GT(records.back().dwCumulativeReceivedPackets, 150u);
    // One clearing event, counted once: the call ended completed and no call is left active.
    std::this_thread::sleep_for(Millis(300));
    EXPECT_EQ(line.Count(kCleared), 1);
    EXPECT_EQ(line.GetClearedBy(), CSLine::CLEARED_BY_THIS_SIDE);
    EXPECT_EQ(peer.Completed(), 1u);
    EXPECT_EQ(peer.m_manager->GetStatistics()->GetActiveCalls(), 0u);
    line.ReleaseLine();
}

// The far end answers G.711 with or without telephone-event and sends its media from the port of
// its answer (a socket of the test's own); in the middle of its voice it sends an RFC 2833 event
// of type 101, and this side's application then sends a digit. With telephone-event in the
// answer the event reaches the application as a digit and the digit leaves as type 101 events.
// Without it the event is a stray: no digit reaches the application, it is not counted as
// received, and nothing of type 101 leaves this side.
TEST(LineCallMedia, TelephoneEventsOnlyWhenTheAnswerListedThem) {
    if (!testsupport::Sipp::Available()) GTEST_SKIP() << "sipp is not installed";
    for (const bool listed : {true, false}) {
        SCOPED_TRACE(listed ? "answer with telephone-event" : "answer without telephone-event");
        Peer peer(1);
        testsupport::TempDir dir("lineevents");
        testsupport::Sipp sipp(dir);
        testsupport::UdpSocket far(testsupport::FreeUdpPortRange(2, true));
        ASSERT_TRUE(far.Ok());
        const WORD mediaPort = testsupport::FreeUdpPortRange(4, true);
        const std::string media = "m=audio " + std::to_string(far.Port()) + " RTP/AVP 0" + (listed ? " 101" : "") +
                                  "\n      a=rtpmap:0 PCMU/8000" +
                                  (listed ? "\n      a=rtpmap:101 telephone-event/8000" : "");
        ASSERT_TRUE(sipp.StartServer(Prepared(dir, "answer_uas.xml", {{"@MEDIA@", media}}), peer.m_sippPort, 1,
                                     {"-mp", std::to_string(mediaPort)}))
            << sipp.Describe();
        ASSERT_TRUE(peer.Start());
        CallLine& line = peer.Line(0);
        const uint16_t lineRTP = peer.m_manager->GetRTPPort(0);
        CSmartPtr<CMGManager> gateway = peer.m_manager->GetMediaGateway();
        auto received = [&] {
            SNMPStatistics s{};
            return gateway->GetSNMPStatistics(0, &s, FALSE) == 0 ? s.dwReceived : 0u;
        };
        auto digitFrames = [&] {
            size_t n = 0;
            for (const mgtest::Bytes& f : peer.m_handler->Received()) n += f[1] == Dralux::kTypeDigit ? 1 : 0;
            return n;
        };
        {
            MediaTick tick(peer.m_manager);
            ASSERT_EQ(peer.Call(0, {0}), 0);
            ASSERT_TRUE(line.WaitFor(kConnected)) << sipp.Describe();
            // 46 voice packets with four event packets (start, two more, end) after the 25th,
            // in one numbering, a packet every 20 ms.
            constexpr WORD kVoice = 46;
            for (WORD s = 1; s <= kVoice + 4; ++s) {
                mgtest::RTPHeader h;
                h.sequence = s;
                h.timestamp = 160u * s;
                h.ssrc = 0x5EED0042;
                mgtest::Bytes p;
                if (s > 25 && s <= 29) {
                    h.payloadType = 101;
                    h.marker = s == 26;
                    h.timestamp = 160u * 26;
                    p = mgtest::Packet(h, mgtest::Event(5, s == 29, static_cast<WORD>(160 * (s - 25))));
                } else {
                    h.payloadType = 0;
                    p = mgtest::Packet(h, mgtest::Bytes(160, 0x55));
                }
                ASSERT_TRUE(far.SendTo(lineRTP, std::string(p.begin(), p.end())));
                std::this_thread::sleep_for(Millis(20));
            }
            if (listed) {
                EXPECT_TRUE(testsupport::WaitUntil([&] { return digitFrames() > 0; }, Millis(10000)));
            } else {
                ASSERT_TRUE(testsupport::WaitUntil([&] { return received() >= kVoice; }, Millis(10000)))
                    << received() << " packets counted";
                std::this_thread::sleep_for(Millis(300));  // whatever else was going to be counted
                EXPECT_EQ(received(), kVoice);
                EXPECT_EQ(digitFrames(), 0u);
            }

            // This side's digit: 20 frames of it, then its end.
            std::string data;
            while (far.Receive(&data, Millis(1))) {
            }
            for (int i = 0; i < 20; ++i) peer.m_handler->Queue(mgtest::Digit(5));
            peer.m_handler->Queue(mgtest::Digit(5, true));
            EXPECT_TRUE(testsupport::WaitUntil([&] { return peer.m_handler->Pending() == 0; }, Millis(10000)));
            int events = 0;
            // The event's ending copies leave on the ticks after its end frame.
            const auto until = std::chrono::steady_clock::now() + testsupport::Scaled(Millis(3000));
            for (int quiet = 0; quiet < 5 && std::chrono::steady_clock::now() < until;) {
                if (!far.Receive(&data, Millis(100))) {
                    ++quiet;
                    continue;
                }
                if (data.size() >= 12 && (static_cast<BYTE>(data[1]) & 0x7F) == 101) ++events;
            }
            if (listed)
                EXPECT_GE(events, 3);
            else
                EXPECT_EQ(events, 0);
            EXPECT_EQ(line.ClearCall(16, 0, 0, 0, 0), 0);
            ASSERT_TRUE(line.WaitFor(kCleared)) << sipp.Describe();
        }
        EXPECT_TRUE(sipp.Finish(Millis(60000))) << sipp.Describe();
        line.ReleaseLine();
    }
}

// sipp calls the line with an offer whose first coder the line lacks; the line alerts and connects
// from the application's thread: it chooses the peer's first coder it has (PCMA, not its own first
// choice PCMU), answers with that one coder, and its media, echoed by sipp, flows until the far
// end's BYE.
TEST(LineOfferedCall, AnsweredWithThePeersCoderAndMediaFlows) {
    if (!testsupport::Sipp::Available()) GTEST_SKIP() << "sipp is not installed";
    Peer peer(1);
    testsupport::TempDir dir("lineoffered");
    testsupport::TsharkCapture capture(dir);
    const bool captured = capture.Start("udp port " + std::to_string(peer.m_sippPort));
    if (!captured && !capture.Unavailable()) FAIL() << capture.Error();
    ASSERT_TRUE(peer.Start());
    const mgtest::Bytes frame = mgtest::G711(160, 7);
    peer.m_handler->Repeat(frame);
    CallLine& line = peer.Line(0);
    testsupport::Sipp sipp(dir);
    const WORD mediaPort = testsupport::FreeUdpPortRange(4, true);
    const std::string us = "127.0.0.1:" + std::to_string(peer.m_manager->GetSIPManager()->GetSIPPort());
    {
        MediaTick tick(peer.m_manager);
        ASSERT_TRUE(sipp.StartClient(Prepared(dir, "offer_uac.xml",
                                              {{"@MEDIA@", Media(" 9 8 0",
                                                                 "a=rtpmap:9 G722/8000\n      "
                                                                 "a=rtpmap:8 PCMA/8000\n      "
                                                                 "a=rtpmap:0 PCMU/8000")},
                                               {"@HOLD@", "2500"}}),
                                     peer.m_sippPort, us, 1, {"-mp", std::to_string(mediaPort), "-rtp_echo"}))
            << sipp.Describe();
        ASSERT_TRUE(line.WaitFor(kOffered)) << sipp.Describe();
        EXPECT_EQ(line.EnableDataChannel(0), 0);
        EXPECT_EQ(line.CallAlerting(0), 0);
        EXPECT_EQ(line.ConnectCall(-1, -1, 0, nullptr, nullptr), 0);
        EXPECT_EQ(line.GetSelectedCoder(), 8);
        EXPECT_TRUE(line.SessionStarted());
        EXPECT_TRUE(testsupport::WaitUntil([&] { return line.IsConnected(); }, Millis(30000), Millis(20)));
        ASSERT_TRUE(line.WaitFor(kCleared)) << sipp.Describe();
    }
    EXPECT_TRUE(sipp.Finish(Millis(60000))) << sipp.Describe();
    size_t echoed = 0;
    for (const mgtest::Bytes& f : peer.m_handler->Received()) echoed += f == frame ? 1 : 0;
    EXPECT_GE(echoed, 50u);  // 2.5 s of 20 ms frames, less the jitter buffer's start
    // An offered call that connects reaches the application only when offered and when cleared.
    EXPECT_EQ(line.Events(), (std::vector<int>{kOffered, kCleared}));
    EXPECT_EQ(line.GetClearedBy(), CSLine::CLEARED_BY_FAR_END);
    EXPECT_EQ(peer.Completed(), 1u);
    EXPECT_EQ(peer.m_manager->GetStatistics()->GetActiveCalls(), 0u);
    line.ReleaseLine();
    if (!captured) GTEST_SKIP() << capture.Error();
    ASSERT_TRUE(capture.Stop()) << capture.Error();
    // The 180's early media and the 200 offer the chosen coder alone.
    const std::string ourPort = std::to_string(peer.m_manager->GetSIPManager()->GetSIPPort());
    for (const char* status : {"180", "200"}) {
        const auto answer = Formats(capture, peer,
                                    std::string("sip.Status-Code == ") + status +
                                        " && sip.CSeq.method == \"INVITE\" && udp.srcport == " + ourPort);
        ASSERT_EQ(answer.size(), 1u) << status << capture.Log();
        ExpectOnlyFormat(answer[0], "ITU-T G.711 PCMA");
        EXPECT_EQ(answer[0].find("PCMU"), std::string::npos) << status << ": " << answer[0];
    }
}

// 250 lines call at once; once all are connected another thread clears them while the far end
// sends its BYEs at random moments. Every call counts its end once.
TEST(LineCallsConcurrency, TwoHundredFiftyCallsClearedWhileTheFarEndSendsBye) {
    if (!testsupport::Sipp::Available()) GTEST_SKIP() << "sipp is not installed";
    constexpr int kLines = 250;
    Peer peer(kLines);
    testsupport::TempDir dir("linecalls250");
    testsupport::Sipp sipp(dir);
    const WORD mediaPort = testsupport::FreeUdpPortRange(4, true);
    ASSERT_TRUE(sipp.StartServer(Prepared(dir, "far_bye_uas.xml", {{"@PAUSE@", "0"}, {"@PAUSE_MAX@", "600"}}),
                                 peer.m_sippPort, kLines, {"-mp", std::to_string(mediaPort), "-l", "300"}))
        << sipp.Describe();
    ASSERT_TRUE(peer.Start());
    for (WORD n = 0; n < kLines; ++n) ASSERT_EQ(peer.Call(n, {0}), 0) << n;
    for (WORD n = 0; n < kLines; ++n) ASSERT_TRUE(peer.Line(n).WaitFor(kConnected)) << n;
    std::thread clearer([&] {
        for (WORD n = 0; n < kLines; ++n) peer.Line(n).ClearCall(16, 0, 0, 0, 0);
    });
    clearer.join();
    for (WORD n = 0; n < kLines; ++n) {
        EXPECT_NE(peer.Line(n).GetClearedBy(), CSLine::CLEARED_BY_NOBODY) << n;
        EXPECT_LE(peer.Line(n).Count(kCleared), 1) << n;
    }
    EXPECT_EQ(peer.Completed(), static_cast<DWORD>(kLines));
    EXPECT_EQ(peer.m_manager->GetStatistics()->GetActiveCalls(), 0u);
    sipp.Kill();
    for (WORD n = 0; n < kLines; ++n) peer.Line(n).ReleaseLine();
}

// A called number passes with dial characters, letters, '-', '_' and '.' only; anything that could
// change the SIP text around the user part never reaches SIP, and the line its placement allocated
// is free again. On the wire the Request-URI and To users keep to RFC 3261's user grammar as the
// dissector reads them: '#' escaped, the rest raw. Party records are cut to their room before use.
TEST(LinePlacement, DialStringsBothWaysTheirWireFormAndNumbersKeepToTheirRoom) {
    struct Accepted {
        const char* called;
        const char* user;  // the user part on the wire
    };
    const std::vector<Accepted> accepted = {
        {"+1*2#9ABCD", "+1*2%239ABCD"}, {"CODE-1", "CODE-1"}, {"n123", "n123"}, {"a.b_c-D9", "a.b_c-D9"}};
    const std::vector<std::string> refused = {
        "12\"34", "1 2", "sip:1@h", "1;user=phone", "1<2", "1>2", "a\\b", "1%41", "1?x", "1&2", "1=2",
        "1,2",    "\t1", "1\r\n2",  "\x7f",         "a/b", "a'b", "a(b)", "a!b",  "a~b", "a$b", "caf\xc3\xa9"};
    // Each accepted number goes out on a line of its own; the proxy port has no listener, so the
    // INVITEs stay unanswered and are only captured.
    Peer peer(static_cast<int>(accepted.size()) + 1);
    testsupport::TempDir dir("dialstrings");
    testsupport::TsharkCapture capture(dir);
    const bool captured = capture.Start("udp port " + std::to_string(peer.m_sippPort));
    if (!captured && !capture.Unavailable()) FAIL() << capture.Error();
    ASSERT_TRUE(peer.Start());
    for (const std::string& called : refused) EXPECT_EQ(peer.Call(0, {0}, called.c_str()), 1) << called;
    EXPECT_EQ(peer.m_manager->GetStatistics()->GetActiveCalls(), 0u);  // the refused ones ended
    for (size_t i = 0; i < accepted.size(); ++i)
        EXPECT_EQ(peer.Call(static_cast<WORD>(i + 1), {0}, accepted[i].called), 0) << accepted[i].called;
    EXPECT_EQ(peer.m_manager->GetStatistics()->GetActiveCalls(), accepted.size());
    if (captured) {
        // user = 1*( unreserved / escaped / user-unreserved )
        const std::regex user(R"(([A-Za-z0-9\-_.!~*'()&=+$,;?/]|%[0-9A-Fa-f]{2})+)");
        std::set<std::string> want;
        for (const Accepted& a : accepted) want.insert(a.user);
        // The INVITEs have left by the time the capture's stop probe arrives behind them.
        std::this_thread::sleep_for(Millis(1000));
        ASSERT_TRUE(capture.Stop()) << capture.Error();
        auto args = peer.DecodeAsSip();
        args.insert(args.end(), {"-Y", "sip.Method == \"INVITE\""});
        std::set<std::string> seen;
        for (const auto& row : capture.Fields({"sip.r-uri.user", "sip.to.user"}, args)) {
            EXPECT_TRUE(std::regex_match(row[0], user)) << row[0];
            EXPECT_EQ(row[1], row[0]);
            seen.insert(row[0]);
        }
        EXPECT_EQ(seen, want) << capture.Log();
    }
    for (size_t i = 0; i < accepted.size(); ++i) {
        peer.Line(static_cast<WORD>(i + 1)).ClearCall(16, 0, 0, 0, 0);
        peer.Line(static_cast<WORD>(i + 1)).ReleaseLine();
    }
    if (!captured) std::printf("wire form not checked: %s\n", capture.Error().c_str());

    CSmartPtr<CSLine> line(&peer.Line(0));
    CallingNumber calling;
    std::memset(calling.m_szDigits, '5', sizeof calling.m_szDigits);
    calling.m_wLength = 26;
    CalledNumber called;
    std::memset(called.m_szDigits, '7', sizeof called.m_szDigits);
    called.m_wLength = 24;
    ASSERT_EQ(peer.m_manager->MakeCall(line, FALSE, 0, 0, &calling, &called, "", 0xFFFF, 0xFFFF, nullptr, "", "", 0, "",
                                       nullptr, "", "", "", nullptr, nullptr, FALSE),
              0);
    EXPECT_EQ(called.m_wLength, 23);
    EXPECT_EQ(std::string(called.m_szDigits), std::string(23, '7'));
    EXPECT_EQ(calling.m_wLength, 25);
    EXPECT_EQ(std::string(calling.m_szDigits), std::string(25, '5'));
    EXPECT_EQ(line->GetCalledNumber()->m_wLength, 23);
    EXPECT_EQ(line->GetCallingNumber()->m_wLength, 25);
    // The line is allocated: a second placement on it without reuse is refused by SIP.
    EXPECT_NE(peer.m_manager->MakeCall(line, FALSE, 0, 0, &calling, &called, "", 0xFFFF, 0xFFFF, nullptr, "", "", 0, "",
                                       nullptr, "", "", "", nullptr, nullptr, FALSE),
              0);
    line->ReleaseLine();
}

}  // namespace
