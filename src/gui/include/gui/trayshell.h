// The desktop shell's notification area (the system tray), as the windows use it: a window
// adds, updates and removes an icon with a tooltip and a balloon text, hears of the mouse on
// its icon through a callback message, and pops a menu up at the cursor.
//
// The desktop shell puts the icon in the tray host of the X session (wxTaskBarIcon). Without a
// tray host every call fails, as the platform's shell does when there is no taskbar; windows
// must take that as a normal outcome. The balloon is a desktop notification, shown only where a
// session bus runs (platform/sessionbus.h); elsewhere the icon comes without it. A test installs
// a shell of its own with SetTrayShell.
// User-interface thread only.
#pragma once

#include <wx/event.h>
#include <wx/icon.h>

#include <cstdint>
#include <string>

#include "platform/wintypes.h"

class wxMenu;
class wxWindow;

using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

// What the shell is asked to do.
inline constexpr DWORD NIM_ADD = 0;
inline constexpr DWORD NIM_MODIFY = 1;
inline constexpr DWORD NIM_DELETE = 2;

// Which fields of the record are valid.
inline constexpr UINT NIF_MESSAGE = 0x01;
inline constexpr UINT NIF_ICON = 0x02;
inline constexpr UINT NIF_TIP = 0x04;
inline constexpr UINT NIF_INFO = 0x10;
// The balloon's icon.
inline constexpr DWORD NIIF_NONE = 0;
inline constexpr DWORD NIIF_INFO = 1;

// Window messages of the tray: the callback message a tray window asks for, and the mouse
// messages the callback carries.
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_CONTEXTMENU = 0x007B;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
// Sent by the shell to every tray window after the notification area was re-created: icons
// shown before are gone and must be added again.
inline constexpr UINT WM_TASKBARCREATED = 0xC000;

// The notification-icon record in its form with balloon fields.
inline constexpr DWORD NOTIFYICONDATA_SIZE = 508;
struct NOTIFYICONDATA {
    DWORD cbSize = NOTIFYICONDATA_SIZE;
    wxWindow* hWnd = nullptr;  // the window the icon belongs to, and the callback goes to
    UINT uID = 0;              // the icon's id among that window's icons
    UINT uFlags = 0;
    UINT uCallbackMessage = 0;
    wxIcon hIcon;
    std::string szTip;  // tooltip, below 64 characters
    std::string szInfo;
    std::string szInfoTitle;
    DWORD dwInfoFlags = NIIF_NONE;
};

// A window message from the shell to a window: for a tray icon, message is the record's
// callback message, wParam the icon's id and lParam the mouse message.
class CTrayNotifyEvent : public wxEvent {
public:
    CTrayNotifyEvent(UINT message, WPARAM wParam, LPARAM lParam);
    wxEvent* Clone() const override { return new CTrayNotifyEvent(*this); }

    UINT m_message;
    WPARAM m_wParam;
    LPARAM m_lParam;
};
wxDECLARE_EVENT(EVT_TRAY_NOTIFY, CTrayNotifyEvent);

class ITrayShell {
public:
    virtual ~ITrayShell() = default;
    // NIM_ADD, NIM_MODIFY or NIM_DELETE for the icon that the record's window and id name;
    // true when the shell did it.
    virtual bool NotifyIcon(DWORD message, const NOTIFYICONDATA& data) = 0;
    // Shows menu as a popup at (x, y) in screen coordinates; the command chosen in it reaches
    // owner as a menu command event (wxEVT_MENU with the item's id).
    virtual void TrackPopupMenu(wxMenu& menu, int x, int y, wxWindow& owner) = 0;
};

// The calls of the shell in use.
BOOL Shell_NotifyIcon(DWORD message, const NOTIFYICONDATA& data);
void TrackPopupMenu(wxMenu& menu, int x, int y, wxWindow& owner);

// Installs a shell (nullptr: the desktop shell again); returns the one it replaces.
ITrayShell* SetTrayShell(ITrayShell* shell);
