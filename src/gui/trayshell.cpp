#include "gui/trayshell.h"

#include <wx/log.h>
#include <wx/menu.h>
#include <wx/notifmsg.h>
#include <wx/settings.h>
#include <wx/taskbar.h>
#include <wx/timer.h>
#include <wx/window.h>

#include <map>
#include <memory>
#include <utility>

#include "gui/popupmenu.h"
#include "platform/sessionbus.h"

wxDEFINE_EVENT(EVT_TRAY_NOTIFY, CTrayNotifyEvent);

CTrayNotifyEvent::CTrayNotifyEvent(UINT message, WPARAM wParam, LPARAM lParam)
    : wxEvent(wxID_ANY, EVT_TRAY_NOTIFY), m_message(message), m_wParam(wParam), m_lParam(lParam) {}

namespace {

wxString Text(const std::string& text) { return wxString(text.c_str(), wxConvISO8859_1); }

// One icon in the tray host: the mouse on it is posted to its window as the record's callback
// message, and the commands of a menu popped up from it go to that window too.
class CTrayIcon : public wxTaskBarIcon {
public:
    CTrayIcon(wxWindow* owner, UINT id, UINT callback) : m_owner(owner), m_id(id), m_callback(callback) {
        const std::pair<wxEventTypeTag<wxTaskBarIconEvent>, UINT> mouse[] = {
            {wxEVT_TASKBAR_MOVE, WM_MOUSEMOVE},
            {wxEVT_TASKBAR_LEFT_UP, WM_LBUTTONUP},
            {wxEVT_TASKBAR_LEFT_DCLICK, WM_LBUTTONDBLCLK},
            {wxEVT_TASKBAR_RIGHT_UP, WM_RBUTTONUP},
            {wxEVT_TASKBAR_RIGHT_DCLICK, WM_RBUTTONDBLCLK}};
        for (const auto& [type, message] : mouse) {
            const UINT posted = message;
            Bind(type, [this, posted](wxTaskBarIconEvent&) {
                // A double click the toolkit tells of itself ends a press held back.
                if (posted == WM_LBUTTONDBLCLK || posted == WM_RBUTTONDBLCLK) m_held = 0;
                Post(posted);
            });
        }
        // The presses (the right button's arrives as the context-menu gesture).
        const std::pair<wxEventTypeTag<wxTaskBarIconEvent>, std::pair<UINT, UINT>> presses[] = {
            {wxEVT_TASKBAR_LEFT_DOWN, {WM_LBUTTONDOWN, WM_LBUTTONDBLCLK}},
            {wxEVT_TASKBAR_RIGHT_DOWN, {WM_CONTEXTMENU, WM_RBUTTONDBLCLK}},
            {wxEVT_TASKBAR_CLICK, {WM_CONTEXTMENU, WM_RBUTTONDBLCLK}}};
        for (const auto& [type, messages] : presses) {
            const UINT press = messages.first;
            const UINT dclick = messages.second;
            Bind(type, [this, press, dclick](wxTaskBarIconEvent&) { Press(press, dclick); });
        }
        m_holdTimer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            const UINT held = std::exchange(m_held, 0);
            if (held) Post(held);
        });
        Bind(wxEVT_MENU, [this](wxCommandEvent& event) {
            wxCommandEvent forwarded(wxEVT_MENU, event.GetId());
            forwarded.SetEventObject(m_owner);
            m_owner->GetEventHandler()->ProcessEvent(forwarded);
        });
    }

    bool Show(const NOTIFYICONDATA& data) {
        if (data.uFlags & NIF_MESSAGE) m_callback = data.uCallbackMessage;
        if ((data.uFlags & NIF_ICON) && data.hIcon.IsOk()) m_icon = data.hIcon;
        if (data.uFlags & NIF_TIP) m_tip = Text(data.szTip);
        if (!m_icon.IsOk() || !SetIcon(wxBitmapBundle(m_icon), m_tip)) return false;
        if ((data.uFlags & NIF_INFO) && !data.szInfo.empty() && SessionBusKnown()) {
            // The balloon: a desktop notification, sent over the session bus, so only where a
            // session bus runs: asking for one where none is known would have it started, by a
            // fork of this process. Its failure (no notification service) is not the icon's and
            // is not reported as an error window.
            wxLogNull quiet;
            m_balloon = std::make_unique<wxNotificationMessage>(Text(data.szInfoTitle), Text(data.szInfo));
            if (data.dwInfoFlags == NIIF_INFO) m_balloon->SetFlags(wxICON_INFORMATION);
            m_balloon->Show();
        }
        return true;
    }

    void Remove() {
        m_holdTimer.Stop();
        m_held = 0;
        m_balloon.reset();
        RemoveIcon();
        Destroy();
    }

private:
    void Post(UINT message) { m_owner->GetEventHandler()->QueueEvent(new CTrayNotifyEvent(m_callback, m_id, message)); }

    // Some desktops (GTK's status icon) tell of every press of a double click as a click of its
    // own and never of a double click, so that a double click would open the menu twice and never
    // bring the window back. A press is held back for the system's double-click time: a second
    // press of the same button within it is posted as the double click instead of both presses.
    void Press(UINT press, UINT dclick) {
        if (m_held == press && m_holdTimer.IsRunning()) {
            m_holdTimer.Stop();
            m_held = 0;
            Post(dclick);
            return;
        }
        if (m_held) Post(std::exchange(m_held, 0));  // the other button's press goes first
        m_held = press;
        int time = wxSystemSettings::GetMetric(wxSYS_DCLICK_MSEC);
        if (time <= 0) time = 500;
        m_holdTimer.StartOnce(time);
    }

    wxWindow* m_owner;
    UINT m_id;
    UINT m_callback;
    wxIcon m_icon;
    wxString m_tip;
    std::unique_ptr<wxNotificationMessage> m_balloon;
    wxTimer m_holdTimer;
    UINT m_held = 0;  // the press held back, 0 when none
};

class CDesktopTrayShell : public ITrayShell {
public:
    bool NotifyIcon(DWORD message, const NOTIFYICONDATA& data) override {
        if (!data.hWnd) return false;
        const auto key = std::make_pair(data.hWnd, data.uID);
        const auto found = m_icons.find(key);
        switch (message) {
        case NIM_ADD: {
            if (!wxTaskBarIcon::IsAvailable()) return false;
            // An icon of the window already there is gone from the window's point of view (the
            // window adds again after the tray was re-created): it is replaced.
            if (found != m_icons.end()) {
                found->second->Remove();
                m_icons.erase(found);
            }
            auto* icon = new CTrayIcon(data.hWnd, data.uID, data.uCallbackMessage);
            if (!icon->Show(data)) {
                icon->Remove();
                return false;
            }
            m_icons.emplace(key, icon);
            return true;
        }
        case NIM_MODIFY: return found != m_icons.end() && found->second->Show(data);
        case NIM_DELETE:
            if (found == m_icons.end()) return false;
            found->second->Remove();
            m_icons.erase(found);
            return true;
        default: return false;
        }
    }

    void TrackPopupMenu(wxMenu& menu, int x, int y, wxWindow& owner) override {
        // Always from the window itself, also while it is hidden in the tray: a menu popped up
        // from the icon's own hidden window takes neither clicks nor keys while the window runs
        // modally, so its Open could never bring the window back.
        RunPopupMenu(owner, menu, owner.ScreenToClient(wxPoint(x, y)));
    }

private:
    // Each icon deletes itself (wxTaskBarIcon::Destroy) once removed.
    std::map<std::pair<wxWindow*, UINT>, CTrayIcon*> m_icons;
};

CDesktopTrayShell& DesktopShell() {
    static CDesktopTrayShell shell;
    return shell;
}

ITrayShell* g_shell = nullptr;

ITrayShell& Shell() { return g_shell ? *g_shell : DesktopShell(); }

}  // namespace

BOOL Shell_NotifyIcon(DWORD message, const NOTIFYICONDATA& data) {
    return Shell().NotifyIcon(message, data) ? TRUE : FALSE;
}

void TrackPopupMenu(wxMenu& menu, int x, int y, wxWindow& owner) { Shell().TrackPopupMenu(menu, x, y, owner); }

ITrayShell* SetTrayShell(ITrayShell* shell) { return std::exchange(g_shell, shell); }
