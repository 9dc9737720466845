// The user agent started and stopped on loopback with the real line controller, media gateway
// and SIP call controller: what a start runs and a stop ends, starts that fail on busy ports and
// then succeed on the same object, the settings a start reads, and a stop while the media tick
// and the event thread are busy.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../../media/integration/mgsockettest.h"
#include "../../sipctl/sipctltest.h"
#include "../sipuatest.h"
#include "media/rtcprecord.h"
#include "tester/caudiofile.h"
#include "tester/morvelrecord.h"
#include "tester/sipuadatahandler.h"
#include "testlog/testlogformat.h"
#include "testsupport/freeports.h"
#include "testsupport/tempdir.h"
#include "testsupport/waituntil.h"

using namespace sipuatest;

namespace {

constexpr int kLines = 250;

struct Ports {
    WORD sip = 0;
    WORD rtp = 0;
};

Ports FindPorts() {
    Ports p;
    p.rtp = testsupport::FreeUdpPortRange(2 * kLines, true);
    // Below the ephemeral range too: the tests stop and start again on these ports, and a port-0
    // bind anywhere on the machine could take an ephemeral one in between.
    p.sip = testsupport::FreeSipPort();
    return p;
}

// Whether the code under test (this process) holds the port; whether it can be bound is not
// asked, since another test may take a port once it is let go.
bool Held(WORD port) { return testsupport::UdpPortHeldHere(port); }

// Waits for a condition with a generous bound, as a loaded machine needs.
template <class F>
bool WaitFor(F condition, std::chrono::seconds bound = std::chrono::seconds(20)) {
    return testsupport::WaitUntil(condition, bound, std::chrono::milliseconds(5));
}

// The process's threads before a test, once a first thread has come and gone (a sanitizer's
// own background thread starts with the first thread a process makes). A joined thread can
// still be listed among the tasks for a moment (the join returns as the thread exits, before
// the kernel drops it), so its task is waited out first.
// The test-server stand-in: a socket the SIP side may send its REGISTER to.
struct Server {
    testsupport::UdpSocket socket;
    std::string Proxy() const { return "127.0.0.1:" + std::to_string(socket.Port()); }
};

int Start(SIPUAManager* ua, const Ports& p, const Server& server, const char* localIP = "127.0.0.1") {
    int rc = -1;
    linectltest::CaptureStdout([&] {
        rc = ua->Start(p.sip, p.rtp, "morvel", "hidden-pw-7", localIP, server.Proxy().c_str(), 31536000, 0, 0,
                       "ring1.729", "ring1_20ms.711", "musiconhold.729", "musiconhold_20ms.711");
    });
    return rc;
}

// Starts on ports found free, trying other ports when another test took one between the probe
// and the bind (the same object each time, as the test manager does). The ports, or zeros.
Ports StartOnFreePorts(SIPUAManager* ua, const Server& server, const char* localIP = "127.0.0.1") {
    for (int attempt = 0; attempt < 5; ++attempt) {
        const Ports p = FindPorts();
        if (p.rtp == 0 || p.sip == 0) continue;
        const int rc = Start(ua, p, server, localIP);
        if (rc == 0) return p;
        ua->Stop();
        if (rc != 1001 && rc != 1002) break;
    }
    return {};
}

size_t Count(const std::vector<std::string>& texts, const std::string& text) {
    size_t n = 0;
    for (const std::string& t : texts) n += t == text;
    return n;
}

TEST(SIPUAManagerStartStop, StartRunsTheTickAndTheEventThreadAndStopEndsEverything) {
    linectltest::Registry registry;
    sipctltest::ReportCapture reports;
    Server server;
    const int descriptors = mgtest::OpenDescriptors();
    const int threads = mgtest::BaselineThreads();
    LogTexts log;
    CSmartPtr<SIPUAManager> ua(new SIPUAManager(kLines, &LogTexts::Callback, &log, nullptr, nullptr));
    const Ports p = StartOnFreePorts(ua, server);
    ASSERT_NE(p.rtp, 0) << "no free ports";

    CSmartPtr<CSManager> controller = ua->GetLineController();
    ASSERT_TRUE(controller);
    EXPECT_TRUE(controller->IsStarted());
    EXPECT_STREQ(controller->GetLocalIPAddress(), "127.0.0.1");
    EXPECT_TRUE(Held(p.sip));
    EXPECT_TRUE(Held(p.rtp));
    EXPECT_TRUE(Held(static_cast<WORD>(p.rtp + 1))) << "every line has its RTCP socket";
    EXPECT_TRUE(Held(static_cast<WORD>(p.rtp + 2 * (kLines - 1))));
    for (WORD n : {0, 1, 249}) {
        CSmartPtr<CSLine> line;
        ASSERT_EQ(controller->GetLine(n, line), 0u);
        EXPECT_EQ(line->GetDataHandler().Get(), ua->GetDataHandler());
        EXPECT_EQ(line->GetFramesPerPacket(), 1u);
    }
    EXPECT_TRUE(ua->GetMediaTimer().IsRunning());
    EXPECT_TRUE(WaitFor([&] { return ua->GetMediaTimer().Stats().ullTicks >= 5; })) << "the media tick runs";
    // The start registered with the server.
    std::string sent;
    EXPECT_TRUE(server.socket.Receive(&sent, std::chrono::milliseconds(10000)));
    EXPECT_EQ(sent.substr(0, sent.find(' ')), "REGISTER") << sent;

    // An event raised on another thread (as the SIP threads raise them) reaches the event thread.
    CSmartPtr<CSLine> line7;
    ASSERT_EQ(controller->GetLine(7, line7), 0u);
    line7->OnEvent(SIP_EV_TRYING, 0);
    EXPECT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lock(log.mutex);
        return Count(log.texts, "Received 100 Trying from :0\n") == 1;
    }));
    EXPECT_EQ(ua->GetLineCallState(7), SIPUAManager::CALL_SETTING_UP);
    line7 = nullptr;

    // A sender report of line 3 reaches the record side: the record thread writes it to the log.
    testsupport::TempDir dir("sipualog");
    const std::string logPath = dir.File("T-1.voip");
    ua->SetTestCode("T-1");
    ua->SetLogFile(logPath.c_str());
    RTCPRecord report{};
    report.dwSent = 1;
    report.dwNTPHigh = 1700000000;
    report.dwCumulativeReceivedPackets = 500;
    report.dwRoundTripDelay = 42;
    report.dwCumulativeNumberOfPacketsLost = 3;
    ua->GetLineController()->GetMediaGateway()->CallRTCPRecordCallback(&report, 3);
    std::string logged;
    // The log appears with its header alone; the record follows in a write of its own.
    auto recordWritten = [&] {
        const size_t end = logged.find("[End]\n");
        return end != std::string::npos && logged.size() >= end + 6 + TESTLOG_RECORD_SIZE;
    };
    EXPECT_TRUE(WaitFor([&] {
        logged = testsupport::ReadFile(logPath);
        return recordWritten();
    }));
    if (recordWritten()) {
        TestLogRecord r;
        DecodeTestLogRecord(reinterpret_cast<const BYTE*>(logged.data() + logged.size() - TESTLOG_RECORD_SIZE), &r);
        EXPECT_EQ(r.GetLine(), 3);
        EXPECT_FALSE(r.IsRemote());
        EXPECT_EQ(r.time, 1700000000u);
        EXPECT_EQ(r.rpc, 500u);
        EXPECT_EQ(r.rtd, 42);
        EXPECT_EQ(r.loss, 3u);
    }
    ua->SetLogFile("");

    EXPECT_EQ(Start(ua, p, server), 1) << "a second start before the stop";

    EXPECT_EQ(ua->Stop(), 0);
    EXPECT_FALSE(ua->GetMediaTimer().IsRunning());
    EXPECT_FALSE(controller->IsStarted());
    controller = nullptr;
    EXPECT_TRUE(mgtest::ThreadsBackTo(threads)) << mgtest::Threads() << " threads, " << threads << " before: every thread ended";
    EXPECT_EQ(ua->GetRefCount(), 1) << "no line, event or thread holds the user agent any more";
    const std::vector<std::string> texts = log.Take();
    EXPECT_EQ(Count(texts, "SIP User Agent STARTED\n"), 1u);
    EXPECT_EQ(texts.back(), "SIP User Agent STOPPED\n");

    // The same object starts again on the same ports (refused only when another process took one
    // of them in between), and stops again.
    if (Start(ua, p, server) != 0) {
        EXPECT_TRUE(testsupport::UdpPortTakenElsewhere(p.sip) || testsupport::UdpPortsTakenElsewhere(p.rtp, 2 * kLines))
            << "refused with every port free";
    }
    EXPECT_EQ(ua->Stop(), 0);
    ua = nullptr;
    EXPECT_EQ(mgtest::OpenDescriptors(), descriptors) << "every socket closed";
    EXPECT_FALSE(Held(p.sip));
    EXPECT_FALSE(Held(p.rtp));
    EXPECT_EQ(reports.Text().find("hidden-pw-7"), std::string::npos);
}

// The answer to a call can be handled before MakeCall returns: the prompt it attaches (here
// attached the moment the INVITE reaches the server) must still be played.
TEST(SIPUAManagerStartStop, APromptAttachedAsTheInviteArrivesIsPlayed) {
    linectltest::Registry registry;
    Server server;
    LogTexts log;
    CSmartPtr<SIPUAManager> ua(new SIPUAManager(kLines, &LogTexts::Callback, &log, nullptr, nullptr));
    const Ports p = StartOnFreePorts(ua, server);
    ASSERT_NE(p.rtp, 0) << "no free ports";
    // The race is the SIP thread's against this one: several calls give it several chances.
    for (int line = 1; line <= 12; ++line) {
        std::atomic<bool> invited{false};
        std::thread answer([&] {
            std::string request;
            const auto limit = std::chrono::steady_clock::now() + testsupport::Scaled(std::chrono::seconds(20));
            while (std::chrono::steady_clock::now() < limit &&
                   server.socket.Receive(&request, std::chrono::milliseconds(1000))) {
                if (request.rfind("INVITE ", 0) == 0) {
                    ua->PlayPrompt(line, FALSE, 18);  // what the answer's handler does
                    invited = true;
                    return;
                }
            }
        });
        EXPECT_EQ(ua->MakeCall("2", "1234", "18", line), 0) << line;
        answer.join();
        ASSERT_TRUE(invited) << line;
        // The prompt's frames come out of the line's data channel (the media tick takes them too).
        BYTE frame[CAudioFile::kMaxFrame + 16];
        DWORD event = 0;
        char digit = 0;
        EXPECT_TRUE(WaitFor(
            [&] { return ua->GetDataHandler()->GetData(frame, line, sizeof frame, &event, &digit) > 0; },
            std::chrono::seconds(3)))
            << "line " << line << ": the prompt was dropped";
        ua->ClearCall(0, line);
    }
    EXPECT_EQ(ua->Stop(), 0);
}

// Busy ports make the start fail with the line controller's result; after the stop nothing
// runs, and the same object starts on other ports, as the test manager's retries do.
TEST(SIPUAManagerStartStop, FailedStartsOnBusyPortsThenAStartOnTheSameObject) {
    struct Case {
        const char* what;
        bool blockSIP;
        int blockRTPLine;  // -1: none
        int result;
    };
    const Case cases[] = {
        {"a busy SIP port", true, -1, 1002},
        {"a busy RTP port", false, 0, 1001},
        {"the last line's RTP port busy", false, kLines - 1, 1001},
    };
    for (const Case& c : cases) {
        linectltest::Registry registry;
        Server server;
        const int threads = mgtest::BaselineThreads();
        CSmartPtr<SIPUAManager> ua(new SIPUAManager(kLines, nullptr, nullptr, nullptr, nullptr));
        Ports p;
        // The ports are probed free but bound later: when another process takes one in between,
        // the start fails on that port instead of the blocked one (or starts), and the case is
        // tried again on fresh ports; only the last try must give the blocked port's result.
        constexpr int kTries = 4;
        for (int attempt = 1;; ++attempt) {
            const bool last = attempt == kTries;
            p = FindPorts();
            ASSERT_NE(p.rtp, 0);
            testsupport::UdpSocket sipBlocker(c.blockSIP ? p.sip : 0);
            testsupport::UdpSocket rtpBlocker(c.blockRTPLine >= 0 ? static_cast<WORD>(p.rtp + 2 * c.blockRTPLine) : 0);
            if (!(sipBlocker.Ok() && rtpBlocker.Ok()) && !last) continue;
            ASSERT_TRUE(sipBlocker.Ok() && rtpBlocker.Ok());
            const int rc = Start(ua, p, server);
            if (rc != c.result && !last) {
                ua->Stop();
                continue;
            }
            EXPECT_EQ(rc, c.result) << c.what;
            EXPECT_FALSE(ua->GetLineController()) << c.what;
            EXPECT_FALSE(ua->GetMediaTimer().IsRunning()) << c.what << ": no tick without a running controller";
            EXPECT_EQ(ua->Stop(), 0);
            EXPECT_TRUE(mgtest::ThreadsBackTo(threads)) << mgtest::Threads() << " threads, " << threads << " before: " << c.what;
            EXPECT_EQ(ua->GetRefCount(), 1) << c.what;
            break;
        }
        // Ports free again: the same object starts (other ports when someone took these).
        int rc = Start(ua, p, server);
        if (rc != 0) {
            ua->Stop();
            p = StartOnFreePorts(ua, server);
            rc = p.rtp != 0 ? 0 : -1;
        }
        EXPECT_EQ(rc, 0) << c.what;
        EXPECT_TRUE(ua->GetMediaTimer().IsRunning()) << c.what;
        EXPECT_EQ(ua->Stop(), 0);
        EXPECT_TRUE(mgtest::ThreadsBackTo(threads)) << mgtest::Threads() << " threads, " << threads << " before: " << c.what;
    }
}

// What the start reads from the registry: a 10 ms tick puts two frames in every RTP packet; the
// local address comes from "SIPIPAddress" when the caller gives none.
TEST(SIPUAManagerStartStop, SettingsTheStartReads) {
    struct Case {
        const char* what;
        std::string registry;
        const char* localIP;
        DWORD tick;
        DWORD framesPerPacket;
    };
    const Case cases[] = {
        {"InterruptRate 10", linectltest::Settings("SIPUA") + linectltest::Dword("InterruptRate", 10), "127.0.0.1", 10,
         2},
        {"SIPIPAddress", linectltest::Settings("SIPUA") + linectltest::Text("SIPIPAddress", "127.0.0.1"), "", 20, 1},
    };
    for (const Case& c : cases) {
        linectltest::Registry registry(c.registry);
        Server server;
        CSmartPtr<SIPUAManager> ua(new SIPUAManager(kLines, nullptr, nullptr, nullptr, nullptr));
        const Ports p = StartOnFreePorts(ua, server, c.localIP);
        ASSERT_NE(p.rtp, 0) << c.what;
        EXPECT_EQ(ua->GetInterruptRate(), c.tick) << c.what;
        CSmartPtr<CSManager> controller = ua->GetLineController();
        EXPECT_STREQ(controller->GetLocalIPAddress(), "127.0.0.1") << c.what;
        EXPECT_EQ(controller->GetFrameTime(), c.tick) << c.what;
        for (WORD n : {0, 249}) {
            CSmartPtr<CSLine> line;
            ASSERT_EQ(controller->GetLine(n, line), 0u);
            EXPECT_EQ(line->GetFramesPerPacket(), c.framesPerPacket) << c.what;
        }
        controller = nullptr;
        ua->Stop();
    }
}

// Stop while the media tick runs over every line, SIP events keep arriving from two threads (as
// the SIP receive and retransmission threads raise them) and records reach the record thread:
// under ThreadSanitizer.
TEST(SIPUAManagerConcurrency, StopWhileTheTickAndTheEventThreadRun) {
    linectltest::Registry registry;
    Server server;
    LogTexts log;
    CSmartPtr<SIPUAManager> ua(new SIPUAManager(kLines, &LogTexts::Callback, &log, nullptr, nullptr));
    const Ports p = StartOnFreePorts(ua, server);
    ASSERT_NE(p.rtp, 0);
    std::vector<CSmartPtr<CSLine>> lines(kLines);
    for (int n = 0; n < kLines; ++n) ASSERT_EQ(ua->GetLineController()->GetLine(static_cast<WORD>(n), lines[n]), 0u);
    for (int n = 0; n < kLines; n += 5) ua->GetDataHandler()->EnableChannel(static_cast<DWORD>(n));

    std::atomic<bool> stop{false};
    std::atomic<long> raised{0};
    auto raise = [&](int first) {
        static const int kEvents[] = {SIP_EV_TRYING, SIP_EV_ALERTING, SIP_EV_CONNECTED, SIP_EV_REINVITE, 11};
        for (int i = 0; !stop.load(); ++i) {
            lines[static_cast<size_t>((first + i) % kLines)]->OnEvent(kEvents[i % 5], 0);
            raised.fetch_add(1);
            if (i % 16 == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    };
    std::atomic<long> queued{0};
    std::thread records([&] {
        // As the media tick and the event thread queue them; their lines are test lines.
        for (int i = 0; !stop.load(); ++i) {
            ua->QueueRecord(
                new MorvelRecord(1 + i % 20, i % 2, 18, 1700000000 + i, i, 40, 1, 5, 2, 20, 60, 40, 0, 0, 0, 0));
            queued.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::thread a(raise, 0), b(raise, 125);
    // Stop once the event thread has handled a good share, with the tick well under way.
    EXPECT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lock(log.mutex);
        return log.texts.size() >= 2000 && ua->GetMediaTimer().Stats().ullTicks >= 10 && queued.load() >= 100;
    }));
    EXPECT_EQ(ua->Stop(), 0);
    stop.store(true);
    a.join();
    b.join();
    records.join();
    EXPECT_GT(raised.load(), 2000);
    EXPECT_FALSE(ua->GetMediaTimer().IsRunning());
    // Events raised after the stop (no SIP thread raises any in the program) are dropped here.
    ua->DrainEvents();
    lines.clear();
    EXPECT_EQ(ua->GetRefCount(), 1);
}

}  // namespace
