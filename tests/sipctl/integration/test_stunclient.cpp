// The proxy keep-alive STUN client of a proxy line against a small STUN responder on loopback:
// what it sends (read by tshark), which answers refresh the proxy's keep-alive time (the answer
// rule as a table, and over the wire: a wrong id, a stranger's answer and silence do not), the
// proxy's down reports on receive errors, and how a client starts and fails to start.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "../registryfile.h"
#include "../sipctltest.h"
#include "platform/hostname.h"
#include "platform/socketaddress.h"
#include "platform/tickcount.h"
#include "sipctl/sipline.h"
#include "sipctl/sipmanager.h"
#include "sipctl/sipstunclient.h"
#include "testsupport/freeports.h"
#include "testsupport/tsharkcapture.h"
#include "testsupport/waituntil.h"

using namespace sipctltest;
using testsupport::Millis;

namespace {

constexpr WORD kCallLines = 2;

// Trunk events raised by the manager (on the client's thread).
class TrunkEvents {
public:
    // Records every event whatever its line, and notifies under the lock so that a waiter in
    // WaitFor cannot miss the change between its check and its wait.
    static int Callback(int event, WORD, WORD, const char*, void* user) {
        auto* self = static_cast<TrunkEvents*>(user);
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_events.push_back(event);
        self->m_cv.notify_all();
        return 0;
    }
    // Waits (bounded) until count events were raised; a copy of them.
    std::vector<int> WaitFor(size_t count, Millis bound = Millis(5000)) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // If the bound runs out first, the wait simply returns and the copy holds fewer than count
        // events; WaitFor(0) returns at once with what has been raised so far.
        m_cv.wait_for(lock, bound, [&] { return m_events.size() >= count; });
        return m_events;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<int> m_events;
};

// Polls until condition holds, at most bound.
template <class F>
bool Eventually(F condition, Millis bound = Millis(5000)) {
    // Polls every 5 ms, so a refresh done on the client's receive thread is seen within a few
    // milliseconds of happening.
    return testsupport::WaitUntil(condition, bound, Millis(5));
}

// Two lowercase digits per byte, high nibble first: the byte 0xA5 gives "a5", the form in which
// tshark prints the transaction id.
std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// A 20-byte Binding Response header (type 01 01, length 0) carrying the 16 bytes that follow the
// request's type and length; a request shorter than 20 bytes yields a shorter answer.
std::string AnswerTo(const std::string& request) { return std::string("\x01\x01\x00\x00", 4) + request.substr(4, 16); }

// A manager whose trunk (read from the settings, so that its proxy can be down) has one proxy:
// the responder. Proxy line kCallLines carries the client, started on 127.0.0.1 and a port the
// system chooses.
class StunClient : public ::testing::Test {
protected:
    // The responder is opened first because its port goes into the proxy list of the settings.
    void SetUp() override {
        m_responder = std::make_unique<testsupport::UdpSocket>();
        ASSERT_TRUE(m_responder->Ok());
        m_registry = std::make_unique<RegistryFile>(
            RegistryFile::Tables() + "\"SIPProxyServerList\"=multi:\"127.0.0.1:" + std::to_string(m_responder->Port()) +
            "\"\n");
        m_manager = std::make_unique<SIPManager>(kCallLines, 0, "", "", FALSE, FALSE, FALSE, TRUE, "");
        // With the automatic clients disabled, trunk loading leaves line kCallLines free, and the
        // fixture starts its client itself with a source port the system chooses.
        m_manager->DisableProxySTUNClients();
        m_manager->LoadTrunks();
        ASSERT_EQ(1u, m_manager->GetNumberOfProxies());
        m_manager->SetEventCallback(&TrunkEvents::Callback, &m_events);
        ASSERT_EQ(0, Line().StartSTUNClient(0, "127.0.0.1", 0, "127.0.0.1", m_responder->Port()));
        ASSERT_TRUE(Line().IsSTUNClientRunning());
    }
    // The manager is released here because members are destroyed in reverse order, which would
    // destroy m_events before m_manager while the client thread can still raise events into it.
    void TearDown() override { m_manager.reset(); }

    SIPLine& Line() { return *m_manager->GetAnyLine(kCallLines); }
    WORD ClientPort() { return Line().GetSTUNClient().GetSourcePort(); }
    // Sends a keep-alive and returns the request as the responder got it.
    std::string KeepAlive() {
        EXPECT_EQ(0, Line().SendSTUNKeepAlive());
        std::string request;
        uint16_t from = 0;
        // The sender's port must be the client's, since answers are only accepted at the address
        // the request came from.
        EXPECT_TRUE(m_responder->Receive(&request, Millis(3000), &from));
        EXPECT_EQ(ClientPort(), from);
        return request;
    }
    // Starts at 1000 because the test clock read 1000 when the trunk was loaded; it moves only
    // when an accepted answer arrives.
    DWORD KeepAliveTick() { return m_manager->GetProxyKeepAliveTick(0); }

    CTestTickClock m_clock{1000};
    std::unique_ptr<testsupport::UdpSocket> m_responder;
    std::unique_ptr<RegistryFile> m_registry;
    std::unique_ptr<SIPManager> m_manager;
    TrunkEvents m_events;
};

TEST_F(StunClient, BindingRequestOnTheWireAndItsAnswerRefreshTheProxy) {
    testsupport::TempDir dir("stunclient");
    testsupport::TsharkCapture capture(dir);
    // The capture starts before any send, so both requests and the one answer appear in it.
    if (!capture.Start("udp port " + std::to_string(m_responder->Port()))) {
        if (capture.Unavailable()) GTEST_SKIP() << capture.Error();
        FAIL() << capture.Error();
    }
    ASSERT_EQ(1000u, KeepAliveTick());
    const std::string request = KeepAlive();
    ASSERT_EQ(20u, request.size());
    EXPECT_EQ(std::string("\x00\x01\x00\x00", 4), request.substr(0, 4));
    const std::string second = KeepAlive();
    EXPECT_NE(request.substr(4), second.substr(4)) << "every request draws a new transaction id";

    // The clock jumps before the answer, so an accepted answer shows as a keep-alive time of
    // exactly 7000.
    m_clock.Set(7000);
    ASSERT_TRUE(m_responder->SendTo(ClientPort(), AnswerTo(request)));
    EXPECT_TRUE(Eventually([&] { return KeepAliveTick() == 7000; })) << KeepAliveTick();
    EXPECT_TRUE(m_events.WaitFor(0).empty()) << "an answer raises no trunk event";

    ASSERT_TRUE(capture.Stop()) << capture.Error();
    const std::string port = std::to_string(m_responder->Port());
    // The request is the classic form (a 16-byte id, no magic cookie), which tshark recognises
    // with its RFC 3489 dissector.
    const auto rows = capture.Fields({"classicstun.type", "classicstun.length", "classicstun.id", "_ws.malformed"},
                                     {"-Y", "udp.port==" + port});
    // Three rows: the two requests and the answer to the first; the second request is never
    // answered.
    ASSERT_EQ(3u, rows.size()) << capture.Log();
    for (const auto& [row, sent] : {std::pair{0, request}, std::pair{1, second}}) {
        EXPECT_EQ("0x0001", rows[row][0]);  // Binding Request
        EXPECT_EQ("0x0000", rows[row][1]);
        EXPECT_EQ(Hex(sent.substr(4, 16)), rows[row][2]);
        EXPECT_EQ("", rows[row][3]) << "malformed";
    }
    EXPECT_EQ("0x0101", rows[2][0]);  // Binding Response
    EXPECT_EQ(Hex(request.substr(4, 16)), rows[2][2]);
}

// Each case is fed directly to AcceptAnswer, and the cases run in order because a successful case
// uses up the id it carries.
TEST_F(StunClient, OnlyAnAnswerFromTheProxyWithAnIdItSentCounts) {
    const std::string older = KeepAlive();
    const std::string last = KeepAlive();
    std::string rfcResponse = HexBytes(std::string(VQ_TESTDATA) + "/rfc5769/sample-ipv4-response.hex");
    ASSERT_EQ(80u, rfcResponse.size());
    const std::string rfcUnsent = rfcResponse;
    // Overwrites the 16 bytes after type and length with the last request's id, so that the sample
    // answers a request that was actually sent.
    rfcResponse.replace(4, 16, last.substr(4, 16));
    std::string wrongId = AnswerTo(last);
    // Flips the lowest bit of the id's last byte.
    wrongId[19] = static_cast<char>(wrongId[19] ^ 0x01);
    std::string echoed = last;  // the request itself coming back

    const CSocketAddress proxy(IPV4_LOOPBACK, m_responder->Port());
    const CSocketAddress otherPort(IPV4_LOOPBACK, static_cast<WORD>(m_responder->Port() + 1));
    DWORD otherHost = 0;
    ASSERT_TRUE(ParseIPv4Address("127.0.0.2", &otherHost));
    const CSocketAddress otherAddress(otherHost, m_responder->Port());
    struct Case {
        const char* name;
        std::string data;
        CSocketAddress from;
        bool accepted;
    };
    // In order: an id is taken by the first answer that carries it.
    const Case cases[] = {
        {"answer with an altered id", wrongId, proxy, false},
        {"answer from another port of the proxy's host", AnswerTo(last), otherPort, false},
        {"answer from another address", AnswerTo(last), otherAddress, false},
        {"the two bytes 01 01 alone", std::string("\x01\x01", 2), proxy, false},
        {"a header one byte short", AnswerTo(last).substr(0, 19), proxy, false},
        {"the request echoed", echoed, proxy, false},
        {"RFC 5769 response to a request never sent", rfcUnsent, proxy, false},
        {"RFC 5769 response carrying the last id, with its attributes", rfcResponse, proxy, true},
        {"the same answer again", AnswerTo(last), proxy, false},
        {"answer to the request before", AnswerTo(older), proxy, true},
    };
    // "The same answer again" is refused because the RFC case already used that id, while the
    // older request's id is still outstanding and is accepted.
    for (const Case& c : cases) {
        EXPECT_EQ(c.accepted, Line().GetSTUNClient().AcceptAnswer(reinterpret_cast<const BYTE*>(c.data.data()),
                                                                  static_cast<int>(c.data.size()), c.from))
            << c.name;
    }
}

TEST_F(StunClient, WrongIdStrangersAndSilenceLeaveTheKeepAliveTime) {
    const std::string request = KeepAlive();
    m_clock.Set(5000);
    std::string wrongId = AnswerTo(request);
    // Flips the top bit of the id's first byte.
    wrongId[4] = static_cast<char>(wrongId[4] ^ 0x80);
    ASSERT_TRUE(m_responder->SendTo(ClientPort(), wrongId));
    // The stranger's socket has a port of its own, so its answer has the right id but the wrong
    // source.
    testsupport::UdpSocket stranger;  // right id, wrong source
    stranger.SendTo(ClientPort(), AnswerTo(request));
    // Nothing answered the second request at all.
    KeepAlive();
    // Gives the receive thread time to handle the three datagrams before the time is checked.
    std::this_thread::sleep_for(Millis(700));
    EXPECT_EQ(1000u, KeepAliveTick());
    m_clock.Set(6000);
    // The first request's id survived a wrong answer and a later request, so its real answer still
    // refreshes the time, to 6000.
    ASSERT_TRUE(m_responder->SendTo(ClientPort(), AnswerTo(request)));
    EXPECT_TRUE(Eventually([&] { return KeepAliveTick() == 6000; })) << KeepAliveTick();
}

TEST_F(StunClient, ReceiveErrorsReportTheProxyDownWarningOnlyWhileItCountedAsUp) {
    ReportCapture reports;
    const uint16_t port = m_responder->Port();
    // The proxy must count as up first, so that the first receive error is a change of state.
    m_manager->SetProxyState("127.0.0.1", port, TRUE, nullptr, FALSE);
    ASSERT_EQ(std::vector<int>{SIP_EV_TRUNK_UP}, m_events.WaitFor(1));
    m_responder.reset();  // the proxy's port answers "unreachable" from now on

    EXPECT_EQ(0, Line().SendSTUNKeepAlive());
    // After the first send the closed port makes the receive fail, which takes the proxy down and
    // raises the trunk event.
    EXPECT_EQ((std::vector<int>{SIP_EV_TRUNK_UP, SIP_EV_TRUNK_DOWN}), m_events.WaitFor(2));
    EXPECT_EQ(1, m_manager->IsProxyDown("127.0.0.1", port, nullptr));
    EXPECT_EQ(0, Line().SendSTUNKeepAlive());
    // A failure while the proxy is already down raises a proxy-state event instead of a second
    // trunk-down.
    EXPECT_EQ((std::vector<int>{SIP_EV_TRUNK_UP, SIP_EV_TRUNK_DOWN, SIP_EV_PROXY_STATE}), m_events.WaitFor(3));

    const std::string text = reports.Text();
    const std::string warning = "Line " + std::to_string(kCallLines) + " recv failed: WSAGetLastError()=10061.";
    const size_t first = text.find(warning);
    EXPECT_NE(std::string::npos, first) << text;
    // The warning comes once, for the failure that happened while the proxy was up.
    EXPECT_EQ(std::string::npos, text.find(warning, first + 1)) << "one warning only:\n" << text;
}

TEST(StunClientStart, FailuresAreReportedAndLeaveTheClientStopped) {
    RegistryFile registry;
    testsupport::UdpSocket busy;
    struct Case {
        const char* name;
        const char* source;
        WORD sourcePort;
        const char* dest;
        std::string report;
    };
    const Case cases[] = {
        {"source no dotted address", "local.example", 0, "127.0.0.1",
         "inet_addr() failed. Requested IP address is local.example"},
        {"source port busy", "127.0.0.1", busy.Port(), "127.0.0.1",
         "Can't bind(m_hSTUNClientSocket,...) status=10048."},
        {"destination no dotted address", "127.0.0.1", 0, "proxy.example",
         "inet_addr() failed. Requested IP address is proxy.example"},
    };
    // Each case uses a fresh client and report capture. A failed Start returns 1, leaves the
    // client stopped, and a keep-alive on it returns 1 as well.
    for (const Case& c : cases) {
        ReportCapture reports;
        SIPProxySTUNClient client;
        EXPECT_EQ(1, client.Start(nullptr, 7, 0, c.source, c.sourcePort, c.dest, 5060)) << c.name;
        EXPECT_FALSE(client.IsRunning()) << c.name;
        EXPECT_EQ(1, client.SendKeepAlive()) << c.name;
        EXPECT_TRUE(reports.Contains(c.report)) << c.name << "\n" << reports.Text();
    }
}

TEST(StunClientStart, EmptySourceTakesThisComputersAddress) {
    DWORD local = 0;
    if (GetLocalIPv4Address(&local) != 0) GTEST_SKIP() << "this computer has no IPv4 address";
    char text[IPV4_TEXT_SIZE];
    FormatIPv4Address(local, text);
    RegistryFile registry;
    SIPProxySTUNClient client;
    // Port 0 lets the system choose, so the chosen source port is nonzero.
    ASSERT_EQ(0, client.Start(nullptr, 7, 0, "", 0, "127.0.0.1", 9));
    EXPECT_EQ(std::string(text), std::string(client.GetSourceIP()));
    EXPECT_NE(0, client.GetSourcePort());
    EXPECT_EQ(1, client.Start(nullptr, 7, 0, "", 0, "127.0.0.1", 9)) << "a running client is not started again";
}

// Trunk loading starts the client of proxy j on proxy line n + j, bound to the SIP port + 1 + j,
// once: a second load keeps the running clients.
TEST(StunClientStart, TrunkLoadStartsOneClientPerProxyOnTheSipPortPlusOnePlusIndex) {
    RegistryFile registry;
    testsupport::UdpSocket proxyA, proxyB;
    // Three consecutive free ports: the SIP port and the client ports of the two proxies, at SIP
    // port + 1 and + 2.
    const uint16_t sipPort = testsupport::FreeUdpPortRange(3);
    ASSERT_NE(0, sipPort);
    SIPManager manager(
        kCallLines, sipPort, "", "", FALSE, FALSE, FALSE, TRUE,
        ("127.0.0.1:" + std::to_string(proxyA.Port()) + ",127.0.0.1:" + std::to_string(proxyB.Port())).c_str());
    ASSERT_EQ(0, manager.OpenSocket("127.0.0.1"));
    ASSERT_EQ(sipPort, manager.GetSIPPort());
    manager.LoadTrunks();
    for (DWORD j = 0; j < 2; ++j) {
        const SIPLine& line = *manager.GetAnyLine(static_cast<WORD>(kCallLines + j));
        ASSERT_TRUE(line.IsSTUNClientRunning()) << j;
        EXPECT_EQ(sipPort + 1 + j, line.GetSTUNClient().GetSourcePort()) << j;
        EXPECT_EQ(j, line.GetSTUNClient().GetProxyIndex());
    }
    ReportCapture reports;
    // A second load must not restart the running clients, which would otherwise try to bind ports
    // they already hold.
    manager.LoadTrunks();
    EXPECT_FALSE(reports.Contains("Can't bind")) << reports.Text();
    EXPECT_EQ(0, manager.GetAnyLine(kCallLines)->SendSTUNKeepAlive());
    std::string request;
    uint16_t from = 0;
    // Proxy A's request comes from SIP port + 1, showing the client kept the bind from the first
    // load.
    ASSERT_TRUE(proxyA.Receive(&request, Millis(3000), &from));
    EXPECT_EQ(sipPort + 1, from);
}

}  // namespace

namespace {

// The registration thread's sends and the client's receive thread share the socket and the id
// table; a responder answers every request at once, so that answers cross the next sends.
TEST(StunClientConcurrency, KeepAlivesCrossTheirAnswers) {
    testsupport::UdpSocket responder;
    RegistryFile registry(RegistryFile::Tables() +
                          "\"SIPProxyServerList\"=multi:\"127.0.0.1:" + std::to_string(responder.Port()) + "\"\n");
    SIPManager manager(kCallLines, 0, "", "", FALSE, FALSE, FALSE, TRUE, "");
    manager.DisableProxySTUNClients();
    manager.LoadTrunks();
    SIPLine& line = *manager.GetAnyLine(kCallLines);
    ASSERT_EQ(0, line.StartSTUNClient(0, "127.0.0.1", 0, "127.0.0.1", responder.Port()));
    const WORD clientPort = line.GetSTUNClient().GetSourcePort();
    constexpr int kRequests = 40;
    std::atomic<int> answered{0};
    std::thread answering([&] {
        std::string request;
        // Stops after kRequests answers, or after 3 s with no request.
        while (answered < kRequests && responder.Receive(&request, Millis(3000)))
            if (responder.SendTo(clientPort, AnswerTo(request))) ++answered;
    });
    const DWORD before = manager.GetProxyKeepAliveTick(0);
    for (int i = 0; i < kRequests; ++i) {
        EXPECT_EQ(0, line.SendSTUNKeepAlive());
        // Every eighth send pauses briefly, so that answers arrive between later sends instead of
        // only after all of them.
        if (i % 8 == 0) std::this_thread::sleep_for(Millis(5));
    }
    answering.join();
    EXPECT_EQ(kRequests, answered.load());
    std::this_thread::sleep_for(Millis(20));
    // No test clock is set here, so the check is only that some answer moved the keep-alive time.
    EXPECT_TRUE(Eventually([&] { return manager.GetProxyKeepAliveTick(0) != before; }));
}

}  // namespace
