// The program's resources: its icon and its menus, found by id, or by name ("#135" names the
// resource of id 135; other names name no resource here).
#pragma once

#include <wx/icon.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/wintypes.h"

class wxMenu;

// The program's icon: the window's, the tray's and the About box's.
inline constexpr UINT IDR_MAINFRAME = 135;
// The tray's menu: one popup with "Open".
inline constexpr UINT IDR_TRAY_MENU = 129;
// A menu command reaches its window as a menu event (wxEVT_MENU) whose id is the command with
// its top bit cleared: the toolkit's ids stop below 0x8000. "Open" is command 32773 (0x8005).
constexpr int MenuCommandId(UINT command) { return static_cast<int>(command & 0x7FFF); }
inline constexpr UINT ID_TRAY_OPEN_COMMAND = 32773;
inline constexpr int ID_TRAY_OPEN = MenuCommandId(ID_TRAY_OPEN_COMMAND);

// The icon of that id or name; an icon that is not IsOk() when there is none.
wxIcon LoadIconResource(UINT id);
wxIcon LoadIconResource(const char* name);

// A menu as its resource describes it: a row of popups, each a wxMenu of items and commands.
// A menu shown as a popup is one of these popups.
class CMenu {
public:
    CMenu();
    ~CMenu();
    CMenu(CMenu&&) noexcept;
    CMenu& operator=(CMenu&&) noexcept;

    // Replaces what the menu held with the resource of that id or name; FALSE (and the menu
    // left empty) when there is none.
    BOOL LoadMenu(UINT id);
    BOOL LoadMenu(const char* name);
    // Adds a popup with its title; the menu owns it from then on.
    void AppendPopup(const std::string& title, std::unique_ptr<wxMenu> popup);
    // The popup at that position, or nullptr.
    wxMenu* GetSubMenu(int position) const;
    int GetMenuItemCount() const { return static_cast<int>(m_Popups.size()); }
    void DestroyMenu();

private:
    std::vector<std::pair<std::string, std::unique_ptr<wxMenu>>> m_Popups;
};
