// The modal message box of every window and dialog: a text, a caption, an icon and a set of
// buttons, answered with the button the user pressed (Cancel also when the box is closed).
//
// Tests cannot press buttons of a modal box they do not own, so a hook can stand in for the
// user: while one is set every box is handed to it instead of being shown, and its answer is
// taken as the user's.
#pragma once

#include <functional>
#include <string>

#include "tester/itestwindowview.h"

class wxWindow;

MessageAnswer ShowMessageBox(wxWindow* parent, const std::string& text, const std::string& caption, MessageIcon icon,
                             MessageButtons buttons);

using MessageBoxHook =
    std::function<MessageAnswer(const std::string& text, const std::string& caption, MessageIcon, MessageButtons)>;
// Sets the stand-in for the user; an empty hook shows real boxes again. User-interface thread only.
void SetMessageBoxHook(MessageBoxHook hook);
