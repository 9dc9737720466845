#include "gui/messagebox.h"

// wx/msgdlg.h declares what the generic box builds on, so it comes first.
#include <wx/msgdlg.h>
// clang-format off
#include <wx/generic/msgdlgg.h>
// clang-format on

#include <utility>

namespace {
MessageBoxHook g_hook;
}

void SetMessageBoxHook(MessageBoxHook hook) { g_hook = std::move(hook); }

MessageAnswer ShowMessageBox(wxWindow* parent, const std::string& text, const std::string& caption, MessageIcon icon,
                             MessageButtons buttons) {
    if (g_hook) return g_hook(text, caption, icon, buttons);

    long style = buttons == MessageButtons::YesNoCancel ? (wxYES_NO | wxCANCEL) : wxOK;
    if (icon == MessageIcon::Warning) style |= wxICON_WARNING;
    // Texts come as the engine writes them (CR LF line ends, Latin-1 from the settings file or
    // a server): the box shows them as text, never as markup.
    // The generic box is a dialog of the toolkit itself (not GTK's own), so it ends as every
    // other dialog does and tests can drive it.
    wxGenericMessageDialog box(parent, wxString(text.c_str(), wxConvISO8859_1),
                               wxString(caption.c_str(), wxConvISO8859_1), style);
    switch (box.ShowModal()) {
    case wxID_OK: return MessageAnswer::Ok;
    case wxID_YES: return MessageAnswer::Yes;
    case wxID_NO: return MessageAnswer::No;
    default: return MessageAnswer::Cancel;
    }
}
