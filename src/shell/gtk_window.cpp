// The window `main`: creation from the configuration, its saved size and position, and its close
// request.

#include "logging.hpp"
#include "platform/files.hpp"
#include "quit.hpp"
#include "shell/gtk_impl.hpp"

namespace shell {

namespace {

std::filesystem::path state_file(const Context& context) {
    return std::filesystem::path(g_get_user_config_dir()) / context.identifier / ".window-state.json";
}

// A saved position is used only while a monitor still shows the window's top-left corner.
bool on_some_monitor(int x, int y) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return false;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        GdkRectangle r;
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &r);
        if (x + 40 >= r.x && x + 40 < r.x + r.width && y + 20 >= r.y && y + 20 < r.y + r.height)
            return true;
    }
    return false;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<Gtk::Impl*>(data)->close_requested();
    return TRUE;
}

gboolean on_configure(GtkWidget*, GdkEvent*, gpointer data) {
    auto* impl = static_cast<Gtk::Impl*>(data);
    if (impl->maximized || impl->fullscreen)
        return FALSE;
    int w = 0, h = 0;
    gtk_window_get_size(impl->window, &w, &h);
    // A size below the normal minimum is the small fixed sign-in shape, not the size to come back
    // to on the next run.
    if (w < impl->context.window.min_width || h < impl->context.window.min_height)
        return FALSE;
    impl->normal.width = w;
    impl->normal.height = h;
    int x = 0, y = 0;
    gtk_window_get_position(impl->window, &x, &y);
    impl->normal.x = x;
    impl->normal.y = y;
    return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* impl = static_cast<Gtk::Impl*>(data);
    impl->maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
    impl->fullscreen = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
    impl->state_changed();
    return FALSE;
}

// Automation only: when each key reached this thread, beside the X server's own time of it, so
// that a benchmark can tell a key held in the X queue behind this thread from one held later.
gboolean on_key_mark(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* impl = static_cast<Gtk::Impl*>(data);
    char key[8] = {};
    g_unichar_to_utf8(gdk_keyval_to_unicode(event->keyval), key);
    if (impl->key_marks.size() < 100000)
        impl->key_marks.push_back({key, static_cast<double>(g_get_real_time()) / 1000.0, event->time});
    return FALSE;
}

} // namespace

static void on_active_changed(GObject* object, GParamSpec*, gpointer data) {
    static_cast<Gtk::Impl*>(data)->focused.store(gtk_window_is_active(GTK_WINDOW(object)));
}

static void on_window_destroyed(GtkWidget*, gpointer data) {
    static_cast<Gtk::Impl*>(data)->focused.store(false);
}

void Gtk::Impl::create_window() {
    window = GTK_WINDOW(gtk_application_window_new(application));
    gtk_window_set_title(window, title.c_str());
    resizable = context.window.resizable;
    min_size = std::pair{context.window.min_width, context.window.min_height};
    normal.width = context.window.width;
    normal.height = context.window.height;
    restore_window_state();
    requested_size = {normal.width, normal.height};
    apply_size_hints();
    gtk_window_set_default_size(window, normal.width, normal.height);
    if (normal.x && normal.y)
        gtk_window_move(window, *normal.x, *normal.y);
    if (normal.maximized || context.window.maximized)
        gtk_window_maximize(window);
    if (context.window.fullscreen)
        gtk_window_fullscreen(window);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(window, "notify::is-active", G_CALLBACK(on_active_changed), this);
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), this);
    if (automation)
        g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_mark), this);
}

// GTK's own non-resizable mode sizes the window to its content's request, which for a web view
// is next to nothing; size hints keep the size the page asked for instead.
void Gtk::Impl::apply_size_hints() {
    GdkGeometry hints{};
    int flags = 0;
    if (!resizable) {
        hints.min_width = hints.max_width = requested_size.first;
        hints.min_height = hints.max_height = requested_size.second;
        flags = GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE;
    } else if (min_size) {
        hints.min_width = min_size->first;
        hints.min_height = min_size->second;
        flags = GDK_HINT_MIN_SIZE;
    }
    gtk_window_set_geometry_hints(window, nullptr, flags ? &hints : nullptr,
                                  static_cast<GdkWindowHints>(flags));
}

void Gtk::Impl::restore_window_state() {
    auto file = state_file(context);
    auto saved = read_window_state(file, context.window.min_width, context.window.min_height);
    if (!saved) {
        // Once per start: the window opens at its first-run size and the next save replaces the file.
        if (!saved.error().empty())
            logging::logger("shell")->warn("window state {} ignored: {}", file.string(), saved.error());
        return;
    }
    normal.width = saved->width;
    normal.height = saved->height;
    if (saved->x && saved->y && on_some_monitor(*saved->x, *saved->y)) {
        normal.x = saved->x;
        normal.y = saved->y;
    }
    normal.maximized = saved->maximized;
}

void Gtk::Impl::save_window_state() {
    if (!window)
        return;
    nlohmann::json state = {{"width", normal.width}, {"height", normal.height}, {"maximized", maximized}};
    if (normal.x && normal.y) {
        state["x"] = *normal.x;
        state["y"] = *normal.y;
    }
    auto path = state_file(context);
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (!files::replace_file(path, state.dump() + "\n", {files::Links::replace, 0644, false}))
        logging::logger("shell")->warn("cannot save the window state to {}", path.string());
}

void Gtk::Impl::close_requested() {
    auto* quit = self.try_state<quit::QuitState>();
    if (quit && quit->confirmed.load(std::memory_order_acquire)) {
        request_exit(app::ExitCause::Exit, 0);
        return;
    }
    // Without a page to answer, the close goes the system's road, whose handler confirms it.
    if (!page_alive) {
        request_exit(app::ExitCause::System, 0);
        return;
    }
    self.emit("window-close-requested", nullptr);
}

} // namespace shell
