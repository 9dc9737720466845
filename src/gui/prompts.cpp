#include "gui/prompts.h"

#include <string>

#include "gui/messagebox.h"
#include "gui/traydialog.h"
#include "toolkit/estring.h"

namespace {

struct PromptTexts {
    const char* instruction;
    const char* content;
    const char* expanded;  // nullptr: none
    const char* continueButton;
    const char* otherButton;
    int defaultButton;
    const char* fallback;
};

const char* const CONTINUE_IN_BACKGROUND_BUTTON =
    "&Continue Test\nThe program will be minimized to the system tray\nand the test will continue in the background";

// Asks with a Prompt (one of the three prompt classes): the clicked id of its task dialog, or
// the answer of the message box when the task dialog cannot be shown.
template <class Prompt>
int Ask(const PromptTexts& texts) {
    Prompt prompt;
    prompt.SetWindowTitle("Morvella");
    prompt.SetMainInstruction(texts.instruction);
    prompt.SetCommonButtons(TDCBF_CANCEL_BUTTON);
    prompt.AddFlags(TDF_USE_COMMAND_LINKS | TDF_NO_DEFAULT_RADIO_BUTTON);
    prompt.SetContent(texts.content);
    if (texts.expanded) prompt.SetExpandedInformation(texts.expanded);
    const TASKDIALOG_BUTTON buttons[] = {{PROMPT_CONTINUE, texts.continueButton},
                                         {PROMPT_TERMINATE, texts.otherButton}};
    prompt.SetButtons(buttons, 2);
    prompt.SetDefaultButton(texts.defaultButton);
    prompt.SetMainIcon(TD_WARNING_ICON);
    if (prompt.DoModal() >= 0) return prompt.m_nClickedId;
    switch (ShowMessageBox(nullptr, texts.fallback, "Morvella", MessageIcon::Warning, MessageButtons::YesNoCancel)) {
    case MessageAnswer::Yes: return PROMPT_CONTINUE;
    case MessageAnswer::No: return PROMPT_TERMINATE;
    default: return PROMPT_NEITHER;
    }
}

}  // namespace

CPromptDlg::~CPromptDlg() = default;
CCloseDlg::~CCloseDlg() = default;
CStopDlg::~CStopDlg() = default;
CContinueDlg::~CContinueDlg() = default;

HRESULT CPromptDlg::OnTaskButtonClicked(int nButtonID) {
    m_nClickedId = nButtonID;
    return S_OK;
}

int CTrayDialog::AskCloseTest() {
    return Ask<CCloseDlg>(
        {"Continue VOIP Test?", "It is recommended to continue to run this program and complete the test.", nullptr,
         CONTINUE_IN_BACKGROUND_BUTTON, "&Terminate Test\nYou can continue the test later by restarting this program",
         PROMPT_CONTINUE,
         "Continue VOIP Test?\r\nPress Yes to continue to run test in the background\r\nPress No to "
         "terminate the test"});
}

int AskStopTest(const char* testCode, const char* startTimeText, LONG startTime, LONG now) {
    // Whole days, hours and minutes; the words stay plural whatever the numbers. In 64 bits: a
    // start time read from the settings file can be any 32-bit value.
    const long long s = static_cast<long long>(now) - startTime;
    eString content;
    content.Format(
        "It is recommended to continue and complete the test.\nTest %s started on %s\nThe test is running for %d days "
        "%d hours %d minutes.",
        testCode ? testCode : "", startTimeText ? startTimeText : "", static_cast<int>(s / 86400),
        static_cast<int>(s % 86400 / 3600), static_cast<int>(s % 86400 % 3600 / 60));
    return Ask<CStopDlg>({"Stop VOIP Test?", content, nullptr, CONTINUE_IN_BACKGROUND_BUTTON,
                          "&Stop Test\nYou can continue the test later or start a new test", PROMPT_CONTINUE,
                          "Continue VOIP Test?\r\nPress Yes to continue to run test in the background\r\nPress No to "
                          "stop the test"});
}

bool AskContinueLastTest(const char* testCode, const char* startTimeText) {
    eString expanded;
    expanded.Format("Test %s started on %s\n", testCode ? testCode : "", startTimeText ? startTimeText : "");
    // The default names no button of the prompt, so the task dialog's own rule picks the first
    // (continue the last test, the recommended answer).
    return Ask<CContinueDlg>({"Continue Last Test?",
                              "The program detected that the last test didn't complete.\nIt is recommended to "
                              "continue and complete the test.",
                              expanded, "&Continue Last Test\nMorvella will try to continue the last test.",
                              "&Start Normally\nYou can select to continue the test later.", PROMPT_NEITHER,
                              "Continue Last Test?\r\nPress Yes to continue the last test\r\nPress No to start "
                              "normally"}) == PROMPT_CONTINUE;
}
