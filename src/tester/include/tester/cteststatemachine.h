// The main window's test run without the window: a state machine over nine states that a
// one-second timer drives through Tick (checking the connection, initialising ports, testing
// the SIP call, validating the Test Code, waiting, starting the test calls, showing the start
// message, running, waiting to restart), and the window's commands that start, continue and
// stop runs. It shows everything through an ITestWindowView and does every test operation
// through an ITestManager; a window only draws what it is told and passes its clicks on.
//
// A state entered with countdown n times out on the (n+1)-th tick after it was entered.
// Failures of the start-up states end the run, or, once a run has restarted by itself
// (restart mode), restart it after 5 seconds; a lost test call or the fixed restart interval
// always restart; the server's "completed" ends it.
//
// Thread safety: none; the user-interface thread alone calls it.
#pragma once

#include <memory>

#include "platform/wintypes.h"
#include "tester/itestmanager.h"
#include "tester/itestwindowview.h"
#include "toolkit/estring.h"

class CTestStateMachine {
public:
    enum : int {
        STATE_CHECKING_CONNECTION = 0,
        STATE_INITIALIZING_PORTS = 1,
        STATE_TESTING_SIP_CALL = 2,
        STATE_VALIDATING = 3,
        STATE_WAITING = 4,
        STATE_STARTING_TEST = 5,
        STATE_START_MESSAGE = 6,
        STATE_RUNNING = 7,
        STATE_WAITING_TO_RESTART = 8,
    };
    static constexpr int PROGRESS_UPPER = 60;

    // Takes ownership of the test manager; the view must outlive the object.
    CTestStateMachine(std::unique_ptr<ITestManager> manager, ITestWindowView* view);
    // Stops the SIP user agent and deletes the test manager.
    ~CTestStateMachine();
    CTestStateMachine(const CTestStateMachine&) = delete;
    CTestStateMachine& operator=(const CTestStateMachine&) = delete;

    // Start-up: the test manager's Init, the test list, and the continuation of a test that
    // was left stopped (at once with AutoStart, else when the user agrees).
    void InitTestManager();
    // One tick of the timer.
    void Tick();
    // Start New Test with the code the user typed (not empty; trimmed here).
    void StartNewTest(const char* enteredCode);
    // The Stop Test / Continue Test button. While a test runs it asks first; the ticks go on
    // under the question, and the answer acts on the test that runs when it comes: a test that
    // ended meanwhile is neither stopped nor sent to the background, only the button follows.
    void OnStopContinue();
    // The program ends (a signal, a time limit): a running test is stopped as the Stop Test
    // button's Stop stops it, without asking, and can be continued later; a run still starting
    // up ends; either way every call placed is ended at the peer and the user agent de-registered
    // before this returns. false, doing nothing, while a tick is in progress (a window it opened
    // is up): the caller tries again once the tick is over.
    bool StopForExit();
    // The user selected test list index (newest first; -1 for none).
    void SelectTest(int index);

    ITestManager& GetTestManager() { return *m_pTestManager; }
    int GetState() const { return m_iState; }
    int GetCountdown() const { return m_iCountdown; }
    bool IsRestartMode() const { return m_bRestartMode; }
    bool IsTestRunning() const { return m_bTestRunning; }
    bool IsTimerRunning() const { return m_bTimerRunning; }
    const eString& GetTestCode() const { return m_strTestCode; }
    const eString& GetStatus() const { return m_strStatus; }
    const eString& GetStartTime() const { return m_strStartTime; }
    LONG GetStartSeconds() const { return m_iStartTime; }
    int GetSelection() const { return m_iSelection; }

private:
    // The running test's entry: the Active one of the run's Test Code, also while the run
    // restarts; nullptr when no test runs.
    TestEntry* FindRunningTest();
    // The Stop Test button's Stop of the running test, entry being its test list entry.
    void StopRunningTest(TestEntry& entry);
    void RunState(bool timedOut);
    void CheckingConnection(bool timedOut);
    void InitializingPorts();
    void TestingSIPCall(bool timedOut);
    void Validating(bool timedOut);
    void Waiting(bool timedOut);
    void StartingTest(bool timedOut);
    void StartFailed();
    void StartMessage(bool timedOut);
    void Running(bool timedOut);
    void WaitingToRestart(bool timedOut);

    void ShowStatus();
    void StartRun();
    // A user's start or continue: the test manager's preparation, then the run's first state;
    // false, with the failure shown, when the preparation failed.
    bool PrepareAndStartRun(const eString& code);
    void EndRun();
    void RestartAfter(int seconds);
    // A start-up failure: in restart mode the run restarts after 5 seconds, otherwise the run
    // ends with endText appended to the status.
    void FailStartUp(const char* endText);
    void Enter(int state, int countdown);
    void RefillTestList(int selection);
    void MarkCurrentTest(int state);
    void OnTestSelChange();
    void UpdateFigures();
    void UpdateRunningText();
    void SetLostCells();
    void SetTimer(bool running);
    void SetProgress(int position);

    std::unique_ptr<ITestManager> m_pTestManager;
    ITestWindowView* m_pView;
    eString m_strTestCode;
    eString m_strStartTime;
    LONG m_iStartTime = 0;
    eString m_strStatus;
    int m_iState = STATE_CHECKING_CONNECTION;
    int m_iCountdown = 0;
    bool m_bRestartMode = false;
    bool m_bInTimer = false;
    bool m_bTestRunning = false;
    bool m_bTimerRunning = false;
    DWORD m_dwRunStartTick = 0;
    // Time run since state 7 was last entered, summed from tick to tick in 64 bits, so that a
    // restart interval of any length is reached and the 32-bit tick's wrap does not matter.
    DWORD m_dwLastTick = 0;
    ULONGLONG m_ullRunElapsedMs = 0;
    int m_iSelection = -1;
    int m_iProgressPosition = 0;
    int m_iProgressUpper = 100;
};
