// The windows of the program open over another window: those the toolkit made transient for it,
// directly or through others (a dialog over a dialog over it). A window manager that minimises a
// window's whole group (openbox does) minimises them together with it, and a window that comes
// back from being hidden has to bring them back with it.
// User-interface thread only.
#pragma once

class wxWindow;

// To be called once owner, hidden while windows were open over it, has been shown again. Brings
// back every shown window open over owner, above it and in the order they were opened, the
// innermost on top with the focus:
// - a modal window takes the input from the windows under it, and showing owner again put its
//   own hold on the input above the holds of the windows opened over it, so that it would take
//   the clicks meant for them: owner's hold goes back under theirs;
// - the window manager forgot which windows were over owner while owner was hidden, and would
//   stack owner over them: each window tells it its owner again;
// - a window minimised with owner is restored.
// Windows over nothing else (a popup menu, the tray icon) are left where they are.
void RestoreOwnedWindows(wxWindow& owner);
