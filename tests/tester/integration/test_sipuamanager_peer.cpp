// The user agent against the test-server peer on loopback: the validation call on line 0 with
// G.729 and its VALIDATE exchange, test calls on several lines in G.729 and G.711, the prompts
// the peer receives and decodes, QoS records both ways into the test log, and a stop that ends
// every call and leaves nothing running.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../../media/integration/mgsockettest.h"
#include "../sipuatest.h"
#include "testlog/testlogformat.h"
#include "testsupport/childprocess.h"
#include "testsupport/freeports.h"
#include "testsupport/tempdir.h"
#include "testsupport/waituntil.h"

using namespace sipuatest;

namespace {

constexpr int kLines = 8;
constexpr const char* kCode = "UA-peer_1";

template <class F>
bool WaitFor(F condition, std::chrono::seconds bound) {
    return testsupport::WaitUntil(condition, bound, std::chrono::milliseconds(20));
}

// The peer's log, one compact JSON object a line: the lines of one event kind, as text.
std::vector<std::string> PeerEvents(const std::string& log, const std::string& kind) {
    std::vector<std::string> found;
    const std::string text = testsupport::ReadFile(log);
    const std::string tag = "\"event\":\"" + kind + "\"";
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = text.substr(start, end - start);
        if (line.find(tag) != std::string::npos) found.push_back(line);
    }
    return found;
}

// A scalar field of one such line: the text after "name": up to the next ',' or '}', without
// the quotes of a string.
std::string Field(const std::string& event, const std::string& name) {
    const std::string key = "\"" + name + "\":";
    const size_t at = event.find(key);
    if (at == std::string::npos) return "";
    const size_t from = at + key.size();
    std::string value = event.substr(from, event.find_first_of(",}", from) - from);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return value;
}

TEST(SIPUAManagerPeer, ValidationTestCallsPromptsAndRecordsAgainstTheTestServer) {
    if (!testsupport::HaveProgram("python3")) GTEST_SKIP() << "python3 missing";
    linectltest::Registry registry;
    testsupport::TempDir dir("sipuapeer");
    const int threads = mgtest::BaselineThreads();

    // The peer sends no media: what it hears can only be the tester's own prompts.
    const std::string log = dir.File("peer.log");
    const std::string portFile = dir.File("peer.port");
    testsupport::ChildProcess peer;
    ASSERT_TRUE(peer.Start({"python3", std::string(VQ_TESTDATA) + "/../peers/testserver.py", "--port", "0",
                            "--port-file", portFile, "--log", log, "--time-limit", "90", "--test-codes", kCode,
                            "--g729-lines", "2", "--g711-lines", "2", "--media", "none"},
                           dir.File("peer.out")))
        << peer.Error();
    std::string port;
    ASSERT_TRUE(WaitFor([&] { return !(port = testsupport::ReadFile(portFile)).empty() || !peer.Running(); },
                        std::chrono::seconds(20)));
    ASSERT_FALSE(port.empty()) << peer.Describe();
    const std::string proxy = "127.0.0.1:" + std::to_string(std::atoi(port.c_str()));

    LogTexts texts;
    CSmartPtr<SIPUAManager> ua(new SIPUAManager(kLines, &LogTexts::Callback, &texts, nullptr, nullptr));
    // Ports found free may be taken by another test before the bind: try fresh ones then.
    int rc = -1;
    for (int attempt = 0; attempt < 5 && rc != 0; ++attempt) {
        const WORD rtp = testsupport::FreeUdpPortRange(2 * kLines, true);
        const WORD sip = testsupport::FreeSipPort();
        if (rtp == 0 || sip == 0) continue;
        linectltest::CaptureStdout([&] {
            rc = ua->Start(sip, rtp, "morvel", "peer-pw-3", "127.0.0.1", proxy.c_str(), 31536000, 0, 0, "ring1.729",
                           "ring1_20ms.711", "musiconhold.729", "musiconhold_20ms.711");
        });
        if (rc != 0) ua->Stop();
    }
    ASSERT_EQ(rc, 0);
    const std::string testLog = dir.File(std::string(kCode) + ".voip");
    ua->SetTestCode(kCode);
    ua->SetLogFile(testLog.c_str());

    // The validation call on line 0 in G.729, and the test's parameters from the server.
    ASSERT_EQ(ua->MakeCall("0", kCode, "18", 0), 0);
    ASSERT_TRUE(WaitFor([&] { return ua->IsLineConnected(0); }, std::chrono::seconds(20))) << peer.Describe();
    ua->SendValidate(kCode);
    ASSERT_TRUE(WaitFor([&] { return ua->GetValidationResult().GetLength() > 0; }, std::chrono::seconds(20)));
    EXPECT_STREQ(ua->GetValidationResult(), "valid");
    EXPECT_EQ(ua->GetG729Lines(), 2);
    EXPECT_EQ(ua->GetG711Lines(), 2);

    // The test calls, G.729 on lines 1 and 2 and G.711 on lines 3 and 4, as the test manager
    // places them.
    const std::map<int, int> codecs = {{1, 18}, {2, 18}, {3, 0}, {4, 0}};
    for (const auto& [line, codec] : codecs)
        ASSERT_EQ(ua->MakeCall(std::to_string(line).c_str(), kCode, std::to_string(codec).c_str(), line), 0) << line;
    ASSERT_TRUE(WaitFor(
        [&] {
            for (const auto& entry : codecs)
                if (!ua->IsLineConnected(entry.first)) return false;
            return true;
        },
        std::chrono::seconds(20)));

    // Each line's sender reports (the first with the first packets, then every 10 s) go to the
    // server as QoS records and the server's answers come back: both reach the test log. Two
    // exchanges a line, so that 10 s of prompt have flowed.
    std::map<int, int> local, remote;
    const auto countRecords = [&] {
        local.clear();
        remote.clear();
        const std::string data = testsupport::ReadFile(testLog);
        const size_t end = data.find("[End]\n");
        if (end == std::string::npos) return false;
        for (size_t at = end + 6; at + TESTLOG_RECORD_SIZE <= data.size(); at += TESTLOG_RECORD_SIZE) {
            TestLogRecord r;
            DecodeTestLogRecord(reinterpret_cast<const BYTE*>(data.data() + at), &r);
            ++(r.IsRemote() ? remote : local)[r.GetLine()];
            EXPECT_EQ(r.GetCodec(), codecs.count(r.GetLine()) ? codecs.at(r.GetLine()) : -1) << r.GetLine();
        }
        for (const auto& entry : codecs)
            if (local[entry.first] < 2 || remote[entry.first] < 2) return false;
        return local.size() == codecs.size() && remote.size() == codecs.size();
    };
    EXPECT_TRUE(WaitFor(countRecords, std::chrono::seconds(40))) << local.size() << " " << remote.size();
    const std::vector<std::string> qos = PeerEvents(log, "qos");
    for (const auto& entry : codecs) {
        int seen = 0;
        for (const std::string& e : qos) seen += Field(e, "line") == std::to_string(entry.first);
        EXPECT_EQ(seen, local[entry.first]) << "line " << entry.first << ": records sent and logged";
    }

    // Every call cleared (a BYE the peer answers), then the stop: every thread ends.
    for (int line = 0; line <= static_cast<int>(codecs.size()); ++line) EXPECT_EQ(ua->ClearCall(0, line), 0) << line;
    EXPECT_TRUE(
        WaitFor([&] { return PeerEvents(log, "call_end").size() >= 1 + codecs.size(); }, std::chrono::seconds(20)));
    EXPECT_EQ(ua->Stop(), 0);
    EXPECT_TRUE(mgtest::ThreadsBackTo(threads)) << mgtest::Threads() << " threads, " << threads << " before";
    EXPECT_EQ(ua->GetRefCount(), 1);
    ua = nullptr;
    peer.Stop(SIGTERM, std::chrono::milliseconds(10000));
    for (const std::string& e : PeerEvents(log, "call_end")) EXPECT_EQ(Field(e, "why"), "BYE from the client") << e;

    // The INVITEs as the peer read them, and what it received of each call's prompt: packets of
    // the call's payload type holding whole frames of its codec, and for G.711 audio, not silence.
    std::map<int, std::string> invited;
    for (const std::string& e : PeerEvents(log, "invite"))
        invited[std::atoi(Field(e, "line").c_str())] = Field(e, "codec");
    EXPECT_EQ(invited[0], "18");
    for (const auto& [line, codec] : codecs) EXPECT_EQ(invited[line], std::to_string(codec)) << line;
    std::map<int, std::string> ends;
    for (const std::string& e : PeerEvents(log, "call_end")) ends[std::atoi(Field(e, "line").c_str())] = e;
    ASSERT_EQ(ends.size(), 1 + codecs.size()) << testsupport::ReadFile(log).substr(0, 4000);
    for (const auto& [line, e] : ends) {
        SCOPED_TRACE(e);
        const int received = std::atoi(Field(e, "received").c_str());
        // At least 10 s of 20 ms packets on the test lines (their second QoS record came 10 s
        // after the first).
        EXPECT_GE(received, line == 0 ? 50 : 400);
        EXPECT_EQ(std::atoi(Field(e, "audio_packets").c_str()), received) << "every packet decodable";
        if (codecs.count(line) && codecs.at(line) == 0)
            EXPECT_GT(std::atoi(Field(e, "audio_peak").c_str()), 2000) << "the prompt is heard, not silence";
        else
            EXPECT_EQ(Field(e, "audio_peak"), "null");
    }
    EXPECT_EQ(PeerEvents(log, "validate").size(), 1u);
    if (HasFailure()) {
        const std::string text = testsupport::ReadFile(log);
        ADD_FAILURE() << "the peer's log (its last 20000 characters):\n"
                      << text.substr(text.size() > 20000 ? text.size() - 20000 : 0) << "\n"
                      << peer.Describe();
    }
}

}  // namespace
