// The main window in the tray of a real desktop (the openbox window manager and the trayer tray
// host, children of the test on its own display), driven with real mouse clicks (xdotool) while
// the window runs modally, as the program runs it: the window goes to the tray by the window
// manager's own minimise or as the prompts' Continue Test sends it, and comes back through the
// tray menu's Open and through a double click on the icon, shown, restored and on top, at the
// first try. Handler calls would hide what the toolkit and the window manager do.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/settings.h>
#include <wx/taskbar.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/morvelladlg.h"
#include "testdesktop.h"
#include "testsupport/childprocess.h"

namespace {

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

    CDesktop()
        : m_desktop({"--edge", "top", "--align", "left", "--SetDockType", "false", "--SetPartialStrut", "false",
                     "--widthtype", "pixel", "--width", "64", "--heighttype", "pixel", "--height", "32"}) {
        s_probe = &m_desktop.Probe();
    }
    ~CDesktop() { s_probe = nullptr; }
    std::string Describe() { return m_desktop.Describe(); }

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
    CTestDesktop m_desktop;
};

// A test manager with nothing to continue, so that the window's start-up stays quiet.
class CIdleTestManager : public CTestManager {
public:
    BOOL Init() override { return TRUE; }
    BOOL SaveSettings() override { return TRUE; }
    int GetNumberOfTests() const override { return 0; }
};

// How the window goes to the tray.
enum class Way {
    // The window manager's own minimise, as the title bar's button asks for it: the window is
    // already minimised when the program hears of it.
    WindowManagersMinimise,
    // As the close and stop prompts' Continue Test sends it, from a window on the screen.
    ContinueInBackground,
};
constexpr Way kWays[] = {Way::WindowManagersMinimise, Way::ContinueInBackground};
const char* Describe(Way way) {
    return way == Way::WindowManagersMinimise ? "the window manager's minimise" : "Continue Test";
}

constexpr long kNormalState = 1;  // WM_STATE of a window on the screen, not minimised

// The window's own X window, once the window manager shows it; 0 when it never does.
Window ClientOf(CMorvellaDlg& window) {
    Window client = 0;
    PumpUntil([&] {
        return window.IsShownOnScreen() && (client = CDesktop::Probe().Client(window.GetTitle().ToStdString())) != 0;
    });
    // The toolkit takes the news of the map on its own time: a window hidden before that is
    // shown again when the news arrives.
    PumpUntil([] { return false; }, std::chrono::milliseconds(300));
    return client;
}

// Puts the window in the tray and waits until it is hidden there (withdrawn: the window manager
// no longer shows it, not even minimised).
void ToTray(CMorvellaDlg& window, Window client, Way way) {
    if (way == Way::WindowManagersMinimise)
        Xdotool({"windowminimize", std::to_string(client)});
    else
        window.ContinueInBackground();
    ASSERT_TRUE(PumpUntil([&] {
        return !window.IsShown() && window.IsTrayIconAdded() && CDesktop::Probe().WmState(client) < 0;
    })) << "shown "
        << window.IsShown() << ", icon " << window.IsTrayIconAdded() << ", WM_STATE "
        << CDesktop::Probe().WmState(client);
    // The tray host embeds the icon on its own time.
    PumpUntil([] { return false; }, std::chrono::milliseconds(500));
    ASSERT_FALSE(window.IsShown());
}

// The window is back from the tray at once: shown, on the screen in the normal state (not
// minimised) and on top of the other windows, without its icon; and it stays so (a window
// mapped minimised hears of a minimise and goes back to the tray).
void ExpectBack(CMorvellaDlg& window, Window client) {
    CXProbe& probe = CDesktop::Probe();
    auto back = [&] { return window.IsShown() && probe.Viewable(client) && probe.WmState(client) == kNormalState; };
    EXPECT_TRUE(PumpUntil(back)) << "shown " << window.IsShown() << ", WM_STATE " << probe.WmState(client);
    bool stayed = true;
    PumpUntil(
        [&] {
            stayed = stayed && back();
            return false;
        },
        std::chrono::milliseconds(1500));
    EXPECT_TRUE(stayed) << "back, then gone again: shown " << window.IsShown() << ", WM_STATE "
                        << probe.WmState(client);
    EXPECT_FALSE(window.IsIconized());
    EXPECT_TRUE(probe.OnTop(client));
    EXPECT_FALSE(window.IsTrayIconAdded());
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
// with act (a click or a key on it) once it has been open a moment, again each second while it
// stays open. The menu takes no input until the toolkit has set it up, which needs the event
// loop that each act holds up while xdotool runs.
class CMenuWatcher {
public:
    explicit CMenuWatcher(std::function<void(const wxRect&)> act) : m_act(std::move(act)) {
        m_timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            const wxRect menu = CDesktop::PopupMenu();
            if (menu.IsEmpty()) {
                m_open = false;
                return;
            }
            const auto now = std::chrono::steady_clock::now();
            if (!m_open) {
                ++m_opened;
                m_next = now + std::chrono::milliseconds(300);
            }
            m_open = true;
            if (now < m_next) return;
            m_act(menu);
            m_next = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        });
        m_timer.Start(100);
    }
    int Opened() const { return m_opened; }

private:
    std::function<void(const wxRect&)> m_act;
    wxTimer m_timer;
    bool m_open = false;
    int m_opened = 0;
    std::chrono::steady_clock::time_point m_next;
};

CMorvellaDlg* NewWindow() {
    auto* window = new CMorvellaDlg(nullptr, [] { return std::make_unique<CIdleTestManager>(); });
    window->OnInitDialog();
    return window;
}

// Past the double-click time a click is a single click.
int DoubleClickTime() { return std::max(wxSystemSettings::GetMetric(wxSYS_DCLICK_MSEC), 100); }

// A click with either button on the icon opens the menu once (after the double-click time), and its
// Open brings the hidden window back, however it went to the tray.
void OpenFromTheMenu(bool modal) {
    CDesktop desktop;
    ASSERT_TRUE(wxTaskBarIcon::IsAvailable()) << "no tray host: " << desktop.Describe();
    ASSERT_TRUE(CDesktop::Probe().Open()) << "no connection to the display";
    CMorvellaDlg* window = NewWindow();
    RunWindow(*window, modal, [&] {
        const Window client = ClientOf(*window);
        ASSERT_NE(client, 0UL);
        for (const Way way : kWays) {
            for (const int button : {1, 3}) {
                SCOPED_TRACE(std::string("to the tray by ") + Describe(way) + ", Open from the menu of button " +
                             std::to_string(button));
                // The menu's first item is Open.
                wxRect opened;
                CMenuWatcher watcher([&opened](const wxRect& menu) {
                    opened = menu;
                    const int x = menu.x + menu.width / 2, y = menu.y + 10;
                    Xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
                });
                ToTray(*window, client, way);
                CDesktop::ClickIcon(button, 1);
                ExpectBack(*window, client);
                EXPECT_EQ(watcher.Opened(), 1);
                // At the pointer on the icon, also while the window it is popped up from is hidden.
                EXPECT_TRUE(opened.Inflate(4).Contains(CDesktop::kIconX, CDesktop::kIconY))
                    << opened.x << "," << opened.y << " " << opened.width << "x" << opened.height;
                EXPECT_EQ(window->IsModal(), modal);
                // The rounds after a failed one would only wait out their bounds.
                if (::testing::Test::HasFailure()) return;
            }
        }
    });
    window->Destroy();
    wxYield();
}

}  // namespace

TEST(TrayClicks, TheMenusOpenBringsTheWindowBack) { OpenFromTheMenu(false); }

// As the program runs it: the window is modal while it is hidden in the tray.
TEST(TrayClicks, TheMenusOpenBringsTheModalWindowBack) { OpenFromTheMenu(true); }

// A double click with either button on the icon brings the modal window back, however it went to
// the tray, and opens no menu on the way.
TEST(TrayClicks, ADoubleClickBringsTheModalWindowBackWithoutAMenu) {
    CDesktop desktop;
    ASSERT_TRUE(wxTaskBarIcon::IsAvailable()) << "no tray host: " << desktop.Describe();
    ASSERT_TRUE(CDesktop::Probe().Open()) << "no connection to the display";
    CMorvellaDlg* window = NewWindow();
    RunWindow(*window, true, [&] {
        const Window client = ClientOf(*window);
        ASSERT_NE(client, 0UL);
        for (const Way way : kWays) {
            for (const int button : {1, 3}) {
                SCOPED_TRACE(std::string("to the tray by ") + Describe(way) + ", double click of button " +
                             std::to_string(button));
                // A menu that opened anyway is closed, so that the test goes on to tell of it.
                CMenuWatcher watcher([](const wxRect&) { Xdotool({"key", "Escape"}); });
                ToTray(*window, client, way);
                CDesktop::ClickIcon(button, 2, DoubleClickTime() / 4);
                ExpectBack(*window, client);
                PumpUntil([] { return false; }, std::chrono::milliseconds(DoubleClickTime() + 500));
                EXPECT_EQ(watcher.Opened(), 0);
                EXPECT_TRUE(window->IsModal());
                if (::testing::Test::HasFailure()) return;
            }
        }
    });
    window->Destroy();
    wxYield();
}
