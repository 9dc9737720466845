// The incoming side against sipp as the real peer. A call from sipp's UAC is answered by a line
// controller stand-in on the receive thread (100, 180, 183, 200), takes a re-INVITE and refuses
// an UPDATE and an SRTP-only re-INVITE, all checked by sipp's scenario and by tshark's reading of
// what the line sent. And a session refresh on a test clock: a call placed through a relay that
// the test thread pumps, answered by a sipp UAS with Session-Expires 90 and refresher=uac, must
// send its refresh between 45 and 48 s of the test clock.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "../registryfile.h"
#include "../sipctltest.h"
#include "scriptedpeer.h"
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

RTPInfo LocalMedia(WORD port) {
    const DWORD coders[] = {0};
    return RTPInfo("127.0.0.1", port, coders, 1);
}

// The line controller's part for sipp's call: every offered call is answered with 100, 180, 183
// and 200; the first media offer inside the call is accepted, every later one refused. It runs
// on the receive thread under the line lock, as the real one does.
class Answerer {
public:
    explicit Answerer(SIPManager& manager) : m_manager(manager) {}
    static int Callback(int event, WORD line, WORD dialog, const char*, void* user) {
        auto* self = static_cast<Answerer*>(user);
        SIPLine& l = *self->m_manager.GetLine(line);
        if (event == SIP_EV_CALL_OFFERED) {
            const RTPInfo media = LocalMedia(40000);
            self->m_failures += l.AcceptCall(&media, dialog) != 0;
            self->m_failures += l.CallAlerting(nullptr, dialog, nullptr) != 0;
            self->m_failures += l.CallProgressing(0, nullptr, dialog, nullptr) != 0;
            self->m_failures += l.ConnectCall(nullptr, dialog, nullptr, nullptr) != 0;
        } else if (event == SIP_EV_REINVITE) {
            const RTPInfo media = LocalMedia(40002);
            self->m_failures +=
                (self->m_offers++ == 0 ? l.AcceptMedia(&media, dialog, nullptr, 5) : l.RejectMedia(dialog, 0)) != 0;
        } else if (event == SIP_EV_CLEARED) {
            self->m_cleared = true;
            self->m_status = l.GetClearingStatus(dialog);
        }
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_events.push_back(event);
        return 0;
    }
    std::vector<int> Events() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    std::atomic<int> m_failures{0};
    std::atomic<bool> m_cleared{false};
    std::atomic<int> m_status{0};

private:
    SIPManager& m_manager;
    int m_offers = 0;
    std::mutex m_mutex;
    std::vector<int> m_events;
};

TEST(IncomingFromSipp, AnsweredStepByStepThenMediaChangesAcceptedOrRefused) {
    if (!testsupport::Sipp::Available()) GTEST_SKIP() << "sipp is not installed";
    RegistryFile registry(RegistryFile::Settings());
    testsupport::TempDir dir("sippincoming");
    const uint16_t sippPort = testsupport::FreeUdpPort();
    SIPManager manager(2, 0, "tester", "s3cret", TRUE, FALSE, FALSE, TRUE,
                       ("127.0.0.1:" + std::to_string(sippPort)).c_str());
    Answerer answerer(manager);
    for (WORD i = 0; i < 2; ++i) manager.GetLine(i)->SetEventCallback(&Answerer::Callback, &answerer);
    ASSERT_EQ(0, manager.Start("127.0.0.1"));
    const std::string sent = "udp.srcport == " + std::to_string(manager.GetSIPPort());
    testsupport::TsharkCapture capture(dir);
    const bool captured = capture.Start("udp port " + std::to_string(sippPort));
    if (!captured && !capture.Unavailable()) FAIL() << capture.Error();
    testsupport::Sipp sipp(dir);
    ASSERT_TRUE(sipp.StartClient(testsupport::Sipp::Scenario(kScenarios, "incoming_uac.xml"), sippPort,
                                 "127.0.0.1:" + std::to_string(manager.GetSIPPort()), 1, {"-s", "6050"}))
        << sipp.Describe();
    EXPECT_TRUE(sipp.Finish(Millis(60000))) << sipp.Describe();
    testsupport::WaitUntil([&] { return static_cast<bool>(answerer.m_cleared); }, Millis(10000));
    EXPECT_EQ(0, manager.Stop());
    EXPECT_EQ(0, answerer.m_failures.load());
    EXPECT_EQ(
        (std::vector<int>{SIP_EV_CALL_OFFERED, SIP_EV_CONNECTED, SIP_EV_REINVITE, SIP_EV_REINVITE, SIP_EV_CLEARED}),
        answerer.Events());
    EXPECT_EQ(200, answerer.m_status.load());
    for (WORD i = 0; i < 2; ++i) {
        CCriticalSectionLock lock(manager.GetLine(i)->GetLock());
        if (manager.GetLine(i)->GetDialogCount() > 0) manager.GetLine(i)->Release();
    }
    EXPECT_EQ(0u, manager.GetCallIDEntryCount());
    if (!captured) GTEST_SKIP() << capture.Error();
    ASSERT_TRUE(capture.Stop()) << capture.Error();
    const std::vector<std::string> decode = {"-d", "udp.port==" + std::to_string(manager.GetSIPPort()) + ",sip", "-d",
                                             "udp.port==" + std::to_string(sippPort) + ",sip"};
    auto args = decode;
    args.insert(args.end(), {"-Y", "sip && " + sent});
    std::vector<std::string> statuses;
    for (const auto& row : capture.Fields({"sip.Status-Code", "sip.CSeq.method"}, args)) {
        const std::string item = row[0] + " " + row[1];
        if (statuses.empty() || statuses.back() != item) statuses.push_back(item);
    }
    EXPECT_EQ((std::vector<std::string>{"100 INVITE", "180 INVITE", "183 INVITE", "200 INVITE", "100 INVITE",
                                        "200 INVITE", "415 UPDATE", "100 INVITE", "488 INVITE", "200 BYE"}),
              statuses)
        << capture.Log();
    auto checked = decode;
    checked.insert(checked.end(), {"-Y", "(_ws.malformed || _ws.expert.severity >= warning) && " + sent});
    EXPECT_TRUE(capture.Fields({"frame.number"}, checked).empty()) << capture.Verbose(checked);
    // The 200 answers with the media the line controller gave, read by the SDP dissector.
    auto sdpArgs = decode;
    sdpArgs.insert(sdpArgs.end(), {"-Y", "sdp && sip.Status-Code == 200 && " + sent});
    const auto media = capture.Fields({"sdp.media.port", "sdp.media.proto"}, sdpArgs);
    ASSERT_EQ(2u, media.size()) << capture.Log();
    EXPECT_EQ((std::vector<std::string>{"40000", "RTP/AVP"}), media[0]);
    EXPECT_EQ((std::vector<std::string>{"40002", "RTP/AVP"}), media[1]);
}

// A UDP socket on loopback that stands for a proxy staying in the path: what the line sends to
// it goes on to sipp, what sipp answers is handed to the manager's dispatcher by the test thread.
class Relay {
public:
    Relay() {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << "relay socket";
        socklen_t len = sizeof a;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
    }
    ~Relay() { close(m_fd); }
    uint16_t Port() const { return m_port; }
    // Moves every datagram that arrives within boundMs; the line's requests it forwarded are
    // kept.
    void Pump(SIPManager& manager, uint16_t sippPort, int boundMs) {
        for (;;) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, boundMs) != 1) return;
            char buf[4096];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = recvfrom(m_fd, buf, sizeof buf - 1, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0) return;
            std::string text(buf, static_cast<size_t>(n));
            if (ntohs(from.sin_port) == manager.GetSIPPort()) {
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                to.sin_port = htons(sippPort);
                sendto(m_fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
                m_fromLine.push_back(text);
            } else {
                manager.ProcessMessage(text.data(), static_cast<int>(text.size()), from.sin_addr.s_addr,
                                       ntohs(from.sin_port));
            }
        }
    }
    std::vector<std::string> m_fromLine;

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

TEST(SessionRefreshWithSipp, RefresherUacRefreshesAtHalfTheIntervalOfTheTestClock) {
    if (!testsupport::Sipp::Available()) GTEST_SKIP() << "sipp is not installed";
    RegistryFile registry(RegistryFile::Settings());
    testsupport::TempDir dir("sipprefresh");
    Relay relay;
    const uint16_t sippPort = testsupport::FreeUdpPort();
    CTestTickClock clock(0xFFFF0000u);  // the tick wraps during the call
    SIPManager manager(2, 0, "tester", "s3cret", TRUE, FALSE, FALSE, TRUE,
                       ("127.0.0.1:" + std::to_string(relay.Port())).c_str());
    ASSERT_EQ(0, manager.OpenSocket("127.0.0.1"));
    manager.LoadTrunks();
    std::vector<int> events;
    manager.GetLine(0)->SetEventCallback(
        [](int event, WORD, WORD, const char*, void* user) {
            static_cast<std::vector<int>*>(user)->push_back(event);
            return 0;
        },
        &events);
    std::string scenario = testsupport::ReadFile(testsupport::Sipp::Scenario(kScenarios, "session_timer_uas.xml"));
    const std::string relayAddress = "127.0.0.1:" + std::to_string(relay.Port());
    for (size_t at; (at = scenario.find("@RELAY@")) != std::string::npos;) scenario.replace(at, 7, relayAddress);
    std::ofstream(dir.File("session_timer_uas.xml"), std::ios::binary) << scenario;
    testsupport::Sipp sipp(dir);
    ASSERT_TRUE(sipp.StartServer(dir.File("session_timer_uas.xml"), sippPort, 1)) << sipp.Describe();

    SIPLine& line = *manager.GetLine(0);
    const RTPInfo media = LocalMedia(40000);
    {
        CCriticalSectionLock lock(line.GetLock());
        ASSERT_EQ(0,
                  line.MakeCall("6050", nullptr, "100", -1, "Line Tester", nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, &media, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, FALSE, FALSE));
    }
    // The 200 and its ACK, in real time; the test clock stands still meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + testsupport::Scaled(Millis(10000));
    while (std::chrono::steady_clock::now() < deadline &&
           (relay.m_fromLine.empty() || Method(relay.m_fromLine.back()) != "ACK"))
        relay.Pump(manager, sippPort, 50);
    ASSERT_FALSE(relay.m_fromLine.empty());
    ASSERT_EQ("ACK", Method(relay.m_fromLine.back())) << sipp.Describe();
    ASSERT_EQ(UA_CALL_CONNECTED, line.GetDialogState(0));
    // The retransmission thread's rhythm on the test clock: a timer pass every 300 ms, the
    // session-timer check every tenth pass.
    const DWORD connected = clock.Now();
    DWORD refreshAt = 0;
    for (int pass = 1; pass <= 250 && refreshAt == 0; ++pass) {
        clock.Advance(300);
        if (pass % 10 == 0) {
            CCriticalSectionLock lock(line.GetLock());
            line.CheckSessionTimers();
        }
        manager.ProcessTransactionTimers();
        const size_t before = relay.m_fromLine.size();
        relay.Pump(manager, sippPort, 0);
        for (size_t i = before; i < relay.m_fromLine.size(); ++i)
            if (Method(relay.m_fromLine[i]) == "INVITE") refreshAt = clock.Now() - connected;
    }
    EXPECT_GE(refreshAt, 45000u);
    EXPECT_LE(refreshAt, 48000u);
    // sipp answers the refresh; the line acknowledges it, then hangs up.
    const auto answered = std::chrono::steady_clock::now() + testsupport::Scaled(Millis(10000));
    while (std::chrono::steady_clock::now() < answered && Method(relay.m_fromLine.back()) != "ACK")
        relay.Pump(manager, sippPort, 50);
    EXPECT_EQ("ACK", Method(relay.m_fromLine.back()));
    {
        CCriticalSectionLock lock(line.GetLock());
        EXPECT_EQ(0, line.ClearCall(16, 0, 0));
    }
    const auto ended = std::chrono::steady_clock::now() + testsupport::Scaled(Millis(10000));
    while (std::chrono::steady_clock::now() < ended && (events.empty() || events.back() != SIP_EV_CLEARED))
        relay.Pump(manager, sippPort, 50);
    EXPECT_TRUE(sipp.Finish(Millis(20000))) << sipp.Describe();
    EXPECT_EQ(SIP_EV_CLEARED, events.back());
    EXPECT_EQ(200, line.GetClearingStatus(0));
    CCriticalSectionLock lock(line.GetLock());
    line.Release();
}

}  // namespace
