#include "morvellaapp.h"

#include <wx/dialog.h>
#include <wx/timer.h>

#include <csignal>
#include <cstdio>

#include "gui/messagebox.h"
#include "gui/morvelladlg.h"
#include "tester/cteststatemachine.h"

wxIMPLEMENT_APP(CMorvellaApp);

namespace {
constexpr const char* ANOTHER_INSTANCE =
    "The application detected that another instance of Morvella is running. Please exit all other instances of "
    "Morvella before starting a new one.";

volatile std::sig_atomic_t g_stopSignal = 0;

void OnStopSignal(int) { g_stopSignal = 1; }

// SIGINT and SIGTERM end the program as Stop Test and then closing the window would, without a
// prompt: the handler only marks the request, and this timer, on the window's own thread, acts
// on it. Windows opened over the main window (a prompt, a settings dialog) are answered Cancel
// first; the stop comes once the main window runs alone and no tick is in progress. A running
// test stays continuable, and every call placed is ended at the peer before the window closes.
class StopSignalWatch : public wxTimer {
public:
    explicit StopSignalWatch(CMorvellaDlg& dialog) : m_dialog(dialog) {}
    void Notify() override {
        if (!g_stopSignal) return;
        bool nested = false;
        for (wxWindow* window : wxTopLevelWindows) {
            auto* other = wxDynamicCast(window, wxDialog);
            if (other && other != &m_dialog && other->IsModal()) {
                other->EndModal(wxID_CANCEL);
                nested = true;
            }
        }
        if (nested) return;
        CTestStateMachine* machine = m_dialog.GetStateMachine();
        if (machine && !machine->StopForExit()) return;
        wxTimer::Stop();
        if (m_dialog.IsModal()) m_dialog.EndModal(wxID_CANCEL);
    }

private:
    CMorvellaDlg& m_dialog;
};

constexpr int STOP_SIGNAL_POLL_MS = 100;
}  // namespace

int CMorvellaApp::OnRun() {
    InitInstance();
    return m_bRefused ? 1 : 0;
}

BOOL CMorvellaApp::IsAnotherInstanceRunning() {
    return m_instance.Acquire(MORVELLA_INSTANCE_NAME) == SingleInstanceResult::Acquired ? FALSE : TRUE;
}

BOOL CMorvellaApp::InitInstance() {
    if (IsAnotherInstanceRunning()) {
        m_bRefused = true;
        // Also on the standard error, for a start from a terminal or a script.
        std::fprintf(stderr, "%s\n", ANOTHER_INSTANCE);
        std::fflush(stderr);
        ShowMessageBox(nullptr, ANOTHER_INSTANCE, "Morvella", MessageIcon::None, MessageButtons::Ok);
        return FALSE;
    }
    CMorvellaDlg dlg(nullptr);
    SetTopWindow(&dlg);
    StopSignalWatch watch(dlg);
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
    watch.Start(STOP_SIGNAL_POLL_MS);
    dlg.DoModal();
    watch.Stop();
    SetTopWindow(nullptr);
    return FALSE;
}
