// What the X server shows on the test's display, read in this process over a connection of its
// own: the tray tests look at the screen many times a second while the window runs, and a child
// process per look (xdotool, xprop) kept the window's event loop away for seconds at a time on a
// busy machine. Input still goes through xdotool, as a user's would. The window tests read where
// the window manager shows a window and how much of the screen its panels leave the same way.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <wx/gdicmn.h>

#include <functional>
#include <string>
#include <vector>

class CXProbe {
public:
    CXProbe() : m_display(XOpenDisplay(nullptr)) {}
    ~CXProbe() {
        if (m_display) XCloseDisplay(m_display);
    }
    CXProbe(const CXProbe&) = delete;
    CXProbe& operator=(const CXProbe&) = delete;

    bool Open() const { return m_display != nullptr; }

    // The first viewable top-level window (a child of the root, as a popup menu is) whose
    // window type is a popup menu, with its place on the screen; an empty rectangle when none.
    wxRect PopupMenu() {
        wxRect found;
        if (!m_display) return found;
        CTrap trap(m_display);
        const Atom type = XInternAtom(m_display, "_NET_WM_WINDOW_TYPE", False);
        const Atom popup = XInternAtom(m_display, "_NET_WM_WINDOW_TYPE_POPUP_MENU", False);
        ForEachChild(DefaultRootWindow(m_display), [&](Window w) {
            XWindowAttributes a;
            if (!XGetWindowAttributes(m_display, w, &a) || a.map_state != IsViewable) return false;
            if (!HasAtom(w, type, popup) || a.width <= 0 || a.height <= 0) return false;
            found = wxRect(a.x, a.y, a.width, a.height);
            return true;
        });
        return found;
    }

    // The viewable top-level window of a client (one that the window manager manages, so that
    // it carries WM_STATE) named exactly title, or 0. Its id stays the window's while the window
    // is hidden and shown again.
    Window Client(const std::string& title) {
        if (!m_display) return 0;
        CTrap trap(m_display);
        const Atom wmState = XInternAtom(m_display, "WM_STATE", False);
        Window found = 0;
        std::function<bool(Window)> visit = [&](Window w) {
            XWindowAttributes a;
            if (!XGetWindowAttributes(m_display, w, &a) || a.map_state != IsViewable) return false;
            if (Name(w) == title && State(w, wmState) >= 0) {
                found = w;
                return true;
            }
            return ForEachChild(w, visit);
        };
        ForEachChild(DefaultRootWindow(m_display), visit);
        return found;
    }

    // The window's WM_STATE as the window manager set it: 1 normal, 3 iconic; -1 when it has
    // none (the window is withdrawn, or gone).
    long WmState(Window w) {
        if (!m_display) return -1;
        CTrap trap(m_display);
        return State(w, XInternAtom(m_display, "WM_STATE", False));
    }

    bool Viewable(Window w) {
        if (!m_display) return false;
        CTrap trap(m_display);
        XWindowAttributes a;
        return XGetWindowAttributes(m_display, w, &a) && a.map_state == IsViewable;
    }

    // Whether the window is the topmost of the windows the window manager manages.
    bool OnTop(Window w) {
        if (!m_display) return false;
        CTrap trap(m_display);
        const Atom stacking = XInternAtom(m_display, "_NET_CLIENT_LIST_STACKING", False);
        Atom actual = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        bool top = false;
        if (XGetWindowProperty(m_display, DefaultRootWindow(m_display), stacking, 0, 1024, False, XA_WINDOW, &actual,
                               &format, &count, &after, &data) == Success &&
            data && actual == XA_WINDOW && format == 32 && count > 0) {
            // Bottom to top.
            top = reinterpret_cast<const unsigned long*>(data)[count - 1] == w;
        }
        if (data) XFree(data);
        return top;
    }

    // The window as the screen shows it, frame included: the window manager's frame around it
    // (its ancestor among the root's children), or the window itself where none frames it. An
    // empty rectangle when it is gone.
    wxRect Frame(Window w) {
        if (!m_display) return {};
        CTrap trap(m_display);
        const Window root = DefaultRootWindow(m_display);
        for (Window up = 0;; w = up) {
            Window top = 0, *children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(m_display, w, &top, &up, &children, &count)) return {};
            if (children) XFree(children);
            if (up == root || up == 0) break;
        }
        XWindowAttributes a;
        if (!XGetWindowAttributes(m_display, w, &a)) return {};
        const int border = a.border_width;
        return {a.x, a.y, a.width + 2 * border, a.height + 2 * border};
    }

    // The window's own area (the client's, inside any frame), in screen coordinates.
    wxRect Area(Window w) {
        if (!m_display) return {};
        CTrap trap(m_display);
        XWindowAttributes a;
        int x = 0, y = 0;
        Window child = 0;
        if (!XGetWindowAttributes(m_display, w, &a) ||
            !XTranslateCoordinates(m_display, w, DefaultRootWindow(m_display), 0, 0, &x, &y, &child))
            return {};
        return {x, y, a.width, a.height};
    }

    wxSize Screen() const {
        if (!m_display) return {};
        return {DisplayWidth(m_display, DefaultScreen(m_display)), DisplayHeight(m_display, DefaultScreen(m_display))};
    }

    // The screen less the panels, as the window manager tells it (_NET_WORKAREA of the current
    // desktop); an empty rectangle when it tells none.
    wxRect WorkArea() {
        if (!m_display) return {};
        CTrap trap(m_display);
        const Window root = DefaultRootWindow(m_display);
        long desktop = 0;
        if (const std::vector<long> current = Cardinals(root, "_NET_CURRENT_DESKTOP", 1); !current.empty())
            desktop = current[0];
        const std::vector<long> areas = Cardinals(root, "_NET_WORKAREA", 4 * (desktop + 1));
        if (areas.size() < static_cast<size_t>(4 * (desktop + 1))) return {};
        const long* a = &areas[static_cast<size_t>(4 * desktop)];
        return {static_cast<int>(a[0]), static_cast<int>(a[1]), static_cast<int>(a[2]), static_cast<int>(a[3])};
    }

private:
    // Up to count values of a CARDINAL property of the window; fewer when it has fewer or none.
    std::vector<long> Cardinals(Window w, const char* name, long count) {
        Atom actual = 0;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<long> values;
        if (XGetWindowProperty(m_display, w, XInternAtom(m_display, name, False), 0, count, False, XA_CARDINAL, &actual,
                               &format, &n, &after, &data) == Success &&
            data && actual == XA_CARDINAL && format == 32) {
            const auto* v = reinterpret_cast<const long*>(data);
            values.assign(v, v + n);
        }
        if (data) XFree(data);
        return values;
    }

    // A window may go away between the listing of a tree and the look at it: the error that
    // then comes on this connection is ignored (the window counts as not there), and the
    // handler of the rest of the process (the toolkit's) is back in place afterwards. Errors of
    // other connections go on to it meanwhile.
    class CTrap {
    public:
        explicit CTrap(Display* display) {
            Ours() = display;
            Previous() = XSetErrorHandler(&CTrap::Handler);
        }
        ~CTrap() {
            XSync(Ours(), False);
            XSetErrorHandler(Previous());
            Ours() = nullptr;
        }
        CTrap(const CTrap&) = delete;
        CTrap& operator=(const CTrap&) = delete;

    private:
        using HandlerFn = int (*)(Display*, XErrorEvent*);
        static Display*& Ours() {
            static Display* display = nullptr;
            return display;
        }
        static HandlerFn& Previous() {
            static HandlerFn previous = nullptr;
            return previous;
        }
        static int Handler(Display* display, XErrorEvent* error) {
            if (display == Ours() || !Previous()) return 0;
            return Previous()(display, error);
        }
    };

    // Calls visit for every child of parent, bottom to top, until it returns true.
    bool ForEachChild(Window parent, const std::function<bool(Window)>& visit) {
        Window root = 0, up = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(m_display, parent, &root, &up, &children, &count)) return false;
        bool done = false;
        for (unsigned i = 0; i < count && !done; ++i) done = visit(children[i]);
        if (children) XFree(children);
        return done;
    }

    // The first value of the window's WM_STATE property, or -1 when it has none.
    long State(Window w, Atom wmState) {
        Atom actual = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        long state = -1;
        if (XGetWindowProperty(m_display, w, wmState, 0, 2, False, wmState, &actual, &format, &count, &after, &data) ==
                Success &&
            data && actual == wmState && format == 32 && count > 0) {
            state = reinterpret_cast<const long*>(data)[0];
        }
        if (data) XFree(data);
        return state;
    }

    bool HasAtom(Window w, Atom property, Atom wanted) {
        Atom actual = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        bool has = false;
        if (XGetWindowProperty(m_display, w, property, 0, 64, False, XA_ATOM, &actual, &format, &count, &after,
                               &data) == Success &&
            data && actual == XA_ATOM && format == 32) {
            const auto* atoms = reinterpret_cast<const Atom*>(data);
            for (unsigned long i = 0; i < count && !has; ++i) has = atoms[i] == wanted;
        }
        if (data) XFree(data);
        return has;
    }

    std::string Name(Window w) {
        const Atom netName = XInternAtom(m_display, "_NET_WM_NAME", False);
        const Atom utf8 = XInternAtom(m_display, "UTF8_STRING", False);
        Atom actual = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::string name;
        if (XGetWindowProperty(m_display, w, netName, 0, 1024, False, utf8, &actual, &format, &count, &after, &data) ==
                Success &&
            data && actual == utf8 && format == 8) {
            name.assign(reinterpret_cast<const char*>(data), count);
        }
        if (data) XFree(data);
        if (!name.empty()) return name;
        char* plain = nullptr;
        if (XFetchName(m_display, w, &plain) && plain) {
            name = plain;
            XFree(plain);
        }
        return name;
    }

    Display* m_display;
};
