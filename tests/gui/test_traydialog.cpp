// The tray window: its record, its texts, the icon in the notification area through a shell
// that records what it is asked (the test display has no tray host), and the behaviour of
// minimise, close, the mouse on the icon and a re-created taskbar.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/menu.h>
#include <wx/utils.h>

#include <string>
#include <vector>

#include "gui/messagebox.h"
#include "gui/traydialog.h"
#include "gui/xtaskdialog.h"
#include "platform/syslogsink.h"

namespace {

class CFakeShell : public ITrayShell {
public:
    CFakeShell() { m_previous = SetTrayShell(this); }
    ~CFakeShell() override { SetTrayShell(m_previous); }

    bool NotifyIcon(DWORD message, const NOTIFYICONDATA& data) override {
        calls.push_back(message);
        last = data;
        return succeed;
    }
    void TrackPopupMenu(wxMenu& menu, int x, int y, wxWindow& owner) override {
        menus.push_back(
            {menu.GetMenuItemCount() == 1 ? menu.FindItemByPosition(0)->GetItemLabelText().ToStdString() : "",
             menu.GetMenuItemCount() == 1 ? menu.FindItemByPosition(0)->GetId() : 0, wxPoint(x, y), &owner});
    }

    struct Menu {
        std::string item;
        int id;
        wxPoint at;
        wxWindow* owner;
    };
    bool succeed = true;
    std::vector<DWORD> calls;
    NOTIFYICONDATA last;
    std::vector<Menu> menus;

private:
    ITrayShell* m_previous;
};

// The tray window as its main window sets it up, with its members in reach.
class CTrayProbe : public CTrayDialog {
public:
    // Only the object: no window, nothing set up.
    struct Unmade {};
    explicit CTrayProbe(Unmade) : CTrayDialog(102, nullptr) {}

    explicit CTrayProbe(bool show = true) : CTrayDialog(102, nullptr) {
        Create("Tray", wxDEFAULT_DIALOG_STYLE | wxMINIMIZE_BOX);
        SetTrayIcon(IDR_MAINFRAME);
        SetTrayTexts("Morvella", "Running in background", "Morvella");
        LoadTrayMenu(IDR_TRAY_MENU);
        if (show) {
            // The display tells the toolkit that the window is mapped on its own time, and the
            // toolkit takes that news as a show: a window hidden before the news came would be
            // shown again. A round trip to the display (the pointer query) puts the news in the
            // queue, and the yield hands it to the toolkit, before the test goes on.
            Show();
            wxGetMousePosition();
            wxYield();
        }
    }
    using CTrayDialog::m_bHideToTray;
    using CTrayDialog::m_bIconAdded;
    using CTrayDialog::m_bTestRunning;
    using CTrayDialog::m_IconData;
};

// The close prompt answered in the user's place through its message-box form; counts the asks.
class CClosePromptAnswer {
public:
    explicit CClosePromptAnswer(MessageAnswer answer) {
        SetTaskDialogLibraryPresent(false);
        SetMessageBoxHook([this, answer](const std::string&, const std::string&, MessageIcon, MessageButtons) {
            ++asked;
            return answer;
        });
    }
    ~CClosePromptAnswer() {
        SetMessageBoxHook(nullptr);
        SetTaskDialogLibraryPresent(true);
    }
    int asked = 0;
};

std::vector<std::string> Traces(const CCapturingSyslogSink& sink) {
    std::vector<std::string> out;
    for (const SyslogRecord& r : sink.Records()) {
        // The line number is the source's own: keep the file and the text.
        const size_t open = r.text.find('('), close = r.text.find("): ");
        out.push_back(r.ident + "|" + r.text.substr(0, open) + "|" + r.text.substr(close + 3));
    }
    return out;
}

}  // namespace

TEST(TrayDialog, TheRecordAsConstructedAndCreated) {
    CTrayProbe unmade{CTrayProbe::Unmade{}};
    // Before the window: none in the record.
    EXPECT_EQ(unmade.m_IconData.hWnd, nullptr);
    EXPECT_EQ(unmade.m_IconData.uFlags, NIF_MESSAGE);
    EXPECT_EQ(unmade.m_IconData.uID, 1u);
    CTrayProbe made;
    EXPECT_EQ(made.m_IconData.cbSize, 508u);
    EXPECT_EQ(made.m_IconData.hWnd, &made);
    EXPECT_EQ(made.m_IconData.uID, 1u);
    EXPECT_EQ(made.m_IconData.uCallbackMessage, 0x401u);
    EXPECT_EQ(made.m_IconData.uFlags, NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO);
    EXPECT_TRUE(made.m_IconData.hIcon.IsOk());
    EXPECT_EQ(made.m_bHideToTray, TRUE);
    EXPECT_EQ(made.m_bTestRunning, FALSE);
}

// Texts of 64 characters or more are not taken; the balloon takes its text and title together.
TEST(TrayDialog, TrayTextsAreTakenBelowSixtyFourCharacters) {
    const std::string t63(63, 't'), t64(64, 'x');
    struct Case {
        const char *tip, *balloon, *title;
        UINT flags;
        std::string tipAfter, balloonAfter, titleAfter;
    };
    const Case cases[] = {
        {t63.c_str(), t63.c_str(), t63.c_str(), NIF_MESSAGE | NIF_TIP | NIF_INFO | NIF_ICON, t63, t63, t63},
        {t64.c_str(), nullptr, nullptr, NIF_MESSAGE, "", "", ""},
        {nullptr, t63.c_str(), t64.c_str(), NIF_MESSAGE, "", "", ""},
        {nullptr, t64.c_str(), t63.c_str(), NIF_MESSAGE, "", "", ""},
        {nullptr, "b", nullptr, NIF_MESSAGE, "", "", ""},
        {"tip", nullptr, "h", NIF_MESSAGE | NIF_TIP, "tip", "", ""},
    };
    for (const Case& c : cases) {
        CTrayProbe window{CTrayProbe::Unmade{}};
        const auto& data = window.m_IconData;
        window.SetTrayTexts(c.tip, c.balloon, c.title);
        EXPECT_EQ(data.uFlags, c.flags) << c.tipAfter;
        EXPECT_EQ(data.szTip, c.tipAfter);
        EXPECT_EQ(data.szInfo, c.balloonAfter);
        EXPECT_EQ(data.szInfoTitle, c.titleAfter);
        EXPECT_EQ(data.dwInfoFlags, c.flags & NIF_INFO ? NIIF_INFO : NIIF_NONE);
    }
}

TEST(TrayDialog, IconsLoadByIdOrNameAndAFailureIsTraced) {
    CCapturingSyslogSink traces(CCapturingSyslogSink::Channel::DebugOutput);
    CTrayProbe window{CTrayProbe::Unmade{}};
    const auto& data = window.m_IconData;
    window.SetTrayIcon(999u);
    window.SetTrayIcon("NOSUCHICON");
    EXPECT_EQ(data.uFlags, NIF_MESSAGE);
    EXPECT_FALSE(data.hIcon.IsOk());
    window.SetTrayIcon("#135");
    EXPECT_EQ(data.uFlags, NIF_MESSAGE | NIF_ICON);
    EXPECT_TRUE(data.hIcon.IsOk());
    EXPECT_EQ(Traces(traces), (std::vector<std::string>{"traydialog|traydialog.cpp|FAILED TO LOAD ICON\n",
                                                        "traydialog|traydialog.cpp|FAILED TO LOAD ICON\n"}));
}

// The icon is added exactly while the shell said yes; calls out of turn are traced and refused
// without reaching the shell.
TEST(TrayDialog, AddRemoveAndModifyFollowTheShell) {
    CFakeShell shell;
    CCapturingSyslogSink traces(CCapturingSyslogSink::Channel::DebugOutput);
    CTrayProbe window;

    EXPECT_EQ(window.RemoveTrayIcon(), FALSE);
    EXPECT_EQ(window.ModifyTrayIcon(), FALSE);
    shell.succeed = false;
    EXPECT_EQ(window.AddTrayIcon(), FALSE);
    EXPECT_EQ(window.IsTrayIconAdded(), FALSE);
    shell.succeed = true;
    EXPECT_EQ(window.AddTrayIcon(), TRUE);
    EXPECT_EQ(window.IsTrayIconAdded(), TRUE);
    EXPECT_EQ(shell.last.hWnd, &window);
    EXPECT_EQ(shell.last.szTip, "Morvella");
    EXPECT_EQ(shell.last.szInfo, "Running in background");
    EXPECT_EQ(shell.last.szInfoTitle, "Morvella");
    EXPECT_EQ(window.AddTrayIcon(), FALSE);
    EXPECT_EQ(window.ModifyTrayIcon(), TRUE);
    shell.succeed = false;
    EXPECT_EQ(window.RemoveTrayIcon(), FALSE);
    EXPECT_EQ(window.IsTrayIconAdded(), TRUE);
    shell.succeed = true;
    EXPECT_EQ(window.RemoveTrayIcon(), TRUE);
    EXPECT_EQ(window.IsTrayIconAdded(), FALSE);

    EXPECT_EQ(shell.calls, (std::vector<DWORD>{NIM_ADD, NIM_ADD, NIM_MODIFY, NIM_DELETE, NIM_DELETE}));
    EXPECT_EQ(Traces(traces), (std::vector<std::string>{"traydialog|traydialog.cpp|ICON ALREADY HIDDEN",
                                                        "traydialog|traydialog.cpp|ICON NOT VISIBLE",
                                                        "traydialog|traydialog.cpp|ICON ALREADY VISIBLE"}));
}

// Minimise and close, by the state of the window and the answer to the close prompt.
TEST(TrayDialog, SystemCommands) {
    struct Case {
        const char* name;
        bool hideToTray, testRunning, shellSucceeds;
        UINT command;
        MessageAnswer answer;  // to the close prompt
        int asked;             // close prompts shown
        bool shown, iconAdded;
    };
    const Case cases[] = {
        {"minimise to the tray", true, false, true, SC_MINIMIZE, MessageAnswer::Cancel, 0, false, true},
        {"minimise without a tray", true, false, false, SC_MINIMIZE, MessageAnswer::Cancel, 0, true, false},
        {"low bits of the command are ignored", true, false, true, SC_MINIMIZE | 0x2, MessageAnswer::Cancel, 0, false,
         true},
        {"close while no test runs", true, false, true, SC_CLOSE, MessageAnswer::Yes, 0, false, false},
        {"close, continue in background", true, true, true, SC_CLOSE, MessageAnswer::Yes, 1, false, true},
        {"close, continue without a tray", true, true, false, SC_CLOSE, MessageAnswer::Yes, 1, true, false},
        {"close, terminate", true, true, true, SC_CLOSE, MessageAnswer::No, 1, false, false},
        {"close, cancel", true, true, true, SC_CLOSE, MessageAnswer::Cancel, 1, true, false},
        {"close without hide-to-tray", false, true, true, SC_CLOSE, MessageAnswer::Yes, 0, false, false},
        {"minimise without hide-to-tray", false, false, true, SC_MINIMIZE, MessageAnswer::Yes, 0, true, false},
        {"another command", true, true, true, 0xF120, MessageAnswer::Yes, 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFakeShell shell;
        shell.succeed = c.shellSucceeds;
        CClosePromptAnswer prompt(c.answer);
        CTrayProbe window;
        window.m_bHideToTray = c.hideToTray;
        window.m_bTestRunning = c.testRunning;
        window.OnSysCommand(c.command);
        EXPECT_EQ(prompt.asked, c.asked);
        EXPECT_EQ(window.IsShown(), c.shown);
        EXPECT_EQ(window.IsTrayIconAdded(), c.iconAdded);
    }
}

// The toolkit's own minimise and close come to the same behaviour; a close ends a modal run.
TEST(TrayDialog, TheToolkitsMinimiseAndCloseAreSystemCommands) {
    CFakeShell shell;
    {
        CTrayProbe window;
        wxIconizeEvent iconized(window.GetId(), true);
        iconized.SetEventObject(&window);
        window.ProcessWindowEvent(iconized);
        EXPECT_FALSE(window.IsShown());
        EXPECT_TRUE(window.IsTrayIconAdded());
    }
    EXPECT_EQ(shell.calls, (std::vector<DWORD>{NIM_ADD, NIM_DELETE}));  // removed with the window

    CClosePromptAnswer prompt(MessageAnswer::No);
    // Shown by the modal run only: a window hidden and shown again at once would hear of its own
    // hiding late, as if it were minimised.
    CTrayProbe window(false);
    window.m_bTestRunning = TRUE;
    wxTheApp->CallAfter([&window] {
        window.Close();
        if (window.IsModal()) window.EndModal(-99);
    });
    EXPECT_EQ(window.DoModal(), wxID_CANCEL);
    EXPECT_EQ(prompt.asked, 1);
}

// Either button opens the tray menu at the cursor; either double click restores the window
// from the tray; other messages and other icons do nothing.
TEST(TrayDialog, TheMouseOnTheIcon) {
    struct Case {
        UINT icon;
        LPARAM message;
        bool menu, restored;
    };
    const Case cases[] = {
        {1, WM_LBUTTONDOWN, true, false},    {1, WM_RBUTTONDOWN, true, false},   {1, WM_CONTEXTMENU, true, false},
        {1, WM_LBUTTONDBLCLK, false, true},  {1, WM_RBUTTONDBLCLK, false, true}, {1, WM_LBUTTONUP, false, false},
        {1, WM_RBUTTONUP, false, false},     {1, WM_MOUSEMOVE, false, false},    {2, WM_LBUTTONDOWN, false, false},
        {2, WM_LBUTTONDBLCLK, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        CFakeShell shell;
        CTrayProbe window;
        window.OnSysCommand(SC_MINIMIZE);
        ASSERT_TRUE(window.IsTrayIconAdded());
        window.WarpPointer(5, 7);
        const wxPoint cursor = wxGetMousePosition();
        EXPECT_EQ(window.OnTrayCallback(c.icon, c.message), 0);
        if (c.menu) {
            ASSERT_EQ(shell.menus.size(), 1u);
            EXPECT_EQ(shell.menus[0].item, "Open");
            EXPECT_EQ(shell.menus[0].id, ID_TRAY_OPEN);
            EXPECT_EQ(shell.menus[0].at, cursor);
            EXPECT_EQ(shell.menus[0].owner, &window);
        } else {
            EXPECT_TRUE(shell.menus.empty());
        }
        EXPECT_EQ(window.IsShown(), c.restored);
        EXPECT_EQ(window.IsTrayIconAdded(), !c.restored);
    }
}

// The shell's messages reach the window as its callback message and its "taskbar re-created".
TEST(TrayDialog, ShellMessagesAreDispatched) {
    CFakeShell shell;
    CTrayProbe window;
    window.OnSysCommand(SC_MINIMIZE);
    window.GetEventHandler()->QueueEvent(new CTrayNotifyEvent(WM_TRAYNOTIFY, 1, WM_RBUTTONDOWN));
    window.GetEventHandler()->QueueEvent(new CTrayNotifyEvent(WM_TRAYNOTIFY + 5, 1, WM_LBUTTONDBLCLK));
    wxYield();
    EXPECT_EQ(shell.menus.size(), 1u);
    EXPECT_FALSE(window.IsShown());
    window.GetEventHandler()->QueueEvent(new CTrayNotifyEvent(WM_TASKBARCREATED, 0, 0));
    wxYield();
    EXPECT_EQ(window.m_bHideToTray, FALSE);
    EXPECT_EQ(shell.calls, (std::vector<DWORD>{NIM_ADD, NIM_ADD}));
}

// After the taskbar was re-created the icon is back, and the tray stays out of the way: the
// window minimises and closes as any other (no prompt while a test runs), and double clicks
// restore nothing.
TEST(TrayDialog, AfterTheTaskbarWasRecreated) {
    CFakeShell shell;
    CClosePromptAnswer prompt(MessageAnswer::Yes);
    CTrayProbe window;
    window.OnSysCommand(SC_MINIMIZE);
    ASSERT_FALSE(window.IsShown());
    EXPECT_EQ(window.OnTaskbarCreated(), 0);
    EXPECT_TRUE(window.IsTrayIconAdded());
    EXPECT_EQ(shell.calls, (std::vector<DWORD>{NIM_ADD, NIM_ADD}));

    window.Show();
    window.OnSysCommand(SC_MINIMIZE);
    EXPECT_TRUE(window.IsShown());
    window.OnTrayCallback(1, WM_LBUTTONDBLCLK);
    EXPECT_TRUE(window.IsTrayIconAdded());
    window.OnTrayCallback(1, WM_LBUTTONDOWN);
    EXPECT_EQ(shell.menus.size(), 1u);  // the menu still works

    window.m_bTestRunning = TRUE;
    window.OnSysCommand(SC_CLOSE);
    EXPECT_EQ(prompt.asked, 0);
    EXPECT_FALSE(window.IsShown());
}

// The test display has no tray host: the desktop shell refuses, and the window stays as it was.
TEST(TrayDialog, WithoutATrayHostTheWindowStays) {
    CCapturingSyslogSink traces(CCapturingSyslogSink::Channel::DebugOutput);
    CTrayProbe window;
    EXPECT_EQ(window.AddTrayIcon(), FALSE);
    window.OnSysCommand(SC_MINIMIZE);
    EXPECT_TRUE(window.IsShown());
    EXPECT_EQ(window.IsTrayIconAdded(), FALSE);
    EXPECT_TRUE(traces.Records().empty());
}
