// The desktop shell in a real tray host (trayer, a child of the test on the test's own display):
// the icon is added, updated and removed, a window minimises into it and comes back, and a
// window that goes away takes its icon along. Without a tray host the shell refuses (see the
// tray window's tests).
#include <gtest/gtest.h>
#include <wx/taskbar.h>
#include <wx/utils.h>

#include <chrono>
#include <csignal>

#include "gui/traydialog.h"
#include "testsupport/childprocess.h"
#include "testsupport/tempdir.h"
#include "testsupport/waituntil.h"

namespace {

class CTrayHost {
public:
    CTrayHost() : m_dir("trayhost") {
        m_started = m_host.Start({"trayer", "--edge", "top", "--SetDockType", "false", "--SetPartialStrut", "false"},
                                 m_dir.File("trayer.out"));
        if (m_started)
            testsupport::WaitUntil([&] { return wxTaskBarIcon::IsAvailable() || !m_host.Running(); },
                                   std::chrono::seconds(20), std::chrono::milliseconds(20));
    }
    ~CTrayHost() { m_host.Stop(SIGTERM, std::chrono::seconds(5)); }
    std::string Describe() const { return m_started ? m_host.Describe() : m_host.Error(); }

private:
    testsupport::TempDir m_dir;
    testsupport::ChildProcess m_host;
    bool m_started = false;
};

class CTrayWindow : public CTrayDialog {
public:
    CTrayWindow() : CTrayDialog(102, nullptr) {
        Create("Tray", wxDEFAULT_DIALOG_STYLE | wxMINIMIZE_BOX);
        SetTrayIcon(IDR_MAINFRAME);
        SetTrayTexts("Morvella", nullptr, nullptr);
        Show();
        wxYield();
    }
};

}  // namespace

TEST(TrayShell, AnIconInARealTrayHost) {
    CTrayHost host;
    ASSERT_TRUE(wxTaskBarIcon::IsAvailable()) << "no tray host: " << host.Describe();
    {
        CTrayWindow window;
        EXPECT_EQ(window.ModifyTrayIcon(), FALSE);
        window.OnSysCommand(SC_MINIMIZE);
        EXPECT_TRUE(window.IsTrayIconAdded());
        EXPECT_FALSE(window.IsShown());
        wxYield();
        EXPECT_EQ(window.ModifyTrayIcon(), TRUE);
        window.OnTrayCallback(TRAY_ICON_ID, WM_LBUTTONDBLCLK);
        EXPECT_FALSE(window.IsTrayIconAdded());
        EXPECT_TRUE(window.IsShown());
        EXPECT_EQ(window.AddTrayIcon(), TRUE);
        // Added again after the tray was re-created: the window's icon is replaced, not doubled.
        window.OnTaskbarCreated();
        EXPECT_TRUE(window.IsTrayIconAdded());
        wxYield();
    }  // the window goes, and its icon with it

    // A window without an icon has nothing to show in the tray.
    CTrayDialog bare(102, nullptr);
    bare.Create("Bare");
    EXPECT_EQ(bare.AddTrayIcon(), FALSE);
    wxYield();
}
