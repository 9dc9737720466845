// A GTK module for the outside tests of the windowed program: loaded into it through GTK_MODULES,
// it writes where the program's buttons are on the screen, so that a test can click them with
// xdotool as a user would. It only reads: it never touches a widget, and the program runs as it
// always does. Ten times a second, when the picture changed, the file named by
// VQ_WIDGET_MAP is replaced (written beside it, then renamed) by one line per button, check box
// and menu item included, that is drawn in a shown window:
//   window title TAB button text TAB x TAB y TAB width TAB height
// (the texts of a button's labels joined by blanks, line breaks as blanks)
// with the rectangle in screen pixels (a popup menu's window has no title), and by one line for
// the tray icon while a tray host shows it, with no title and the text "[tray icon]". Nothing is
// written without VQ_WIDGET_MAP.
//
// The toolkit's development headers are not needed: the few calls used are declared here as
// the GTK 3 and GLib interfaces define them, and bound to the libraries the program already has.
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" {
struct GList {
    void* data;
    GList* next;
    GList* prev;
};
struct GtkAllocation {
    int x, y, width, height;
};
using GType = unsigned long;
using GSourceFunc = int (*)(void*);
using GtkCallback = void (*)(void* widget, void* data);

GList* gtk_window_list_toplevels();
void g_list_free(GList* list);
GType gtk_window_get_type();
GType gtk_container_get_type();
GType gtk_button_get_type();
GType gtk_menu_item_get_type();
GType gtk_plug_get_type();
GType gtk_label_get_type();
int g_type_check_instance_is_a(void* instance, GType type);
unsigned g_timeout_add(unsigned interval, GSourceFunc function, void* data);
void gtk_container_forall(void* container, GtkCallback callback, void* data);
int gtk_widget_is_drawable(void* widget);
int gtk_widget_get_mapped(void* widget);
void gtk_widget_get_allocation(void* widget, GtkAllocation* allocation);
int gtk_widget_translate_coordinates(void* source, void* destination, int x, int y, int* dx, int* dy);
void* gtk_widget_get_window(void* widget);
void gdk_window_get_origin(void* window, int* x, int* y);
const char* gtk_window_get_title(void* window);
const char* gtk_label_get_text(void* label);

// What GTK calls when it loads the module.
void gtk_module_init(int* argc, char*** argv);
}

namespace {

constexpr const char* TRAY_ICON = "[tray icon]";

std::string g_path;
std::string g_last;

bool Is(void* instance, GType type) { return instance && g_type_check_instance_is_a(instance, type); }

// The texts of the labels inside a widget, joined by blanks (a button with an image has more
// than one child).
void CollectText(void* widget, void* data) {
    auto* text = static_cast<std::string*>(data);
    if (Is(widget, gtk_label_get_type())) {
        const char* t = gtk_label_get_text(widget);
        if (t && *t) {
            if (!text->empty()) *text += ' ';
            // A label of several lines (a command link's label and note) stays on its one line.
            for (const char* p = t; *p; ++p) *text += *p == '\n' ? ' ' : *p;
        }
    }
    if (Is(widget, gtk_container_get_type())) gtk_container_forall(widget, &CollectText, data);
}

struct Walk {
    void* toplevel;
    std::string title;
    int originX, originY;
    std::string* out;
};

void Visit(void* widget, void* data) {
    auto* walk = static_cast<Walk*>(data);
    if (!gtk_widget_is_drawable(widget)) return;
    if (Is(widget, gtk_button_get_type()) || Is(widget, gtk_menu_item_get_type())) {
        std::string text;
        gtk_container_forall(widget, &CollectText, &text);
        int x = 0, y = 0;
        GtkAllocation a{};
        gtk_widget_get_allocation(widget, &a);
        if (!text.empty() && gtk_widget_translate_coordinates(widget, walk->toplevel, 0, 0, &x, &y)) {
            char line[64];
            std::snprintf(line, sizeof line, "\t%d\t%d\t%d\t%d\n", walk->originX + x, walk->originY + y, a.width,
                          a.height);
            *walk->out += walk->title + "\t" + text + line;
        }
        return;
    }
    if (Is(widget, gtk_container_get_type())) gtk_container_forall(widget, &Visit, data);
}

int Dump(void*) {
    std::string out;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l; l = l->next) {
        void* window = l->data;
        if (!Is(window, gtk_window_get_type()) || !gtk_widget_get_mapped(window)) continue;
        void* gdkWindow = gtk_widget_get_window(window);
        if (!gdkWindow) continue;
        const char* title = gtk_window_get_title(window);
        Walk walk{window, title ? title : "", 0, 0, &out};
        gdk_window_get_origin(gdkWindow, &walk.originX, &walk.originY);
        if (Is(window, gtk_plug_get_type())) {
            // A window that another program's embeds: the tray icon, once the tray host shows it.
            GtkAllocation a{};
            gtk_widget_get_allocation(window, &a);
            char line[64];
            std::snprintf(line, sizeof line, "\t%d\t%d\t%d\t%d\n", walk.originX, walk.originY, a.width, a.height);
            out += std::string("\t") + TRAY_ICON + line;
            continue;
        }
        gtk_container_forall(window, &Visit, &walk);
    }
    g_list_free(toplevels);
    if (out != g_last) {
        const std::string temporary = g_path + ".new";
        if (FILE* f = std::fopen(temporary.c_str(), "w")) {
            const bool written = std::fwrite(out.data(), 1, out.size(), f) == out.size();
            if (std::fclose(f) == 0 && written && std::rename(temporary.c_str(), g_path.c_str()) == 0) g_last = out;
        }
    }
    return 1;  // keep the timer
}

}  // namespace

void gtk_module_init(int*, char***) {
    const char* path = std::getenv("VQ_WIDGET_MAP");
    if (!path || !*path) return;
    g_path = path;
    g_last = "-";  // the first map is written even when it is empty
    g_timeout_add(100, &Dump, nullptr);
}
