// What the main window shows and asks, as the test state machine sees it: texts, the progress
// bar, which controls are shown and enabled, the quality list's cells, the test list, and the
// modal questions. A window draws these; the command-line driver prints them; tests record
// them.
//
// Every call comes on the user-interface thread, from the state machine's tick or one of its
// commands. A modal question may let further ticks arrive while it is open (a window's modal
// loop does): the state machine drops those that come under a question of a tick, and runs
// those under a command's question (AskStopTest), whose answer then acts on what holds once it
// returns.
#pragma once

#include <vector>

#include "toolkit/estring.h"

enum class TestControl {
    StartNewTest,      // button "Start New Test"
    StopTest,          // button "Stop Test" / "Continue Test"
    AdvancedSettings,  // button "Advanced Settings"
    ViewResults,       // button "View Results"
    ProgressBar,
    RunningText,  // the running text of a test and the restart and end notices
    StatusBox,    // the read-only text box of the start-up states
    QualityList,  // the running figures
};

enum class MessageIcon { None, Warning };
enum class MessageButtons { Ok, YesNoCancel };
enum class MessageAnswer { Ok, Yes, No, Cancel };

// Answers of AskStopTest.
inline constexpr int STOP_PROMPT_CONTINUE_IN_BACKGROUND = 1000;
inline constexpr int STOP_PROMPT_STOP = 1001;

class ITestWindowView {
public:
    virtual ~ITestWindowView() = default;

    virtual void ShowControl(TestControl control, bool shown) = 0;
    virtual void EnableControl(TestControl control, bool enabled) = 0;
    virtual void FocusControl(TestControl control) = 0;
    virtual void SetStatusText(const char* text) = 0;
    virtual void SetRunningText(const char* text) = 0;
    // The progress bar's range is 0 to upper.
    virtual void SetProgress(int position, int upper) = 0;
    // Rows 0 "Delay", 1 "Jitter", 2 "Packet Loss"; columns 1 current downstream, 2 downstream
    // over the last five minutes, 3 current upstream, 4 upstream over the last five minutes.
    virtual void SetQualityCell(int row, int column, const char* text) = 0;
    // The test list's lines, newest first, and the selected index (-1 for none).
    virtual void SetTestList(const std::vector<eString>& lines, int selection) = 0;
    virtual void SetStopButtonText(const char* text) = 0;
    // The one-second timer that drives Tick: running or not.
    virtual void SetTimerRunning(bool running) = 0;

    virtual MessageAnswer ShowMessage(const char* text, MessageIcon icon, MessageButtons buttons) = 0;
    // STOP_PROMPT_CONTINUE_IN_BACKGROUND, STOP_PROMPT_STOP, or any other value for neither.
    virtual int AskStopTest(const char* testCode, const char* startTimeText) = 0;
    // true: continue the last test now.
    virtual bool AskContinueLastTest(const char* testCode, const char* startTimeText) = 0;
    // The test goes on in the background: to the tray when there is one.
    virtual void ContinueInBackground() = 0;
};
