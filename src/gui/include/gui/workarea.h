// A window opened on a screen smaller than the one it was laid out for (a laptop's 1366 by 768
// pixels) would reach past the screen's edge: its lower part out of sight and out of reach but
// by a resize or a drag with the window manager. FitIntoWorkArea, called on a top-level window
// before it is shown, makes it no larger than the work area of its display (the screen less its
// panels), its frame and title bar included, and moves it so that it lies inside that area. A
// window that fits keeps its size, and where it lies inside already, its place; a shrunk one
// keeps its centre as far as the area allows. Its controls must follow the smaller size (a
// resizable window's layout does; a fixed one is only shrunk on a screen too small for it).
//
// The toolkit knows the window manager's frame only once the window manager has framed a window
// like it, and the frames of windows that can and cannot be resized differ: until the window
// is framed the toolkit's guess stands in for it. Once the screen shows the window framed at the
// size it was given, it is fitted once more with its real frame. Call again after the window's
// own set-up changes its size before it shows. User-interface thread only.
#pragma once

class wxTopLevelWindow;

void FitIntoWorkArea(wxTopLevelWindow& window);
