// The command-line driver as a program: its arguments, a run that cannot reach the test
// server, the settings it stores, and a stop by signal. Every run has its own time limit.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "testsupport/childprocess.h"
#include "testsupport/freeports.h"
#include "testsupport/tempdir.h"
#include "testsupport/waituntil.h"

using testsupport::ChildProcess;
using testsupport::Millis;

namespace {

class DriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.Ok());
        setenv("XDG_DATA_HOME", dir.Path().c_str(), 1);
        // Without a runtime folder the one-instance lock lies in the data folder: each test's
        // driver has its own, and drivers of tests that run at once do not see each other.
        unsetenv("XDG_RUNTIME_DIR");
        // The driver's ports come from a free range, never the settings' fixed defaults.
        sipPort = testsupport::FreeUdpPortRange(4);
        ASSERT_NE(sipPort, 0);
        ASSERT_EQ(mkdir(dir.File("Morvella").c_str(), 0700), 0);
        std::ofstream(dir.File("Morvella/Morvella.ini"))
            << "SipStartPort = " << sipPort << "\nSipEndPort = " << sipPort + 3 << "\n";
    }
    void TearDown() override { unsetenv("XDG_DATA_HOME"); }
    // A test-server peer on a free loopback port; its port.
    std::string StartPeer(const char* stun) {
        const std::string peer = std::string(VQ_TESTDATA) + "/../peers/testserver.py";
        const std::string portFile = dir.File("peer.port");
        EXPECT_TRUE(server.Start({"python3", peer, "--port", "0", "--port-file", portFile, "--time-limit", "120",
                                  "--stun", stun, "--log", dir.File("peer.log")},
                                 dir.File("peer.out")));
        std::string port;
        // The peer writes its port once it listens; a starved Python takes a while to get there.
        testsupport::WaitUntil([&] { return !(port = testsupport::ReadFile(portFile)).empty() || !server.Running(); },
                               Millis(30000), Millis(50));
        while (!port.empty() && (port.back() == '\n' || port.back() == '\r')) port.pop_back();
        return port;
    }

    testsupport::TempDir dir{"driver"};
    ChildProcess server;
    uint16_t sipPort = 0;
};

TEST_F(DriverTest, WrongArgumentsAreRefused) {
    const char* const cases[][2] = {{"--server", "host:0"},   {"--server", "host:70000"}, {"--server", "a b"},
                                    {"--server", "x\r\ny:5"}, {"--tick-ms", "5"},         {"--bogus", "1"}};
    for (const auto& c : cases) {
        const auto r = testsupport::RunCommand({VQ_DRIVER, c[0], c[1]}, Millis(30000));
        EXPECT_EQ(r.exitCode, 2) << r.description << r.err;
        EXPECT_NE(r.err.find("usage: voiptester"), std::string::npos);
    }
    // Nothing to continue and no code: nothing runs.
    const auto r = testsupport::RunCommand({VQ_DRIVER, "--time-limit", "20"}, Millis(30000));
    EXPECT_EQ(r.exitCode, 2) << r.description;
    EXPECT_NE(r.out.find("No test is running."), std::string::npos) << r.out;
}

TEST_F(DriverTest, AServerThatDoesNotAnswerEndsTheRunWithItsAdvice) {
    if (!testsupport::HaveProgram("python3")) GTEST_SKIP() << "python3 missing";
    const std::string port = StartPeer("none");
    ASSERT_FALSE(port.empty()) << server.Describe();
    const auto r = testsupport::RunCommand({VQ_DRIVER, "--server", "127.0.0.1:" + port, "--interface", "lo",
                                            "--tick-ms", "50", "--time-limit", "60", "CODE-1"},
                                           Millis(90000));
    EXPECT_EQ(r.exitCode, 1) << r.description << r.out << r.err;
    EXPECT_NE(r.out.find("Checking connection to server ......... FAILED\n\n* Source: IP=127.0.0.1, port=" +
                         std::to_string(sipPort) +
                         "\n* Interface: lo\n\n\nMorvella failed to connect to remote server:\n- Check the Internet "
                         "connection\n- Check that firewall allows this program to connect\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("its test log: " + dir.Path() + "/Morvella/CODE-1.voip"), std::string::npos) << r.out;
    // The server and interface given are the settings now.
    const std::string settings = testsupport::ReadFile(dir.File("Morvella/Morvella.ini"));
    EXPECT_NE(settings.find("SelectedInterface = lo\r\n"), std::string::npos) << settings;
    EXPECT_NE(settings.find("Server = 127.0.0.1\r\nServerPort = " + port + "\r\n"), std::string::npos) << settings;
    // The run never started a test: the list stays empty.
    EXPECT_NE(settings.find("NumberOfTests = 0\r\n"), std::string::npos);
}

TEST_F(DriverTest, ASignalStopsTheRun) {
    if (!testsupport::HaveProgram("python3")) GTEST_SKIP() << "python3 missing";
    // A peer that answers: the first driver's run goes on past its connection check (against a
    // silent peer it would end by itself some seconds later, which a loaded machine can let
    // happen before the second driver has even started).
    const std::string port = StartPeer("ok");
    ASSERT_FALSE(port.empty()) << server.Describe();
    ChildProcess driver;
    ASSERT_TRUE(
        driver.Start({VQ_DRIVER, "--server", "127.0.0.1:" + port, "--interface", "lo", "--time-limit", "60", "CODE-2"},
                     dir.File("driver.out")));
    // Once it has started its run, a SIGTERM ends it at once.
    testsupport::WaitUntil(
        [&] {
            return testsupport::ReadFile(dir.File("driver.out")).find("Checking connection") != std::string::npos ||
                   !driver.Running();
        },
        Millis(10000), Millis(50));
    // A second driver of the same user does not start while the first runs.
    const auto second = testsupport::RunCommand({VQ_DRIVER, "--time-limit", "20", "OTHER"}, Millis(30000));
    EXPECT_EQ(second.exitCode, 2) << second.description;
    EXPECT_NE(second.err.find("another instance of Morvella is running"), std::string::npos) << second.err;
    // At once, then the run's calls end at the peer: the bound only limits a failure.
    EXPECT_TRUE(driver.Stop(SIGTERM, testsupport::Scaled(Millis(60000)))) << driver.Describe();
    EXPECT_EQ(driver.ExitCode(), 3) << driver.Describe();
}

}  // namespace
