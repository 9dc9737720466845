// The program's popup menus (the tray icon's and the main window's own), shown through one call
// that keeps count of them. The toolkit runs a loop of its own while a popup menu is open, inside
// whatever loop was running when it opened: no window's modal loop under it can end until that
// loop returns, and it returns only once the menu closes. Whoever ends the program's loops (the
// stop on a signal) closes the open menus first and waits for their loops to return.
// User-interface thread only.
#pragma once

#include <wx/gdicmn.h>

class wxMenu;
class wxWindow;

// Shows menu as a popup over window at pos (window coordinates; the default: at the pointer),
// and returns once it has closed and the command chosen in it, if any, has been handled: the
// commands reach window as menu command events. False when the toolkit could not show it.
bool RunPopupMenu(wxWindow& window, wxMenu& menu, const wxPoint& pos = wxDefaultPosition);

// How many RunPopupMenu calls have not returned yet. A menu's call has not returned either while
// its command still runs (a window it opens, for instance).
int RunningPopupMenus();

// Closes every popup menu still open on the screen, as Escape would (no command is chosen): each
// one's RunPopupMenu returns once the loop now running gives it back control. True when a menu
// was open.
bool ClosePopupMenus();
