// The main window's calls into the other windows: each is run modally on the main window.
#include "gui/messagebox.h"
#include "gui/morvelladlg.h"

bool CMorvellaDlg::RunStartNewTestDialog(eString* code) { return false; }

bool CMorvellaDlg::RunAdvancedSettingsDialog(AdvancedSettingsValues* values) { return false; }

void CMorvellaDlg::RunViewLogDialog(const char* log) {}

void CMorvellaDlg::RunViewResultsDialog(const char* logPath, const char* tempFolder, const char* testCode) {}

void CMorvellaDlg::RunAboutBox() {}

int CMorvellaDlg::AskStopTest(const char* testCode, const char* startTimeText) {
    switch (ShowMessage("Continue VOIP Test?\r\nPress Yes to continue to run test in the background\r\nPress No to "
                        "stop the test",
                        MessageIcon::Warning, MessageButtons::YesNoCancel)) {
    case MessageAnswer::Yes: return STOP_PROMPT_CONTINUE_IN_BACKGROUND;
    case MessageAnswer::No: return STOP_PROMPT_STOP;
    default: return 1002;
    }
}

bool CMorvellaDlg::AskContinueLastTest(const char* testCode, const char* startTimeText) {
    return ShowMessage("Continue Last Test?\r\nPress Yes to continue the last test\r\nPress No to start normally",
                       MessageIcon::Warning, MessageButtons::YesNoCancel) == MessageAnswer::Yes;
}

void CMorvellaDlg::ContinueInBackground() {}
