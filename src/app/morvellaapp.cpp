#include "morvellaapp.h"

#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/modalhook.h>
#include <wx/timer.h>

#include <csignal>
#include <cstdio>
#include <iterator>
#include <vector>

#include "gui/messagebox.h"
#include "gui/morvelladlg.h"
#include "gui/popupmenu.h"
#include "platform/sessionbus.h"
#include "tester/cteststatemachine.h"

wxIMPLEMENT_APP(CMorvellaApp);

namespace {
constexpr const char* ANOTHER_INSTANCE =
    "The application detected that another instance of Morvella is running. Please exit all other instances of "
    "Morvella before starting a new one.";

volatile std::sig_atomic_t g_stopSignal = 0;

void OnStopSignal(int) { g_stopSignal = 1; }

// The windows running modally, innermost last, each with the event loop that ran when it was
// shown (the loop its own modal loop runs inside) and how many popup menus' loops ran then.
class ModalWindows : public wxModalDialogHook {
public:
    struct Entry {
        wxDialog* dialog;
        wxEventLoopBase* outerLoop;
        int popupMenus;
    };

    ModalWindows() { Register(); }
    ModalWindows(const ModalWindows&) = delete;
    ModalWindows& operator=(const ModalWindows&) = delete;

    const Entry* Innermost() const { return m_entries.empty() ? nullptr : &m_entries.back(); }

protected:
    int Enter(wxDialog* dialog) override {
        m_entries.push_back({dialog, wxEventLoopBase::GetActive(), RunningPopupMenus()});
        return wxID_NONE;
    }
    void Exit(wxDialog* dialog) override {
        for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
            if (it->dialog == dialog) {
                m_entries.erase(std::next(it).base());
                return;
            }
        }
    }

private:
    std::vector<Entry> m_entries;
};

// SIGINT and SIGTERM end the program as Stop Test and then closing the window would, without a
// prompt: the handler only marks the request, and this timer, on the window's own thread, acts
// on it. Windows opened over the main window (a prompt, a settings dialog, the results window and
// what it opens) are answered Cancel first, innermost first; the stop comes once the main window
// runs alone and no tick is in progress. A running test stays continuable, and every call placed
// is ended at the peer before the window closes.
//
// The toolkit's EndModal ends a dialog's loop only while that loop is the one running: a window
// under another modal one, or one still being set up for its modal run, would only be hidden,
// and its loop would run on for good with nothing left to end it. So a window is answered only
// once its own loop runs innermost, and the one under it only after its modal run has returned.
// A popup menu left open (the tray icon's, the main window's own) runs a loop of its own too,
// one that no modal window's bookkeeping sees and that returns only once the menu closes: open
// menus are closed first, and no window whose loop a menu's runs inside is answered until that
// menu's loop has returned.
class StopSignalWatch : public wxTimer {
public:
    explicit StopSignalWatch(CMorvellaDlg& dialog) : m_dialog(dialog) {}
    void Notify() override {
        if (!g_stopSignal) return;
        if (ClosePopupMenus()) return;
        // Nothing to do while the innermost window's own loop is not the one running: it was
        // answered and its modal run has not returned yet, or it is still being set up, or a
        // popup menu's loop still runs inside it.
        const ModalWindows::Entry* innermost = m_modal.Innermost();
        if (!innermost || !innermost->dialog->IsModal() || wxEventLoopBase::GetActive() == innermost->outerLoop ||
            RunningPopupMenus() != innermost->popupMenus)
            return;
        if (innermost->dialog != &m_dialog) {
            innermost->dialog->EndModal(wxID_CANCEL);
            return;
        }
        CTestStateMachine* machine = m_dialog.GetStateMachine();
        if (machine && !machine->StopForExit()) return;
        wxTimer::Stop();
        m_dialog.EndModal(wxID_CANCEL);
    }

private:
    CMorvellaDlg& m_dialog;
    ModalWindows m_modal;
};

constexpr int STOP_SIGNAL_POLL_MS = 100;
}  // namespace

// Made by the toolkit's entry before it starts the toolkit, while this is the only thread.
CMorvellaApp::CMorvellaApp() { SettleSessionBusAddress(); }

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
