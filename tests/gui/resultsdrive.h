// Test helper for the results window's tests: a user's actions on a dialog's controls, sent as
// the events the toolkit sends, and modal runs acted on from inside their own loop.
#pragma once

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>

#include <functional>
#include <string>
#include <vector>

#include "gui/messagebox.h"

namespace resultsdrive {

// The event of a user's action on control id of dlg, with n as its number.
inline void Notify(wxWindow& dlg, int id, wxEventType type, int n = 0) {
    wxWindow* control = dlg.FindWindow(id);
    ASSERT_NE(control, nullptr) << id;
    wxCommandEvent event(type, id);
    event.SetEventObject(control);
    event.SetInt(n);
    control->ProcessWindowEvent(event);
}

inline void Press(wxWindow& dlg, int id) { Notify(dlg, id, wxEVT_BUTTON); }

inline void Select(wxWindow& dlg, int id, int entry) {
    wxDynamicCast(dlg.FindWindow(id), wxChoice)->SetSelection(entry);
    Notify(dlg, id, wxEVT_CHOICE, entry);
}

inline void Check(wxWindow& dlg, int id, bool on) {
    wxDynamicCast(dlg.FindWindow(id), wxCheckBox)->SetValue(on);
    Notify(dlg, id, wxEVT_CHECKBOX, on ? 1 : 0);
}

// Runs action on the modal dialog that the next modal run shows, from inside its loop; a
// dialog the action leaves open is ended with kLeftOpen, so a failure shows instead of a hang.
constexpr int kLeftOpen = 9999;
inline void WhenModal(std::function<void(wxDialog&)> action) {
    wxTheApp->CallAfter([action] {
        wxDialog* modal = nullptr;
        for (wxWindow* w : wxTopLevelWindows)
            if (auto* d = wxDynamicCast(w, wxDialog); d != nullptr && d->IsModal()) modal = d;
        if (modal == nullptr) {
            ADD_FAILURE() << "no modal dialog";
            return;
        }
        action(*modal);
        if (modal->IsModal()) modal->EndModal(kLeftOpen);
    });
}

// Answers every message box with OK and keeps its text, for the life of the object.
class MessageRecorder {
public:
    MessageRecorder() {
        SetMessageBoxHook([this](const std::string& text, const std::string&, MessageIcon, MessageButtons) {
            texts.push_back(text);
            return MessageAnswer::Ok;
        });
    }
    ~MessageRecorder() { SetMessageBoxHook(nullptr); }
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

    std::vector<std::string> texts;
};

}  // namespace resultsdrive
