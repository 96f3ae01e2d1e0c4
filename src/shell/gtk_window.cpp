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
    int w = 0, h = 0;
    gtk_window_get_size(impl->window, &w, &h);
    if (impl->pending_size == PixelSize{w, h})
        impl->pending_size.reset();
    impl->window_changed();
    if (impl->maximized || impl->fullscreen)
        return FALSE;
    // A size below the normal minimum is the small fixed sign-in shape, not the size to come back
    // to on the next run. The minimum capped by the work area is never above the plain one, and
    // asks the X server for the work area and the frame: only a size below the plain one, rare
    // while the user drags the edge, needs it.
    auto below = [w, h](PixelSize m) { return w < m.width || h < m.height; };
    auto& limits = impl->context.window;
    if (below(window_pixels({limits.min_width, limits.min_height}, impl->zoom(), {})) &&
        below(impl->normal_minimum()))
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
    impl->window_changed();
    return FALSE;
}

// The desktop's text scale changed: the page's zoom follows it, and so do the window's sizes.
void on_resolution(GObject*, GParamSpec*, gpointer data) {
    auto* impl = static_cast<Gtk::Impl*>(data);
    impl->apply_size_hints();
    impl->self.emit("window-zoom", {{"zoom", impl->zoom()}});
}

// The window manager framed the window anew (a resizable window gets a resize handle, a fixed one
// none), after the page sized and placed it for the frame before.
gboolean on_property(GtkWidget*, GdkEventProperty* event, gpointer data) {
    if (event->atom == gdk_atom_intern_static_string("_NET_FRAME_EXTENTS"))
        static_cast<Gtk::Impl*>(data)->fit_frame();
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

static void on_window_destroyed(GtkWidget* widget, gpointer data) {
    static_cast<Gtk::Impl*>(data)->focused.store(false);
    g_signal_handlers_disconnect_by_data(gtk_widget_get_screen(widget), data);
}

std::optional<GdkRectangle> work_area(GtkWindow* window) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return std::nullopt;
    GdkWindow* gdk = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
    GdkMonitor* monitor =
        gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0)
        monitor = gdk_display_get_monitor(display, 0);
    if (!monitor)
        return std::nullopt;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    return area;
}

FrameExtents frame_extents(GtkWindow* window) {
    GdkWindow* gdk = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
    if (!gdk)
        return {};
    GdkAtom type = nullptr;
    gint format = 0;
    gint length = 0;
    guchar* data = nullptr;
    if (!gdk_property_get(gdk, gdk_atom_intern_static_string("_NET_FRAME_EXTENTS"),
                          gdk_atom_intern_static_string("CARDINAL"), 0, 4 * 4, FALSE, &type, &format, &length,
                          &data))
        return {};
    FrameExtents device;
    // Asked for in bytes of the property (four sides of 32 bits); they come as longs, as Xlib hands
    // them over.
    if (format == 32 && length >= static_cast<gint>(4 * sizeof(long))) {
        const auto* side = reinterpret_cast<const long*>(data);
        device = {static_cast<int>(side[0]), static_cast<int>(side[1]), static_cast<int>(side[2]),
                  static_cast<int>(side[3])};
    }
    g_free(data);
    return logical_extents(device, gdk_window_get_scale_factor(gdk));
}

double Gtk::Impl::zoom() const {
    GdkScreen* screen = window ? gtk_widget_get_screen(GTK_WIDGET(window)) : gdk_screen_get_default();
    return page_zoom(screen ? gdk_screen_get_resolution(screen) : 0);
}

PixelSize Gtk::Impl::window_size(PixelSize page) const {
    auto area = work_area(window);
    auto room = area ? room_for_window({area->width, area->height}, frame_extents(window)) : PixelSize{};
    return window_pixels(page, zoom(), room);
}

PixelSize Gtk::Impl::normal_minimum() const {
    return window_size({context.window.min_width, context.window.min_height});
}

PixelSize Gtk::Impl::hinted_size() const {
    auto size = window_size(requested_size);
    if (!resizable || !min_size)
        return size;
    auto minimum = window_size(*min_size);
    return {std::max(size.width, minimum.width), std::max(size.height, minimum.height)};
}

void Gtk::Impl::create_window() {
    window = GTK_WINDOW(gtk_application_window_new(application));
    gtk_window_set_title(window, title.c_str());
    resizable = context.window.resizable;
    min_size = PixelSize{context.window.min_width, context.window.min_height};
    auto first = window_size({context.window.width, context.window.height});
    normal.width = first.width;
    normal.height = first.height;
    restore_window_state();
    requested_size = page_pixels({normal.width, normal.height}, zoom());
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
    gtk_widget_add_events(GTK_WIDGET(window), GDK_PROPERTY_CHANGE_MASK);
    g_signal_connect(window, "property-notify-event", G_CALLBACK(on_property), this);
    g_signal_connect(gtk_widget_get_screen(GTK_WIDGET(window)), "notify::resolution",
                     G_CALLBACK(on_resolution), this);
    if (automation)
        g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_mark), this);
}

// GTK's own non-resizable mode sizes the window to its content's request, which for a web view
// is next to nothing; size hints keep the size the page asked for instead.
void Gtk::Impl::apply_size_hints() {
    GdkGeometry hints{};
    int flags = 0;
    if (!resizable) {
        auto size = window_size(requested_size);
        hints.min_width = hints.max_width = size.width;
        hints.min_height = hints.max_height = size.height;
        flags = GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE;
    } else if (min_size) {
        auto minimum = window_size(*min_size);
        hints.min_width = minimum.width;
        hints.min_height = minimum.height;
        flags = GDK_HINT_MIN_SIZE;
    }
    gtk_window_set_geometry_hints(window, nullptr, flags ? &hints : nullptr,
                                  static_cast<GdkWindowHints>(flags));
}

void Gtk::Impl::fit_frame() {
    if (maximized || fullscreen || !gtk_widget_get_mapped(GTK_WIDGET(window)))
        return;
    auto area = work_area(window);
    if (!area)
        return;
    apply_size_hints();
    auto frame = frame_extents(window);
    auto room = room_for_window({area->width, area->height}, frame);
    PixelSize size;
    gtk_window_get_size(window, &size.width, &size.height);
    size = pending_size.value_or(size);
    PixelSize fitted{std::min(size.width, room.width), std::min(size.height, room.height)};
    if (fitted != size) {
        pending_size = fitted;
        gtk_window_resize(window, fitted.width, fitted.height);
    }
    // With the default gravity the position is the frame's top-left corner. A window that still
    // stands where it was centred is centred anew with its new frame; one moved since is only kept
    // on the work area.
    PixelPoint at;
    gtk_window_get_position(window, &at.x, &at.y);
    PixelRect bounds{area->x, area->y, area->width, area->height};
    bool still_centred = centred_at == at;
    auto to = still_centred ? centred(bounds, fitted, frame) : kept_inside(bounds, at, fitted, frame);
    if (still_centred)
        centred_at = to;
    if (to != at)
        gtk_window_move(window, to.x, to.y);
}

void Gtk::Impl::centre(PixelSize size) {
    auto area = work_area(window);
    if (!area)
        return;
    auto at = centred({area->x, area->y, area->width, area->height}, size, frame_extents(window));
    centred_at = at;
    gtk_window_move(window, at.x, at.y);
}

void Gtk::Impl::restore_window_state() {
    auto file = state_file(context);
    // The least a normal window could have been given, at this zoom or at none: a saved size
    // below the minimum of now is still the user's, which the size hints then enlarge.
    auto minimum = normal_minimum();
    auto saved = read_window_state(file, std::min(minimum.width, context.window.min_width),
                                   std::min(minimum.height, context.window.min_height));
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
