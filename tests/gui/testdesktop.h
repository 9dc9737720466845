// A desktop on the test's display, as a user's runs: the openbox window manager, which frames,
// places and stacks the windows, and where a test asks for one the trayer panel, a tray host
// whose options say where it stands and whether the work area leaves it out. Both are children
// of the test and end with the object, or at their own time limit (15 minutes) should the test
// process die first; every wait is bounded and ends when the child does.
#pragma once

#include <wx/app.h>
#include <wx/taskbar.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testsupport/childprocess.h"
#include "testsupport/tempdir.h"
#include "testsupport/waituntil.h"
#include "xprobe.h"

// Runs the toolkit's events until done() or the bound (scaled); done() at the end.
inline bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    return testsupport::WaitUntil(
        [&] {
            wxYield();
            return done();
        },
        bound);
}

class CTestDesktop {
public:
    // The window manager; then, when trayerArgs is not empty, trayer with them, waited for until
    // it hosts icons.
    explicit CTestDesktop(const std::vector<std::string>& trayerArgs = {}) : m_dir("testdesktop") {
        // The window manager runs its start-up command once it has taken the display: a panel
        // mapped while the window manager was still starting stayed unmapped now and then.
        const std::string started = m_dir.File("openbox.started");
        m_wm.Start({"timeout", "-k", "5", "900", "openbox", "--sm-disable", "--startup", "touch " + started},
                   m_dir.File("openbox.out"));
        PumpUntil([&] { return std::filesystem::exists(started) || !m_wm.Running(); });
        if (trayerArgs.empty()) return;
        std::vector<std::string> argv{"timeout", "-k", "5", "900", "trayer"};
        argv.insert(argv.end(), trayerArgs.begin(), trayerArgs.end());
        m_tray.Start(argv, m_dir.File("trayer.out"));
        PumpUntil([this] { return wxTaskBarIcon::IsAvailable() || !m_tray.Running(); });
    }
    ~CTestDesktop() {
        if (m_tray.Started()) m_tray.Stop(SIGTERM, std::chrono::seconds(5));
        m_wm.Stop(SIGTERM, std::chrono::seconds(5));
    }
    CTestDesktop(const CTestDesktop&) = delete;
    CTestDesktop& operator=(const CTestDesktop&) = delete;

    std::string Describe() { return m_wm.Describe() + (m_tray.Started() ? "\n" + m_tray.Describe() : ""); }
    // The window manager has taken the display and still runs.
    bool WindowManagerRunning() { return m_wm.Running(); }

    // The screen as the X server shows it, read in this process while the desktop is up.
    CXProbe& Probe() { return m_probe; }

private:
    CXProbe m_probe;
    testsupport::TempDir m_dir;
    testsupport::ChildProcess m_wm;
    testsupport::ChildProcess m_tray;
};
