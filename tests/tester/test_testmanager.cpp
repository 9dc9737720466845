// The test manager over a scripted user agent: the port walks of the SIP start, the
// validation answer, the test calls and their clearing, and the failures of each.
#include "tester/ctestmanager.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/hostname.h"
#include "platform/socketaddress.h"
#include "testsupport/tempdir.h"

namespace {

// Stands in for the user agent. Each call of note is recorded as a string in calls and each
// start's ports in starts. Validation, line state and count queries are answered from public
// fields that the tests set, so a test can steer the manager and then read what it was told.
class FakeUserAgent : public ITestUserAgent {
public:
    // Decides what Start returns for each (SIP, RTP) pair. The fixture copies its own startResult
    // into each agent it makes, so a nonzero code such as 1001 or 1002 for chosen ports makes the
    // manager walk on.
    std::function<int(WORD sip, WORD rtp)> startResult = [](WORD, WORD) { return 0; };
    std::vector<std::pair<WORD, WORD>> starts;  // (SIP, RTP) of each start
    std::vector<std::string> calls;
    std::string startArgs;
    // MakeCall returns 1 for this line and 0 for every other. At -1 no line used in these tests is
    // refused.
    int makeCallFailsOnLine = -1;
    // GetLineCallState reports CALL_STATE_CONNECTED only for these lines, and 1 for any other.
    std::vector<int> connectedLines;
    std::string result, reason, serverName;
    int g729 = 0, g711 = 0, resolution = 10;

    void SetNoPrompts(BOOL off) override { calls.push_back("SetNoPrompts " + std::to_string(off)); }
    int Start(WORD sip, WORD rtp, const char* user, const char* password, const char* localIP, const char* proxy,
              DWORD reg, DWORD options, DWORD stun, const char* a, const char* b, const char* c,
              const char* d) override {
        // Every argument is joined with "|" so that one string comparison checks the whole start.
        // Building std::string from a null pointer is undefined, so each string argument must be
        // non-null here.
        starts.emplace_back(sip, rtp);
        startArgs = std::string(user) + "|" + password + "|" + localIP + "|" + proxy + "|" + std::to_string(reg) + "|" +
                    std::to_string(options) + "|" + std::to_string(stun) + "|" + a + "|" + b + "|" + c + "|" + d;
        return startResult(sip, rtp);
    }
    int Stop() override {
        calls.push_back("Stop");
        return 0;
    }
    int MakeCall(const char* calling, const char* called, const char* coders, int line) override {
        calls.push_back(std::string("MakeCall ") + calling + " " + called + " " + coders + " " + std::to_string(line));
        return line == makeCallFailsOnLine ? 1 : 0;
    }
    int ClearCall(int status, int line) override {
        calls.push_back("ClearCall " + std::to_string(status) + " " + std::to_string(line));
        return 0;
    }
    BOOL IsLineConnected(int line) override { return line == 0; }
    int GetLineCallState(int line) override {
        for (int l : connectedLines)
            if (l == line) return CALL_STATE_CONNECTED;
        return 1;
    }
    void SendValidate(const char* code) override { calls.push_back(std::string("SendValidate ") + code); }
    eString GetValidationResult() override { return eString(result.c_str()); }
    eString GetValidationReason() override { return eString(reason.c_str()); }
    int GetG729Lines() override { return g729; }
    int GetG711Lines() override { return g711; }
    int GetResolution() override { return resolution; }
    eString GetServerName() override { return eString(serverName.c_str()); }
    void GetState(eString& out) override { out = "running"; }
    void SetTestCode(const char* code) override { calls.push_back(std::string("SetTestCode ") + code); }
    void SetLogFile(const char* path) override { calls.push_back(std::string("SetLogFile ") + path); }
    void ResetStats() override { calls.push_back("ResetStats"); }
    // Always FALSE, with no output written.
    BOOL GetStats(int*, int*, int*, int*, int*, int*, int*, int*, int*, int*, int*, int*) override { return FALSE; }
    BOOL IsProxyActive() override { return TRUE; }
};

int Resolver(const char* name, DWORD* address) {
    return ParseIPv4Address("127.0.0.1", address) ? 0 : WSAHOST_NOT_FOUND;
}

// Each test gets a temporary folder as XDG_DATA_HOME, a fixed host resolver and a fresh manager
// from Make. TearDown restores the environment and the resolver the test found.
class TestManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.Ok());
        // Set before Make, so whatever the manager keeps under the data home goes to the temporary
        // folder.
        setenv("XDG_DATA_HOME", dir.Path().c_str(), 1);
        previous = SetHostResolverForTest(Resolver);
        Make();
    }
    void TearDown() override {
        // The manager is dropped before keep is released, so the manager lets go of its user agent
        // while the test's reference still holds it. The resolver and environment are restored
        // last.
        manager.reset();
        keep = nullptr;
        SetHostResolverForTest(previous);
        unsetenv("XDG_DATA_HOME");
    }
    // Make resets made, so a count read later covers only this manager. It can be called again
    // mid-test; assigning the unique_ptr destroys the earlier manager.
    void Make() {
        made = 0;
        // The factory checks that the manager asks for 250 lines and passes itself as the user
        // pointer. manager.get() is read at call time, so it always compares with the newest
        // manager. A nonzero factoryThrows is thrown instead of making an agent.
        manager = std::make_unique<CTestManager>([this](int lines, void* user) -> CSmartPtr<ITestUserAgent> {
            ++made;
            EXPECT_EQ(lines, 250);
            EXPECT_EQ(user, manager.get());
            if (factoryThrows) throw factoryThrows;
            agent = new FakeUserAgent();
            // Copied at creation, so a later change to the fixture's startResult reaches only
            // agents made afterwards.
            agent->startResult = startResult;
            // The test keeps its own reference to read what a dropped user agent was told.
            keep = agent;
            return CSmartPtr<ITestUserAgent>(agent);
        });
        // Init must succeed before anything else is tried; its message is shown on failure.
        ASSERT_TRUE(manager->Init()) << manager->GetMessage();
    }
    // Brings the manager to a running SIP start with a "valid" answer of the counts given.
    void ValidatedWith(int g729, int g711) {
        ASSERT_TRUE(manager->StartSIP());
        ASSERT_TRUE(manager->MakeValidationCall("CODE-1", 0));
        agent->result = "valid";
        agent->g729 = g729;
        agent->g711 = g711;
        eString reason;
        ASSERT_TRUE(manager->GetValidationResult(reason) == "valid");
        agent->calls.clear();
    }

    // Named for the fixture; SetUp asserts it was created.
    testsupport::TempDir dir{"testmanager"};
    HostResolverFunction previous = nullptr;
    std::unique_ptr<CTestManager> manager;
    FakeUserAgent* agent = nullptr;
    CSmartPtr<ITestUserAgent> keep;
    std::function<int(WORD, WORD)> startResult = [](WORD, WORD) { return 0; };
    // Zero means the factory makes an agent; any other value is thrown from it.
    unsigned factoryThrows = 0;
    int made = 0;
};

// Checks the defaults. The SIP walk begins at 5678 and the RTP walk at 50000. The proxy is the
// resolved address with port 6050, and a second StartSIP reuses the agent it has.
TEST_F(TestManagerTest, TheSIPStartTakesTheSettingsAndTheProbesPort) {
    ASSERT_TRUE(manager->StartSIP());
    ASSERT_EQ(agent->starts.size(), 1u);
    // No probe ran: the walks start at the ranges' starts.
    EXPECT_EQ(agent->starts[0], std::make_pair(WORD(5678), WORD(50000)));
    EXPECT_EQ(agent->startArgs,
              "morvel|dummypw||127.0.0.1:6050|31536000|0|0|ring1.729|ring1_20ms.711|musiconhold.729|"
              "musiconhold_20ms.711");
    // SetNoPrompts is the first recorded call, since Start records only into starts.
    EXPECT_EQ(agent->calls.at(0), "SetNoPrompts 0");
    EXPECT_STREQ(manager->GetMessage(), "RTP=50000, SIP=5678");
    EXPECT_NE(std::string(manager->GetLog()).find("StartSIP\r\nStart SIP is successful\r\nRTP=50000, SIP=5678\r\n"),
              std::string::npos);
    // A user agent that exists is kept.
    ASSERT_TRUE(manager->StartSIP());
    EXPECT_EQ(made, 1);
    // StopSIP clears, stops and drops it; the ports that worked stay chosen.
    ASSERT_TRUE(manager->StopSIP());
    EXPECT_EQ(agent->calls.back(), "Stop");
    EXPECT_EQ(manager->GetSIPPort(), 5678);
    EXPECT_EQ(manager->GetRTPPort(), 50000);
}

// A table of port walks. Codes 1002 and 1001 stand for a busy SIP or RTP port, as the expected
// messages show, and any other nonzero code is a plain failure. Each case checks the tries in
// order, the result, the message, and the ports kept afterwards; 0xFFFF marks a failed walk.
TEST_F(TestManagerTest, BusyPortsAreWalkedWithOneWrapAfterAnEarlierChoice) {
    struct Case {
        const char* name;
        WORD sipStart, sipEnd, rtpStart, rtpEnd;
        WORD sipChosen, rtpChosen;  // chosen by an earlier start (0xFFFF: none)
        std::function<int(WORD, WORD)> result;
        std::vector<std::pair<WORD, WORD>> tries;
        bool started;
        const char* message;
        WORD sipAfter, rtpAfter;
    };
    // Case one walks 5678 to 5680, wraps to the range start once and walks again: six tries. Case
    // two steps RTP by 500: 50000, 50500, 51000, with no wrap because it began at the range start.
    const Case cases[] = {
        {"busy SIP ports after the probe chose 5678",
         5678,
         5680,
         50000,
         60000,
         5678,
         0xFFFF,
         [](WORD, WORD) { return 1002; },
         {{5678, 50000}, {5679, 50000}, {5680, 50000}, {5678, 50000}, {5679, 50000}, {5680, 50000}},
         false,
         "Failed to open SIP ports (5678 to 5680).\r\nSelect a free SIP port range in Advanced Settings\r\n",
         0xFFFF,
         50000},
        {"busy RTP ports from the range's start: no wrap",
         5678,
         6677,
         50000,
         51000,
         0xFFFF,
         0xFFFF,
         [](WORD, WORD) { return 1001; },
         {{5678, 50000}, {5678, 50500}, {5678, 51000}},
         false,
         "Failed to open RTP ports (50000 to 51000).\r\nSelect a free RTP port range in Advanced Settings\r\n",
         5678,
         0xFFFF},
        {"an earlier RTP port near the end wraps once",
         5678,
         6677,
         50000,
         60000,
         0xFFFF,
         59800,
         [](WORD, WORD rtp) { return rtp == 59800 ? 1001 : 0; },
         {{5678, 59800}, {5678, 50000}},
         true,
         "RTP=50000, SIP=5678",
         5678,
         50000},
        {"the walk stops at the top of the range without wrapping 16 bits",
         65530,
         65534,
         64000,
         65035,
         0xFFFF,
         0xFFFF,
         [](WORD sip, WORD) { return sip < 65534 ? 1002 : 0; },
         {{65530, 64000}, {65531, 64000}, {65532, 64000}, {65533, 64000}, {65534, 64000}},
         true,
         "RTP=64000, SIP=65534",
         65534,
         64000},
        {"any other failure",
         5678,
         6677,
         50000,
         60000,
         0xFFFF,
         0xFFFF,
         [](WORD, WORD) { return 7; },
         {{5678, 50000}},
         false,
         "Failed to open SIP module.\r\n",
         5678,
         50000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startResult = c.result;
        // A fresh manager per case, so starts and chosen ports never carry over from the last
        // case.
        Make();
        manager->SetSipStartPort(c.sipStart);
        manager->SetSipEndPort(c.sipEnd);
        manager->SetRtpStartPort(c.rtpStart);
        manager->SetRtpEndPort(c.rtpEnd);
        // Moves the range start to the chosen port for one start and stop that succeed, then
        // restores the case's range. The manager keeps the port that worked, as the first test
        // shows with GetSIPPort after StopSIP.
        if (c.sipChosen != 0xFFFF || c.rtpChosen != 0xFFFF) {
            // An earlier start that worked on these ports chose them.
            startResult = [](WORD, WORD) { return 0; };
            const WORD s = manager->GetSipStartPort(), e = manager->GetSipEndPort();
            const WORD rs = manager->GetRtpStartPort(), re = manager->GetRtpEndPort();
            manager->SetSipStartPort(c.sipChosen != 0xFFFF ? c.sipChosen : s);
            manager->SetRtpStartPort(c.rtpChosen != 0xFFFF ? c.rtpChosen : rs);
            manager->SetRtpEndPort(c.rtpChosen != 0xFFFF ? 65000 : re);
            ASSERT_TRUE(manager->StartSIP());
            ASSERT_TRUE(manager->StopSIP());
            manager->SetSipStartPort(s);
            manager->SetSipEndPort(e);
            manager->SetRtpStartPort(rs);
            manager->SetRtpEndPort(re);
            // Set before the StartSIP under test. StopSIP dropped the earlier agent, so the
            // factory makes a new one with this result.
            startResult = c.result;
        }
        EXPECT_EQ(manager->StartSIP(), c.started ? TRUE : FALSE);
        // agent is the one made for this walk, so starts and calls hold only its tries.
        EXPECT_EQ(agent->starts, c.tries);
        EXPECT_STREQ(manager->GetMessage(), c.message);
        EXPECT_EQ(manager->GetSIPPort(), c.sipAfter);
        EXPECT_EQ(manager->GetRTPPort(), c.rtpAfter);
        // Each failed start is stopped before the next try.
        int stops = 0;
        for (const auto& call : agent->calls) stops += call == "Stop" ? 1 : 0;
        EXPECT_EQ(stops, static_cast<int>(c.tries.size()) - (c.started ? 1 : 0));
        if (!c.started) EXPECT_NE(std::string(manager->GetLog()).find(c.message), std::string::npos);
    }
}

// Covers a factory that throws, a Start that throws, and a manager with no factory at all.
TEST_F(TestManagerTest, AUserAgentThatCannotBeMadeOrStartedFailsTheStart) {
    factoryThrows = 0xC0000002u;
    Make();
    EXPECT_FALSE(manager->StartSIP());
    EXPECT_STREQ(manager->GetMessage(), "Failed to initiate SIP module.\r\n");
    factoryThrows = 0;
    startResult = [](WORD, WORD) -> int { throw 1u; };
    Make();
    // The throwing Start also drops the agent. made is then 1, and the next successful StartSIP
    // makes a second agent.
    EXPECT_FALSE(manager->StartSIP());
    EXPECT_STREQ(manager->GetMessage(), "Failed to start SIP module.\r\n");
    // The user agent was dropped: the next start makes a new one.
    startResult = [](WORD, WORD) { return 0; };
    agent->startResult = startResult;
    EXPECT_TRUE(manager->StartSIP());
    EXPECT_EQ(made, 2);
    // Without a factory there is no SIP module.
    CTestManager bare;
    EXPECT_FALSE(bare.StartSIP());
    EXPECT_STREQ(bare.GetMessage(), "Failed to initiate SIP module.\r\n");
    EXPECT_FALSE(bare.IsLineConnected(0));
    EXPECT_FALSE(bare.AreTestLinesConnected());
    EXPECT_TRUE(bare.ClearLine(0));
    EXPECT_TRUE(bare.StopSIP());
}

TEST_F(TestManagerTest, ValidationAnswersAndTheNextServer) {
    ASSERT_TRUE(manager->StartSIP());
    ASSERT_TRUE(manager->MakeValidationCall("CODE-1", 0));
    EXPECT_EQ(agent->calls[1], "SetLogFile ");
    EXPECT_EQ(agent->calls[2], "MakeCall 0 CODE-1 18 0");
    ASSERT_TRUE(manager->SendValidation("CODE-1"));
    EXPECT_EQ(agent->calls.back(), "SendValidate CODE-1");
    eString reason("x");
    EXPECT_TRUE(manager->GetValidationResult(reason) == "");
    EXPECT_TRUE(reason == "");

    agent->result = "invalid";
    agent->reason = "unknown";
    EXPECT_TRUE(manager->GetValidationResult(reason) == "invalid");
    EXPECT_TRUE(reason == "unknown");

    // "valid" in any case takes the counts; its reason is not read.
    agent->result = "VALID";
    agent->g729 = 3;
    agent->g711 = 2;
    EXPECT_TRUE(manager->GetValidationResult(reason) == "VALID");
    EXPECT_TRUE(reason == "");
    EXPECT_EQ(manager->GetG729Count(), 3);
    EXPECT_EQ(manager->GetG711Count(), 2);

    // A next server that is a host name is saved and the start is delayed 3 seconds.
    agent->result = "valid";
    agent->serverName = "next.example.net";
    EXPECT_TRUE(manager->GetValidationResult(reason) == "delay");
    EXPECT_TRUE(reason == "3");
    EXPECT_TRUE(manager->GetServer() == "next.example.net");
    const std::string file = testsupport::ReadFile(std::string(manager->GetSettingsFile()));
    EXPECT_NE(file.find("Server = next.example.net\r\nServerPort = 6050\r\n"), std::string::npos);
    // The same server again: valid.
    EXPECT_TRUE(manager->GetValidationResult(reason) == "valid");
    // A name that could be anything but a host is never saved.
    for (const char* bad : {"evil\r\nServicePassword = x", "../../x", "a b", "host:99"}) {
        agent->serverName = bad;
        EXPECT_TRUE(manager->GetValidationResult(reason) == "valid") << bad;
        EXPECT_TRUE(manager->GetServer() == "next.example.net");
    }
    EXPECT_EQ(testsupport::ReadFile(std::string(manager->GetSettingsFile())), file);
}

TEST_F(TestManagerTest, TestCallsGoOnTheirLinesWithTheirCodersAndAreCleared) {
    ValidatedWith(2, 1);
    ASSERT_TRUE(manager->StartTest());
    // The test log lives in the manager's folder, named after the test code plus ".voip".
    const std::string log = std::string(manager->GetFolder()) + "CODE-1.voip";
    // Order: test code, reset of the statistics, log file, then one call per line from 1. With
    // counts (2, 1) the two G729 lines get coder 18 and the one G711 line gets coder 0.
    EXPECT_EQ(agent->calls,
              (std::vector<std::string>{"SetTestCode CODE-1", "ResetStats", "SetLogFile " + log,
                                        "MakeCall 1 CODE-1 18 1", "MakeCall 2 CODE-1 18 2", "MakeCall 3 CODE-1 0 3"}));
    EXPECT_TRUE(manager->GetTestLogPath() == log.c_str());
    EXPECT_FALSE(manager->AreTestLinesConnected());
    agent->connectedLines = {1, 2};
    // Every test line must be connected: two of three is not enough.
    EXPECT_FALSE(manager->AreTestLinesConnected());
    agent->connectedLines = {1, 2, 3};
    EXPECT_TRUE(manager->AreTestLinesConnected());
    agent->calls.clear();
    ASSERT_TRUE(manager->StopTest());
    // StopTest clears each test line with 603. Afterwards the lines read as not connected although
    // the agent still reports all three.
    EXPECT_EQ(agent->calls, (std::vector<std::string>{"ClearCall 603 1", "ClearCall 603 2", "ClearCall 603 3"}));
    EXPECT_FALSE(manager->AreTestLinesConnected());
    // Clearing the validation line.
    EXPECT_TRUE(manager->ClearLine(0));
    EXPECT_EQ(agent->calls.back(), "ClearCall 603 0");
}

TEST_F(TestManagerTest, TestCallsThatCannotAllBePlacedFailTheStart) {
    // A call refused on line 2: the start fails, and the calls placed are cleared by StopTest.
    ValidatedWith(3, 0);
    agent->makeCallFailsOnLine = 2;
    EXPECT_FALSE(manager->StartTest());
    EXPECT_STREQ(manager->GetMessage(), "Failed to place the test call on line 2");
    agent->calls.clear();
    manager->StopTest();
    EXPECT_EQ(agent->calls, std::vector<std::string>{"ClearCall 603 1"});
    // More calls than lines, or a negative count: nothing is placed.
    for (auto counts : {std::make_pair(200, 50), std::make_pair(-1, 5), std::make_pair(0x7FFFFFFF, 0x7FFFFFFF)}) {
        Make();
        ValidatedWith(counts.first, counts.second);
        EXPECT_FALSE(manager->StartTest());
        EXPECT_TRUE(agent->calls.empty());
    }
    // 249 calls fit.
    Make();
    ValidatedWith(200, 49);
    EXPECT_TRUE(manager->StartTest());
    EXPECT_EQ(agent->calls.back(), "MakeCall 249 CODE-1 0 249");
}

// Codes with "/" or CR/LF are refused before the agent hears of them.
TEST_F(TestManagerTest, CodesThatAreNoTestCodeNeverReachTheUserAgent) {
    ASSERT_TRUE(manager->StartSIP());
    agent->calls.clear();
    EXPECT_FALSE(manager->MakeValidationCall("a/b", 0));
    EXPECT_FALSE(manager->SendValidation("x\r\ny"));
    EXPECT_TRUE(agent->calls.empty());
}

// PrepareTest still returns TRUE, but the failed lookup is kept as the message and polling reports
// POLL_FAILED. The activity log starts again, and the password never appears in it.
TEST_F(TestManagerTest, AnUnresolvableServerLeavesNoProbe) {
    SetHostResolverForTest([](const char*, DWORD*) { return WSAHOST_NOT_FOUND; });
    ASSERT_TRUE(manager->SetServer("nowhere.test", 0));
    EXPECT_TRUE(manager->PrepareTest("CODE-1"));
    EXPECT_STREQ(manager->GetMessage(), "gethostbyname(nowhere.test) failed");
    EXPECT_EQ(manager->PollConnection(), ITestManager::POLL_FAILED);
    // The activity log starts anew with the local time and the settings.
    const std::string log = static_cast<const char*>(manager->GetLog());
    EXPECT_EQ(log.rfind("Local time:  ", 0), 0u);
    EXPECT_NE(log.find("\r\nCurrent Settings:\r\n------------------\r\nServer = nowhere.test\r\n"), std::string::npos);
    EXPECT_EQ(log.find("dummypw"), std::string::npos);
}

TEST_F(TestManagerTest, TheHostsAddressesAreEveryOneACandidateSourceUpToAHundred) {
    struct Case {
        const char* name;
        int answer;    // addresses in the resolver's answer, 10.0.0.1 on; -1 no such name
        BOOL result;
        int listed;
    } const cases[] = {
        {"one", 1, TRUE, 1}, {"three", 3, TRUE, 3}, {"more than fit", 150, TRUE, 100}, {"unknown", -1, FALSE, 0}};
    // Static, because the stub must be a lambda without captures to convert to a function pointer.
    static int answer;
    const HostAddressListResolverFunction previousList =
        SetHostAddressListResolverForTest([](const char*, DWORD* out, int max, int* count) {
            *count = 0;
            if (answer < 0) return WSAHOST_NOT_FOUND;
            for (int i = 0; i < answer && *count < max; ++i) out[(*count)++] = HostToNet32(0x0A000001u + i);
            return 0;
        });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answer = c.answer;
        EXPECT_EQ(manager->ListHostAddresses(), c.result);
        ASSERT_EQ(manager->GetInterfaceCount(), c.listed);
        for (int i = 0; i < c.listed; ++i) {
            const auto& e = manager->GetInterfaces()[i];
            EXPECT_EQ(std::string(e.m_strIPAddress), "10.0.0." + std::to_string(1 + i)) << i;
            EXPECT_EQ(std::string(e.m_strName), "Unknown Interface");
            EXPECT_EQ(e.m_iNormal, 1);
            EXPECT_EQ(e.m_iIndex, i);
        }
    }
    SetHostAddressListResolverForTest(previousList);
}

TEST_F(TestManagerTest, TheBuiltInServerFollowsTheTestCodesFirstLetter) {
    {
        // Appends the two server names to the settings; Make then builds a manager that reads
        // them.
        std::FILE* f = std::fopen(manager->GetSettingsFile(), "ab");
        ASSERT_NE(f, nullptr);
        std::fputs("PrimaryServer = primary.test\r\nSecondaryServer = secondary.test\r\n", f);
        std::fclose(f);
    }
    Make();
    static std::vector<std::string> asked;
    asked.clear();
    SetHostResolverForTest([](const char* name, DWORD*) {
        asked.emplace_back(name);
        return WSAHOST_NOT_FOUND;
    });
    // Codes starting with n or N ask for the secondary server; "A123" and a null code ask for the
    // primary. After SetServer, the server that was set is asked instead.
    manager->PrepareTest("n123");
    manager->PrepareTest("N123");
    manager->PrepareTest("A123");
    manager->PrepareTest(nullptr);
    ASSERT_TRUE(manager->SetServer("set.example", 0));
    manager->PrepareTest("n123");
    EXPECT_EQ(asked, (std::vector<std::string>{"secondary.test", "secondary.test", "primary.test", "primary.test",
                                               "set.example"}));
}

}  // namespace
