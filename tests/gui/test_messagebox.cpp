// The message box as the windows use it: a hook answers in the user's place and sees what the
// user would have seen; without a hook a real box is shown and its buttons give the answers.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/utils.h>
#include <wx/window.h>

#include <string>

#include "gui/messagebox.h"

TEST(MessageBox, TheHookAnswersWithWhatTheBoxWouldShow) {
    std::string seenText, seenCaption;
    MessageIcon seenIcon = MessageIcon::None;
    MessageButtons seenButtons = MessageButtons::Ok;
    SetMessageBoxHook(
        [&](const std::string& text, const std::string& caption, MessageIcon icon, MessageButtons buttons) {
            seenText = text;
            seenCaption = caption;
            seenIcon = icon;
            seenButtons = buttons;
            return MessageAnswer::No;
        });
    EXPECT_EQ(ShowMessageBox(nullptr, "Continue?\r\nPress Yes", "Morvella", MessageIcon::Warning,
                             MessageButtons::YesNoCancel),
              MessageAnswer::No);
    SetMessageBoxHook(nullptr);
    EXPECT_EQ(seenText, "Continue?\r\nPress Yes");
    EXPECT_EQ(seenCaption, "Morvella");
    EXPECT_EQ(seenIcon, MessageIcon::Warning);
    EXPECT_EQ(seenButtons, MessageButtons::YesNoCancel);
}

// A real box: the modal loop runs, and the button that ends it (here by its id, as a click
// would) is the answer.
TEST(MessageBox, ARealBoxAnswersWithItsButton) {
    struct Case {
        MessageButtons buttons;
        int press;
        MessageAnswer answer;
    };
    const Case cases[] = {{MessageButtons::Ok, wxID_OK, MessageAnswer::Ok},
                          {MessageButtons::YesNoCancel, wxID_YES, MessageAnswer::Yes},
                          {MessageButtons::YesNoCancel, wxID_NO, MessageAnswer::No},
                          {MessageButtons::YesNoCancel, wxID_CANCEL, MessageAnswer::Cancel}};
    for (const Case& c : cases) {
        const int press = c.press;
        // Once the box is up, end it from inside its own modal loop.
        wxTheApp->CallAfter([press] {
            for (wxWindow* w : wxTopLevelWindows) {
                if (auto* d = wxDynamicCast(w, wxDialog); d && d->IsModal()) d->EndModal(press);
            }
        });
        EXPECT_EQ(ShowMessageBox(nullptr, "text", "caption", MessageIcon::Warning, c.buttons), c.answer);
    }
}
