// The questions asked while a test runs or waits: closing the window (CTrayDialog::AskCloseTest),
// stopping the test, and continuing the last test at start-up. Each is a task dialog with two
// command links and Cancel; when the task dialog cannot be shown the same question comes as a
// Yes/No/Cancel message box (Yes the first answer, No the second), so every question gets an
// answer. Answers: PROMPT_CONTINUE (1000), PROMPT_TERMINATE (1001); anything else (Cancel, the
// dialog closed, Cancel in the message box: PROMPT_NEITHER) is neither. User-interface thread
// only.
#pragma once

#include <cstdint>

#include "gui/xtaskdialog.h"
#include "platform/wintypes.h"

inline constexpr int PROMPT_CONTINUE = 1000;
inline constexpr int PROMPT_TERMINATE = 1001;
inline constexpr int PROMPT_NEITHER = 1002;

// What the three prompts share: the id of the button that closed the task dialog.
class CPromptDlg : public CXTaskDialogMFCClient {
public:
    ~CPromptDlg() override;
    // Keeps the id and closes the task dialog with that button.
    HRESULT OnTaskButtonClicked(int nButtonID) override;
    int32_t m_nClickedId = 0;
};

// Closing the window while a test runs.
class CCloseDlg : public CPromptDlg {
public:
    ~CCloseDlg() override;
};

// The Stop Test command.
class CStopDlg : public CPromptDlg {
public:
    ~CStopDlg() override;
};

// Continuing, at start-up, the last test that did not complete.
class CContinueDlg : public CPromptDlg {
public:
    ~CContinueDlg() override;
};

// Stop the running test? testCode and startTimeText as the test list shows them; startTime and
// now in seconds since 1970 UTC give how long the test has run. PROMPT_CONTINUE: continue in the
// background; PROMPT_TERMINATE: stop.
int AskStopTest(const char* testCode, const char* startTimeText, LONG startTime, LONG now);

// Continue the last test, which did not complete? true for yes.
bool AskContinueLastTest(const char* testCode, const char* startTimeText);
