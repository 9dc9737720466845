// The base of the program's dialogs that can live in the notification area (the tray): an icon
// with a tooltip, a balloon text and a popup menu. With hide-to-tray on (the default),
// minimising puts the window in the tray instead, and closing it while a test runs asks first
// (continue in the background, terminate, or neither); a double click on the icon brings the
// window back.
//
// The icon is in the tray exactly while IsTrayIconAdded(): the shell's failures (no tray host)
// leave everything as it was. The only reports are trace lines on the debugger output.
//
// The toolkit's minimise (iconize) and close reach OnSysCommand as SC_MINIMIZE and SC_CLOSE;
// the shell's callback message and its "taskbar re-created" message reach OnTrayCallback and
// OnTaskbarCreated. Each of these can also be called directly. User-interface thread only.
#pragma once

#include <wx/dialog.h>

#include "gui/resources.h"
#include "gui/trayshell.h"
#include "platform/wintypes.h"

inline constexpr UINT SC_MINIMIZE = 0xF020;
inline constexpr UINT SC_CLOSE = 0xF060;
// The callback message of the tray icon.
inline constexpr UINT WM_TRAYNOTIFY = WM_USER + 1;
// The tray icon's id among the window's icons.
inline constexpr UINT TRAY_ICON_ID = 1;

class CTrayDialog : public wxDialog {
public:
    // The window itself is made by Create.
    CTrayDialog(UINT nIDTemplate, wxWindow* pParent);
    ~CTrayDialog() override;

    // Creates the dialog window (the template's caption and style) under the parent given at
    // construction; false when that failed.
    bool Create(const wxString& caption, long style = wxDEFAULT_DIALOG_STYLE);
    // Runs the dialog modally; the id that ended it.
    int DoModal() { return ShowModal(); }
    void EndDialog(int nResult) { EndModal(nResult); }
    UINT GetTemplateId() const { return m_nIDTemplate; }

    // Ignored when the icon is not IsOk().
    void SetTrayIcon(const wxIcon& icon);
    // Loads the icon resource; when there is none, a trace line and the icon stays as it was.
    void SetTrayIcon(UINT nResourceID);
    void SetTrayIcon(const char* lpszResourceName);
    // Each text may be nullptr. A tooltip below 64 characters is taken; the balloon text and
    // title are taken together, both given and both below 64 characters, or not at all.
    void SetTrayTexts(const char* lpszTip, const char* lpszBalloon, const char* lpszBalloonTitle);

    // The shell's result; IsTrayIconAdded changes only when the shell succeeded. Adding an icon
    // already added, or removing or modifying one not added, is a trace line and FALSE.
    BOOL AddTrayIcon();
    BOOL RemoveTrayIcon();
    BOOL ModifyTrayIcon();

    BOOL LoadTrayMenu(UINT nMenuID);
    BOOL LoadTrayMenu(const char* lpszMenuName);
    // Takes over a menu built by the caller; TRUE.
    BOOL LoadTrayMenu(CMenu&& menu);

    BOOL IsTrayIconAdded() const { return m_bIconAdded; }
    void SetHideToTray(BOOL bHideToTray) { m_bHideToTray = bHideToTray; }

    // The close prompt shown while a test runs: 1000 continue in the background, 1001
    // terminate, any other value neither.
    int AskCloseTest();

    // The mouse on the tray icon, at (x, y) in screen coordinates.
    virtual void OnTrayLeftDown(const wxPoint& pt);
    virtual void OnTrayLeftDoubleClick(const wxPoint& pt);
    virtual void OnTrayRightDown(const wxPoint& pt);
    virtual void OnTrayRightDoubleClick(const wxPoint& pt);
    virtual void OnTrayMouseMove(const wxPoint& pt);

    // A system command (masked with 0xFFF0): SC_MINIMIZE, SC_CLOSE or another.
    virtual void OnSysCommand(UINT nID, LPARAM lParam = 0);
    // The tray icon's callback: wParam the icon id, lParam the mouse message; 0.
    LRESULT OnTrayCallback(WPARAM wParam, LPARAM lParam);
    // The notification area was re-created: the icon is added again and stays out of the way of
    // minimise and close from then on; 0.
    LRESULT OnTaskbarCreated(WPARAM wParam = 0, LPARAM lParam = 0);

protected:
    // After the window was made: the record takes it, with the icon id; 0, or -1 when the
    // window was not made.
    int OnCreate();
    // Before the window goes: its icon leaves the tray.
    void OnDestroy();
    // The dialog's own handling of a system command: minimise iconises the window, close ends
    // it as its Cancel button would; other commands do nothing here.
    void DefaultSysCommand(UINT nID);
    // Puts the window in the tray: the icon added, then the window hidden. FALSE (window left
    // as it is) when the icon could not be added.
    BOOL HideInTray();
    // Shows the window again after it was in the tray, restored (also when the window manager
    // had minimised it on the way) and raised, with every window open over it (minimised with it
    // when the window manager minimises a whole group) back over it and the innermost taking the
    // input; the icon is left to the caller.
    void ShowFromTray();

    // A test is running; the window keeps it up to date, also while the close prompt is open.
    BOOL m_bTestRunning = FALSE;
    BOOL m_bHideToTray = TRUE;
    BOOL m_bIconAdded = FALSE;
    NOTIFYICONDATA m_IconData;
    CMenu m_TrayMenu;

private:
    void SetLoadedTrayIcon(const wxIcon& icon);
    void ShowTrayMenu(const wxPoint& pt);
    void RestoreFromTray();
    void OnCloseWindow(wxCloseEvent& event);
    void OnIconize(wxIconizeEvent& event);
    void OnTrayNotify(CTrayNotifyEvent& event);

    UINT m_nIDTemplate;
    wxWindow* m_pParentWnd;
    bool m_bDefaultClosing = false;
};
