#include "morvellaapp.h"

#include <cstdio>

#include "gui/messagebox.h"
#include "gui/morvelladlg.h"

wxIMPLEMENT_APP(CMorvellaApp);

namespace {
constexpr const char* ANOTHER_INSTANCE =
    "The application detected that another instance of Morvella is running. Please exit all other instances of "
    "Morvella before starting a new one.";
}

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
    dlg.DoModal();
    SetTopWindow(nullptr);
    return FALSE;
}
