// The main window in the tray of a real desktop (the openbox window manager and the trayer tray
// host, children of the test on its own display), driven with real mouse clicks (xdotool) while
// the window runs modally, as the program runs it: the window goes to the tray, and comes back
// through the tray menu's Open and through a double click on the icon. Handler calls would hide
// what the toolkit does with the clicks.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/settings.h>
#include <wx/taskbar.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <algorithm>
#include <string>
#include <vector>

#include "gui/morvelladlg.h"
#include "testsupport/childprocess.h"
#include "testsupport/tempdir.h"
#include "xprobe.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs the toolkit's events until done() or the bound; done() at the end.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    const auto until = Clock::now() + bound;
    while (!done() && Clock::now() < until) {
        wxYield();
        wxMilliSleep(10);
    }
    return done();
}

std::string Xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::RunCommand(argv, std::chrono::seconds(20)).out;
}

// The window manager and the tray host on the test's display; the tray is the top left corner
// of the screen, 64 by 32 pixels, and the one icon in it sits at its left.
class CDesktop {
public:
    static constexpr int kIconX = 17, kIconY = 16;

    CDesktop() : m_dir("traydesktop") {
        s_probe = &m_probe;
        m_wm.Start({"openbox", "--sm-disable"}, m_dir.File("openbox.out"));
        m_tray.Start({"trayer", "--edge", "top", "--align", "left", "--SetDockType", "false", "--SetPartialStrut",
                      "false", "--widthtype", "pixel", "--width", "64", "--heighttype", "pixel", "--height", "32"},
                     m_dir.File("trayer.out"));
        PumpUntil([this] { return wxTaskBarIcon::IsAvailable() || !m_tray.Running(); });
    }
    ~CDesktop() {
        s_probe = nullptr;
        m_tray.Stop(SIGTERM, std::chrono::seconds(5));
        m_wm.Stop(SIGTERM, std::chrono::seconds(5));
    }
    std::string Describe() { return m_wm.Describe() + "\n" + m_tray.Describe(); }

    // Clicks the button count times on the icon, delay apart.
    static void ClickIcon(int button, int count, int delay = 80) {
        Xdotool({"mousemove", std::to_string(kIconX), std::to_string(kIconY), "click", "--repeat",
                 std::to_string(count), "--delay", std::to_string(delay), std::to_string(button)});
    }

    // The popup menu open on the screen (a window of this program that the toolkit marks as a
    // popup menu), or an empty rectangle.
    static wxRect PopupMenu() { return Probe().PopupMenu(); }

    // The screen as the X server shows it, read in this process while the desktop is up (the
    // connection closes with it, before the display goes away at the end of the run).
    static CXProbe& Probe() { return *s_probe; }

private:
    static inline CXProbe* s_probe = nullptr;
    CXProbe m_probe;
    testsupport::TempDir m_dir;
    testsupport::ChildProcess m_wm;
    testsupport::ChildProcess m_tray;
};

// A test manager with nothing to continue, so that the window's start-up stays quiet.
class CIdleTestManager : public CTestManager {
public:
    BOOL Init() override { return TRUE; }
    BOOL SaveSettings() override { return TRUE; }
    int GetNumberOfTests() const override { return 0; }
};

// Puts the window in the tray as the minimise box does, and waits until it is hidden.
void ToTray(CMorvellaDlg& window) {
    window.OnSysCommand(SC_MINIMIZE);
    ASSERT_TRUE(window.IsTrayIconAdded());
    ASSERT_TRUE(PumpUntil([&] { return !window.IsShown(); }));
    // The tray host embeds the icon on its own time.
    PumpUntil([] { return false; }, std::chrono::milliseconds(500));
    ASSERT_FALSE(window.IsShown());
}

// Waits until the window manager has mapped the window, and the toolkit has taken the news: a
// window hidden before that is shown again when the news arrives.
bool Mapped(const wxString& title) {
    const bool mapped = PumpUntil([&] { return CDesktop::Probe().Viewable(title.ToStdString()); });
    PumpUntil([] { return false; }, std::chrono::milliseconds(300));
    return mapped;
}


// The window with the test's steps: modal as the program runs it (the steps then run from inside
// its modal loop, which ends after them), or shown modelessly.
void RunWindow(CMorvellaDlg& window, bool modal, const std::function<void()>& steps) {
    if (!modal) {
        window.Show();
        steps();
        return;
    }
    wxTimer start;
    start.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        steps();
        if (window.IsModal()) window.EndModal(wxID_CANCEL);
    });
    start.StartOnce(10);
    window.DoModal();
}

// Watches for the tray menu while the steps run: counts every menu that opens, and answers it
// with act (a click or a key on it).
class CMenuWatcher {
public:
    explicit CMenuWatcher(std::function<void(const wxRect&)> act) : m_act(std::move(act)) {
        m_timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            const wxRect menu = CDesktop::PopupMenu();
            if (menu.IsEmpty()) {
                m_open = false;
                return;
            }
            if (!m_open) ++m_opened;
            m_open = true;
            m_act(menu);
        });
        m_timer.Start(150);
    }
    int Opened() const { return m_opened; }

private:
    std::function<void(const wxRect&)> m_act;
    wxTimer m_timer;
    bool m_open = false;
    int m_opened = 0;
};

CMorvellaDlg* NewWindow() {
    auto* window = new CMorvellaDlg(nullptr, [] { return std::make_unique<CIdleTestManager>(); });
    window->OnInitDialog();
    return window;
}


// Past the double-click time a click is a single click.
int DoubleClickTime() { return std::max(wxSystemSettings::GetMetric(wxSYS_DCLICK_MSEC), 100); }

// A click with either button on the icon opens the menu once (after the double-click time), and its
// Open brings the hidden window back.
void OpenFromTheMenu(bool modal) {
    CDesktop desktop;
    ASSERT_TRUE(wxTaskBarIcon::IsAvailable()) << "no tray host: " << desktop.Describe();
    ASSERT_TRUE(CDesktop::Probe().Open()) << "no connection to the display";
    CMorvellaDlg* window = NewWindow();
    RunWindow(*window, modal, [&] {
        ASSERT_TRUE(PumpUntil([&] { return window->IsShownOnScreen(); }));
        ASSERT_TRUE(Mapped(window->GetTitle()));
        for (const int button : {1, 3}) {
            SCOPED_TRACE("Open from the menu of button " + std::to_string(button));
            // The menu's first item is Open.
            wxRect opened;
            CMenuWatcher watcher([&opened](const wxRect& menu) {
                opened = menu;
                Xdotool({"mousemove", std::to_string(menu.x + menu.width / 2), std::to_string(menu.y + 10), "click",
                         "1"});
            });
            ToTray(*window);
            CDesktop::ClickIcon(button, 1);
            EXPECT_TRUE(PumpUntil([&] { return window->IsShown(); }) && Mapped(window->GetTitle()));
            EXPECT_FALSE(window->IsTrayIconAdded());
            EXPECT_EQ(watcher.Opened(), 1);
            // At the pointer on the icon, also while the window it is popped up from is hidden.
            EXPECT_TRUE(opened.Inflate(4).Contains(CDesktop::kIconX, CDesktop::kIconY))
                << opened.x << "," << opened.y << " " << opened.width << "x" << opened.height;
            EXPECT_EQ(window->IsModal(), modal);
        }
    });
    window->Destroy();
    wxYield();
}

}  // namespace

TEST(TrayClicks, TheMenusOpenBringsTheWindowBack) { OpenFromTheMenu(false); }

// As the program runs it: the window is modal while it is hidden in the tray.
TEST(TrayClicks, TheMenusOpenBringsTheModalWindowBack) { OpenFromTheMenu(true); }

// A double click with either button on the icon brings the modal window back, and opens no menu
// on the way.
TEST(TrayClicks, ADoubleClickBringsTheModalWindowBackWithoutAMenu) {
    CDesktop desktop;
    ASSERT_TRUE(wxTaskBarIcon::IsAvailable()) << "no tray host: " << desktop.Describe();
    ASSERT_TRUE(CDesktop::Probe().Open()) << "no connection to the display";
    CMorvellaDlg* window = NewWindow();
    RunWindow(*window, true, [&] {
        ASSERT_TRUE(PumpUntil([&] { return window->IsShownOnScreen(); }));
        ASSERT_TRUE(Mapped(window->GetTitle()));
        for (const int button : {1, 3}) {
            SCOPED_TRACE("double click of button " + std::to_string(button));
            // A menu that opened anyway is closed, so that the test goes on to tell of it.
            CMenuWatcher watcher([](const wxRect&) { Xdotool({"key", "Escape"}); });
            ToTray(*window);
            CDesktop::ClickIcon(button, 2, DoubleClickTime() / 4);
            EXPECT_TRUE(PumpUntil([&] { return window->IsShown(); }) && Mapped(window->GetTitle()));
            EXPECT_FALSE(window->IsTrayIconAdded());
            PumpUntil([] { return false; }, std::chrono::milliseconds(DoubleClickTime() + 500));
            EXPECT_EQ(watcher.Opened(), 0);
            EXPECT_TRUE(window->IsModal());
        }
    });
    window->Destroy();
    wxYield();
}
