// The page's shell operations ("shell:…"): window changes, dialogs, the opener, the app version,
// the deep links the application was started with, and, under automation only, a channel source
// for the end-to-end tests and the channel benchmark.

#include "build_config.hpp"
#include "command.hpp"
#include "paths.hpp"
#include "shell/gtk_impl.hpp"
#include "shell/policy.hpp"
#include "text.hpp"
#include "try.hpp"

#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <future>
#include <gio/gdesktopappinfo.h>
#include <memory>

namespace shell {

namespace {

using command::Mode;
using command::row;
using Json = nlohmann::json;

// Whether the web view's WebGL is drawn by the processor: Mesa told to (LIBGL_ALWAYS_SOFTWARE, a
// software Gallium driver) or no render node to draw on. The page cannot tell: the web view masks
// the renderer's name.
bool software_graphics() {
    // Reads an unset variable as an empty text, so unset and empty count alike below.
    auto env = [](const char* name) {
        const char* v = std::getenv(name);
        return std::string_view(v ? v : "");
    };
    auto forced = env("LIBGL_ALWAYS_SOFTWARE");
    // Empty, "0" and "false" mean off; any other value, such as "1", means on.
    if (!forced.empty() && forced != "0" && forced != "false")
        return true;
    auto driver = env("GALLIUM_DRIVER");
    if (driver == "llvmpipe" || driver == "softpipe" || driver == "swrast")
        return true;
    // With an error code, a missing or unreadable /dev/dri gives an empty walk instead of an
    // exception, and the answer is then true. One entry such as renderD128 is enough for false.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
        if (entry.path().filename().string().starts_with("renderD"))
            return false;
    return true;
}

// Zero is refused too. The callers check before they store anything, so a refused call leaves the
// old sizes in force.
std::expected<void, std::string> positive(int width, int height) {
    if (width <= 0 || height <= 0)
        return std::unexpected("width and height must be positive");
    return {};
}

// Null until the window is realized.
GdkWindow* gdk_of(GtkWindow* window) {
    return gtk_widget_get_window(GTK_WIDGET(window));
}

// After a resize GTK goes on telling the old size until the configure event; code that needs the
// size just asked for looks at pending_size first.
PixelSize current_size(GtkWindow* window) {
    PixelSize size;
    gtk_window_get_size(window, &size.width, &size.height);
    return size;
}

// The request comes from the page as a command, with no GDK event to take the button and the place
// from. The pointer is asked instead, and the left button is assumed to be down. Without a
// display, seat or pointer nothing happens.
void start_drag(GtkWindow* window) {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer)
        return;
    int x = 0, y = 0;
    // These are root window coordinates, which is what the move drag expects.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
}

// One entry of the file dialog's filter list. The extensions have no dot: pick_files puts "*."
// before them.
struct DialogFilter {
    std::string name;
    std::vector<std::string> extensions;
};

// Lenient with the page's input: an entry without a text name and an array of extensions is left
// out, and an extension that is no text is dropped. Anything but an array, such as the null for an
// absent argument, gives no filters.
std::vector<DialogFilter> dialog_filters(const Json& list) {
    std::vector<DialogFilter> out;
    if (!list.is_array())
        return out;
    for (const auto& f : list) {
        if (!f.is_object() || !f.contains("name") || !f["name"].is_string() || !f.contains("extensions") ||
            !f["extensions"].is_array())
            continue;
        DialogFilter filter{f["name"].get<std::string>(), {}};
        for (const auto& e : f["extensions"])
            if (e.is_string())
                filter.extensions.push_back(e.get<std::string>());
        out.push_back(std::move(filter));
    }
    return out;
}

// "~" and "~/…" name the home folder.
std::string expand_home(const std::string& path) {
    if (path == "~")
        return g_get_home_dir();
    // Cutting only the "~" keeps the slash, so "~/docs" becomes "/home/me/docs" for the home
    // /home/me. A form like "~other" is not expanded.
    if (path.starts_with("~/"))
        return std::string(g_get_home_dir()) + path.substr(1);
    return path;
}

// Answers null when the user cancels, an array of paths with `multiple`, and otherwise one path.
// The dialog runs a nested main loop, so other events and commands can be served before this
// returns.
Json pick_files(GtkWindow* parent, bool directory, bool multiple, const std::optional<std::string>& title,
                const std::optional<std::string>& start, const std::vector<DialogFilter>& filters) {
    // Null for the title and the two button labels leaves them to GTK's defaults.
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title ? title->c_str() : nullptr, parent,
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
    if (start)
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), expand_home(*start).c_str());
    for (const auto& f : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        // An extension "png" becomes the pattern "*.png".
        for (const auto& ext : f.extensions)
            gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
    }
    Json result = nullptr;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
        Json paths = Json::array();
        GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(chooser));
        for (GSList* f = files; f; f = f->next) {
            // Null for a choice that has no local path; it is left out of the answer. g_free
            // accepts null.
            gchar* path = g_file_get_path(G_FILE(f->data));
            if (path)
                paths.push_back(path);
            g_free(path);
        }
        // Both the list and the files in it belong to the caller.
        g_slist_free_full(files, g_object_unref);
        // If every choice was left out, `multiple` gives an empty array, while a single choice
        // stays null as after a cancel.
        if (multiple)
            result = paths;
        else if (!paths.empty())
            result = paths[0];
    }
    g_object_unref(chooser);
    return result;
}

// An unknown kind shows as information, as "info" does.
GtkMessageType message_type(const std::string& kind) {
    if (kind == "warning")
        return GTK_MESSAGE_WARNING;
    if (kind == "error")
        return GTK_MESSAGE_ERROR;
    return GTK_MESSAGE_INFO;
}

// Blocks its caller in a nested main loop while the dialog is open. Only the OK button, or Enter
// as its default, gives true; closing the dialog or pressing Escape counts as a no.
bool ask(GtkWindow* parent, const std::string& title, const std::string& message, GtkMessageType type,
         const char* ok_label, const char* cancel_label) {
    // GTK takes a printf format here. Passing the text through "%s" shows a title such as "100%
    // done" as it is.
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    // A null label leaves OK as the only button, which is the form dialog_message uses.
    if (cancel_label)
        gtk_dialog_add_button(GTK_DIALOG(dialog), cancel_label, GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), ok_label, GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    bool ok = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK;
    gtk_widget_destroy(dialog);
    return ok;
}

// Takes ownership of `error`: the text is copied out before the error is freed, so callers must
// not touch it afterwards. Null is allowed and gives a general text.
std::expected<void, std::string> gerror_text(GError* error) {
    std::string text = error ? error->message : "unknown error";
    if (error)
        g_error_free(error);
    return std::unexpected(text);
}

} // namespace

std::expected<void, std::string> launch_default(const std::string& uri) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
        return {};
    return gerror_text(error);
}

namespace {

// `app` is a desktop-entry id ("firefox.desktop") or an executable; the executable is quoted so
// that its path is never read as a command line.
std::expected<void, std::string> open_with(const std::string& app, const std::string& uri) {
    // An id that names no installed entry gives null, and the text is then tried below as an
    // executable.
    GAppInfo* info = app.ends_with(".desktop") ? G_APP_INFO(g_desktop_app_info_new(app.c_str())) : nullptr;
    GError* error = nullptr;
    if (!info) {
        gchar* quoted = g_shell_quote(app.c_str());
        // The flag declares that the program takes URIs, so that the launch below can hand it one.
        info = g_app_info_create_from_commandline(quoted, nullptr, G_APP_INFO_CREATE_SUPPORTS_URIS, &error);
        g_free(quoted);
        if (!info)
            return gerror_text(error);
    }
    // A list of one element on the stack, enough for a call that only reads it, so there is
    // nothing to free. The const_cast is needed because a GList holds plain pointers.
    GList uris{const_cast<char*>(uri.c_str()), nullptr, nullptr};
    bool ok = g_app_info_launch_uris(info, &uris, nullptr, &error);
    g_object_unref(info);
    if (ok)
        return {};
    return gerror_text(error);
}

using Reply = std::function<void(bool, nlohmann::ordered_json)>;

// The folder of the first item, opened with the default application: the answer when no file
// manager shows the items.
void open_first_folder(const std::vector<std::string>& paths, const Reply& reply) {
    // `paths` must not be empty. For "/home/me/a.txt" the folder is "/home/me".
    auto folder = std::filesystem::path(paths.front()).parent_path().string();
    gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
    std::string text = uri ? uri : "";
    g_free(uri);
    auto opened = launch_default(text);
    // The value is null on success and the error text on failure, as in the other operations.
    reply(opened.has_value(),
          opened ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(opened.error()));
}

// What on_shown needs once reveal has returned: the reply, and the paths for falling back to the
// folder. It belongs to the pending call until on_shown takes it.
struct Reveal {
    std::vector<std::string> paths;
    Reply reply;
};

void on_shown(GObject* bus, GAsyncResult* result, gpointer data) {
    // Takes over the record, so that it is freed on either way out.
    std::unique_ptr<Reveal> call(static_cast<Reveal*>(data));
    // No error is collected, because every failure leads to the same fallback: no such service, a
    // refused call or the time limit.
    GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
    if (answer) {
        g_variant_unref(answer);
        call->reply(true, nullptr);
        return;
    }
    open_first_folder(call->paths, call->reply);
}

// Asks the file manager to show the items selected; without one that answers, opens the folder of
// the first item. The call is asynchronous: the main thread never waits on the file manager, and
// `reply` runs on it once there is an answer.
void reveal(GDBusConnection* bus, std::vector<std::string> paths, Reply reply) {
    // Nothing to show counts as done.
    if (paths.empty()) {
        reply(true, nullptr);
        return;
    }
    std::vector<std::string> uris;
    // All paths are checked and converted before anything is sent, so one bad path refuses the
    // whole request and nothing opens.
    for (const auto& p : paths) {
        if (!std::filesystem::path(p).is_absolute()) {
            reply(false, "not an absolute path: " + p);
            return;
        }
        gchar* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
        if (!uri) {
            reply(false, "not a file path: " + p);
            return;
        }
        uris.emplace_back(uri);
        g_free(uri);
    }
    // Without a session bus no file manager can be asked, so the folder is opened at once.
    if (!bus) {
        open_first_folder(paths, reply);
        return;
    }
    // The builder copies the texts, so `uris` may go when this function returns, and building the
    // argument tuple uses the builder up. The tuple holds the array of URIs and a startup id,
    // which is left empty.
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    for (const auto& u : uris)
        g_variant_builder_add(&items, "s", u.c_str());
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_shown,
                           new Reveal{std::move(paths), std::move(reply)});
}

// The X selection (PRIMARY) as text, or null when no program holds one. Its owner may be another
// program, which answers in its own time: the main thread does not wait for it.
void read_primary(Reply reply) {
    // The reply is moved to the heap to live until the owner of the selection has answered; the
    // callback takes it back and frees it after answering.
    gtk_clipboard_request_text(
        gtk_clipboard_get(GDK_SELECTION_PRIMARY),
        [](GtkClipboard*, const gchar* got, gpointer data) {
            std::unique_ptr<Reply> reply(static_cast<Reply*>(data));
            // Whatever the owner sent: the page takes only UTF-8.
            (*reply)(true,
                     got ? nlohmann::ordered_json(text::lossy_utf8(got)) : nlohmann::ordered_json(nullptr));
        },
        new Reply(std::move(reply)));
}

// Test and benchmark source: `count` numbered messages, then `bytes` bytes in pieces of `chunk`
// (each piece filled with its own index modulo 256), then {"done": true, "bytes": n}; sent from a
// thread of its own as the core's streams are.
std::expected<void, std::string> test_channel(app::Channel channel, std::uint32_t count,
                                              std::optional<std::uint64_t> bytes,
                                              std::optional<std::uint32_t> chunk) {
    // Without `bytes` only the numbered messages and the closing one are sent.
    std::uint64_t total = bytes.value_or(0);
    std::uint32_t piece = chunk.value_or(16384);
    // With pieces of zero bytes the loop below would never come nearer to `total`.
    if (piece == 0)
        return std::unexpected("chunk must be positive");
    // Everything is captured by value because the detached thread outlives this call; the command
    // is answered while messages may still be on their way.
    std::thread([channel, count, total, piece] {
        // A send that answers false ends the thread, and the closing message is then not sent.
        for (std::uint32_t i = 0; i < count; ++i)
            if (!channel.send(Json{{"seq", i}}))
                return;
        std::vector<std::byte> buf(piece);
        std::uint64_t sent = 0;
        for (std::uint64_t n = 0; sent < total; ++n) {
            // The last piece takes what is left: 40000 bytes in pieces of 16384 go out as 16384,
            // 16384 and 7232.
            auto size = static_cast<std::size_t>(std::min<std::uint64_t>(piece, total - sent));
            std::fill(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(size),
                      static_cast<std::byte>(n & 0xff));
            if (!channel.send_bytes({buf.data(), size}))
                return;
            sent += size;
        }
        channel.send(Json{{"done", true}, {"bytes", sent}});
    }).detach();
    return {};
}

// After the state's event the window's new size still has to be laid out; a short wait and then
// an idle after GTK's own resize and redraw work cover that.
void answer_after_layout(std::function<void(bool, nlohmann::ordered_json)> reply) {
    // Carried on the heap through both callbacks, the timeout's and then the idle's; the second
    // one frees it.
    auto* held = new std::function<void(bool, nlohmann::ordered_json)>(std::move(reply));
    g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
            g_idle_add_full(
                G_PRIORITY_LOW,
                [](gpointer d) -> gboolean {
                    auto* r = static_cast<std::function<void(bool, nlohmann::ordered_json)>*>(d);
                    (*r)(true, nullptr);
                    delete r;
                    return G_SOURCE_REMOVE;
                },
                data, nullptr);
            return G_SOURCE_REMOVE;
        },
        held);
}

// How long a change of the window may take before its caller is answered anyway.
constexpr guint kWindowLimitMs = 1500;

} // namespace

// Must run on the main thread, where the list and the timer live. The list owns the waiter;
// window_changed or the timer answers it, whichever comes first, and `done` keeps the other from
// answering again.
void Gtk::Impl::wait_for_window(std::function<bool()> reached, bool settle,
                                std::function<void(bool, nlohmann::ordered_json)> reply) {
    auto waiter = std::make_shared<WindowWaiter>(WindowWaiter{std::move(reached), settle, std::move(reply)});
    window_waiters.push_back(waiter);
    // Weak, so the timer does not keep a waiter that has already been answered. The destroy notify
    // frees this pointer whether the timer fires or is removed.
    auto* held = new std::weak_ptr<WindowWaiter>(waiter);
    waiter->timeout = g_timeout_add_full(
        G_PRIORITY_DEFAULT, kWindowLimitMs,
        [](gpointer data) -> gboolean {
            // The time limit answers with success as well: the change was asked for, and the
            // caller is not left hanging. The waiter stays in the list, marked done, until
            // window_changed next sweeps it; `timeout` is cleared because the source ends here by
            // itself.
            if (auto w = static_cast<std::weak_ptr<WindowWaiter>*>(data)->lock(); w && !w->done) {
                w->done = true;
                w->timeout = 0;
                w->reply(true, nullptr);
            }
            return G_SOURCE_REMOVE;
        },
        held, [](gpointer data) { delete static_cast<std::weak_ptr<WindowWaiter>*>(data); });
}

// Takes the finished waiters out first and answers them afterwards, so that a reply which adds a
// waiter does not change the list in the middle of the sweep.
void Gtk::Impl::window_changed() {
    std::vector<std::shared_ptr<WindowWaiter>> answered;
    std::erase_if(window_waiters, [&answered](const std::shared_ptr<WindowWaiter>& w) {
        // Already answered by its time limit, so it is only dropped.
        if (w->done)
            return true;
        if (!w->reached())
            return false;
        w->done = true;
        // Stops the timer before the answer, so that it does not fire later for nothing.
        if (w->timeout)
            g_source_remove(w->timeout);
        answered.push_back(w);
        return true;
    });
    // Answered outside the list: an answer may start another wait.
    for (auto& w : answered) {
        // A waiter that asked to settle is answered later still, after the new layout; the others
        // are answered right here.
        if (w->settle)
            answer_after_layout(std::move(w->reply));
        else
            w->reply(true, nullptr);
    }
}

// Answers at once when the window is not in that state, since no event would come to end the wait.
void Gtk::Impl::leave_state(GdkWindowState state, std::function<void(bool, nlohmann::ordered_json)> reply) {
    // Any state but maximized is read as full-screen, so these two are the only ones to pass. The
    // lambda goes by the fields rather than by GTK and holds its captures by value, since the
    // waiter keeps it beyond this call.
    auto in_state = [this, state] { return state == GDK_WINDOW_STATE_MAXIMIZED ? maximized : fullscreen; };
    if (!in_state())
        return reply(true, nullptr);
    // The waiter is in place before GTK is asked, so that the event of the change finds it.
    wait_for_window([in_state] { return !in_state(); }, true, std::move(reply));
    if (state == GDK_WINDOW_STATE_MAXIMIZED)
        gtk_window_unmaximize(window);
    else
        gtk_window_unfullscreen(window);
}

// Serves window_set_size. The request goes to GTK in every case; what differs is whether an event
// is worth waiting for.
void Gtk::Impl::resize_window(PixelSize size, std::function<void(bool, nlohmann::ordered_json)> reply) {
    gtk_window_resize(window, size.width, size.height);
    // A maximized or full-screen window keeps the size for later; one not on the screen takes it
    // when it is shown; one that has the size gets no event.
    if (maximized || fullscreen || !gtk_widget_get_mapped(GTK_WIDGET(window)) ||
        current_size(window) == size) {
        // Nothing is on its way any more, so centring goes by the window's present size.
        pending_size.reset();
        return reply(true, nullptr);
    }
    // A later resize overwrites this, and earlier waiters then wait for the new size too: after
    // 800x600 and then 900x700, both calls are answered once the window has 900x700.
    pending_size = size;
    // Reached once a configure event has shown the size pending, which a new frame may have
    // changed meanwhile (fit_frame). A window manager that gives another size leaves it pending
    // until the wait's limit: then the window's own size counts again, for centring and fitting.
    wait_for_window([this] { return !pending_size || current_size(window) == *pending_size; }, false,
                    [this, size, reply = std::move(reply)](bool ok, nlohmann::ordered_json value) {
                        // Cleared only while it is still this call's size; a newer request keeps
                        // its own pending.
                        if (pending_size == size)
                            pending_size.reset();
                        reply(ok, std::move(value));
                    });
}

// False tells the caller to serve the command itself; true means that `reply` has run.
bool Gtk::Impl::test_answer(const std::string& cmd,
                            const std::function<void(bool, nlohmann::ordered_json)>& reply) {
    auto it = test_answers.find(cmd);
    if (it == test_answers.end())
        return false;
    // Copied out first, because the entry may be erased before the answer is given.
    auto answer = it->second;
    // With `times` at 2 the first call leaves 1, the second brings it to 0 and erases the entry,
    // and the third finds none.
    if (--it->second.times <= 0)
        test_answers.erase(it);
    reply(answer.ok, std::move(answer.value));
    return true;
}

// Fills shell_ops in two steps. The rows answer as soon as their handler returns; after them,
// entries that answer later are written in directly, and two of these wrap the row of the same
// name. The lambdas hold `this`, which is sound because the table is a member of the same Impl.
void Gtk::Impl::build_shell_ops() {
    // The names of a row stand in the order of the handler's parameters after app::App&, so the
    // two have to be changed together.
    std::vector<command::Command> rows = {
        // Sizes are in the page's pixels; the window takes them zoomed as the page is.
        row("window_set_size", Mode::Sync, {"width", "height"},
            [this](app::App&, int w, int h) -> std::expected<void, std::string> {
                TRY(positive(w, h));
                // Stored before the hints are applied, because a window that is not resizable
                // takes its minimum and maximum from it. This row does not resize; the entry that
                // wraps it below does.
                requested_size = {w, h};
                apply_size_hints();
                return {};
            }),
        row("window_set_min_size", Mode::Sync, {"width", "height"},
            [this](app::App&, std::optional<int> w,
                   std::optional<int> h) -> std::expected<void, std::string> {
                // Leaving out both removes the minimum.
                if (!w && !h) {
                    min_size.reset();
                    apply_size_hints();
                    return {};
                }
                // Half a size is refused before min_size is touched.
                if (!w || !h)
                    return std::unexpected("give both width and height, or neither");
                TRY(positive(*w, *h));
                min_size = PixelSize{*w, *h};
                apply_size_hints();
                return {};
            }),
        row("window_set_resizable", Mode::Sync, {"value"},
            [this](app::App&, bool value) {
                resizable = value;
                apply_size_hints();
            }),
        row("window_set_maximizable", Mode::Sync, {"value"},
            [this](app::App&, bool value) {
                // Window managers honour this on X11; elsewhere the maximise button stays.
                if (GdkWindow* gdk = gdk_of(window))
                    gdk_window_set_functions(
                        gdk,
                        value ? GDK_FUNC_ALL : static_cast<GdkWMFunction>(GDK_FUNC_ALL | GDK_FUNC_MAXIMIZE));
            }),
        // By the size last asked while the window has yet to take it.
        row("window_center", Mode::Sync, {},
            [this](app::App&) { centre(pending_size.value_or(current_size(window))); }),
        row("window_set_fullscreen", Mode::Sync, {"value"},
            [this](app::App&, bool value) {
                if (value)
                    gtk_window_fullscreen(window);
                else
                    gtk_window_unfullscreen(window);
            }),
        row("window_is_fullscreen", Mode::Sync, {}, [this](app::App&) { return fullscreen; }),
        // The size that window_set_size sets: the window's inside with its menu bar, not the page.
        row("window_inner_size", Mode::Sync, {},
            [this](app::App&) {
                // Turned back into the page's pixels, so that the page can compare it with what it
                // asked for: at a zoom of 1.25, a window 1000 wide reads as 800.
                auto size = page_pixels(current_size(window), zoom());
                return Json{{"width", size.width}, {"height", size.height}};
            }),
        // How many of the window's pixels one of the page's covers (devicePixelRatio leaves it out).
        row("window_zoom", Mode::Sync, {}, [this](app::App&) { return zoom(); }),
        row("window_start_drag", Mode::Sync, {}, [this](app::App&) { start_drag(window); }),
        row("window_close", Mode::Sync, {}, [this](app::App&) { gtk_window_close(window); }),
        row("emit", Mode::Sync, {"event", "payload"},
            [](app::App& app, std::string event, Json payload) { app.emit(event, payload); }),
        row("dialog_open", Mode::Sync, {"directory", "multiple", "title", "defaultPath", "filters"},
            [this](app::App&, std::optional<bool> directory, std::optional<bool> multiple,
                   std::optional<std::string> title, std::optional<std::string> start,
                   std::optional<Json> filters) {
                // Absent filters become a null value, which dialog_filters turns into none.
                return pick_files(window, directory.value_or(false), multiple.value_or(false), title, start,
                                  dialog_filters(filters.value_or(Json())));
            }),
        row("dialog_message", Mode::Sync, {"title", "message", "kind"},
            [this](app::App&, std::optional<std::string> title, std::string message,
                   std::optional<std::string> kind) {
                // With no cancel label there is just one button, so the result of ask says nothing
                // and is dropped.
                ask(window, title.value_or(context.product_name), message,
                    message_type(kind.value_or("info")), "OK", nullptr);
            }),
        row("dialog_ask", Mode::Sync, {"title", "message", "okLabel", "cancelLabel"},
            [this](app::App&, std::optional<std::string> title, std::string message,
                   std::optional<std::string> ok, std::optional<std::string> cancel) {
                return ask(window, title.value_or(context.product_name), message, GTK_MESSAGE_QUESTION,
                           ok.value_or("OK").c_str(), cancel.value_or("Cancel").c_str());
            }),
        row("open_url", Mode::Sync, {"url", "with"},
            [this](app::App&, std::string url,
                   std::optional<std::string> with) -> std::expected<void, std::string> {
                // Comes before both ways of opening, so a refused URL reaches neither the default
                // handler nor the program named in `with`.
                TRY(check_open_url(context, url));
                return with ? open_with(*with, url) : launch_default(url);
            }),
        row("app_version", Mode::Sync, {}, [](app::App&) { return std::string(build::kVersion); }),
        row("graphics_software", Mode::Sync, {}, [](app::App&) { return software_graphics(); }),
        // The support folder as the page shows it, with the home folder as "~".
        row("support_dir", Mode::Sync, {},
            [](app::App& app) -> std::expected<std::string, std::string> {
                auto dir = TRY(paths::support_dir(app));
                return paths::tilde(dir);
            }),
        row("deep_link_current", Mode::Sync, {},
            [this](app::App&) { return start_urls ? Json(*start_urls) : Json(nullptr); }),
        // The web view's own paste into the focused element: the page cannot read the clipboard.
        row("paste", Mode::Sync, {},
            [this](app::App&) {
                webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_PASTE);
            }),
        // A terminal's finished selection; the window answers other programs' requests for it
        // until something else is selected.
        row("primary_write", Mode::Sync, {"text"},
            [](app::App&, std::string text) {
                // The length is in bytes, not in characters.
                gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_PRIMARY), text.data(),
                                       static_cast<gint>(text.size()));
            }),
        // The flow control of byte channels (the page's own channel ids).
        row("channel_ack", Mode::Sync, {"channel", "bytes"},
            [this](app::App&, std::uint64_t channel, std::uint64_t bytes) { acknowledge(channel, bytes); }),
        row("channel_close", Mode::Sync, {"channel"},
            [this](app::App&, std::uint64_t channel) { close_page_channel(channel); }),
    };
    // The rows from here on join the table only under automation; otherwise shell_operation
    // answers them as not found.
    if (automation)
        rows.push_back(row("test_menu", Mode::Sync, {"id"},
                           [this](app::App&, std::string id) -> std::expected<void, std::string> {
                               if (!activate_menu_item(id))
                                   return std::unexpected("no menu item " + id);
                               return {};
                           }));
    if (automation)
        rows.push_back(row("test_delivery_marks", Mode::Sync, {}, [this](app::App&) {
            // The marks are swapped out, so the lock is held only briefly and the JSON is built
            // outside it. Each call gives what has gathered since the call before.
            std::vector<DeliveryMark> marks;
            {
                std::lock_guard lock(channel_mutex);
                marks.swap(delivery_marks);
            }
            Json list = Json::array();
            for (const auto& m : marks)
                list.push_back({{"channel", m.page_id},
                                {"bytes", m.bytes},
                                {"queued", m.queued},
                                {"flushed", m.flushed},
                                {"delivered", m.delivered}});
            return list;
        }));
    if (automation)
        rows.push_back(row("test_key_marks", Mode::Sync, {}, [this](app::App&) {
            // Read without a lock, since key_marks belongs to the main thread, and emptied so that
            // the next call starts afresh.
            Json list = Json::array();
            for (const auto& m : key_marks)
                list.push_back({{"key", m.key}, {"at", m.at}, {"x_time", m.x_time}});
            key_marks.clear();
            return list;
        }));
    if (automation)
        rows.push_back(
            row("test_menu_bar", Mode::Sync, {}, [this](app::App&) { return menu_items_on_screen(); }));
    if (automation)
        rows.push_back(row(
            "test_channel", Mode::Sync, {"channel", "count", "bytes", "chunk"},
            [](app::App&, app::Channel channel, std::uint32_t count, std::optional<std::uint64_t> bytes,
               std::optional<std::uint32_t> chunk) { return test_channel(channel, count, bytes, chunk); }));

    for (auto& c : rows)
        shell_ops.emplace(c.name, [this, handler = std::move(c.handler)](Json& args, OpReply reply) {
            // Comes before the handler, so that the channels it reads carry the shell's ids
            // instead of the page's. channel_ack and channel_close pass plain numbers and so keep
            // the page's.
            route_channels(args);
            auto outcome = handler(self, args);
            reply(outcome.ok, std::move(outcome.value));
        });

    // These answer once the window manager has applied the change, so that a size read next is
    // the size outside that state, or the new size.
    shell_ops["window_set_size"] = [this, set = std::move(shell_ops.at("window_set_size"))](Json& args,
                                                                                            OpReply reply) {
        set(args, [this, reply = std::move(reply)](bool ok, nlohmann::ordered_json value) mutable {
            // A size refused by the row leaves the window alone and passes the row's error on.
            if (!ok)
                return reply(false, std::move(value));
            // Asks for the size after the hints, since the wait needs one the window can take:
            // with a minimum width of 600 and 400 asked, at zoom 1, waiting for 400 would run into
            // the time limit.
            resize_window(hinted_size(), std::move(reply));
        });
    };
    shell_ops["window_unmaximize"] = [this](Json&, OpReply reply) {
        leave_state(GDK_WINDOW_STATE_MAXIMIZED, std::move(reply));
    };
    shell_ops["window_set_fullscreen"] =
        [this, set = std::move(shell_ops.at("window_set_fullscreen"))](Json& args, OpReply reply) {
            // Only leaving full-screen waits for the window. Entering it, and a missing or wrong
            // `value`, go to the row, which answers at once.
            if (args.is_object() && args.contains("value") && args["value"] == false)
                return leave_state(GDK_WINDOW_STATE_FULLSCREEN, std::move(reply));
            set(args, std::move(reply));
        };
    shell_ops["primary_read"] = [](Json&, OpReply reply) { read_primary(std::move(reply)); };
    shell_ops["reveal_item_in_dir"] = [this](Json& args, OpReply reply) {
        // Written in directly, this entry has no row to read its arguments, so it reads `paths` by
        // hand and answers the error itself.
        auto paths =
            command::detail::read_arg<std::vector<std::string>>(self, args, "paths", "reveal_item_in_dir");
        if (!paths)
            return reply(false, paths.error());
        // Null without an application or a session bus; reveal then opens the folder instead.
        GDBusConnection* bus =
            application ? g_application_get_dbus_connection(G_APPLICATION(application)) : nullptr;
        reveal(bus, std::move(*paths), std::move(reply));
    };
    if (!automation)
        return;
    shell_ops["test_answer"] = [this](Json& args, OpReply reply) {
        if (!args.is_object() || !args.contains("cmd") || !args["cmd"].is_string())
            return reply(false, "invalid args `cmd` for command `shell:test_answer`: expected a text");
        // An explicit null counts as no error, so the canned answer is then a success.
        bool fails = args.contains("error") && !args["error"].is_null();
        // One call is answered when `times` is absent or not a whole number; zero or less
        // withdraws the answer set for `cmd`.
        int times =
            args.contains("times") && args["times"].is_number_integer() ? args["times"].get<int>() : 1;
        auto cmd = args["cmd"].get<std::string>();
        if (times <= 0)
            test_answers.erase(cmd);
        else
            test_answers[cmd] = {
                !fails, nlohmann::ordered_json(fails ? args["error"] : args.value("result", Json())), times};
        reply(true, nullptr);
    };
}

// `name` must start with the prefix, which the caller has to see to: it is cut off by length and
// not compared. "shell:paste" looks up "paste".
void Gtk::Impl::shell_operation(const std::string& name, Json args,
                                std::function<void(bool, nlohmann::ordered_json)> reply) {
    static const std::string prefix = "shell:";
    if (shell_ops.empty())
        build_shell_ops();
    auto it = shell_ops.find(name.substr(prefix.size()));
    // The error names the command in full, as the page wrote it.
    if (it == shell_ops.end())
        return reply(false, command::not_found(name));
    // `args` is passed by reference and is gone when this returns, so an operation that answers
    // later has to take what it needs out of it first.
    it->second(args, std::move(reply));
}

std::expected<void, std::string> Gtk::open_with_application(const std::filesystem::path& desktop_file,
                                                            const std::string& path) {
    // Takes the path of a desktop file, where open_with takes an id; null when the file cannot be
    // loaded as an entry.
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(desktop_file.c_str());
    if (!info)
        return std::unexpected(fmt::format("{} is not a desktop entry", desktop_file.string()));
    GFile* file = g_file_new_for_path(path.c_str());
    // A list of one on the stack; `file` stays our reference and is released after the launch.
    GList files{file, nullptr, nullptr};
    GError* error = nullptr;
    bool ok = g_app_info_launch(G_APP_INFO(info), &files, nullptr, &error);
    g_object_unref(file);
    g_object_unref(info);
    if (ok)
        return {};
    return gerror_text(error);
}

std::expected<void, std::string> Gtk::set_clipboard(const std::string& text) {
    // Copies the text, because the posted work may run after the caller has given up waiting and
    // returned.
    auto store = [text] {
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
        // Handed to the clipboard manager, the text outlives the application.
        gtk_clipboard_set_can_store(clipboard, nullptr, 0);
        gtk_clipboard_store(clipboard);
    };
    // The main thread must do the work itself: if it posted and waited, it would block the very
    // loop that runs the posted work, and the wait would end in the error below.
    if (impl_->on_main()) {
        store();
        return {};
    }
    // Shared with the posted work, so that the promise still exists if the work runs after the
    // time limit. The pointer also makes the lambda copyable, which std::function needs and a
    // promise is not.
    auto done = std::make_shared<std::promise<void>>();
    auto stored = done->get_future();
    post_main([store, done] {
        store();
        done->set_value();
    });
    // Ends the waiting, not the work: after this error the text may still reach the clipboard.
    if (stored.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        return std::unexpected(std::string("the clipboard did not answer"));
    return {};
}

std::expected<void, std::string> Gtk::open_default(const std::filesystem::path& file) {
    // Escapes the path, so a space becomes "%20". A relative path gives null and is refused.
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    if (!uri)
        return std::unexpected(fmt::format("{} is not a local file", file.string()));
    auto r = launch_default(uri);
    // launch_default works on a std::string made from the text, so it can be freed after the call.
    g_free(uri);
    return r;
}

} // namespace shell
