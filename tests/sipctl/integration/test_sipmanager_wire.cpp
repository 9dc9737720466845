// A started SIPManager on loopback: what its receive path does with each kind of datagram, the
// fixed answers to requests outside any dialog (checked by sipp and by tshark's dissector), the
// RFC 4475 torture messages, and a start and stop that leave nothing behind.
#include <dirent.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "../registryfile.h"
#include "../sipctltest.h"
#include "sipctl/sipmanager.h"
#include "sipctl/sipresolve.h"
#include "sipmsg/sipdef.h"
#include "testsupport/freeports.h"
#include "testsupport/sipp.h"
#include "testsupport/tsharkcapture.h"
#include "testsupport/waituntil.h"

using namespace sipctltest;
using testsupport::Millis;

namespace {

const std::string kScenarios = std::string(VQ_TESTDATA) + "/../sipctl";

std::string Options(uint16_t port, const std::string& callId, int cseq = 1, const std::string& viaParams = "") {
    return Crlf(
        "OPTIONS sip:probe@127.0.0.1 SIP/2.0\n"
        "Via: SIP/2.0/UDP 127.0.0.1:" +
        std::to_string(port) + ";branch=z9hG4bK-" + callId + viaParams +
        "\n"
        "From: <sip:probe@127.0.0.1>;tag=p1\n"
        "To: <sip:uas@127.0.0.1>\n"
        "Call-ID: " +
        callId +
        "\n"
        "CSeq: " +
        std::to_string(cseq) +
        " OPTIONS\n"
        "Content-Length: 0\n\n");
}

int StatusOf(const std::string& answer) {
    if (answer.compare(0, 8, "SIP/2.0 ") != 0) return -1;
    return std::atoi(answer.c_str() + 8);
}

class StartedManager : public ::testing::Test {
protected:
    void SetUp() override {
        m_manager = std::make_unique<SIPManager>(64, 0, "", "", TRUE, FALSE, FALSE, FALSE, "");
        ASSERT_EQ(0, m_manager->Start("127.0.0.1"));
        m_port = m_manager->GetSIPPort();
        ASSERT_NE(0, m_port);
    }
    void TearDown() override {
        if (m_manager) {
            EXPECT_EQ(0, m_manager->Stop());
        }
    }

    // Sends text from peer and returns the first datagram that comes back within bound.
    bool Exchange(testsupport::UdpSocket& peer, const std::string& text, std::string* answer,
                  Millis bound = Millis(3000)) {
        EXPECT_TRUE(peer.SendTo(m_port, text));
        uint16_t from = 0;
        const bool got = peer.Receive(answer, bound, &from);
        if (got) {
            EXPECT_EQ(m_port, from);
        }
        return got;
    }

    // Whatever the manager did with what was sent before, it has done it once a later OPTIONS
    // is answered: the receive thread handles datagrams in order.
    void ExpectNothingBeforeTheSentinel(testsupport::UdpSocket& peer, const std::string& name) {
        std::string answer;
        ASSERT_TRUE(Exchange(peer, Options(peer.Port(), "sentinel-" + name), &answer)) << name;
        EXPECT_NE(std::string::npos, answer.find("Call-ID: sentinel-" + name)) << name << " answered:\n" << answer;
    }

    RegistryFile m_registry;
    std::unique_ptr<SIPManager> m_manager;
    uint16_t m_port = 0;
};

TEST_F(StartedManager, StunBindingRequestIsAnsweredWithItsOwnTransactionIdOnly) {
    testsupport::TempDir dir("stunwire");
    testsupport::TsharkCapture capture(dir);
    if (!capture.Start("udp port " + std::to_string(m_port))) {
        if (capture.Unavailable()) GTEST_SKIP() << capture.Error();
        FAIL() << capture.Error();
    }
    const std::string request = HexBytes(std::string(VQ_TESTDATA) + "/rfc5769/sample-request.hex");
    ASSERT_EQ(108u, request.size());
    testsupport::UdpSocket peer;
    std::string answer;
    ASSERT_TRUE(Exchange(peer, request, &answer));
    ASSERT_EQ(20u, answer.size());
    EXPECT_EQ(std::string("\x01\x01\x00\x00", 4), answer.substr(0, 4));
    EXPECT_EQ(request.substr(4, 16), answer.substr(4, 16));  // magic cookie and transaction id

    // A request shorter than its header has no transaction id to echo: it is dropped.
    peer.SendTo(m_port, request.substr(0, 19));
    ExpectNothingBeforeTheSentinel(peer, "shortstun");

    ASSERT_TRUE(capture.Stop()) << capture.Error();
    const auto rows = capture.Fields({"stun.type", "stun.id", "stun.length"},
                                     {"-Y", "stun && udp.srcport == " + std::to_string(m_port)});
    ASSERT_EQ(1u, rows.size()) << capture.Log();
    EXPECT_EQ("0x0101", rows[0][0]);  // Binding Success Response
    EXPECT_EQ("b7e7a701bc34d686fa87dfae", rows[0][1]);
    EXPECT_EQ("0", rows[0][2]);
}

TEST_F(StartedManager, DatagramsThatAreNoSipAreDroppedUndecoded) {
    testsupport::UdpSocket peer;
    ReportCapture reports;
    const DWORD before = m_manager->GetReceivedMessageCount();
    const struct {
        const char* name;
        std::string bytes;
    } dropped[] = {
        {"stunresponse", std::string("\x01\x01\x00\x00", 4) + std::string(16, 's')},
        {"stunerror", std::string("\x01\x11\x00\x00", 4) + std::string(16, 's')},
        {"rtp", std::string("\x80\x12", 2) + std::string(170, 'r')},
        // Longer than the 3071 bytes the receive path reads: dropped whole, never decoded cut
        // short (the first 3071 bytes would make a valid OPTIONS).
        {"oversize", Options(peer.Port(), "oversize") + std::string(4000, ' ')},
    };
    for (const auto& d : dropped) {
        peer.SendTo(m_port, d.bytes);
        ExpectNothingBeforeTheSentinel(peer, d.name);
    }
    EXPECT_EQ(before + 4, m_manager->GetReceivedMessageCount());  // the four sentinels alone
    EXPECT_TRUE(reports.Contains("recvfrom failed: WSAGetLastError()=10040"));
}

TEST_F(StartedManager, TextAfterANulIsNotPartOfTheMessage) {
    testsupport::UdpSocket peer;
    std::string text = Options(peer.Port(), "nul-inside");
    text += std::string(1, '\0') + "FROBNICATE sip:x SIP/2.0\r\n\r\n";
    std::string answer;
    ASSERT_TRUE(Exchange(peer, text, &answer));
    EXPECT_EQ(200, StatusOf(answer)) << answer;
}

TEST_F(StartedManager, AnswersRequestsOutsideAnyDialogAsSippExpects) {
    if (!testsupport::Sipp::Available()) GTEST_SKIP() << "sipp is not installed";
    testsupport::TempDir dir("sippoutside");
    testsupport::Sipp sipp(dir);
    const uint16_t sippPort = testsupport::FreeUdpPort();
    ASSERT_TRUE(sipp.StartClient(testsupport::Sipp::Scenario(kScenarios, "outside_dialog_uac.xml"), sippPort,
                                 "127.0.0.1:" + std::to_string(m_port), 1, {"-s", "uas"}))
        << sipp.Describe();
    EXPECT_TRUE(sipp.Finish(Millis(60000))) << sipp.Describe();
}

TEST_F(StartedManager, RequestWithBareRportGetsItsSourceBack) {
    testsupport::TempDir dir("rportwire");
    testsupport::TsharkCapture capture(dir);
    if (!capture.Start("udp port " + std::to_string(m_port))) {
        if (capture.Unavailable()) GTEST_SKIP() << capture.Error();
        FAIL() << capture.Error();
    }
    testsupport::UdpSocket peer;
    // The Via names another address and port than the packet's source: the answer goes to the
    // source all the same, and a bare rport learns it (RFC 3581).
    const std::string invite = Crlf(
        "INVITE sip:6050@127.0.0.1 SIP/2.0\n"
        "Via: SIP/2.0/UDP 192.0.2.7:5999;branch=z9hG4bK-rport-1;rport\n"
        "From: <sip:caller@192.0.2.7>;tag=c1\n"
        "To: <sip:6050@127.0.0.1>\n"
        "Call-ID: rport-1@192.0.2.7\n"
        "CSeq: 1 INVITE\n"
        "Max-Forwards: 70\n"
        "Content-Length: 0\n\n");
    std::string answer;
    ASSERT_TRUE(Exchange(peer, invite, &answer));
    EXPECT_EQ(100, StatusOf(answer));
    ASSERT_TRUE(capture.Stop()) << capture.Error();
    const auto rows = capture.Fields({"sip.Status-Code", "sip.Via.received", "sip.Via.rport", "udp.dstport"},
                                     {"-d", "udp.port==" + std::to_string(m_port) + ",sip", "-Y",
                                      "sip.Status-Code && udp.srcport == " + std::to_string(m_port)});
    ASSERT_EQ(1u, rows.size()) << capture.Log();
    EXPECT_EQ("100", rows[0][0]);
    EXPECT_EQ("127.0.0.1", rows[0][1]);
    EXPECT_EQ(std::to_string(peer.Port()), rows[0][2]);
    EXPECT_EQ(std::to_string(peer.Port()), rows[0][3]);
}

TEST_F(StartedManager, SendResultsAndWhereAManagerAnswerGoes) {
    testsupport::UdpSocket peer;
    // Without a source address the answer goes to the top Via's sent-by, whatever its received
    // and rport say.
    SIPMessage request;
    ASSERT_TRUE(Decode(Crlf("BYE sip:x@127.0.0.1 SIP/2.0\n"
                            "Via: SIP/2.0/UDP 127.0.0.1:" +
                            std::to_string(peer.Port()) +
                            ";branch=z9hG4bK-via;received=127.0.0.9;rport=9\n"
                            "From: <sip:a@127.0.0.1>;tag=f\n"
                            "To: <sip:x@127.0.0.1>\n"
                            "Call-ID: via-1\n"
                            "CSeq: 1 BYE\n\n"),
                       request));
    EXPECT_EQ(0, m_manager->SendResponse(481, &request, 0, 0));
    std::string answer;
    ASSERT_TRUE(peer.Receive(&answer, Millis(3000)));
    EXPECT_EQ(481, StatusOf(answer));

    ReportCapture reports;
    EXPECT_EQ(1, m_manager->Send("OPTIONS sip:x SIP/2.0\r\n\r\n", "no-such-host.invalid", 5060, nullptr));
    EXPECT_TRUE(reports.Contains("Can't gethostbyname(no-such-host.invalid)"));
    // Refused by the system (broadcast without permission): a hard error.
    EXPECT_EQ(5, m_manager->Send("OPTIONS sip:x SIP/2.0\r\n\r\n", "255.255.255.255", 5060, nullptr));
    // A thread that must not block on the resolver never resolves a name.
    std::thread receiveLike([&] {
        sipctl::ForbidResolverOnThisThread(true);
        EXPECT_EQ(1, m_manager->Send("OPTIONS sip:x SIP/2.0\r\n\r\n", "localhost", peer.Port(), nullptr));
    });
    receiveLike.join();
    EXPECT_FALSE(peer.Receive(&answer, Millis(200)));
    EXPECT_EQ(0, m_manager->Send("OPTIONS sip:x SIP/2.0\r\n\r\n", "localhost", peer.Port(), nullptr));
    EXPECT_TRUE(peer.Receive(&answer, Millis(3000)));
}

// Whether a datagram was cut short (RFC 3261 section 18.3): no empty line ends its header
// section, or its body is shorter than its Content-Length.
bool CutShort(const std::string& text, const SIPMessage& m) {
    const size_t crlf = text.find("\r\n\r\n"), lf = text.find("\n\n");
    size_t body;
    if (crlf != std::string::npos && (lf == std::string::npos || crlf < lf))
        body = crlf + 4;
    else if (lf != std::string::npos)
        body = lf + 2;
    else
        return true;
    if (text.find('\0') < body) return true;
    return m.GetContentLength().IsPresent() &&
           text.size() - body < static_cast<size_t>(m.GetContentLength().GetValue());
}

// The answer the receive path owes a message: 400 to a request cut short, or to one that stops
// decoding after the headers that address an answer (Via, From, To, Call-ID, CSeq; RFC 3261
// section 8.2), else by its method when it is a request that decodes and has its mandatory
// headers, none otherwise (an ACK or a response is never answered).
int ExpectedAnswer(const std::string& text) {
    if (text.size() > 3071) return 0;  // longer than the receive path reads: dropped (longreq)
    SIPMessage m;
    const std::string upToNul = text.substr(0, text.find('\0'));
    if (!Decode(upToNul, m)) {
        const bool addressed = !m.IsResponse() && m.GetMethod() != SIP_METHOD_ACK && m.GetVias().GetCount() > 0 &&
                               m.GetFrom().IsPresent() && m.GetTo().IsPresent() && m.GetCallID().IsPresent() &&
                               *m.GetCallID().GetValue() && m.GetCSeq().IsPresent();
        return addressed ? 400 : 0;  // badinv01, ncl (RFC 4475 asks for 400 to both)
    }
    if (!m.GetCallID().IsPresent() || !*m.GetCallID().GetValue() || !m.GetFrom().IsPresent() ||
        !m.GetTo().IsPresent() || !m.GetCSeq().IsPresent())
        return 0;
    if (m.IsResponse()) return 0;
    if (CutShort(text, m)) return m.GetMethod() == SIP_METHOD_ACK ? 0 : 400;  // clerr, baddn
    switch (m.GetMethod()) {
    case SIP_METHOD_INVITE: return 100;  // a new call on a free line: its transaction says Trying
    case SIP_METHOD_ACK: return 0;
    case SIP_METHOD_OPTIONS:
    case SIP_METHOD_PING: return 200;
    case SIP_METHOD_REGISTER:
    case SIP_METHOD_INFO:
    case SIP_METHOD_COMET:
    case SIP_METHOD_SUBSCRIBE:
    case SIP_METHOD_NOTIFY:
    case SIP_METHOD_MESSAGE: return 405;
    default: return 481;
    }
}

TEST_F(StartedManager, Rfc4475MessagesGetTheirFixedAnswersAtTheirSource) {
    testsupport::TempDir dir("torturewire");
    testsupport::TsharkCapture capture(dir);
    const bool captured = capture.Start("udp src port " + std::to_string(m_port));
    if (!captured && !capture.Unavailable()) FAIL() << capture.Error();
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(std::string(VQ_TESTDATA) + "/rfc4475"))
        if (e.path().extension() == ".dat") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    ASSERT_EQ(49u, files.size());
    int answered = 0;
    for (const auto& path : files) {
        const std::string name = path.stem().string();
        const std::string text = testsupport::ReadFile(path.string());
        const int expected = ExpectedAnswer(text);
        testsupport::UdpSocket peer;
        if (expected == 0) {
            peer.SendTo(m_port, text);
            ExpectNothingBeforeTheSentinel(peer, name);
            continue;
        }
        std::string answer;
        ASSERT_TRUE(Exchange(peer, text, &answer)) << name;
        EXPECT_EQ(expected, StatusOf(answer)) << name << ":\n" << answer;
        if (expected == 405) {
            EXPECT_NE(std::string::npos, answer.find("\r\nAllow: ")) << name;
        }
        ++answered;
    }
    EXPECT_GT(answered, 20);
    // The two malformed requests that RFC 4475 has refused with 400 were among those answered 400.
    for (const char* name : {"badinv01", "ncl"})
        EXPECT_EQ(400, ExpectedAnswer(testsupport::ReadFile(std::string(VQ_TESTDATA) + "/rfc4475/" + name + ".dat")))
            << name;
    if (!captured) GTEST_SKIP() << capture.Error();
    ASSERT_TRUE(capture.Stop()) << capture.Error();
    const std::vector<std::string> decodeAsSip{"-d", "udp.port==" + std::to_string(m_port) + ",sip"};
    auto args = decodeAsSip;
    args.insert(args.end(), {"-Y", "_ws.malformed || _ws.expert.severity >= 0x00800000"});
    EXPECT_TRUE(capture.Fields({"frame.number"}, args).empty()) << capture.Verbose(decodeAsSip);
    args = decodeAsSip;
    args.insert(args.end(), {"-Y", "sip.Status-Code"});
    // Every answer (the sentinels' 200s included) reads as a SIP response to the dissector.
    EXPECT_GE(capture.Fields({"sip.Status-Code"}, args).size(), static_cast<size_t>(answered));
}

size_t CountEntries(const char* folder) {
    size_t n = 0;
    if (DIR* d = opendir(folder)) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

TEST(SIPManagerLifecycle, StopLeavesNoThreadOrSocketAndStartWorksAgain) {
    RegistryFile registry;
    SIPManager manager(4, 0, "", "", TRUE, FALSE, FALSE, FALSE, "");
    const size_t threads = CountEntries("/proc/self/task");
    const size_t fds = CountEntries("/proc/self/fd");
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(0, manager.Start("127.0.0.1"));
        EXPECT_EQ(threads + 2, CountEntries("/proc/self/task"));  // receive and retransmission
        testsupport::UdpSocket peer;
        ASSERT_TRUE(peer.SendTo(manager.GetSIPPort(), Options(peer.Port(), "life-" + std::to_string(round))));
        std::string answer;
        ASSERT_TRUE(peer.Receive(&answer, Millis(3000)));
        EXPECT_EQ(200, StatusOf(answer));
        EXPECT_EQ(0, manager.Stop());
        // A joined thread can stay listed among the tasks for a moment after its join returned.
        EXPECT_TRUE(testsupport::WaitUntil([&] { return CountEntries("/proc/self/task") == threads; },
                                           testsupport::Millis(5000), testsupport::Millis(1)))
            << CountEntries("/proc/self/task") << " tasks, " << threads << " before";
        EXPECT_EQ(fds + 1, CountEntries("/proc/self/fd")) << "only the peer's socket stays";
    }
}

TEST(SIPManagerLifecycle, LockNextLineStartsAfterTheLineHandedOutLast) {
    RegistryFile registry(RegistryFile::Settings() + "\"LockNextLine\"=dword:00000001\n");
    SIPManager manager(4, 0, "", "", TRUE, FALSE, FALSE, FALSE, "");
    ASSERT_EQ(0, manager.Start("127.0.0.1"));
    WORD line = 0xFFFF;
    std::vector<WORD> order;
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(0, manager.AllocateLine(0xFFFF, FALSE, &line, 0, 0, nullptr));
        order.push_back(line);
        manager.FreeLine(line);
    }
    EXPECT_EQ((std::vector<WORD>{0, 1, 2, 3, 0, 1}), order);
    EXPECT_EQ(0, manager.Stop());
}

// The receive thread allocates lines for new calls and answers requests while callers on other
// threads allocate and free lines and use the Call-ID table.
TEST(SIPManagerConcurrency, ReceiveThreadAndCallersShareTheLineAndCallIDTables) {
    RegistryFile registry;
    SIPManager manager(40, 0, "", "", TRUE, FALSE, FALSE, FALSE, "");
    ASSERT_EQ(0, manager.Start("127.0.0.1"));
    const uint16_t port = manager.GetSIPPort();
    std::thread caller([&] {
        for (int i = 0; i < 200; ++i) {
            WORD line = 0xFFFF;
            if (manager.AllocateLine(0xFFFF, FALSE, &line, 20, 39, nullptr) == 0) {
                eString id;
                manager.GenerateCallID(line, id);
                manager.AddCallID(id, line);
                EXPECT_EQ(line, manager.FindCallID(id));
                manager.RemoveCallID(id);
                manager.FreeLine(line);
            }
        }
    });
    testsupport::UdpSocket peer;
    int answered = 0;
    for (int i = 0; i < 20; ++i) {
        const std::string callId = "conc-" + std::to_string(i);
        peer.SendTo(port, Crlf("INVITE sip:6050@127.0.0.1 SIP/2.0\n"
                               "Via: SIP/2.0/UDP 127.0.0.1:" +
                               std::to_string(peer.Port()) + ";branch=z9hG4bK-" + callId +
                               "\n"
                               "From: <sip:c@127.0.0.1>;tag=c1\n"
                               "To: <sip:6050@127.0.0.1>\n"
                               "Call-ID: " +
                               callId +
                               "\n"
                               "CSeq: 1 INVITE\n"
                               "Content-Length: 0\n\n"));
        std::string answer;
        if (peer.Receive(&answer, Millis(3000)) && StatusOf(answer) == 100) ++answered;
    }
    caller.join();
    EXPECT_EQ(20, answered);
    EXPECT_EQ(20u, manager.GetLinesInUse());  // the calls hold their lines; the caller gave its back
    EXPECT_EQ(0, manager.Stop());
}

}  // namespace
