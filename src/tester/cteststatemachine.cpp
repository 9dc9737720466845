/*
 * Drives one test through start-up and running on a once-a-second Tick, keeping the manager and
 * the view in step. StartRun resets the view and enters the connection check. Each Tick steps the
 * progress bar, counts the current state's countdown down and calls that state's handler, saying
 * whether the countdown ran out. The handlers pass control along: connection check, ports,
 * validation call, validating, waiting, starting, start message, running. WaitingToRestart loops
 * back to StartRun. m_strStatus gathers the status text that is shown and logged. The view's list
 * runs newest first, so view row r is manager index tests-1-r.
 */
#include "tester/cteststatemachine.h"

#include <cstdlib>
#include <ctime>

#include "platform/tickcount.h"
#include "tester/localtimenow.h"
#include "tester/settingsvalidation.h"

namespace {

// Appended when a start-up fails in restart mode; its "5 seconds" matches RESTART_DELAY_S.
constexpr const char* RESTARTING = "Restarting test in 5 seconds.";
constexpr int RESTART_DELAY_S = 5;
// The loss row of the quality grid, the third row that UpdateFigures fills.
constexpr int LOST_ROW = 2;

// The number a "delay" reason begins with, after blanks and a sign; 0 without digits.
int LeadingNumber(const char* text) { return std::atoi(text); }

}  // namespace

// The manager is owned through the unique_ptr; the status and test code start empty.
CTestStateMachine::CTestStateMachine(std::unique_ptr<ITestManager> manager, ITestWindowView* view)
    : m_pTestManager(std::move(manager)), m_pView(view), m_strTestCode(""), m_strStatus("") {}

// Guarded because a null manager may have been passed in.
CTestStateMachine::~CTestStateMachine() {
    if (m_pTestManager) m_pTestManager->StopSIP();
}

// ---- Shared procedures -----------------------------------------------------------------------

void CTestStateMachine::ShowStatus() {
    // The whole text gathered so far goes to the log on each call, not just the newest step.
    m_pView->SetStatusText(m_strStatus);
    m_pTestManager->AddLogBlock(m_strStatus);
}

void CTestStateMachine::SetTimer(bool running) {
    m_bTimerRunning = running;
    m_pView->SetTimerRunning(running);
}

void CTestStateMachine::SetProgress(int position) {
    m_iProgressPosition = position;
    m_pView->SetProgress(m_iProgressPosition, m_iProgressUpper);
}

// A countdown of N lets N ticks pass without a time-out; the next tick takes it to -1 and reports
// timedOut. Enter(X, 30) times out on the 31st tick, and Enter(X, 0) on the very next one.
void CTestStateMachine::Enter(int state, int countdown) {
    m_iState = state;
    m_iCountdown = countdown;
}

// The status is replaced here, not appended to, so each run or restart begins a fresh text. The
// connection check gets 30 seconds.
void CTestStateMachine::StartRun() {
    m_pView->EnableControl(TestControl::StartNewTest, false);
    m_pView->EnableControl(TestControl::AdvancedSettings, false);
    m_pView->EnableControl(TestControl::StopTest, false);
    m_pView->ShowControl(TestControl::RunningText, false);
    m_iProgressUpper = PROGRESS_UPPER;
    SetProgress(1);
    m_pView->ShowControl(TestControl::ProgressBar, true);
    m_pView->ShowControl(TestControl::QualityList, false);
    m_pView->ShowControl(TestControl::StatusBox, true);
    m_strStatus = "Checking connection to server ......... ";
    ShowStatus();
    Enter(STATE_CHECKING_CONNECTION, 30);
}

// On a failed preparation the manager's message is shown and no state changes. On success the code
// is stored before StartRun, since later steps read m_strTestCode.
bool CTestStateMachine::PrepareAndStartRun(const eString& code) {
    if (!m_pTestManager->PrepareTest(code)) {
        m_pView->ShowMessage(m_pTestManager->GetMessage(), MessageIcon::Warning, MessageButtons::Ok);
        return false;
    }
    m_strTestCode = code;
    StartRun();
    m_bRestartMode = false;
    return true;
}

// m_bTestRunning is cleared before OnTestSelChange so the stop button is judged for a test that is
// not running. The progress bar is then filled to its end.
void CTestStateMachine::EndRun() {
    m_bTestRunning = false;
    OnTestSelChange();
    m_pView->EnableControl(TestControl::StartNewTest, true);
    m_pView->EnableControl(TestControl::AdvancedSettings, true);
    SetProgress(m_iProgressUpper);
    m_strTestCode = "";
    SetTimer(false);
}

void CTestStateMachine::RestartAfter(int seconds) { Enter(STATE_WAITING_TO_RESTART, seconds); }

// In restart mode endText is dropped and a restart is scheduled in its place. Otherwise endText
// closes the status and the run ends.
void CTestStateMachine::FailStartUp(const char* endText) {
    if (m_bRestartMode) {
        m_strStatus += RESTARTING;
        ShowStatus();
        RestartAfter(RESTART_DELAY_S);
        return;
    }
    m_strStatus += endText;
    ShowStatus();
    EndRun();
}

// Rows are built from the highest manager index down. A selection outside 0..tests-1 becomes -1,
// so with 3 tests a selection of 3 selects nothing.
void CTestStateMachine::RefillTestList(int selection) {
    std::vector<eString> lines;
    const int tests = m_pTestManager->GetNumberOfTests();
    for (int i = tests - 1; i >= 0; --i) lines.push_back(m_pTestManager->GetTest(i).m_strLine);
    m_iSelection = (selection >= 0 && selection < tests) ? selection : -1;
    m_pView->SetTestList(lines, m_iSelection);
    OnTestSelChange();
}

// Only the first entry with the current code changes. The list is redrawn with the same selection
// and the settings are saved. With no match nothing happens.
void CTestStateMachine::MarkCurrentTest(int state) {
    const int tests = m_pTestManager->GetNumberOfTests();
    for (int i = 0; i < tests; ++i) {
        TestEntry& entry = m_pTestManager->GetTest(i);
        if (entry.m_strTestCode != m_strTestCode) continue;
        entry.SetState(state);
        RefillTestList(m_iSelection);
        m_pTestManager->SaveSettings();
        return;
    }
}

void CTestStateMachine::SelectTest(int index) {
    m_iSelection = index;
    OnTestSelChange();
}

// With 5 tests, row 0 maps to index 4. While a run goes on, Stop is enabled only on the active
// entry of the running code. Otherwise a stopped entry offers Continue.
void CTestStateMachine::OnTestSelChange() {
    const int tests = m_pTestManager->GetNumberOfTests();
    if (m_iSelection < 0 || m_iSelection >= tests) return;
    const TestEntry& entry = m_pTestManager->GetTest(tests - 1 - m_iSelection);
    if (m_bTestRunning) {
        if (entry.m_iState == TEST_STATE_ACTIVE && entry.m_strTestCode == m_strTestCode) {
            m_pView->SetStopButtonText("Stop Test");
            m_pView->ShowControl(TestControl::StopTest, true);
            m_pView->EnableControl(TestControl::StopTest, true);
        } else {
            m_pView->EnableControl(TestControl::StopTest, false);
        }
    } else if (entry.m_iState == TEST_STATE_STOPPED) {
        m_pView->SetStopButtonText("Continue Test");
        m_pView->ShowControl(TestControl::StopTest, true);
        m_pView->EnableControl(TestControl::StopTest, true);
    } else {
        m_pView->EnableControl(TestControl::StopTest, false);
    }
}

// ---- Commands --------------------------------------------------------------------------------

void CTestStateMachine::InitTestManager() {
    m_pView->EnableControl(TestControl::StopTest, false);
    // A failed Init is only reported; whatever tests were loaded are still listed.
    if (!m_pTestManager->Init())
        m_pView->ShowMessage(m_pTestManager->GetMessage(), MessageIcon::Warning, MessageButtons::Ok);
    const int tests = m_pTestManager->GetNumberOfTests();
    if (tests == 0) {
        m_pView->EnableControl(TestControl::ViewResults, false);
        m_pView->FocusControl(TestControl::StartNewTest);
        return;
    }
    // Row 0 is the newest test, so OnStopContinue below acts on it.
    RefillTestList(0);
    const TestEntry& newest = m_pTestManager->GetTest(tests - 1);
    // Only a stopped newest test can be continued. With auto-start on, it continues without
    // asking.
    if (newest.m_iState != TEST_STATE_STOPPED) return;
    if (m_pTestManager->GetAutoStart() || m_pView->AskContinueLastTest(newest.m_strTestCode, newest.m_strStartTime))
        OnStopContinue();
}

void CTestStateMachine::StartNewTest(const char* enteredCode) {
    // A null code is treated as empty, which then fails the validity check.
    eString code(enteredCode ? enteredCode : "");
    code.TrimLeft();
    code.TrimRight();
    // The code names a file, a SIP user and a settings value: only a safe code goes on.
    if (!IsValidTestCode(code)) {
        m_pView->ShowMessage("A Test Code is 1 to 23 letters, digits, '-' or '_'.", MessageIcon::Warning,
                             MessageButtons::Ok);
        return;
    }
    const int tests = m_pTestManager->GetNumberOfTests();
    // A matching code that is not stopped is refused outright. A stopped one goes on only when the
    // user answers Yes.
    for (int i = 0; i < tests; ++i) {
        const TestEntry& entry = m_pTestManager->GetTest(i);
        if (entry.m_strTestCode != code) continue;
        if (entry.m_iState != TEST_STATE_STOPPED) {
            m_pView->ShowMessage("Test Code " + code +
                                     " already exists and cannot be continued.\n"
                                     "To start a new test you must enter a new Test Code.",
                                 MessageIcon::None, MessageButtons::Ok);
            return;
        }
        const MessageAnswer answer = m_pView->ShowMessage("Test Code " + code +
                                                              " already exists.\n\n"
                                                              "Yes - continue the existing test\n"
                                                              "No  - start a new test (enter a new Test Code)\n",
                                                          MessageIcon::Warning, MessageButtons::YesNoCancel);
        // No and Cancel both leave without starting anything.
        if (answer != MessageAnswer::Yes) return;
    }
    if (!PrepareAndStartRun(code)) return;
    // Clears the re-entry guard so the first tick of the new run is not dropped.
    m_bInTimer = false;
    SetTimer(true);
}

void CTestStateMachine::OnStopContinue() {
    const int tests = m_pTestManager->GetNumberOfTests();
    // Without a valid selection there is nothing to stop or continue.
    if (m_iSelection < 0 || m_iSelection >= tests) return;
    if (m_bTestRunning) {
        const int answer = m_pView->AskStopTest(m_strTestCode, m_strStartTime);
        // The ticks go on under the prompt: the test may have completed, restarted or ended
        // meanwhile, and the list may have changed. The answer acts on what holds now, on the
        // running test's own entry; a test that ended leaves nothing to stop or to go on with.
        TestEntry* running = FindRunningTest();
        if (!running) {
            OnTestSelChange();
        } else if (answer == STOP_PROMPT_CONTINUE_IN_BACKGROUND) {
            m_pView->ContinueInBackground();
        } else if (answer == STOP_PROMPT_STOP) {
            StopRunningTest(*running);
        }
        return;
    }
    // Not running: only a stopped entry at the selected row can be continued.
    const TestEntry& entry = m_pTestManager->GetTest(tests - 1 - m_iSelection);
    if (entry.m_iState != TEST_STATE_STOPPED) return;
    // Any SIP activity is stopped before the new preparation.
    m_pTestManager->StopSIP();
    // The code is copied so the run holds its own text rather than a reference into the test list.
    const eString code = entry.m_strTestCode;
    if (!PrepareAndStartRun(code)) return;
    SetTimer(true);
}

// The flag is cleared and the entry marked stopped before the refill, so the redrawn row offers
// Continue.
void CTestStateMachine::StopRunningTest(TestEntry& entry) {
    m_bTestRunning = false;
    m_pTestManager->StopTest();
    SetTimer(false);
    m_pView->EnableControl(TestControl::StartNewTest, true);
    m_pView->EnableControl(TestControl::AdvancedSettings, true);
    m_pView->SetRunningText("Test " + m_strTestCode + " stopped.");
    m_pTestManager->StopSIP();
    entry.SetState(TEST_STATE_STOPPED);
    RefillTestList(m_iSelection);
}

// Null when no run is going or no entry with the running code is still active.
TestEntry* CTestStateMachine::FindRunningTest() {
    if (!m_bTestRunning) return nullptr;
    const int tests = m_pTestManager->GetNumberOfTests();
    for (int i = 0; i < tests; ++i) {
        TestEntry& entry = m_pTestManager->GetTest(i);
        if (entry.m_strTestCode == m_strTestCode && entry.m_iState == TEST_STATE_ACTIVE) return &entry;
    }
    return nullptr;
}

// Returns FALSE while a tick is inside a handler, such as behind a message box; the caller must
// try again later. A run whose entry is gone just has its flag cleared.
bool CTestStateMachine::StopForExit() {
    if (m_bInTimer) return false;
    if (m_bTestRunning) {
        if (TestEntry* running = FindRunningTest())
            StopRunningTest(*running);
        else
            m_bTestRunning = false;
    }
    // A run still starting up has its validation call; a test that just stopped has nothing left.
    m_pTestManager->StopSIP();
    SetTimer(false);
    return true;
}

// ---- The tick --------------------------------------------------------------------------------

void CTestStateMachine::Tick() {
    // A tick that comes while an earlier one is still inside (through a message box) is lost.
    if (m_bInTimer) return;
    m_bInTimer = true;
    // One step per tick until the upper bound is reached.
    if (m_iProgressPosition < m_iProgressUpper) SetProgress(m_iProgressPosition + 1);
    --m_iCountdown;
    // timedOut is true once the decrement takes the countdown below zero.
    RunState(m_iCountdown < 0);
    m_bInTimer = false;
}

void CTestStateMachine::RunState(bool timedOut) {
    switch (m_iState) {
    case STATE_CHECKING_CONNECTION: CheckingConnection(timedOut); break;
    case STATE_INITIALIZING_PORTS: InitializingPorts(); break;
    case STATE_TESTING_SIP_CALL: TestingSIPCall(timedOut); break;
    case STATE_VALIDATING: Validating(timedOut); break;
    case STATE_WAITING: Waiting(timedOut); break;
    case STATE_STARTING_TEST: StartingTest(timedOut); break;
    case STATE_START_MESSAGE: StartMessage(timedOut); break;
    case STATE_RUNNING: Running(timedOut); break;
    case STATE_WAITING_TO_RESTART: WaitingToRestart(timedOut); break;
    // An unknown state does nothing on a tick.
    default: break;
    }
}

// An answer moves on at once. A wait within the countdown polls again. Any other result, or a wait
// past the time-out, fails the start.
void CTestStateMachine::CheckingConnection(bool timedOut) {
    const int r = m_pTestManager->PollConnection();
    if (r == ITestManager::POLL_ANSWERED) {
        m_strStatus += "OK\r\n";
        m_strStatus += m_pTestManager->GetMessage();
        m_strStatus += "Initializing ports .................... ";
        ShowStatus();
        // InitializingPorts ignores the countdown and runs on the next tick.
        Enter(STATE_INITIALIZING_PORTS, 0);
        return;
    }
    if (r == ITestManager::POLL_WAITING && !timedOut) return;
    m_strStatus += "FAILED\r\n\r\n";
    m_strStatus += m_pTestManager->GetMessage();
    m_strStatus += "\r\n";
    FailStartUp(
        "Morvella failed to connect to remote server:\r\n"
        "- Check the Internet connection\r\n"
        "- Check that firewall allows this program to connect\r\n");
}

void CTestStateMachine::InitializingPorts() {
    m_pTestManager->StopSIP();
    if (m_pTestManager->StartSIP()) {
        m_strStatus += "OK\r\n* ";
        m_strStatus += m_pTestManager->GetMessage();
        m_strStatus += "\r\n";
        Enter(STATE_TESTING_SIP_CALL, 10);
        m_strStatus += "Testing SIP call ...................... ";
        ShowStatus();
        m_pTestManager->MakeValidationCall(m_strTestCode, 0);
        return;
    }
    // Restart mode skips the message box and retries. Outside it, the box blocks inside the tick,
    // and ticks that come meanwhile are lost.
    if (m_bRestartMode) {
        m_strStatus += "FAILED\r\n\r\n";
        m_strStatus += m_pTestManager->GetMessage();
        m_strStatus += "\r\n";
        m_strStatus += RESTARTING;
        ShowStatus();
        RestartAfter(RESTART_DELAY_S);
        return;
    }
    m_pView->ShowMessage(m_pTestManager->GetMessage(), MessageIcon::Warning, MessageButtons::Ok);
    m_strStatus += "FAILED\r\n\r\n";
    m_strStatus += m_pTestManager->GetMessage();
    ShowStatus();
    EndRun();
}

void CTestStateMachine::TestingSIPCall(bool timedOut) {
    if (m_pTestManager->IsLineConnected(0)) {
        m_strStatus += "OK\r\nValidating Test Code .................. ";
        ShowStatus();
        Enter(STATE_VALIDATING, 35);
        m_pTestManager->SendValidation(m_strTestCode);
        return;
    }
    if (!timedOut) return;
    m_pTestManager->ClearLine(0);
    m_strStatus += "FAILED\r\n\r\n";
    FailStartUp(
        "Morvella failed to make a SIP call.\r\n"
        "Check the following:\r\n"
        "- External firwall may need to allow the SIP and RTP ports\r\n"
        "- Disable router SIP ALG\r\n");
}

void CTestStateMachine::Validating(bool timedOut) {
    eString reason;
    const eString result = m_pTestManager->GetValidationResult(reason);
    const eString& code = m_strTestCode;
    // An empty result means no answer yet; it fails the start only once the countdown runs out.
    if (result.GetLength() == 0) {
        if (!timedOut) return;
        m_pTestManager->ClearLine(0);
        m_strStatus += "FAILED\r\n\r\n";
        FailStartUp("Morvella failed to validate\r\nTest Code " + code +
                    " may be invalid,\r\nplease check with Customer Service\r\n");
        return;
    }
    if (result == "valid") {
        m_strStatus += "OK\r\nWaiting for connection ................ ";
        ShowStatus();
        Enter(STATE_WAITING, 20);
        m_pTestManager->ClearLine(0);
        return;
    }
    m_pTestManager->ClearLine(0);
    // An invalid code ends the run even in restart mode, because it bypasses FailStartUp.
    if (result == "invalid") {
        m_strStatus += "INVALID TEST CODE\r\n\r\nMorvella failed to validate\r\nTest Code " + code + " - " + reason +
                       ",\r\nplease check the test code\r\n";
        ShowStatus();
        EndRun();
    } else if (result == "expired" || result == "completed") {
        m_strStatus += result == "expired" ? "TEST EXPIRED\r\n\r\n" : "TEST COMPLETED\r\n\r\n";
        m_strStatus += "Test Code " + code + " - " + reason + ",\r\nAsk customer service for a new test code\r\n";
        ShowStatus();
        MarkCurrentTest(result == "expired" ? TEST_STATE_EXPIRED : TEST_STATE_COMPLETED);
        EndRun();
    } else if (result == "running") {
        m_strStatus +=
            "FAILED\r\n\r\nMorvella failed to validate\r\n"
            "The test is already running or IP address changed\r\nTest Code " +
            code + "\r\n";
        FailStartUp(
            "CHECK IF A TEST IS CURRENTLY RUNNING WITH THE SAME TEST CODE\r\n"
            "OR TRY AGAIN IN 5 MINUTES\r\n");
    } else if (result == "delay") {
        m_strStatus += "Try again\r\n\r\nRestarting test in " + reason + " seconds.";
        ShowStatus();
        const int seconds = LeadingNumber(reason);
        RestartAfter(seconds > 0 ? seconds : RESTART_DELAY_S);
    } else {
        m_strStatus += "FAILED\r\n\r\nMorvella failed to validate\r\nTest Code " + code + " - " + reason + ",\r\n";
        FailStartUp("");
    }
}

// During the wait only the view shows the status with the seconds left appended, such as "... 12".
// Nothing is logged.
void CTestStateMachine::Waiting(bool timedOut) {
    if (!timedOut) {
        eString shown;
        shown.Format("%s%d", static_cast<const char*>(m_strStatus), m_iCountdown);
        m_pView->SetStatusText(shown);
        return;
    }
    m_strStatus += "OK\r\nStarting test ......................... ";
    ShowStatus();
    Enter(STATE_STARTING_TEST, 10);
    // Fewer calls than the server asked for are no test: a call that could not be placed
    // fails the start at once.
    if (!m_pTestManager->StartTest()) StartFailed();
}

// Either the restart or the run's end follows through FailStartUp.
void CTestStateMachine::StartFailed() {
    m_strStatus += "FAILED\r\n\r\n";
    // The calls that did connect must not stay up, whether the run restarts or ends.
    m_pTestManager->StopTest();
    FailStartUp("Morvella failed to start the test\r\n");
}

// The test lines get 10 seconds to connect.
void CTestStateMachine::StartingTest(bool timedOut) {
    if (!m_pTestManager->AreTestLinesConnected()) {
        if (timedOut) StartFailed();
        return;
    }
    // From here the test counts as running, and restart mode is cleared.
    m_bTestRunning = true;
    m_bRestartMode = false;
    m_strStatus += "OK\r\n\r\nTest started successfully.\r\nTest data will be updated every 10 seconds.";
    ShowStatus();
    Enter(STATE_START_MESSAGE, 10);
    // Leaves 10 steps, which the start message's ticks fill.
    SetProgress(m_iProgressUpper - 10);
    m_pView->EnableControl(TestControl::ViewResults, true);
    const int tests = m_pTestManager->GetNumberOfTests();
    int selection = 0;
    int found = -1;
    // Takes the first entry with the running code.
    for (int i = 0; i < tests && found < 0; ++i) {
        if (m_pTestManager->GetTest(i).m_strTestCode == m_strTestCode) found = i;
    }
    // A continued test keeps its original start time. With 4 tests, index 1 maps to view row 2.
    if (found >= 0) {
        TestEntry& entry = m_pTestManager->GetTest(found);
        entry.SetState(TEST_STATE_ACTIVE);
        m_strStartTime = entry.m_strStartTime;
        m_iStartTime = entry.m_iStartTime;
        selection = tests - 1 - found;
    } else {
        std::tm local;
        LONG now = 0;
        LocalTimeNow(&local, &now);
        m_strStartTime.Format("%d/%02d/%02d %02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                              local.tm_hour, local.tm_min);
        m_iStartTime = now;
        m_pTestManager->AddTest(m_strTestCode, m_strStartTime, m_iStartTime);
    }
    RefillTestList(selection);
}

void CTestStateMachine::StartMessage(bool timedOut) {
    if (!timedOut) return;
    // A countdown of 0 makes the first running tick time out, so figures are fetched at once.
    Enter(STATE_RUNNING, 0);
    // Elapsed running time is counted from this tick mark for the fixed-interval restart.
    m_dwRunStartTick = GetTickCount();
    m_dwLastTick = m_dwRunStartTick;
    m_ullRunElapsedMs = 0;
    m_pView->ShowControl(TestControl::ProgressBar, false);
    m_pView->ShowControl(TestControl::StatusBox, false);
    m_pView->ShowControl(TestControl::RunningText, true);
    m_pView->ShowControl(TestControl::QualityList, true);
}

// Nothing changes when GetStats fails. Rows are delay, jitter buffer and loss. Columns are down
// current, down average or window, up current, then up average or window.
void CTestStateMachine::UpdateFigures() {
    int upRtd = 0, upJbs = 0, upLoss = 0, upAvgRtd = 0, upAvgJbs = 0, upWinLoss = 0;
    int downRtd = 0, downJbs = 0, downLoss = 0, downAvgRtd = 0, downAvgJbs = 0, downWinLoss = 0;
    if (!m_pTestManager->GetStats(&upRtd, &upJbs, &upLoss, &upAvgRtd, &upAvgJbs, &upWinLoss, &downRtd, &downJbs,
                                  &downLoss, &downAvgRtd, &downAvgJbs, &downWinLoss))
        return;
    const int rows[3][4] = {{downRtd, downAvgRtd, upRtd, upAvgRtd},
                            {downJbs, downAvgJbs, upJbs, upAvgJbs},
                            {downLoss, downWinLoss, upLoss, upWinLoss}};
    eString cell;
    for (int row = 0; row < 3; ++row) {
        for (int column = 1; column <= 4; ++column) {
            const int v = rows[row][column - 1];
            if (row < 2) {
                // A delay of 120 shows as " 120 ms".
                cell.Format("% 4d ms", v);
            } else {
                // Losses come in tenths of a percent.
                cell.Format("% 3.1f %%", v * 0.1);
            }
            m_pView->SetQualityCell(row, column, cell);
        }
    }
}

// Shows total loss in both current-loss columns, 1 for down and 3 for up.
void CTestStateMachine::SetLostCells() {
    m_pView->SetQualityCell(LOST_ROW, 1, "100.0 %");
    m_pView->SetQualityCell(LOST_ROW, 3, "100.0 %");
}

void CTestStateMachine::UpdateRunningText() {
    std::tm local;
    LONG now = 0;
    LocalTimeNow(&local, &now);
    // For 90061 seconds this gives 1 day, 1 hour and 1 minute. Parts that come to zero are left
    // out, so under a minute shows no duration.
    const LONG s = now - m_iStartTime;
    const LONG days = s / 86400;
    const LONG hours = (s - 86400 * days) / 3600;
    const LONG minutes = (s - 86400 * days - 3600 * hours) / 60;
    eString text = "\nActive Test:     " + m_strTestCode + " started on " + m_strStartTime + "\nTime from start: ";
    eString part;
    if (days == 1) {
        text += "1 day ";
    } else if (days > 1) {
        part.Format("%d days ", static_cast<int>(days));
        text += part;
    }
    if (hours >= 1) {
        part.Format(hours == 1 ? "%d hour " : "%d hours ", static_cast<int>(hours));
        text += part;
    }
    if (minutes >= 1) {
        part.Format(minutes == 1 ? "%d minute\n" : "%d minutes\n", static_cast<int>(minutes));
        text += part;
    }
    part.Format("\n%d/%02d/%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                local.tm_min, local.tm_sec);
    text += part;
    m_pView->SetRunningText(text);
}

void CTestStateMachine::Running(bool timedOut) {
    const DWORD now = GetTickCount();
    // Elapsed time is summed from tick differences, not taken from the run's start mark.
    m_ullRunElapsedMs += TickElapsed(now, m_dwLastTick);
    m_dwLastTick = now;
    if (timedOut) {
        // Resetting to 10 means figures and the test state are checked every 11th tick.
        m_iCountdown = 10;
        UpdateFigures();
        eString state;
        m_pTestManager->GetTestState(state);
        // A completed test is stopped, its entry marked and the ticks end.
        if (state == "completed") {
            m_bTestRunning = false;
            m_pTestManager->StopTest();
            SetTimer(false);
            m_pView->EnableControl(TestControl::StartNewTest, true);
            m_pView->EnableControl(TestControl::AdvancedSettings, true);
            m_pView->SetRunningText("Test " + m_strTestCode + " completed.");
            m_pTestManager->StopSIP();
            MarkCurrentTest(TEST_STATE_COMPLETED);
            return;
        }
    }
    // Lost test lines stop the test and show total loss; a restart follows in 5 seconds.
    if (!m_pTestManager->AreTestLinesConnected()) {
        SetLostCells();
        m_pTestManager->StopTest();
        m_pView->SetRunningText("Lost connection to server.\r\nRestarting test in 5 seconds.");
        RestartAfter(RESTART_DELAY_S);
        return;
    }
    // An interval of 0 hours turns the fixed restart off. With 2 hours the run restarts once
    // 7,200,000 ms have passed.
    const int hours = m_pTestManager->GetRestartTestInterval();
    if (hours > 0 && m_ullRunElapsedMs >= static_cast<ULONGLONG>(hours) * 3600000ull) {
        m_pTestManager->StopTest();
        m_pView->SetRunningText("Restart test at fixed interval.\r\nRestarting test in 5 seconds.");
        RestartAfter(RESTART_DELAY_S);
        return;
    }
    UpdateRunningText();
}

void CTestStateMachine::WaitingToRestart(bool timedOut) {
    // Total loss stays shown on every tick of the wait.
    SetLostCells();
    if (!timedOut) return;
    m_pTestManager->StopSIP();
    // Restart mode is set before StartRun, so a failing start-up keeps scheduling further restarts
    // instead of ending the run.
    m_bRestartMode = true;
    // A failed preparation opens no probe; the first poll of the new run reports it.
    m_pTestManager->PrepareTest(m_strTestCode);
    StartRun();
}
