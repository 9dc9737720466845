// The source-address probe on loopback: the request on the wire, the answers it accepts and
// the ones it does not, the walk over the SIP port range, the walk over the interfaces, and the
// test-server peer's own STUN answers in each of its modes.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/tickcount.h"
#include "tester/ctestmanager.h"
#include "testsupport/childprocess.h"
#include "testsupport/freeports.h"
#include "testsupport/tempdir.h"
#include "testsupport/waituntil.h"

using testsupport::UdpSocket;

namespace {

constexpr auto kWait = std::chrono::milliseconds(5000);

std::string Request(const std::string& source) {
    std::string r("\x00\x01\x00\x00", 4);
    std::string id = source;
    id.resize(16, '\0');
    return r + id;
}

std::string Answer(const std::string& source, const char* lengthBytes = "\x00\x00") {
    std::string a("\x01\x01", 2);
    a += std::string(lengthBytes, 2);
    std::string id = source;
    id.resize(16, '\0');
    return a + id;
}

int OpenDescriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

class ProbeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.Ok());
        setenv("XDG_DATA_HOME", dir.Path().c_str(), 1);
        ASSERT_TRUE(server.Ok());
        sipStart = testsupport::FreeUdpPortRange(8);
        ASSERT_NE(sipStart, 0);
        manager = std::make_unique<CTestManager>();
        ASSERT_TRUE(manager->Init()) << manager->GetMessage();
        manager->SetSipStartPort(sipStart);
        manager->SetSipEndPort(static_cast<WORD>(sipStart + 7));
        ASSERT_TRUE(manager->SetServer("127.0.0.1", server.Port()));
    }
    void TearDown() override { unsetenv("XDG_DATA_HOME"); }

    // The three requests of one probe; the port they came from.
    uint16_t ReceiveRequests(const std::string& source) {
        uint16_t from = 0;
        for (int i = 0; i < 3; ++i) {
            std::string data;
            EXPECT_TRUE(server.Receive(&data, kWait, &from)) << "request " << i;
            EXPECT_EQ(data, Request(source));
        }
        return from;
    }
    // Datagrams sent on loopback are queued at once; the short pause covers a busy machine.
    static void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

    testsupport::TempDir dir{"probe"};
    UdpSocket server;
    uint16_t sipStart = 0;
    std::unique_ptr<CTestManager> manager;
};

TEST_F(ProbeTest, TheServersEchoConfirmsTheSourceAndThePort) {
    manager->SetSelectedInterface("LO");  // names compare without regard to case
    ASSERT_TRUE(manager->PrepareTest("ABC"));
    const uint16_t port = ReceiveRequests("127.0.0.1");
    EXPECT_EQ(port, sipStart);
    EXPECT_EQ(manager->GetSIPPort(), sipStart);
    // Bytes 2 and 3 of the answer are not looked at.
    ASSERT_TRUE(server.SendTo(port, Answer("127.0.0.1", "\x12\x34")));
    Settle();
    EXPECT_EQ(manager->PollConnection(), ITestManager::POLL_ANSWERED);
    const std::string message = "* Source: IP=127.0.0.1, port=" + std::to_string(sipStart) + "\r\n* Interface: lo\r\n";
    EXPECT_EQ(std::string(manager->GetMessage()), message);
    EXPECT_TRUE(manager->GetSourceAddress() == "127.0.0.1");
    const std::string log = static_cast<const char*>(manager->GetLog());
    EXPECT_NE(log.find("Server is set to: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n"), std::string::npos);
    EXPECT_NE(log.find("Trying only one interface: lo (127.0.0.1)\r\n"), std::string::npos);
    EXPECT_NE(log.find("Send STUN from IP 127.0.0.1 port " + std::to_string(sipStart) + "\r\n"), std::string::npos);
    EXPECT_NE(log.find("Received STUN response to:\r\n" + message + "\r\n"), std::string::npos);
    // The socket is closed: the SIP side can bind the port.
    UdpSocket sip(sipStart);
    EXPECT_TRUE(sip.Ok());
}

TEST_F(ProbeTest, AnswersOtherThanTheServersEchoUseUpAPoll) {
    manager->SetSelectedInterface("lo");
    ASSERT_TRUE(manager->PrepareTest("ABC"));
    const uint16_t port = ReceiveRequests("127.0.0.1");
    UdpSocket stranger;
    ASSERT_TRUE(stranger.Ok());
    std::string changedId = Answer("127.0.0.1");
    changedId[19] = 'x';  // after the address text's zero byte: still another transaction
    const std::string withAttribute = Answer("127.0.0.1") + std::string("\x00\x01\x00\x00", 4);
    std::string error = Answer("127.0.0.1");
    error[0] = 0x01;
    error[1] = 0x11;
    ASSERT_TRUE(stranger.SendTo(port, Answer("127.0.0.1")));  // right answer, wrong sender
    ASSERT_TRUE(server.SendTo(port, changedId));
    ASSERT_TRUE(server.SendTo(port, withAttribute));
    ASSERT_TRUE(server.SendTo(port, error));
    ASSERT_TRUE(server.SendTo(port, Answer("127.0.0.1").substr(0, 19)));
    Settle();
    for (int poll = 1; poll <= 4; ++poll) EXPECT_EQ(manager->PollConnection(), ITestManager::POLL_WAITING) << poll;
    // A named interface gets five polls and no other interface.
    EXPECT_EQ(manager->PollConnection(), ITestManager::POLL_FAILED);
    EXPECT_EQ(std::string(manager->GetMessage()),
              "* Source: IP=127.0.0.1, port=" + std::to_string(sipStart) + "\r\n* Interface: lo\r\n\r\n");
    EXPECT_TRUE(manager->GetSourceAddress() == "");
    EXPECT_EQ(manager->PollConnection(), ITestManager::POLL_FAILED);
}

TEST_F(ProbeTest, TheProbeTakesTheFirstFreePortAndClosesWhatItCouldNotBind) {
    manager->SetSelectedInterface("lo");
    std::vector<std::unique_ptr<UdpSocket>> busy;
    for (int i = 0; i < 3; ++i) busy.push_back(std::make_unique<UdpSocket>(static_cast<uint16_t>(sipStart + i)));
    for (const auto& b : busy) ASSERT_TRUE(b->Ok());
    ASSERT_TRUE(manager->PrepareTest("ABC"));
    const uint16_t port = ReceiveRequests("127.0.0.1");
    EXPECT_EQ(port, sipStart + 3);
    ASSERT_TRUE(server.SendTo(port, Answer("127.0.0.1")));
    Settle();
    ASSERT_EQ(manager->PollConnection(), ITestManager::POLL_ANSWERED);
    // Every port busy: the walk from the chosen port wraps once and gives up; no request goes
    // out, the poll fails, and no socket is left open.
    for (int i = 3; i < 8; ++i) busy.push_back(std::make_unique<UdpSocket>(static_cast<uint16_t>(sipStart + i)));
    for (const auto& b : busy) ASSERT_TRUE(b->Ok());
    const int open = OpenDescriptors();
    ASSERT_TRUE(manager->PrepareTest("ABC"));
    EXPECT_NE(std::string(manager->GetLog()).find("Failed to find a free port for STUN socket\r\n"), std::string::npos);
    EXPECT_EQ(manager->GetSIPPort(), CTestManager::NO_PORT);
    EXPECT_EQ(manager->PollConnection(), ITestManager::POLL_FAILED);
    EXPECT_LE(OpenDescriptors(), open);
}

TEST_F(ProbeTest, AutomaticChoiceTriesEachInterfaceForFivePolls) {
    // Only an answer to the loopback address comes: every interface before it stays silent
    // for five polls.
    ASSERT_TRUE(manager->PrepareTest("ABC"));
    const int count = manager->GetInterfaceCount();
    int loopback = -1;
    for (int i = 0; i < count; ++i) {
        const InterfaceEntry& e = manager->GetInterfaces()[i];
        if (e.m_strIPAddress == "127.0.0.1") loopback = i;
        // Ordinary interfaces come before wireless, loopback and tunnel ones.
        if (i > 0) EXPECT_LE(e.m_iNormal, manager->GetInterfaces()[i - 1].m_iNormal);
    }
    ASSERT_GE(loopback, 0);
    EXPECT_EQ(manager->GetInterfaces()[loopback].m_iNormal, 0);
    int polls = 0;
    int result = ITestManager::POLL_WAITING;
    for (int i = 0; i <= loopback && result == ITestManager::POLL_WAITING; ++i) {
        const std::string source = static_cast<const char*>(manager->GetInterfaces()[i].m_strIPAddress);
        const uint16_t port = ReceiveRequests(source);
        if (source == "127.0.0.1") ASSERT_TRUE(server.SendTo(port, Answer(source)));
        Settle();
        for (int p = 0; p < 5; ++p) {
            ++polls;
            result = manager->PollConnection();
            if (result != ITestManager::POLL_WAITING) break;
        }
    }
    EXPECT_EQ(result, ITestManager::POLL_ANSWERED);
    EXPECT_EQ(polls, 5 * loopback + 1);
    EXPECT_NE(std::string(manager->GetMessage()).find("* Interface: lo\r\n"), std::string::npos);

    // The next preparation sends from the same address and port at once, without a new list.
    const uint16_t port = manager->GetSIPPort();
    ASSERT_TRUE(manager->PrepareTest("ABC"));
    EXPECT_EQ(ReceiveRequests("127.0.0.1"), port);
    EXPECT_EQ(std::string(manager->GetLog()).find("Detect source IP"), std::string::npos);
}

TEST_F(ProbeTest, TheTestServerPeersAnswersInEachMode) {
    if (!testsupport::HaveProgram("python3")) GTEST_SKIP() << "python3 missing";
    const std::string peer = std::string(VQ_TESTDATA) + "/../peers/testserver.py";
    struct Case {
        const char* mode;
        int result;
    };
    const Case cases[] = {{"ok", ITestManager::POLL_ANSWERED},
                          {"none", ITestManager::POLL_FAILED},
                          {"wrong-id", ITestManager::POLL_FAILED},
                          {"error", ITestManager::POLL_FAILED},
                          {"attributes", ITestManager::POLL_FAILED}};
    manager->SetSelectedInterface("lo");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const std::string portFile = dir.File(std::string("port-") + c.mode);
        testsupport::ChildProcess server;
        ASSERT_TRUE(server.Start({"python3", peer, "--port", "0", "--port-file", portFile, "--time-limit", "60",
                                  "--stun", c.mode, "--log", dir.File(std::string("peer-") + c.mode + ".log")},
                                 dir.File(std::string("peer-") + c.mode + ".out")));
        std::string port;
        // The peer writes its port once it listens; a starved Python takes a while to get there.
        testsupport::WaitUntil([&] { return !(port = testsupport::ReadFile(portFile)).empty() || !server.Running(); },
                               std::chrono::seconds(30), std::chrono::milliseconds(50));
        ASSERT_FALSE(port.empty()) << server.Describe();
        ASSERT_TRUE(manager->SetServer("127.0.0.1", static_cast<WORD>(std::atoi(port.c_str()))));
        ASSERT_TRUE(manager->PrepareTest("ABC"));
        // The peer logs the request once it has sent its answer (if any), which is then queued at
        // the probe's socket: the polls below count as ticks from there, however late a loaded
        // machine ran the peer.
        const std::string peerLog = dir.File(std::string("peer-") + c.mode + ".log");
        ASSERT_TRUE(testsupport::WaitUntil(
            [&] { return testsupport::ReadFile(peerLog).find("\"event\":\"stun\"") != std::string::npos; },
            std::chrono::seconds(20), std::chrono::milliseconds(20)))
            << server.Describe();
        int result = ITestManager::POLL_WAITING;
        for (int poll = 0; poll < 5 && result == ITestManager::POLL_WAITING; ++poll) {
            std::this_thread::sleep_for(std::chrono::milliseconds(poll == 4 ? 0 : 400));
            result = manager->PollConnection();
        }
        EXPECT_EQ(result, c.result) << server.Describe();
        server.Stop(SIGTERM, std::chrono::milliseconds(5000));
    }
}

}  // namespace
