// Controls placed at fixed positions (dialog units of a template) are sized for the font the
// template was drawn with; the toolkit's real font can need more room. FitControlsToText grows
// every control that shows a text or picture of its own (labels, check boxes, radio buttons,
// push buttons, drop-down lists, pictures) to at least its best size, and moves what stands to
// its right on the same row along by what it grew, so that rows keep their order and gaps.
// Push buttons stacked in a column (the same left edge and width in the template) all take the
// width of the widest and stay lined up. A control grown in height stays centred on its row, but
// not above the client area, and pushes the rows under it down as far as it reaches into them;
// a drop-down list (whose template height is that of its open list) keeps from the rows under it
// the gap that the window's other rows keep. Edits, lists, grids and gauges keep their size:
// their contents scroll or scale.
//
// The window's client area grows as needed to keep its right margin; push buttons in the right
// half that no row moved keep their distance from the right edge, and controls that reached the
// right margin widen with it. Captions never change. User-interface thread only.
#pragma once

class wxWindow;

// Fits the window's direct children; call once the controls are made and the client area has
// its template size.
void FitControlsToText(wxWindow& window);

// True when the control is one that FitControlsToText sizes to its best size.
bool ShowsTextOfItsOwn(const wxWindow& control);
