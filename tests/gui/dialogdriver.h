// Driving the program's own modal dialogs (CDialog) from a test as their user would, on top of
// the shared actions of resultsdrive.h: the steps run inside the dialog's modal loop, and a
// dialog they leave open ends with kLeftOpen, so a misbehaving dialog fails instead of hanging.
#pragma once

#include <wx/combobox.h>
#include <wx/textctrl.h>

#include <functional>

#include "gui/cdialog.h"
#include "resultsdrive.h"

namespace dialogtest {

using resultsdrive::kLeftOpen;
using resultsdrive::MessageRecorder;
using resultsdrive::Press;

inline int RunModal(CDialog& dialog, const std::function<void()>& steps) {
    resultsdrive::WhenModal([steps](wxDialog&) { steps(); });
    return dialog.DoModal();
}

template <class Control>
Control* Find(wxWindow& dialog, int id) {
    return wxDynamicCast(dialog.FindWindow(id), Control);
}

// Typing that leaves the edit holding text: SetValue sends the change event typing sends.
inline void Type(wxWindow& dialog, int id, const wxString& text) {
    if (auto* edit = Find<wxTextCtrl>(dialog, id)) edit->SetValue(text);
}

inline void Choose(wxWindow& dialog, int id, int index) {
    if (auto* combo = Find<wxComboBox>(dialog, id)) combo->SetSelection(index);
    resultsdrive::Notify(dialog, id, wxEVT_COMBOBOX, index);
}

inline wxString TextOf(wxWindow& dialog, int id) {
    auto* edit = Find<wxTextCtrl>(dialog, id);
    return edit ? edit->GetValue() : wxString("<no edit>");
}

}  // namespace dialogtest
