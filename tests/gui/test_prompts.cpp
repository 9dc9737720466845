// The close, stop and continue prompts: what each shows, what each answer means, and the
// message box that takes the task dialog's place when the kit's library is absent.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/commandlinkbutton.h>
#include <wx/dialog.h>
#include <wx/stattext.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "gui/messagebox.h"
#include "gui/prompts.h"
#include "gui/traydialog.h"
#include "modaldriver.h"

namespace {

// What the shown task dialog holds, read from its controls.
struct Shown {
    std::string title;
    std::vector<std::string> texts;  // every static text, in order
    std::string links[2][2];         // label and note of the buttons 1000 and 1001
    int defaultId = 0;
};

// Walks the tree depth first, each parent before its children, and appends to texts, so a Shown
// used once holds only that dialog's texts in window order; GetLabelText drops mnemonic
// ampersands.
void CollectTexts(wxWindow* window, std::vector<std::string>& texts) {
    for (wxWindow* child : window->GetChildren()) {
        if (auto* text = dynamic_cast<wxStaticText*>(child)) texts.push_back(text->GetLabelText().ToStdString());
        CollectTexts(child, texts);
    }
}

// Shows the prompt that ask starts, reads it, presses press (a button id, or 0 for the close
// box) and returns what ask answered.
template <class Answer>
Answer AskAndPress(std::function<Answer()> ask, int press, Shown* shown = nullptr) {
    // The read and the press are queued before ask() runs, because ask() blocks until the prompt
    // closes; they then run from inside the prompt's modal loop, while the dialog is on the
    // screen.
    wxTheApp->CallAfter([press, shown] {
        wxDialog* dialog = ModalDialog();
        ASSERT_NE(dialog, nullptr);
        if (shown) {
            shown->title = dialog->GetTitle().ToStdString();
            CollectTexts(dialog, shown->texts);
            for (int i = 0; i < 2; ++i) {
                auto* link = dynamic_cast<wxCommandLinkButton*>(dialog->FindWindow(1000 + i));
                ASSERT_NE(link, nullptr);
                shown->links[i][0] = link->GetMainLabel().ToStdString();
                shown->links[i][1] = link->GetNote().ToStdString();
            }
            // The tests expect 1000 here, so the first link is the default button of every prompt.
            if (auto* button = dynamic_cast<wxButton*>(dialog->GetDefaultItem())) shown->defaultId = button->GetId();
        }
        if (press)
            Click(dialog, press);
        else
            dialog->Close();
        // If the press or the close did not end the modal loop, ending it here makes ask() return,
        // so a prompt that ignores the press shows up as a wrong answer rather than a hang.
        if (dialog->IsModal()) dialog->EndModal(-99);
    });
    return ask();
}

// Gives a created tray dialog so that the member prompt AskCloseTest can be called on it.
class CTrayWindow : public CTrayDialog {
public:
    CTrayWindow() : CTrayDialog(102, nullptr) { Create("Tray"); }
};

// Label and note of the first link, shared by the close and stop prompts; the label keeps its & as
// the link reports its main label.
const char* const CONTINUE_LINK[2] = {
    "&Continue Test", "The program will be minimized to the system tray\nand the test will continue in the background"};

}  // namespace

TEST(Prompts, EachPromptShowsItsTextsAndLinks) {
    CTrayWindow window;
    Shown close, stop, cont;
    AskAndPress<int>([&] { return window.AskCloseTest(); }, wxID_CANCEL, &close);
    // Now is start plus 90061 seconds, which is 86400 + 3600 + 60 + 1, so the text reads 1 days 1
    // hours 1 minutes.
    AskAndPress<int>([] { return AskStopTest("QA-17", "Mon 14 Dec 2026 06:00", 1000, 1000 + 90061); }, wxID_CANCEL,
                     &stop);
    AskAndPress<bool>([] { return AskContinueLastTest("QA-17", "Mon 14 Dec 2026 06:00"); }, wxID_CANCEL, &cont);

    for (const Shown* s : {&close, &stop, &cont}) EXPECT_EQ(s->title, "Morvella");
    EXPECT_EQ(close.texts,
              (std::vector<std::string>{"Continue VOIP Test?",
                                        "It is recommended to continue to run this program and complete the test."}));
    EXPECT_EQ(stop.texts, (std::vector<std::string>{"Stop VOIP Test?",
                                                    "It is recommended to continue and complete the test.\nTest QA-17 "
                                                    "started on Mon 14 Dec 2026 06:00\nThe test is running for 1 days "
                                                    "1 hours 1 minutes."}));
    EXPECT_EQ(cont.texts,
              (std::vector<std::string>{
                  "Continue Last Test?",
                  "The program detected that the last test didn't complete.\nIt is recommended to continue and "
                  "complete the test.",
                  "Test QA-17 started on Mon 14 Dec 2026 06:00\n"}));
    for (const Shown* s : {&close, &stop}) {
        EXPECT_EQ(s->links[0][0], CONTINUE_LINK[0]);
        EXPECT_EQ(s->links[0][1], CONTINUE_LINK[1]);
    }
    EXPECT_EQ(close.links[1][0], "&Terminate Test");
    EXPECT_EQ(close.links[1][1], "You can continue the test later by restarting this program");
    EXPECT_EQ(stop.links[1][0], "&Stop Test");
    EXPECT_EQ(stop.links[1][1], "You can continue the test later or start a new test");
    EXPECT_EQ(cont.links[0][0], "&Continue Last Test");
    EXPECT_EQ(cont.links[0][1], "Morvella will try to continue the last test.");
    EXPECT_EQ(cont.links[1][0], "&Start Normally");
    EXPECT_EQ(cont.links[1][1], "You can select to continue the test later.");
    for (const Shown* s : {&close, &stop, &cont}) EXPECT_EQ(s->defaultId, 1000);
}

// Only the two links answer; Cancel and the close box are neither answer.
TEST(Prompts, TheClickedButtonIsTheAnswer) {
    CTrayWindow window;
    // Pairs of the button pressed and the answer expected; Cancel and the close box, shown as 0,
    // both give IDCANCEL.
    const std::pair<int, int> presses[] = {{1000, 1000}, {1001, 1001}, {wxID_CANCEL, IDCANCEL}, {0, IDCANCEL}};
    for (const auto& [press, answer] : presses) {
        SCOPED_TRACE(press);
        EXPECT_EQ(AskAndPress<int>([&] { return window.AskCloseTest(); }, press), answer);
        EXPECT_EQ(AskAndPress<int>([] { return AskStopTest("T", "S", 0, 0); }, press), answer);
        // The continue prompt answers a bool, true only for the first link.
        EXPECT_EQ(AskAndPress<bool>([] { return AskContinueLastTest("T", "S"); }, press), answer == 1000);
    }
}

// Without the kit's library each prompt is a Yes/No/Cancel message box: Yes is the first
// answer, No the second, Cancel neither.
TEST(Prompts, WithoutTheLibraryAMessageBoxAsks) {
    CTrayWindow window;
    // Switches every prompt to its message-box form, whose text goes to the hook below instead of
    // a window.
    SetTaskDialogLibraryPresent(false);
    std::vector<std::string> asked;
    MessageAnswer reply = MessageAnswer::Yes;
    SetMessageBoxHook(
        [&](const std::string& text, const std::string& caption, MessageIcon icon, MessageButtons buttons) {
            EXPECT_EQ(caption, "Morvella");
            EXPECT_EQ(icon, MessageIcon::Warning);
            EXPECT_EQ(buttons, MessageButtons::YesNoCancel);
            asked.push_back(text);
            return reply;
        });
    const std::pair<MessageAnswer, int> replies[] = {
        {MessageAnswer::Yes, 1000}, {MessageAnswer::No, 1001}, {MessageAnswer::Cancel, 1002}};
    for (const auto& [answer, id] : replies) {
        reply = answer;
        EXPECT_EQ(window.AskCloseTest(), id);
        EXPECT_EQ(AskStopTest("T", "S", 0, 0), id);
        EXPECT_EQ(AskContinueLastTest("T", "S"), id == 1000);
    }
    // Hook and library are restored before the size assertion, so a failed assertion does not
    // leave later tests with the message-box form.
    SetMessageBoxHook(nullptr);
    SetTaskDialogLibraryPresent(true);
    // Three replies times three prompts; the first three texts come from the Yes round, in the
    // order close, stop, continue.
    ASSERT_EQ(asked.size(), 9u);
    EXPECT_EQ(asked[0],
              "Continue VOIP Test?\r\nPress Yes to continue to run test in the background\r\nPress No to terminate the "
              "test");
    EXPECT_EQ(
        asked[1],
        "Continue VOIP Test?\r\nPress Yes to continue to run test in the background\r\nPress No to stop the test");
    EXPECT_EQ(asked[2], "Continue Last Test?\r\nPress Yes to continue the last test\r\nPress No to start normally");
}

// The running time in whole days, hours and minutes, always plural; a Test Code and start text
// from outside are shown as they stand; start times at the ends of their range do not overflow.
TEST(Prompts, TheStopPromptCountsTheRunningTime) {
    struct Case {
        const char* code;
        LONG start, now;
        const char* lastLines;
    };
    const Case cases[] = {
        {"A", 100, 100 + 86400 + 3600 + 60 + 1,
         "Test A started on S\nThe test is running for 1 days 1 hours 1 minutes."},
        {"B", 0, 59, "Test B started on S\nThe test is running for 0 days 0 hours 0 minutes."},
        {"C", 0, 2 * 86400 + 23 * 3600 + 59 * 60 + 59,
         "Test C started on S\nThe test is running for 2 days 23 hours 59 minutes."},
        {"%s %d&x", 0, 3600, "Test %s %d&x started on S\nThe test is running for 0 days 1 hours 0 minutes."},
        {"D", INT_MIN, INT_MAX, "Test D started on S\nThe test is running for 49710 days 6 hours 28 minutes."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Shown shown;
        AskAndPress<int>([&] { return AskStopTest(c.code, "S", c.start, c.now); }, wxID_CANCEL, &shown);
        // The stop prompt holds exactly two static texts, its heading and its body; only the
        // body's end depends on the case.
        ASSERT_EQ(shown.texts.size(), 2u);
        EXPECT_EQ(shown.texts[1], std::string("It is recommended to continue and complete the test.\n") + c.lastLines);
    }
}
