// The windowed program's application object: lets one instance run per user, runs the main
// window modally, and ends the program when the window closes (no message loop follows).
//
// The instance holds its name for the life of the process; the command-line driver takes the
// same name, since both keep one settings file and test list.
#pragma once

#include <wx/app.h>

#include "platform/singleinstance.h"
#include "platform/wintypes.h"

inline constexpr const char* MORVELLA_INSTANCE_NAME = "voiptester";

class CMorvellaApp : public wxApp {
public:
    // Settles the session bus address before the toolkit starts (platform/sessionbus.h): the
    // toolkit's libraries ask for the session bus from its start on, the file chooser and the
    // notifications later, some from threads of their own; none may have one started.
    CMorvellaApp();
    bool OnInit() override { return true; }
    // Runs InitInstance; the program's exit status: 0 after the main window closed, 1 when
    // another instance runs or the window could not run.
    int OnRun() override;

    // FALSE always: the program ends after the main window.
    BOOL InitInstance();
    // TRUE when another instance holds the name, or the name cannot be taken; otherwise the
    // name is held until the process ends.
    BOOL IsAnotherInstanceRunning();

private:
    CSingleInstanceLock m_instance;
    bool m_bRefused = false;
};
