#include "gui/workarea.h"

#include <wx/display.h>
#include <wx/toplevel.h>

#include <algorithm>
#include <map>
#include <set>

// The toolkit's own calls for where a shown window is and how the window manager framed it, and
// for asking for a place directly: wxWidgets keeps a place of its own, which is off by the
// frame for a while after the window is mapped. Declared as GTK 3, GDK and GLib define them, so
// that no toolkit headers are needed.
extern "C" {
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _GdkWindow GdkWindow;
typedef struct _GdkAtom* GdkAtom;
struct GdkRectangle {
    int x, y, width, height;
};
GdkWindow* gtk_widget_get_window(GtkWidget* widget);
int gdk_window_is_viewable(GdkWindow* window);
int gdk_window_get_width(GdkWindow* window);
int gdk_window_get_height(GdkWindow* window);
void gdk_window_get_frame_extents(GdkWindow* window, GdkRectangle* rect);
void gtk_window_move(GtkWindow* window, int x, int y);
GdkAtom gdk_atom_intern(const char* name, int onlyIfExists);
int gdk_property_get(GdkWindow* window, GdkAtom property, GdkAtom type, unsigned long offset, unsigned long length,
                     int deleteIt, GdkAtom* actualType, int* actualFormat, int* actualLength, unsigned char** data);
void g_free(void* memory);
}

namespace {

// The window's rectangle (frame included), shrunk about its centre to the area's size where it
// is larger, then moved the least that puts it inside the area.
wxRect Inside(const wxRect& frame, const wxRect& area) {
    wxRect fitted = frame;
    if (fitted.width > area.width) {
        fitted.x += (fitted.width - area.width) / 2;
        fitted.width = area.width;
    }
    if (fitted.height > area.height) {
        fitted.y += (fitted.height - area.height) / 2;
        fitted.height = area.height;
    }
    fitted.x = std::clamp(fitted.x, area.x, area.x + area.width - fitted.width);
    fitted.y = std::clamp(fitted.y, area.y, area.y + area.height - fitted.height);
    return fitted;
}

// frame: where the window is, frame included.
void Fit(wxTopLevelWindow& window, const wxRect& frame) {
    if (window.IsMaximized() || window.IsFullScreen() || window.IsIconized()) return;
    const wxRect area = wxDisplay(&window).GetClientArea();
    if (area.IsEmpty()) return;
    const wxRect fitted = Inside(frame, area);
    if (fitted == frame) return;
    window.SetSize(fitted);
    // The toolkit asks for a new place only where its own idea of the place differs, and that
    // idea is off by the frame for a while after the window is mapped.
    if (window.IsShown())
        gtk_window_move(reinterpret_cast<GtkWindow*>(window.GetHandle()), fitted.x, fitted.y);
}

GdkWindow* OnScreen(wxTopLevelWindow& window) {
    GdkWindow* shown = window.GetHandle() != nullptr ? gtk_widget_get_window(window.GetHandle()) : nullptr;
    return shown != nullptr && gdk_window_is_viewable(shown) != 0 ? shown : nullptr;
}

// The frame's width and height around the window as the window manager tells them
// (_NET_FRAME_EXTENTS: four 32-bit values, which GDK hands over as longs); 0x0 while it tells
// none.
wxSize FrameExtents(GdkWindow* window) {
    GdkAtom type = nullptr;
    int format = 0, length = 0;
    unsigned char* data = nullptr;
    wxSize extents;
    if (gdk_property_get(window, gdk_atom_intern("_NET_FRAME_EXTENTS", 0), gdk_atom_intern("CARDINAL", 0), 0, 4 * 4,
                         0, &type, &format, &length, &data) != 0 &&
        data != nullptr && format == 32 && length >= static_cast<int>(4 * sizeof(long))) {
        const auto* lrtb = reinterpret_cast<const long*>(data);
        extents = wxSize(static_cast<int>(lrtb[0] + lrtb[1]), static_cast<int>(lrtb[2] + lrtb[3]));
    }
    g_free(data);
    return extents;
}

// The windows fitted with the toolkit's guess of their frame, each with the client area it was
// given then, until the screen shows them framed at that size; and the windows whose events are
// watched for that. The handlers stay bound for the window's life: unbound, they upset the
// toolkit's table of handlers when the window gets an event while another one is handled.
std::map<const wxWindow*, wxSize>& Awaited() {
    static std::map<const wxWindow*, wxSize> awaited;
    return awaited;
}
std::set<const wxWindow*>& Watched() {
    static std::set<const wxWindow*> watched;
    return watched;
}

// Whether the awaited window shows on the screen at the size it was given, framed, with the
// frame that the toolkit counts in its size (sizes asked for reach the screen a while later,
// and the toolkit's own idea of the size follows the screen in between): where it is then,
// frame included. Asks the X server only once the toolkit counts a frame: without a window
// manager nothing ever frames the window, and a question to the server from inside the events
// of a new size sends the toolkit's requests early, which GTK then lays out with a moment's
// wrong sizes.
bool Arrived(wxTopLevelWindow& window, wxRect* frame) {
    const auto awaited = Awaited().find(&window);
    const wxSize counted = window.GetSize() - window.GetClientSize();
    GdkWindow* gdk = awaited != Awaited().end() && counted != wxSize() ? OnScreen(window) : nullptr;
    if (gdk == nullptr || wxSize(gdk_window_get_width(gdk), gdk_window_get_height(gdk)) != awaited->second ||
        FrameExtents(gdk) != counted)
        return false;
    GdkRectangle r{};
    gdk_window_get_frame_extents(gdk, &r);
    *frame = wxRect(r.x, r.y, r.width, r.height);
    return true;
}

// The window shown, or a new size of it: once it has arrived, it is fitted once more with its
// real frame, at its place on the screen.
void FitOnceArrived(wxEvent& event) {
    event.Skip();
    auto* window = wxDynamicCast(event.GetEventObject(), wxTopLevelWindow);
    wxRect frame;
    if (window == nullptr || !Arrived(*window, &frame)) return;
    // Once the handlers of this event are done, which a new size would run again inside.
    window->CallAfter([window] {
        wxRect now;
        if (!Arrived(*window, &now)) return;
        Awaited().erase(window);
        Fit(*window, now);
    });
}

void Forget(wxWindowDestroyEvent& event) {
    event.Skip();
    if (event.GetEventObject() != event.GetWindow()) return;
    Awaited().erase(event.GetWindow());
    Watched().erase(event.GetWindow());
}

}  // namespace

void FitIntoWorkArea(wxTopLevelWindow& window) {
    // Where the toolkit plans the window, with its guess of the frame.
    Fit(window, window.GetRect());
    Awaited()[&window] = window.GetClientSize();
    if (!Watched().insert(&window).second) return;
    window.Bind(wxEVT_SHOW, &FitOnceArrived);
    window.Bind(wxEVT_SIZE, &FitOnceArrived);
    window.Bind(wxEVT_DESTROY, &Forget);
}
