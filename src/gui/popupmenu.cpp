#include "gui/popupmenu.h"

#include <wx/menu.h>
#include <wx/window.h>

#include <vector>

// The one toolkit call that wxWidgets does not offer: the GTK menu's own close, which also
// releases the menu's hold on the pointer and keyboard and tells wxWidgets that the menu has gone
// (so that its popup loop ends).
extern "C" {
typedef struct _GtkMenu GtkMenu;
void gtk_menu_popdown(GtkMenu* menu);
}

namespace {

// The menus of the RunPopupMenu calls that have not returned, innermost last.
std::vector<wxMenu*>& Running() {
    static std::vector<wxMenu*> menus;
    return menus;
}

}  // namespace

bool RunPopupMenu(wxWindow& window, wxMenu& menu, const wxPoint& pos) {
    Running().push_back(&menu);
    struct Done {
        ~Done() { Running().pop_back(); }
    } done;
    return window.PopupMenu(&menu, pos);
}

int RunningPopupMenus() { return static_cast<int>(Running().size()); }

bool ClosePopupMenus() {
    bool closed = false;
    // wxWidgets keeps a popup menu's loop running for as long as it marks the menu shown; a menu
    // whose command runs has closed already.
    for (wxMenu* menu : Running()) {
        if (!menu->m_popupShown) continue;
        gtk_menu_popdown(reinterpret_cast<GtkMenu*>(menu->m_menu));
        closed = true;
    }
    return closed;
}
