#include "gui/ownedwindows.h"

#include <wx/window.h>

#include <algorithm>
#include <vector>

// The toolkit's own calls that wxWidgets does not offer: the list of every window of the
// process, each window's owner as the toolkit and as the window manager know it, and the holds
// that modal windows have on the input (a stack per group of windows: the one on top takes the
// input of the group). Declared here as GTK 3, GDK and GLib define them (the libraries wxWidgets
// runs on), so that no toolkit headers are needed.
extern "C" {
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _GtkWindowGroup GtkWindowGroup;
struct GList {
    void* data;
    GList* next;
    GList* prev;
};
GList* gtk_window_list_toplevels(void);
void g_list_free(GList* list);
int gtk_widget_get_visible(GtkWidget* widget);
GtkWidget* gtk_widget_get_toplevel(GtkWidget* widget);
GtkWindow* gtk_window_get_transient_for(GtkWindow* window);
GtkWindowGroup* gtk_window_get_group(GtkWindow* window);
GtkWidget* gtk_window_group_get_current_grab(GtkWindowGroup* group);
void gtk_window_deiconify(GtkWindow* window);
void gtk_window_present(GtkWindow* window);
void gtk_grab_add(GtkWidget* widget);
void gtk_grab_remove(GtkWidget* widget);
typedef struct _GdkWindow GdkWindow;
GdkWindow* gtk_widget_get_window(GtkWidget* widget);
void gdk_window_set_transient_for(GdkWindow* window, GdkWindow* parent);
}

namespace {

GtkWidget* AsWidget(GtkWindow* window) { return reinterpret_cast<GtkWidget*>(window); }

class COwnedWindows {
public:
    explicit COwnedWindows(GtkWindow* owner) : m_owner(owner) {
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* l = toplevels; l; l = l->next) m_all.push_back(static_cast<GtkWindow*>(l->data));
        g_list_free(toplevels);
    }

    // How many owners up from window the owner is; 0 when it is not among them (owner itself
    // included). A chain of owners that loops is cut off after as many steps as there are windows.
    int DepthOver(GtkWindow* window) const {
        size_t depth = 0;
        for (GtkWindow* up = gtk_window_get_transient_for(window); up && depth < m_all.size();
             up = gtk_window_get_transient_for(up)) {
            ++depth;
            if (up == m_owner) return static_cast<int>(depth);
        }
        return 0;
    }

    // Takes every hold off the group's stack, topmost first, and puts them back in their order
    // with owner's just under the lowest hold of a window over it: every such window was opened
    // during owner's modal run, after owner took its hold. Returns the holders, bottom first.
    std::vector<GtkWidget*> PutOwnersHoldBack() const {
        GtkWindowGroup* group = gtk_window_get_group(m_owner);
        std::vector<GtkWidget*> topFirst;
        while (GtkWidget* holder = gtk_window_group_get_current_grab(group)) {
            gtk_grab_remove(holder);
            // A hold that would not come off would never end the loop.
            if (gtk_window_group_get_current_grab(group) == holder) break;
            topFirst.push_back(holder);
        }
        const bool ownerHeld = std::find(topFirst.begin(), topFirst.end(), AsWidget(m_owner)) != topFirst.end();
        bool placed = !ownerHeld;
        std::vector<GtkWidget*> bottomFirst;
        for (auto it = topFirst.rbegin(); it != topFirst.rend(); ++it) {
            if (*it == AsWidget(m_owner)) continue;
            if (!placed && DepthOver(reinterpret_cast<GtkWindow*>(gtk_widget_get_toplevel(*it))) > 0) {
                bottomFirst.push_back(AsWidget(m_owner));
                placed = true;
            }
            bottomFirst.push_back(*it);
        }
        if (!placed) bottomFirst.push_back(AsWidget(m_owner));
        for (GtkWidget* holder : bottomFirst) gtk_grab_add(holder);
        return bottomFirst;
    }

    // The shown windows over owner: first those that hold no input, outermost first, then the
    // modal ones in the order of their holds, bottom first.
    std::vector<GtkWindow*> ShownOver(const std::vector<GtkWidget*>& holders) const {
        struct Over {
            GtkWindow* window;
            size_t hold;  // its place among the holders; holders.size() when it has none
            int depth;
        };
        std::vector<Over> over;
        for (GtkWindow* window : m_all) {
            if (window == m_owner || !gtk_widget_get_visible(AsWidget(window))) continue;
            const int depth = DepthOver(window);
            if (depth == 0) continue;
            const auto held = std::find(holders.begin(), holders.end(), AsWidget(window));
            over.push_back({window, static_cast<size_t>(held - holders.begin()), depth});
        }
        const size_t none = holders.size();
        std::stable_sort(over.begin(), over.end(), [none](const Over& a, const Over& b) {
            if ((a.hold < none) != (b.hold < none)) return b.hold < none;
            return a.hold < none ? a.hold < b.hold : a.depth < b.depth;
        });
        std::vector<GtkWindow*> windows;
        for (const Over& o : over) windows.push_back(o.window);
        return windows;
    }

private:
    GtkWindow* m_owner;
    std::vector<GtkWindow*> m_all;
};

}  // namespace

void RestoreOwnedWindows(wxWindow& owner) {
    auto* const ownerWindow = reinterpret_cast<GtkWindow*>(owner.GetHandle());
    if (!ownerWindow) return;
    const COwnedWindows windows(ownerWindow);
    const std::vector<GtkWindow*> over = windows.ShownOver(windows.PutOwnersHoldBack());
    // Each step for all the windows before the next, outermost first: openbox, told the owners
    // of the windows between the raises of the windows, left a window under the one it was
    // opened over.
    for (GtkWindow* window : over) {
        GdkWindow* mine = gtk_widget_get_window(AsWidget(window));
        GdkWindow* up = gtk_widget_get_window(AsWidget(gtk_window_get_transient_for(window)));
        if (mine && up) gdk_window_set_transient_for(mine, up);
    }
    for (GtkWindow* window : over) gtk_window_deiconify(window);
    if (!over.empty()) gtk_window_present(over.back());
}
