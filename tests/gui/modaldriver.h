// Driving a modal dialog from inside its own modal loop, as a user would.
#pragma once

#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/toplevel.h>

// The modal dialog now shown, or nullptr.
inline wxDialog* ModalDialog() {
    for (wxWindow* w : wxTopLevelWindows)
        if (auto* d = dynamic_cast<wxDialog*>(w); d && d->IsModal()) return d;
    return nullptr;
}

// Presses the button of that id as a click does.
inline void Click(wxDialog* dialog, int id) {
    wxWindow* button = dialog->FindWindow(id);
    ASSERT_NE(button, nullptr) << "no button " << id;
    wxCommandEvent event(wxEVT_BUTTON, id);
    event.SetEventObject(button);
    button->ProcessWindowEvent(event);
}
