// The main window's test state machine on a fake clock, with a scripted test manager and a
// recording view: every state's time-out, the validation answers, the running figures,
// restarts, the commands and what the window is told to show.
#include "tester/cteststatemachine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/calendartime.h"
#include "platform/systemtime.h"
#include "platform/tickcount.h"
#include "statemachinefakes.h"

using statemachinetest::FakeTestManager;
using statemachinetest::RecordingView;
using SM = CTestStateMachine;

namespace {

// 2024-03-05 14:07:00 UTC.
constexpr LONGLONG kStartSeconds = 1709647620;

ULONGLONG FileTimeOf(LONGLONG seconds) {
    return (static_cast<ULONGLONG>(seconds) * 1000000 + FILETIME_UNIX_EPOCH_US) * 10;
}

constexpr const char* kChecking = "Checking connection to server ......... ";
constexpr const char* kValidating = "Validating Test Code .................. ";

class StateMachineTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        platform::ReloadTimeZone();
        sm.reset();
        view = RecordingView();
        auto manager = std::make_unique<FakeTestManager>();
        tm = manager.get();
        sm = std::make_unique<SM>(std::move(manager), &view);
    }

    // One second passes and the timer ticks.
    void Tick(int n = 1) {
        for (int i = 0; i < n; ++i) {
            now += 1;
            clock.Advance(1000);
            wall.Set(FileTimeOf(now));
            sm->Tick();
        }
    }
    // Ticks until the state changes or the run ends; the number of ticks it took.
    int TicksUntilLeaving(int limit = 200) {
        const int state = sm->GetState();
        for (int n = 1; n <= limit; ++n) {
            Tick();
            if (sm->GetState() != state || !sm->IsTimerRunning()) return n;
        }
        return -1;
    }
    void StartNew(const char* code = "ABC") {
        sm->StartNewTest(code);
        ASSERT_TRUE(sm->IsTimerRunning());
    }
    // From the start of a run up to the state wanted, with the happy answers.
    void DriveTo(int state) {
        if (sm->GetState() == state) return;
        tm->polls.push_back(ITestManager::POLL_ANSWERED);
        Tick();  // state 0 -> 1
        if (state == SM::STATE_INITIALIZING_PORTS) return;
        Tick();  // 1 -> 2
        if (state == SM::STATE_TESTING_SIP_CALL) return;
        tm->line0Connected = true;
        Tick();  // 2 -> 3
        if (state == SM::STATE_VALIDATING) return;
        tm->validationResult = "valid";
        Tick();  // 3 -> 4
        tm->validationResult = "";
        if (state == SM::STATE_WAITING) return;
        Tick(21);  // 4 -> 5
        if (state == SM::STATE_STARTING_TEST) return;
        tm->testLinesConnected = true;
        Tick();  // 5 -> 6
        if (state == SM::STATE_START_MESSAGE) return;
        Tick(11);  // 6 -> 7
    }
    // A running test loses its calls: state 8, then a new run in restart mode.
    void RestartFromRunning() {
        DriveTo(SM::STATE_RUNNING);
        ASSERT_EQ(sm->GetState(), SM::STATE_RUNNING);
        tm->testLinesConnected = false;
        Tick();
        ASSERT_EQ(sm->GetState(), SM::STATE_WAITING_TO_RESTART);
        Tick(6);
        ASSERT_EQ(sm->GetState(), SM::STATE_CHECKING_CONNECTION);
        ASSERT_TRUE(sm->IsRestartMode());
        tm->line0Connected = false;
    }
    // What the status box gained after the given text last appeared in it.
    std::string StatusAfter(const std::string& marker) const {
        const std::string status = static_cast<const char*>(sm->GetStatus());
        const auto at = status.rfind(marker);
        return at == std::string::npos ? "<" + marker + " not found>" : status.substr(at + marker.size());
    }

    LONGLONG now = kStartSeconds;
    CTestTickClock clock{0xFFFFF000u};  // wraps during a test
    CTestSystemClock wall{FileTimeOf(kStartSeconds)};
    RecordingView view;
    FakeTestManager* tm = nullptr;
    std::unique_ptr<SM> sm;
};

// ---- A whole start, as the window shows it --------------------------------------------------

TEST_F(StateMachineTest, HappyStartShowsEachStepAndAddsTheTest) {
    StartNew("  ABC-1 ");
    EXPECT_EQ(tm->calls.back(), "PrepareTest ABC-1");
    EXPECT_EQ(view.status, kChecking);
    EXPECT_TRUE(view.shown[TestControl::StatusBox]);
    EXPECT_FALSE(view.shown[TestControl::QualityList]);
    EXPECT_FALSE(view.enabled[TestControl::StartNewTest]);
    EXPECT_FALSE(view.enabled[TestControl::AdvancedSettings]);
    EXPECT_EQ(view.progress, 1);
    EXPECT_EQ(view.progressUpper, 60);

    tm->polls.push_back(ITestManager::POLL_ANSWERED);
    Tick();
    EXPECT_EQ(sm->GetState(), SM::STATE_INITIALIZING_PORTS);
    tm->message = "RTP=50000, SIP=5678";
    Tick();
    EXPECT_EQ(sm->GetState(), SM::STATE_TESTING_SIP_CALL);
    EXPECT_EQ(tm->calls.back(), "MakeValidationCall ABC-1 0");
    tm->line0Connected = true;
    Tick();
    EXPECT_EQ(tm->calls.back(), "SendValidation ABC-1");
    tm->validationResult = "valid";
    Tick();
    EXPECT_EQ(tm->calls.back(), "ClearLine 0");
    Tick(3);
    // While waiting the status box counts down without logging it.
    EXPECT_EQ(view.status, std::string(sm->GetStatus()) + "17");
    Tick(18);
    EXPECT_EQ(sm->GetState(), SM::STATE_STARTING_TEST);
    EXPECT_EQ(tm->calls.back(), "StartTest");
    tm->testLinesConnected = true;
    Tick();
    EXPECT_EQ(sm->GetState(), SM::STATE_START_MESSAGE);
    EXPECT_TRUE(sm->IsTestRunning());
    EXPECT_EQ(view.progress, 50);
    EXPECT_TRUE(view.enabled[TestControl::ViewResults]);

    const std::string expected = std::string(kChecking) +
                                 "OK\r\n* Source: IP=127.0.0.1, port=5678\r\n* Interface: lo\r\n"
                                 "Initializing ports .................... OK\r\n* RTP=50000, SIP=5678\r\n"
                                 "Testing SIP call ...................... OK\r\n"
                                 "Validating Test Code .................. OK\r\n"
                                 "Waiting for connection ................ OK\r\n"
                                 "Starting test ......................... OK\r\n\r\n"
                                 "Test started successfully.\r\nTest data will be updated every 10 seconds.";
    EXPECT_EQ(std::string(sm->GetStatus()), expected);
    // Each status shown went to the activity log as a block as well.
    EXPECT_NE(tm->log.find(expected), std::string::npos);

    // A new code: an Active entry with the start time of the start, shown first in the list.
    ASSERT_EQ(tm->tests.size(), 1u);
    EXPECT_EQ(tm->calls[tm->calls.size() - 1], "AddTest ABC-1 2024/03/05 14:07 " + std::to_string(now));
    EXPECT_EQ(view.list.size(), 1u);
    EXPECT_EQ(view.selection, 0);
    EXPECT_EQ(view.stopButton, "Stop Test");
    EXPECT_TRUE(view.enabled[TestControl::StopTest]);

    Tick(11);
    EXPECT_EQ(sm->GetState(), SM::STATE_RUNNING);
    EXPECT_FALSE(view.shown[TestControl::StatusBox]);
    EXPECT_FALSE(view.shown[TestControl::ProgressBar]);
    EXPECT_TRUE(view.shown[TestControl::QualityList]);
    EXPECT_TRUE(view.shown[TestControl::RunningText]);
}

// ---- Time-outs --------------------------------------------------------------------------------

TEST_F(StateMachineTest, EachStateTimesOutOnTheTickAfterItsCountdown) {
    struct Case {
        int state;
        int ticks;
    };
    // Nothing answers: each state leaves (or the run ends) on this tick after it was entered.
    const Case cases[] = {
        {SM::STATE_CHECKING_CONNECTION, 31}, {SM::STATE_TESTING_SIP_CALL, 11},
        {SM::STATE_VALIDATING, 36},          {SM::STATE_WAITING, 21},
        {SM::STATE_STARTING_TEST, 11},       {SM::STATE_START_MESSAGE, 11},
    };
    for (const Case& c : cases) {
        SetUp();
        StartNew();
        DriveTo(c.state);
        ASSERT_EQ(sm->GetState(), c.state);
        EXPECT_EQ(TicksUntilLeaving(), c.ticks) << "state " << c.state;
    }
    // State 8, entered with 5 after a lost call, starts the new run on its 6th tick.
    SetUp();
    StartNew();
    DriveTo(SM::STATE_RUNNING);
    tm->testLinesConnected = false;
    Tick();
    ASSERT_EQ(sm->GetState(), SM::STATE_WAITING_TO_RESTART);
    EXPECT_EQ(TicksUntilLeaving(), 6);
}

TEST_F(StateMachineTest, StartUpFailuresEndTheRunOrRestartInRestartMode) {
    // Each failure with its text when the run ends, and its text in restart mode.
    struct Case {
        const char* name;
        int state;
        std::function<void(FakeTestManager&)> fail;
        int ticks;
        const char* endText;
        const char* restartText;
    };
    const Case cases[] = {
        {"probe failed", SM::STATE_CHECKING_CONNECTION,
         [](FakeTestManager& t) {
             t.polls = {ITestManager::POLL_FAILED};
             t.message = "";
         },
         1,
         "FAILED\r\n\r\n\r\nMorvella failed to connect to remote server:\r\n- Check the Internet connection\r\n"
         "- Check that firewall allows this program to connect\r\n",
         "FAILED\r\n\r\n\r\nRestarting test in 5 seconds."},
        {"SIP start failed", SM::STATE_INITIALIZING_PORTS,
         [](FakeTestManager& t) {
             t.startSIPResult = FALSE;
             t.message = "Failed to open SIP module.\r\n";
         },
         1, "FAILED\r\n\r\nFailed to open SIP module.\r\n",
         "FAILED\r\n\r\nFailed to open SIP module.\r\n\r\nRestarting test in 5 seconds."},
        {"no SIP call", SM::STATE_TESTING_SIP_CALL, [](FakeTestManager&) {}, 11,
         "FAILED\r\n\r\nMorvella failed to make a SIP call.\r\nCheck the following:\r\n"
         "- External firwall may need to allow the SIP and RTP ports\r\n- Disable router SIP ALG\r\n",
         "FAILED\r\n\r\nRestarting test in 5 seconds."},
        {"no validation answer", SM::STATE_VALIDATING, [](FakeTestManager&) {}, 36,
         "FAILED\r\n\r\nMorvella failed to validate\r\nTest Code ABC may be invalid,\r\n"
         "please check with Customer Service\r\n",
         "FAILED\r\n\r\nRestarting test in 5 seconds."},
        {"test calls never connect", SM::STATE_STARTING_TEST, [](FakeTestManager&) {}, 11,
         "FAILED\r\n\r\nMorvella failed to start the test\r\n", "FAILED\r\n\r\nRestarting test in 5 seconds."},
    };
    for (const bool restart : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (restart ? " (restart mode)" : ""));
            SetUp();
            StartNew();
            if (restart) RestartFromRunning();
            DriveTo(c.state);
            ASSERT_EQ(sm->GetState(), c.state);
            const std::string before = static_cast<const char*>(sm->GetStatus());
            const std::size_t calls = tm->calls.size();
            c.fail(*tm);
            Tick(c.ticks - 1);
            EXPECT_EQ(sm->GetState(), c.state);
            Tick();
            EXPECT_EQ(std::string(sm->GetStatus()), before + (restart ? c.restartText : c.endText));
            EXPECT_EQ(view.status, std::string(sm->GetStatus()));
            const std::vector<std::string> after(tm->calls.begin() + static_cast<long>(calls), tm->calls.end());
            const bool stoppedCalls = std::find(after.begin(), after.end(), "StopTest") != after.end();
            if (restart) {
                EXPECT_EQ(sm->GetState(), SM::STATE_WAITING_TO_RESTART);
                EXPECT_EQ(sm->GetCountdown(), 5);
                EXPECT_TRUE(sm->IsTimerRunning());
            } else {
                EXPECT_FALSE(sm->IsTimerRunning());
                EXPECT_TRUE(view.enabled[TestControl::StartNewTest]);
                EXPECT_TRUE(view.enabled[TestControl::AdvancedSettings]);
                EXPECT_EQ(view.progress, view.progressUpper);
                EXPECT_TRUE(sm->GetTestCode() == "");
                // Only the user agent's own failure asks with a message box, and only outside
                // restart mode.
                EXPECT_EQ(view.messages.size(), c.state == SM::STATE_INITIALIZING_PORTS ? 1u : 0u);
            }
            // Test calls that did connect never stay up after a failed start.
            if (c.state == SM::STATE_STARTING_TEST) {
                EXPECT_TRUE(stoppedCalls);
            }
        }
    }
}

TEST_F(StateMachineTest, AFailedPlacementOfTheTestCallsFailsTheStartAtOnce) {
    StartNew();
    DriveTo(SM::STATE_WAITING);
    tm->startTestResult = FALSE;
    tm->testLinesConnected = true;  // the calls that were placed did connect
    Tick(21);
    EXPECT_FALSE(sm->IsTimerRunning());
    EXPECT_FALSE(sm->IsTestRunning());
    EXPECT_EQ(StatusAfter("Starting test ......................... "),
              "FAILED\r\n\r\nMorvella failed to start the test\r\n");
    EXPECT_EQ(tm->Count("StopTest"), 1);
    EXPECT_TRUE(tm->tests.empty());
}

// ---- Validation answers -----------------------------------------------------------------------

TEST_F(StateMachineTest, ValidationAnswersAsTheyEndRestartOrGoOn) {
    struct Case {
        const char* result;
        const char* reason;
        bool restart;
        int state;  // -1: the run ended
        int countdown;
        const char* appended;
        int mark;  // the current test's state afterwards (it exists as Stopped), 0: unchanged
    };
    const char* const failedValidate = "FAILED\r\n\r\nMorvella failed to validate\r\n";
    const Case cases[] = {
        {"valid", "", false, SM::STATE_WAITING, 20, "OK\r\nWaiting for connection ................ ", 0},
        {"invalid", "unknown code", false, -1, 0,
         "INVALID TEST CODE\r\n\r\nMorvella failed to validate\r\nTest Code ABC - unknown code,\r\n"
         "please check the test code\r\n",
         0},
        {"invalid", "unknown code", true, -1, 0,
         "INVALID TEST CODE\r\n\r\nMorvella failed to validate\r\nTest Code ABC - unknown code,\r\n"
         "please check the test code\r\n",
         0},
        {"expired", "ended 2024-01-01", true, -1, 0,
         "TEST EXPIRED\r\n\r\nTest Code ABC - ended 2024-01-01,\r\nAsk customer service for a new test code\r\n",
         TEST_STATE_EXPIRED},
        {"completed", "done", false, -1, 0,
         "TEST COMPLETED\r\n\r\nTest Code ABC - done,\r\nAsk customer service for a new test code\r\n",
         TEST_STATE_COMPLETED},
        {"running", "", false, -1, 0,
         "FAILED\r\n\r\nMorvella failed to validate\r\nThe test is already running or IP address changed\r\n"
         "Test Code ABC\r\nCHECK IF A TEST IS CURRENTLY RUNNING WITH THE SAME TEST CODE\r\n"
         "OR TRY AGAIN IN 5 MINUTES\r\n",
         0},
        {"running", "", true, SM::STATE_WAITING_TO_RESTART, 5,
         "FAILED\r\n\r\nMorvella failed to validate\r\nThe test is already running or IP address changed\r\n"
         "Test Code ABC\r\nRestarting test in 5 seconds.",
         0},
        {"delay", "3", false, SM::STATE_WAITING_TO_RESTART, 3, "Try again\r\n\r\nRestarting test in 3 seconds.", 0},
        {"delay", " +7 s", true, SM::STATE_WAITING_TO_RESTART, 7, "Try again\r\n\r\nRestarting test in  +7 s seconds.",
         0},
        {"delay", "0", false, SM::STATE_WAITING_TO_RESTART, 5, "Try again\r\n\r\nRestarting test in 0 seconds.", 0},
        {"delay", "abc", false, SM::STATE_WAITING_TO_RESTART, 5, "Try again\r\n\r\nRestarting test in abc seconds.", 0},
        {"delay", "", false, SM::STATE_WAITING_TO_RESTART, 5, "Try again\r\n\r\nRestarting test in  seconds.", 0},
        // The comparison is exact: another case is an unknown answer.
        {"Valid", "?", false, -1, 0, "Test Code ABC - ?,\r\n", 0},
        {"VALID", "?", true, SM::STATE_WAITING_TO_RESTART, 5, "Test Code ABC - ?,\r\nRestarting test in 5 seconds.", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.result) + "/" + c.reason + (c.restart ? " (restart mode)" : ""));
        SetUp();
        tm->AddEntry("ABC", "2024/03/01 10:00", 1709287200, TEST_STATE_STOPPED);
        view.answers = {MessageAnswer::Yes};  // continue the existing test
        StartNew("ABC");
        if (c.restart) RestartFromRunning();
        DriveTo(SM::STATE_VALIDATING);
        ASSERT_EQ(sm->GetState(), SM::STATE_VALIDATING);
        tm->validationResult = c.result;
        tm->validationReason = c.reason;
        const int clearedBefore = tm->Count("ClearLine 0");
        Tick();
        std::string appended = c.appended;
        if (std::string(c.result) == "Valid" || std::string(c.result) == "VALID") appended = failedValidate + appended;
        EXPECT_EQ(StatusAfter(kValidating), appended);
        // Every answer clears the validation call.
        EXPECT_EQ(tm->Count("ClearLine 0"), clearedBefore + 1);
        if (c.state < 0) {
            EXPECT_FALSE(sm->IsTimerRunning());
        } else {
            EXPECT_TRUE(sm->IsTimerRunning());
            EXPECT_EQ(sm->GetState(), c.state);
            EXPECT_EQ(sm->GetCountdown(), c.countdown);
        }
        if (c.mark != 0) {
            EXPECT_EQ(tm->tests[0].m_iState, c.mark);
            EXPECT_EQ(tm->calls.back(), "SaveSettings");
            EXPECT_EQ(view.list.at(0).find(c.mark == TEST_STATE_EXPIRED ? "Expired" : "Completed") != std::string::npos,
                      true);
        } else {
            EXPECT_EQ(tm->tests[0].m_iState, c.restart ? TEST_STATE_ACTIVE : TEST_STATE_STOPPED);
        }
    }
}

TEST_F(StateMachineTest, ADelayAnswerRestartsAfterItsSecondsWithANewProbe) {
    StartNew();
    DriveTo(SM::STATE_VALIDATING);
    tm->validationResult = "delay";
    tm->validationReason = "3";
    Tick();
    tm->validationResult = "";
    EXPECT_EQ(TicksUntilLeaving(), 4);
    EXPECT_EQ(sm->GetState(), SM::STATE_CHECKING_CONNECTION);
    EXPECT_EQ(sm->GetCountdown(), 30);
    EXPECT_TRUE(sm->IsRestartMode());
    EXPECT_EQ(std::string(sm->GetStatus()), kChecking);
    // The user agent is stopped before the new preparation.
    const auto n = tm->calls.size();
    EXPECT_EQ(tm->calls[n - 2], "StopSIP");
    EXPECT_EQ(tm->calls[n - 1], "PrepareTest ABC");
}

// ---- Running ----------------------------------------------------------------------------------

TEST_F(StateMachineTest, RunningFiguresComeOnTheFirstTickAndEveryEleventh) {
    StartNew();
    DriveTo(SM::STATE_START_MESSAGE);
    tm->haveStats = true;
    // up: rtd, jbs, loss, avg rtd, avg jbs, window loss; then down the same.
    const int stats[12] = {41, 60, 5, 40, 58, 12, 52, 80, 0, 51, 79, 1000};
    std::copy(std::begin(stats), std::end(stats), tm->stats);
    Tick(11);
    ASSERT_EQ(sm->GetState(), SM::STATE_RUNNING);
    EXPECT_EQ(tm->Count("GetStats"), 0);
    Tick();
    EXPECT_EQ(tm->Count("GetStats"), 1);
    const char* const want[3][4] = {{"  52 ms", "  51 ms", "  41 ms", "  40 ms"},
                                    {"  80 ms", "  79 ms", "  60 ms", "  58 ms"},
                                    {" 0.0 %", " 100.0 %", " 0.5 %", " 1.2 %"}};
    for (int r = 0; r < 3; ++r)
        for (int c = 1; c <= 4; ++c) EXPECT_EQ(view.cells[r][c], want[r][c - 1]) << r << "," << c;
    Tick(10);
    EXPECT_EQ(tm->Count("GetStats"), 1);
    Tick();
    EXPECT_EQ(tm->Count("GetStats"), 2);
    // Without figures the cells keep their texts.
    tm->haveStats = false;
    Tick(11);
    EXPECT_EQ(view.cells[0][1], "  52 ms");
}

TEST_F(StateMachineTest, RunningTextCountsFromTheTestsFirstStart) {
    // Continued test: its entry keeps its first start time.
    tm->AddEntry("ABC", "2024/03/03 13:05", kStartSeconds - 2 * 86400 - 3600 - 120, TEST_STATE_STOPPED);
    view.answers = {MessageAnswer::Yes};
    StartNew("ABC");
    DriveTo(SM::STATE_RUNNING);
    Tick();
    const LONGLONG ran = now - kStartSeconds;
    char clockLine[32];
    std::snprintf(clockLine, sizeof clockLine, "\n2024/03/05 14:%02d:%02d", static_cast<int>(7 + ran / 60),
                  static_cast<int>(ran % 60));
    EXPECT_EQ(view.running, "\nActive Test:     ABC started on 2024/03/03 13:05\nTime from start: 2 days 1 hour " +
                                std::to_string(2 + ran / 60) + " minutes\n" + clockLine);
    // Texts of the parts, at chosen distances from the start.
    struct Case {
        LONG since;
        const char* part;
    };
    const Case cases[] = {
        {59, ""}, {60, "1 minute\n"}, {3600, "1 hour "}, {86400 + 7200 + 180, "1 day 2 hours 3 minutes\n"}};
    for (const Case& c : cases) {
        SetUp();
        now = kStartSeconds;
        wall.Set(FileTimeOf(now));
        StartNew("ABC");
        DriveTo(SM::STATE_RUNNING);
        // The start time the new test got was "now" at state 5; move the clock to since after it.
        now = sm->GetStartSeconds() + c.since - 1;
        Tick();
        const std::string text = view.running;
        const std::string label = "Time from start: ";
        const auto at = text.find(label);
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(text.substr(at + label.size(), text.find("\n2024", at) - at - label.size()), c.part) << c.since;
    }
}

TEST_F(StateMachineTest, ALostCallRestartsWhateverTheMode) {
    StartNew();
    DriveTo(SM::STATE_RUNNING);
    Tick(3);
    tm->testLinesConnected = false;
    Tick();
    EXPECT_EQ(sm->GetState(), SM::STATE_WAITING_TO_RESTART);
    EXPECT_EQ(view.running, "Lost connection to server.\r\nRestarting test in 5 seconds.");
    EXPECT_EQ(view.cells[2][1], "100.0 %");
    EXPECT_EQ(view.cells[2][3], "100.0 %");
    EXPECT_EQ(tm->calls.back(), "StopTest");
    // The test stays running through the restart, and keeps its start.
    EXPECT_TRUE(sm->IsTestRunning());
    const LONG start = sm->GetStartSeconds();
    Tick(6);
    DriveTo(SM::STATE_RUNNING);
    EXPECT_EQ(sm->GetStartSeconds(), start);
    EXPECT_FALSE(sm->IsRestartMode());
    EXPECT_EQ(tm->Count("AddTest ABC 2024/03/05 14:07 " + std::to_string(start)), 1);
}

TEST_F(StateMachineTest, TheFixedRestartIntervalCountsInSixtyFourBitsFromTheLastEntry) {
    // 1200 hours is past what 32-bit milliseconds hold; the tick wraps on the way.
    tm->restartInterval = 1200;
    StartNew();
    DriveTo(SM::STATE_RUNNING);
    const ULONGLONG intervalMs = 1200ull * 3600000ull;
    // Jump the clocks in 20-day steps up to one second before the interval.
    ULONGLONG elapsed = 1000;  // the tick that entered state 7 was one second ago... counted below
    elapsed = 0;
    while (elapsed + 20ull * 86400000ull < intervalMs - 1000) {
        clock.Advance(static_cast<DWORD>(20ull * 86400000ull));
        elapsed += 20ull * 86400000ull;
        sm->Tick();
        ASSERT_EQ(sm->GetState(), SM::STATE_RUNNING) << elapsed;
    }
    clock.Advance(static_cast<DWORD>(intervalMs - 1000 - elapsed));
    sm->Tick();
    EXPECT_EQ(sm->GetState(), SM::STATE_RUNNING);
    clock.Advance(1000);
    sm->Tick();
    EXPECT_EQ(sm->GetState(), SM::STATE_WAITING_TO_RESTART);
    EXPECT_EQ(view.running, "Restart test at fixed interval.\r\nRestarting test in 5 seconds.");
    // 0 never restarts.
    SetUp();
    StartNew();
    DriveTo(SM::STATE_RUNNING);
    clock.Advance(0xF0000000u);
    Tick();
    EXPECT_EQ(sm->GetState(), SM::STATE_RUNNING);
}

TEST_F(StateMachineTest, TheServersCompletedEndsTheTestOnAFigureTick) {
    StartNew();
    DriveTo(SM::STATE_RUNNING);
    Tick();
    tm->testState = "completed";
    Tick(10);
    EXPECT_TRUE(sm->IsTimerRunning());
    Tick();
    EXPECT_FALSE(sm->IsTimerRunning());
    EXPECT_FALSE(sm->IsTestRunning());
    EXPECT_EQ(view.running, "Test ABC completed.");
    EXPECT_EQ(tm->tests.at(0).m_iState, TEST_STATE_COMPLETED);
    const auto n = tm->calls.size();
    EXPECT_EQ(tm->calls[n - 3], "StopTest");
    EXPECT_EQ(tm->calls[n - 2], "StopSIP");
    EXPECT_EQ(tm->calls[n - 1], "SaveSettings");
    EXPECT_TRUE(view.enabled[TestControl::StartNewTest]);
    EXPECT_FALSE(view.enabled[TestControl::StopTest]);
}

// ---- Commands ---------------------------------------------------------------------------------

TEST_F(StateMachineTest, StartNewTestChecksTheCodeAndTheList) {
    tm->AddEntry("DONE", "2024/01/01 10:00", 1704103200, TEST_STATE_COMPLETED);
    tm->AddEntry("HALT", "2024/01/02 10:00", 1704189600, TEST_STATE_STOPPED);
    struct Case {
        const char* code;
        std::deque<MessageAnswer> answers;
        bool started;
        const char* message;  // "" for none
    };
    const Case cases[] = {
        {"   ", {}, false, "A Test Code is 1 to 23 letters, digits, '-' or '_'."},
        {"a/b", {}, false, "A Test Code is 1 to 23 letters, digits, '-' or '_'."},
        {"ABCDEFGHIJKLMNOPQRSTUVWX", {}, false, "A Test Code is 1 to 23 letters, digits, '-' or '_'."},
        {"DONE",
         {},
         false,
         "Test Code DONE already exists and cannot be continued.\nTo start a new test you must enter a new Test Code."},
        {" HALT",
         {MessageAnswer::No},
         false,
         "Test Code HALT already exists.\n\nYes - continue the existing test\n"
         "No  - start a new test (enter a new Test Code)\n"},
        {"HALT", {MessageAnswer::Cancel}, false, nullptr},
        {"HALT", {MessageAnswer::Yes}, true, nullptr},
        {"ABCDEFGHIJKLMNOPQRSTUVW", {}, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        view.messages.clear();
        view.answers = c.answers;
        sm->StartNewTest(c.code);
        EXPECT_EQ(sm->IsTimerRunning(), c.started);
        if (c.message && *c.message) {
            ASSERT_EQ(view.messages.size(), 1u);
            EXPECT_EQ(view.messages[0], c.message);
        }
        if (c.message && !*c.message) EXPECT_TRUE(view.messages.empty());
        if (c.started) {
            EXPECT_EQ(tm->calls.back().substr(0, 12), "PrepareTest ");
            SetUp();
            tm->AddEntry("DONE", "2024/01/01 10:00", 1704103200, TEST_STATE_COMPLETED);
            tm->AddEntry("HALT", "2024/01/02 10:00", 1704189600, TEST_STATE_STOPPED);
        }
    }
    // A failed preparation shows its message and starts nothing.
    tm->prepareResult = FALSE;
    tm->message = "Failed to detect source IP address";
    sm->StartNewTest("NEW");
    EXPECT_FALSE(sm->IsTimerRunning());
    EXPECT_EQ(view.messages.back(), "Failed to detect source IP address");
}

TEST_F(StateMachineTest, StartUpContinuesTheNewestStoppedTest) {
    struct Case {
        int newestState;
        BOOL autoStart;
        bool answer;
        bool continued;
        int asked;
    };
    const Case cases[] = {
        {TEST_STATE_STOPPED, TRUE, false, true, 0},
        {TEST_STATE_STOPPED, FALSE, true, true, 1},
        {TEST_STATE_STOPPED, FALSE, false, false, 1},
        {TEST_STATE_COMPLETED, TRUE, true, false, 0},
    };
    for (const Case& c : cases) {
        SetUp();
        tm->AddEntry("OLD", "2024/01/01 10:00", 1704103200, TEST_STATE_STOPPED);
        tm->AddEntry("NEWEST", "2024/01/02 10:00", 1704189600, c.newestState);
        tm->autoStart = c.autoStart;
        view.continueAnswer = c.answer;
        sm->InitTestManager();
        EXPECT_EQ(view.askedContinue, c.asked);
        EXPECT_EQ(sm->IsTimerRunning(), c.continued);
        EXPECT_EQ(view.list, (std::vector<std::string>{tm->tests[1].m_strLine.operator const char*(),
                                                       tm->tests[0].m_strLine.operator const char*()}));
        EXPECT_EQ(view.selection, 0);
        if (c.continued) {
            EXPECT_EQ(sm->GetTestCode(), "NEWEST");
            EXPECT_EQ(tm->calls.back(), "PrepareTest NEWEST");
        }
    }
    // An empty list: nothing to continue, View Results off, focus on Start New Test.
    SetUp();
    tm->initResult = FALSE;
    tm->message = "Failed to write file: /x";
    sm->InitTestManager();
    EXPECT_EQ(view.messages, std::vector<std::string>{"Failed to write file: /x"});
    EXPECT_FALSE(view.enabled[TestControl::ViewResults]);
    EXPECT_EQ(view.focused, TestControl::StartNewTest);
}

TEST_F(StateMachineTest, StopAndContinueFollowTheSelectedTest) {
    StartNew("RUN");
    DriveTo(SM::STATE_RUNNING);
    Tick();
    // Continue in the background: nothing stops.
    view.stopAnswer = STOP_PROMPT_CONTINUE_IN_BACKGROUND;
    sm->OnStopContinue();
    EXPECT_EQ(view.backgrounded, 1);
    EXPECT_TRUE(sm->IsTimerRunning());
    // Cancel: nothing at all.
    view.stopAnswer = 2;
    sm->OnStopContinue();
    EXPECT_TRUE(sm->IsTestRunning());
    // Stop.
    view.stopAnswer = STOP_PROMPT_STOP;
    const auto before = tm->calls.size();
    sm->OnStopContinue();
    EXPECT_FALSE(sm->IsTestRunning());
    EXPECT_FALSE(sm->IsTimerRunning());
    EXPECT_EQ(view.running, "Test RUN stopped.");
    EXPECT_EQ(std::vector<std::string>(tm->calls.begin() + static_cast<long>(before), tm->calls.end()),
              (std::vector<std::string>{"StopTest", "StopSIP"}));
    EXPECT_EQ(tm->tests[0].m_iState, TEST_STATE_STOPPED);
    EXPECT_EQ(view.stopButton, "Continue Test");
    EXPECT_TRUE(view.enabled[TestControl::StopTest]);
    // Continue: a new run of the same test.
    sm->OnStopContinue();
    EXPECT_TRUE(sm->IsTimerRunning());
    EXPECT_EQ(sm->GetTestCode(), "RUN");
    EXPECT_FALSE(sm->IsRestartMode());
    EXPECT_EQ(tm->calls.back(), "PrepareTest RUN");
    DriveTo(SM::STATE_START_MESSAGE);
    EXPECT_EQ(tm->tests.size(), 1u);
    EXPECT_EQ(tm->tests[0].m_iState, TEST_STATE_ACTIVE);
    // No selection: the button does nothing.
    sm->SelectTest(-1);
    const auto calls = tm->calls.size();
    sm->OnStopContinue();
    EXPECT_EQ(tm->calls.size(), calls);
}

// The Stop question is modal and the ticks go on under it: the test may complete, restart or end
// before the answer comes. The answer acts on what holds then: a test that ended is neither
// stopped nor sent to the background (a completed test stays completed, and nothing is asked of
// the test manager), only the button follows it; a test that is restarting still runs, and Stop
// stops it, its own entry found by its Test Code.
TEST_F(StateMachineTest, TheStopAnswerActsOnTheTestAsItIsWhenTheAnswerComes) {
    const int CANCEL = 2;
    // What happens under the question, which is asked after the running test's first figure
    // tick (so that its 11th tick is the next one).
    const std::function<void()> completes = [this] {
        tm->testState = "completed";
        Tick(11);
        ASSERT_FALSE(sm->IsTestRunning());
    };
    const std::function<void()> restartsAtTheInterval = [this] {
        tm->restartInterval = 1;
        clock.Advance(3600000);
        Tick();
        ASSERT_EQ(sm->GetState(), SM::STATE_WAITING_TO_RESTART);
        Tick(6);
        ASSERT_EQ(sm->GetState(), SM::STATE_CHECKING_CONNECTION);
    };
    const std::function<void()> losesTheConnection = [this] {
        tm->testLinesConnected = false;
        Tick();
        ASSERT_EQ(sm->GetState(), SM::STATE_WAITING_TO_RESTART);
        Tick(6);
        DriveTo(SM::STATE_VALIDATING);
        ASSERT_EQ(sm->GetState(), SM::STATE_VALIDATING);
    };
    const std::function<void()> restartsAndIsCompleted = [this, losesTheConnection] {
        losesTheConnection();
        tm->validationResult = "completed";
        Tick();
        ASSERT_FALSE(sm->IsTestRunning());
    };
    const std::string lost = "Lost connection to server.\r\nRestarting test in 5 seconds.";
    const std::string interval = "Restart test at fixed interval.\r\nRestarting test in 5 seconds.";
    struct Case {
        const char* name;
        std::function<void()> underPrompt;
        int answer;
        int state;  // of the running test's entry afterwards
        int backgrounded;
        std::string running;  // the running text
        const char* button;   // "Continue Test", "disabled", or nullptr: as it was
    };
    const Case cases[] = {
        {"completed, Stop", completes, STOP_PROMPT_STOP, TEST_STATE_COMPLETED, 0, "Test RUN completed.", "disabled"},
        {"completed, background", completes, STOP_PROMPT_CONTINUE_IN_BACKGROUND, TEST_STATE_COMPLETED, 0,
         "Test RUN completed.", "disabled"},
        {"completed, Cancel", completes, CANCEL, TEST_STATE_COMPLETED, 0, "Test RUN completed.", "disabled"},
        {"restarted at the interval, Stop", restartsAtTheInterval, STOP_PROMPT_STOP, TEST_STATE_STOPPED, 0,
         "Test RUN stopped.", "Continue Test"},
        {"restarted at the interval, background", restartsAtTheInterval, STOP_PROMPT_CONTINUE_IN_BACKGROUND,
         TEST_STATE_ACTIVE, 1, interval, nullptr},
        {"lost connection, Stop", losesTheConnection, STOP_PROMPT_STOP, TEST_STATE_STOPPED, 0, "Test RUN stopped.",
         "Continue Test"},
        {"lost connection, background", losesTheConnection, STOP_PROMPT_CONTINUE_IN_BACKGROUND, TEST_STATE_ACTIVE, 1,
         lost, nullptr},
        {"lost connection, revalidated completed, Stop", restartsAndIsCompleted, STOP_PROMPT_STOP, TEST_STATE_COMPLETED,
         0, lost, "disabled"},
        {"lost connection, revalidated completed, background", restartsAndIsCompleted,
         STOP_PROMPT_CONTINUE_IN_BACKGROUND, TEST_STATE_COMPLETED, 0, lost, "disabled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // The test runs in the middle of the list, selected there and continued.
        tm->AddEntry("OLD", "2024/01/01 10:00", 1704103200, TEST_STATE_COMPLETED);
        tm->AddEntry("RUN", "2024/01/02 10:00", 1704189600, TEST_STATE_STOPPED);
        tm->AddEntry("NEW", "2024/01/03 10:00", 1704276000, TEST_STATE_STOPPED);
        tm->autoStart = FALSE;
        view.continueAnswer = false;
        sm->InitTestManager();
        sm->SelectTest(1);
        sm->OnStopContinue();
        DriveTo(SM::STATE_RUNNING);
        Tick();
        ASSERT_TRUE(sm->IsTestRunning());
        ASSERT_EQ(view.stopButton, "Stop Test");

        std::size_t before = 0;
        view.stopAnswer = c.answer;
        view.duringStopPrompt = [&] {
            c.underPrompt();
            before = tm->calls.size();
            // What the button shows from here on is what the answer sets.
            view.enabled.erase(TestControl::StopTest);
            view.stopButton = "";
        };
        sm->OnStopContinue();
        ASSERT_EQ(view.askedStop, 1);

        EXPECT_EQ(tm->tests[1].m_iState, c.state);
        EXPECT_EQ(tm->tests[0].m_iState, TEST_STATE_COMPLETED);
        EXPECT_EQ(tm->tests[2].m_iState, TEST_STATE_STOPPED);
        // The answer asks the test manager for nothing but the stop of the test it stops.
        const std::vector<std::string> stop = {"StopTest", "StopSIP"};
        EXPECT_EQ(std::vector<std::string>(tm->calls.begin() + static_cast<long>(before), tm->calls.end()),
                  c.state == TEST_STATE_STOPPED ? stop : std::vector<std::string>{});
        EXPECT_EQ(view.backgrounded, c.backgrounded);
        EXPECT_EQ(view.running, c.running);
        const bool stillRuns = c.state == TEST_STATE_ACTIVE;
        EXPECT_EQ(sm->IsTestRunning(), stillRuns);
        EXPECT_EQ(sm->IsTimerRunning(), stillRuns);
        EXPECT_EQ(view.selection, 1);
        if (c.button && std::string(c.button) == "disabled") {
            EXPECT_EQ(view.enabled.count(TestControl::StopTest), 1u);
            EXPECT_FALSE(view.enabled[TestControl::StopTest]);
        } else if (c.button) {
            EXPECT_EQ(view.stopButton, c.button);
            EXPECT_TRUE(view.enabled[TestControl::StopTest]);
        }
    }
}

// The program ending (a signal, a time limit): a running test stops as Stop Test stops it but
// without the question, and stays continuable; a run still starting up ends with its user
// agent; inside a tick (a message box is up) nothing happens until the tick is over.
TEST_F(StateMachineTest, StopForExitStopsWithoutAskingAndNeverInsideATick) {
    StartNew("RUN");
    DriveTo(SM::STATE_RUNNING);
    Tick();
    view.stopAnswer = 2;  // a question would be answered Cancel
    auto before = tm->calls.size();
    EXPECT_TRUE(sm->StopForExit());
    EXPECT_FALSE(sm->IsTestRunning());
    EXPECT_FALSE(sm->IsTimerRunning());
    EXPECT_EQ(view.running, "Test RUN stopped.");
    EXPECT_EQ(std::vector<std::string>(tm->calls.begin() + static_cast<long>(before), tm->calls.end()),
              (std::vector<std::string>{"StopTest", "StopSIP", "StopSIP"}));
    EXPECT_EQ(tm->tests[0].m_iState, TEST_STATE_STOPPED);

    // A run still at its validation call.
    sm->OnStopContinue();
    DriveTo(SM::STATE_TESTING_SIP_CALL);
    ASSERT_EQ(sm->GetState(), SM::STATE_TESTING_SIP_CALL);
    before = tm->calls.size();
    EXPECT_TRUE(sm->StopForExit());
    EXPECT_FALSE(sm->IsTimerRunning());
    EXPECT_EQ(std::vector<std::string>(tm->calls.begin() + static_cast<long>(before), tm->calls.end()),
              (std::vector<std::string>{"StopSIP"}));
    EXPECT_EQ(tm->tests[0].m_iState, TEST_STATE_STOPPED);

    // Inside a tick.
    sm->OnStopContinue();
    DriveTo(SM::STATE_INITIALIZING_PORTS);
    tm->startSIPResult = FALSE;
    tm->message = "Failed to open SIP module.\r\n";
    bool refused = false;
    view.duringMessage = [&] {
        const auto calls = tm->calls.size();
        refused = !sm->StopForExit();
        EXPECT_EQ(tm->calls.size(), calls);
    };
    Tick();
    EXPECT_TRUE(refused);
    view.duringMessage = nullptr;
    EXPECT_TRUE(sm->StopForExit());
}

TEST_F(StateMachineTest, TicksDuringTheStartFailureMessageAreDropped) {
    StartNew();
    DriveTo(SM::STATE_INITIALIZING_PORTS);
    tm->startSIPResult = FALSE;
    tm->message = "Failed to open SIP module.\r\n";
    int inner = 0;
    view.duringMessage = [&] {
        ++inner;
        const auto calls = tm->calls.size();
        sm->Tick();
        sm->Tick();
        EXPECT_EQ(tm->calls.size(), calls);
    };
    Tick();
    EXPECT_EQ(inner, 1);
    EXPECT_FALSE(sm->IsTimerRunning());
    // The next run's ticks are taken again.
    view.duringMessage = nullptr;
    tm->startSIPResult = TRUE;
    StartNew("ABC");
    tm->polls.push_back(ITestManager::POLL_ANSWERED);
    Tick();
    EXPECT_EQ(sm->GetState(), SM::STATE_INITIALIZING_PORTS);
}

TEST_F(StateMachineTest, ARestartedTestAnsweredCompletedEndsAndCanBeContinuedNoMore) {
    StartNew();
    RestartFromRunning();
    DriveTo(SM::STATE_VALIDATING);
    tm->validationResult = "completed";
    tm->validationReason = "test over";
    Tick();
    EXPECT_FALSE(sm->IsTimerRunning());
    EXPECT_FALSE(sm->IsTestRunning());
    EXPECT_EQ(tm->tests.at(0).m_iState, TEST_STATE_COMPLETED);
    EXPECT_FALSE(view.enabled[TestControl::StopTest]);
}

}  // namespace
