/*
 * Maps resource ids, or "#<digits>" names turned into ids, to things built in code. IDR_MAINFRAME
 * gives a drawn icon and any other id an empty one. IDR_TRAY_MENU gives a CMenu holding one "Tray"
 * popup with an Open item. CMenu keeps titled popups by position; GetSubMenu reads them and
 * DestroyMenu empties them.
 */
#include "gui/resources.h"

#include <wx/bitmap.h>
#include <wx/image.h>
#include <wx/menu.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace {

// "#<digits>" names the resource of that id; 0 for any other name.
UINT IdOfName(const char* name) {
    if (!name || name[0] != '#' || name[1] == '\0') return 0;
    char* end = nullptr;
    const unsigned long id = std::strtoul(name + 1, &end, 10);
    // Trailing characters or an id over 0xFFFF give 0, so "#12a" and "#70000" both map to 0.
    return *end == '\0' && id <= 0xFFFF ? static_cast<UINT>(id) : 0;
}

// The program's icon, drawn: a blue disc with a white trace of a sound wave over a line.
wxIcon ProgramIcon() {
    constexpr int size = 32;
    wxImage image(size, size);
    image.InitAlpha();
    // This is 15.5 for 32 pixels, so the disc is symmetric about the pixel grid.
    const double centre = (size - 1) / 2.0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const double distance = std::hypot(x - centre, y - centre);
            // Soft edge over one pixel.
            const double cover = std::clamp(size / 2.0 - distance, 0.0, 1.0);
            const double wave =
                centre - 9.0 * std::sin((x - 4) * 3.14159265 / 6.0) * std::exp(-std::abs(x - centre) / 9.0);
            const bool trace = x >= 4 && x <= size - 5 && std::abs(y - wave) < 1.3;
            if (trace)
                image.SetRGB(x, y, 255, 255, 255);
            else
                image.SetRGB(x, y, 30, 90, 168);
            image.SetAlpha(x, y, static_cast<unsigned char>(cover * 255));
        }
    }
    wxIcon icon;
    icon.CopyFromBitmap(wxBitmap(image));
    return icon;
}

}  // namespace

wxIcon LoadIconResource(UINT id) { return id == IDR_MAINFRAME ? ProgramIcon() : wxIcon(); }

wxIcon LoadIconResource(const char* name) { return LoadIconResource(IdOfName(name)); }

CMenu::CMenu() = default;

CMenu::~CMenu() = default;

CMenu::CMenu(CMenu&&) noexcept = default;

CMenu& CMenu::operator=(CMenu&&) noexcept = default;

BOOL CMenu::LoadMenu(UINT id) {
    // Cleared first, so an unknown id leaves the menu empty rather than keeping the old popups.
    DestroyMenu();
    if (id != IDR_TRAY_MENU) return FALSE;
    auto popup = std::make_unique<wxMenu>();
    popup->Append(ID_TRAY_OPEN, "Open");
    AppendPopup("Tray", std::move(popup));
    return TRUE;
}

BOOL CMenu::LoadMenu(const char* name) { return LoadMenu(IdOfName(name)); }

void CMenu::AppendPopup(const std::string& title, std::unique_ptr<wxMenu> popup) {
    if (popup) m_Popups.emplace_back(title, std::move(popup));
}

wxMenu* CMenu::GetSubMenu(int position) const {
    return position >= 0 && position < GetMenuItemCount() ? m_Popups[position].second.get() : nullptr;
}

void CMenu::DestroyMenu() { m_Popups.clear(); }
