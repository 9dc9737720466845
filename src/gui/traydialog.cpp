#include "gui/traydialog.h"

#include <wx/menu.h>
#include <wx/utils.h>

#include <cstring>
#include <utility>

#include "gui/ownedwindows.h"
#include "platform/syslogsink.h"
#include "toolkit/estring.h"

namespace {

// A trace line for a developer, with this file and the line it comes from.
void Trace(int line, const char* text) {
    eString out;
    out.Format("traydialog.cpp(%d): %s", line, text);
    DebugOutputWrite("traydialog", out);
}
#define TRAY_TRACE(text) Trace(__LINE__, text)

bool TextFits(const char* text) { return text && std::strlen(text) < 64; }

}  // namespace

CTrayDialog::CTrayDialog(UINT nIDTemplate, wxWindow* pParent) : m_nIDTemplate(nIDTemplate), m_pParentWnd(pParent) {
    m_IconData.cbSize = NOTIFYICONDATA_SIZE;
    m_IconData.hWnd = nullptr;
    m_IconData.uID = TRAY_ICON_ID;
    m_IconData.uFlags = NIF_MESSAGE;
    m_IconData.uCallbackMessage = WM_TRAYNOTIFY;
    Bind(wxEVT_CLOSE_WINDOW, &CTrayDialog::OnCloseWindow, this);
    Bind(wxEVT_ICONIZE, &CTrayDialog::OnIconize, this);
    Bind(EVT_TRAY_NOTIFY, &CTrayDialog::OnTrayNotify, this);
}

CTrayDialog::~CTrayDialog() { OnDestroy(); }

bool CTrayDialog::Create(const wxString& caption, long style) {
    const bool made = wxDialog::Create(m_pParentWnd, wxID_ANY, caption, wxDefaultPosition, wxDefaultSize, style);
    return made && OnCreate() == 0;
}

int CTrayDialog::OnCreate() {
    if (!GetHandle()) return -1;
    m_IconData.hWnd = this;
    m_IconData.uID = TRAY_ICON_ID;
    return 0;
}

void CTrayDialog::OnDestroy() {
    if (m_IconData.hWnd && m_IconData.uID > 0 && m_bIconAdded) RemoveTrayIcon();
}

void CTrayDialog::SetTrayIcon(const wxIcon& icon) {
    if (!icon.IsOk()) return;
    m_IconData.hIcon = icon;
    m_IconData.uFlags |= NIF_ICON;
}

void CTrayDialog::SetTrayIcon(UINT nResourceID) {
    if (nResourceID != 0) SetLoadedTrayIcon(LoadIconResource(nResourceID));
}

void CTrayDialog::SetTrayIcon(const char* lpszResourceName) {
    if (lpszResourceName) SetLoadedTrayIcon(LoadIconResource(lpszResourceName));
}

void CTrayDialog::SetLoadedTrayIcon(const wxIcon& icon) {
    if (icon.IsOk())
        SetTrayIcon(icon);
    else
        TRAY_TRACE("FAILED TO LOAD ICON\n");
}

void CTrayDialog::SetTrayTexts(const char* lpszTip, const char* lpszBalloon, const char* lpszBalloonTitle) {
    if (TextFits(lpszTip)) {
        m_IconData.szTip = lpszTip;
        m_IconData.uFlags |= NIF_TIP;
    }
    if (TextFits(lpszBalloon) && TextFits(lpszBalloonTitle)) {
        m_IconData.szInfo = lpszBalloon;
        m_IconData.szInfoTitle = lpszBalloonTitle;
        // The balloon flag stays: the balloon shows again every time the icon is added.
        m_IconData.uFlags |= NIF_INFO | NIF_ICON | NIF_MESSAGE;
        m_IconData.dwInfoFlags = NIIF_INFO;
    }
}

BOOL CTrayDialog::AddTrayIcon() {
    if (m_bIconAdded) {
        TRAY_TRACE("ICON ALREADY VISIBLE");
        return FALSE;
    }
    const BOOL done = Shell_NotifyIcon(NIM_ADD, m_IconData);
    if (done) m_bIconAdded = TRUE;
    return done;
}

BOOL CTrayDialog::RemoveTrayIcon() {
    if (!m_bIconAdded) {
        TRAY_TRACE("ICON ALREADY HIDDEN");
        return FALSE;
    }
    const BOOL done = Shell_NotifyIcon(NIM_DELETE, m_IconData);
    if (done) m_bIconAdded = FALSE;
    return done;
}

BOOL CTrayDialog::ModifyTrayIcon() {
    if (!m_bIconAdded) {
        TRAY_TRACE("ICON NOT VISIBLE");
        return FALSE;
    }
    return Shell_NotifyIcon(NIM_MODIFY, m_IconData);
}

BOOL CTrayDialog::LoadTrayMenu(UINT nMenuID) { return m_TrayMenu.LoadMenu(nMenuID); }

BOOL CTrayDialog::LoadTrayMenu(const char* lpszMenuName) { return m_TrayMenu.LoadMenu(lpszMenuName); }

BOOL CTrayDialog::LoadTrayMenu(CMenu&& menu) {
    m_TrayMenu = std::move(menu);
    return TRUE;
}

void CTrayDialog::OnTrayLeftDown(const wxPoint& pt) { ShowTrayMenu(pt); }
void CTrayDialog::OnTrayLeftDoubleClick(const wxPoint&) { RestoreFromTray(); }
void CTrayDialog::OnTrayRightDown(const wxPoint& pt) { ShowTrayMenu(pt); }
void CTrayDialog::OnTrayRightDoubleClick(const wxPoint&) { RestoreFromTray(); }
void CTrayDialog::OnTrayMouseMove(const wxPoint&) {}

void CTrayDialog::ShowTrayMenu(const wxPoint& pt) {
    if (IsShown()) Raise();
    if (wxMenu* popup = m_TrayMenu.GetSubMenu(0)) TrackPopupMenu(*popup, pt.x, pt.y, *this);
}

void CTrayDialog::RestoreFromTray() {
    if (m_bHideToTray && RemoveTrayIcon()) ShowFromTray();
}

void CTrayDialog::ShowFromTray() {
    // A window the window manager minimised went to the tray minimised, and the toolkit would
    // map it minimised again (where the minimise would send it straight back to the tray): that
    // state is undone before the window is shown. Whether the toolkit still reports the window
    // minimised cannot tell: once hidden, it reports it restored, yet keeps it minimised for the
    // next show.
    Iconize(false);
    Show();
    Raise();
    // The windows open over this one (a dialog it runs, and those over that) went with it when
    // the window manager minimised the whole group; they come back over it.
    RestoreOwnedWindows(*this);
}

BOOL CTrayDialog::HideInTray() {
    if (!AddTrayIcon()) return FALSE;
    Hide();
    return TRUE;
}

void CTrayDialog::OnSysCommand(UINT nID, LPARAM) {
    const UINT command = nID & 0xFFF0;
    if (!m_bHideToTray) {
        DefaultSysCommand(command);
    } else if (command == SC_MINIMIZE) {
        // Never minimised the ordinary way: to the tray, or nothing when there is no tray.
        HideInTray();
    } else if (command == SC_CLOSE && m_bTestRunning) {
        const int answer = AskCloseTest();
        // The test goes on under the prompt and may end there (m_bTestRunning follows it): the
        // tray is for a test that still runs. Terminate closes either way, as the close box does
        // when no test runs.
        if (answer == 1000 && m_bTestRunning)
            HideInTray();
        else if (answer == 1001)
            DefaultSysCommand(command);
    } else {
        DefaultSysCommand(command);
    }
}

void CTrayDialog::DefaultSysCommand(UINT nID) {
    if (nID == SC_MINIMIZE) {
        if (!IsIconized()) Iconize(true);
    } else if (nID == SC_CLOSE) {
        // The toolkit's own close of a dialog: its Cancel (or, without one, its OK) button,
        // which ends a modal dialog.
        m_bDefaultClosing = true;
        Close();
        m_bDefaultClosing = false;
    }
}

LRESULT CTrayDialog::OnTrayCallback(WPARAM wParam, LPARAM lParam) {
    if (wParam != TRAY_ICON_ID) return 0;
    const wxPoint pt = wxGetMousePosition();
    switch (lParam) {
    case WM_LBUTTONDOWN: OnTrayLeftDown(pt); break;
    case WM_LBUTTONDBLCLK: OnTrayLeftDoubleClick(pt); break;
    case WM_RBUTTONDOWN:
    case WM_CONTEXTMENU: OnTrayRightDown(pt); break;
    case WM_RBUTTONDBLCLK: OnTrayRightDoubleClick(pt); break;
    case WM_MOUSEMOVE: OnTrayMouseMove(pt); break;
    default: break;
    }
    return 0;
}

LRESULT CTrayDialog::OnTaskbarCreated(WPARAM, LPARAM) {
    m_bIconAdded = FALSE;
    SetHideToTray(FALSE);
    AddTrayIcon();
    return 0;
}

void CTrayDialog::OnCloseWindow(wxCloseEvent& event) {
    // A close that cannot be refused (the program ending) is not a user's command.
    if (!event.CanVeto() || m_bDefaultClosing) {
        event.Skip();
        return;
    }
    OnSysCommand(SC_CLOSE);
}

void CTrayDialog::OnIconize(wxIconizeEvent& event) {
    // The window manager has minimised the window already; with hide-to-tray it goes to the tray
    // instead.
    event.Skip();
    if (event.IsIconized()) OnSysCommand(SC_MINIMIZE);
}

void CTrayDialog::OnTrayNotify(CTrayNotifyEvent& event) {
    if (event.m_message == m_IconData.uCallbackMessage)
        OnTrayCallback(event.m_wParam, event.m_lParam);
    else if (event.m_message == WM_TASKBARCREATED)
        OnTaskbarCreated(event.m_wParam, event.m_lParam);
}
