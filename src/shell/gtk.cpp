/*
 * Runs the shell as a GTK application. The first command line starts the window, page and core;
 * those of later launches arrive in the same process and bring the window forward. An accepted
 * exit request ends the main loop, after which run cleans up and returns the exit code or replaces
 * the process for a restart. Other threads reach GTK through post_main, which queues work on the
 * main loop, and calls that need an answer wait for that work on a future.
 */
#include "shell/gtk.hpp"

#include "logging.hpp"
#include "shell/assets.hpp"
#include "shell/gtk_impl.hpp"
#include "shell/policy.hpp"

#include <cstdlib>
#include <future>
#include <glib-unix.h>
#include <sodium.h>
#include <thread>
#include <unistd.h>

namespace shell {

namespace {

// Bytes that are not valid UTF-8 are replaced, where the default handler would throw.
std::string to_script_json(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Removing the source makes the work run once; GLib then calls free_posted, which deletes the
// function.
gboolean run_posted(gpointer data) {
    auto* work = static_cast<std::function<void()>*>(data);
    (*work)();
    return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

// GLib calls this from the main loop and not inside the signal handler itself, so it may allocate
// and post work. Continuing keeps the source, so that a further signal is caught too.
gboolean on_exit_signal(gpointer data) {
    auto* impl = static_cast<Gtk::Impl*>(data);
    impl->self.post_main([impl] { impl->request_exit(app::ExitCause::System, 0); });
    return G_SOURCE_CONTINUE;
}

int on_command_line(GApplication*, GApplicationCommandLine* line, gpointer data) {
    auto* impl = static_cast<Gtk::Impl*>(data);
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(line, &argc);
    std::vector<std::string> args;
    // Starts at 1 to leave out the program name.
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    g_strfreev(argv);
    // `started` is false until start() sets it, so its negation marks the first command line.
    impl->take_command_line(args, !impl->started);
    return 0;
}

GtkMessageType message_type(app::DialogKind kind) {
    switch (kind) {
    case app::DialogKind::Warning:
        return GTK_MESSAGE_WARNING;
    case app::DialogKind::Error:
        return GTK_MESSAGE_ERROR;
    case app::DialogKind::Info:
        break;
    }
    return GTK_MESSAGE_INFO;
}

} // namespace

Gtk::Gtk() : impl_(std::make_unique<Impl>(*this)) {
    const char* automation = std::getenv("TAVRICK_AUTOMATION");
    impl_->automation = automation && std::string_view(automation) == "1";
    const char* bare = std::getenv("TAVRICK_BARE_PAGE");
    // The bare page is honoured only under automation; its own variable alone has no effect.
    impl_->bare_page = impl_->automation && bare && std::string_view(bare) == "1";
}

Gtk::~Gtk() {
    // Done in the destructor's body because impl_ is destroyed after it, so the states can still
    // use it as they go.
    release_states();
}

int Gtk::run(Context context, int argc, char** argv, Hooks hooks) {
    impl_->context = std::move(context);
    impl_->title = impl_->context.window.title;
    impl_->hooks = std::move(hooks);
    impl_->main_thread = std::this_thread::get_id();
    // Kept for a restart, which passes the same arguments to execv.
    for (int i = 0; i < argc; ++i)
        impl_->argv.emplace_back(argv[i]);
    g_set_prgname("tavrick");
    g_set_application_name(impl_->context.product_name.c_str());
    // With this flag GApplication hands the command line of a later launch to the process that
    // already holds the identifier. The later process never starts a window, so `started` stays
    // false there and run returns the status from g_application_run.
    impl_->application =
        gtk_application_new(impl_->context.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
    g_signal_connect(impl_->application, "command-line", G_CALLBACK(on_command_line), impl_.get());
    g_unix_signal_add(SIGTERM, on_exit_signal, impl_.get());
    g_unix_signal_add(SIGINT, on_exit_signal, impl_.get());
    int status = g_application_run(G_APPLICATION(impl_->application), argc, argv);
    if (impl_->started)
        status = impl_->exit_code;
    if (impl_->window)
        gtk_widget_destroy(GTK_WIDGET(impl_->window));
    // Dropping the application gives up its bus name, so that the restarted process becomes the
    // primary instance instead of handing its command line to this one.
    g_object_unref(impl_->application);
    impl_->application = nullptr;
    if (impl_->restart) {
        // A successful execv replaces the process without running destructors or exit handlers, so
        // the log is written out first.
        logging::flush();
        std::vector<char*> args;
        for (auto& a : impl_->argv)
            args.push_back(a.data());
        // execv needs a null pointer after the last argument. The others point into the strings of
        // impl_->argv, which must not change before the call.
        args.push_back(nullptr);
        auto exe = executable();
        execv(exe.c_str(), args.data());
        // Reached only when execv failed, since on success it does not return.
        logging::logger("shell")->error("restart failed: {}", std::strerror(errno));
        return 1;
    }
    return status;
}

void Gtk::Impl::take_command_line(const std::vector<std::string>& args, bool first) {
    auto urls = deep_links_in(args, context);
    if (first) {
        // Stored before start(), which passes the links to the core's handler once the set-up has
        // succeeded.
        if (!urls.empty())
            start_urls = urls;
        start();
        return;
    }
    if (window)
        gtk_window_present(window);
    if (urls.empty())
        return;
    nlohmann::json list = urls;
    // A running application tells both sides: the core through its hook, then the page through an
    // event.
    if (hooks.deep_link)
        hooks.deep_link(self, list);
    self.emit("deep-link://new-url", list);
}

void Gtk::Impl::start() {
    // Set before anything else, so that a command line arriving while a failing set-up shows its
    // dialog is not taken for the first one.
    started = true;
    set_menu_model();
    create_window();
    create_web_view();
    gtk_widget_show_all(GTK_WIDGET(window));
    std::thread(warm_assets).detach();
    // The page starts loading before the set-up, so that the web process starts meanwhile. Its
    // requests and commands are answered from the main loop, which runs once the set-up is done;
    // only a failing set-up's dialog runs it earlier, and then the core's commands are refused.
    load_page();
    if (hooks.setup) {
        if (auto s = hooks.setup(self); !s) {
            logging::log_panic("Failed to setup app: " + s.error());
            logging::flush();
            // _Exit runs no static destructors, which matters while the detached warm-up thread
            // may still be using the asset cache. It flushes nothing either, hence the flush
            // above.
            std::_Exit(1);
        }
    }
    set_up = true;
    // The core's deep-link handler sees the links of the first launch too (a sign-in callback may
    // be what started the application); the page asks for them with shell:deep_link_current.
    if (start_urls && hooks.deep_link)
        hooks.deep_link(self, nlohmann::json(*start_urls));
}

void Gtk::Impl::quit() {
    // The state is saved while the window still exists; run destroys it after the main loop has
    // ended.
    save_window_state();
    if (application)
        g_application_quit(G_APPLICATION(application));
}

void Gtk::Impl::eval(const std::string& script) {
    if (!view)
        return;
    // No callback is given, so the script's result and errors are not reported here.
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

// A refusal changes nothing. Otherwise the code and the restart flag are stored before quit,
// because run reads them once the main loop has ended.
bool Gtk::request_exit(app::ExitCause cause, int code) {
    if (!exit_allowed(cause))
        return false;
    impl_->exit_code = code;
    impl_->restart = cause == app::ExitCause::Restart;
    impl_->quit();
    return true;
}

void Gtk::emit(std::string_view event, const nlohmann::ordered_json& payload) {
    // The && makes the script do nothing on a page without the bridge object. Event "x" with
    // payload {"a":1} gives the call emit("x",{"a":1}).
    auto script = "window.__TAVRICK__&&window.__TAVRICK__.emit(" + to_script_json(std::string(event)) + "," +
                  to_script_json(payload) + ")";
    post_main([impl = impl_.get(), script = std::move(script)] {
        // Tested when the work runs and not when the event is emitted, since the page may go away
        // in between.
        if (impl->page_alive)
            impl->eval(script);
    });
}

bool Gtk::send(app::ChannelId channel, const nlohmann::ordered_json& message) {
    return impl_->queue(channel, to_script_json(message), false);
}

bool Gtk::send_bytes(app::ChannelId channel, std::span<const std::byte> bytes) {
    // The string serves as a plain byte container here; the last argument tells queue that it
    // holds raw bytes and not JSON.
    return impl_->queue(channel, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                        true);
}

bool Gtk::wait_for_room(app::ChannelId channel, std::uint64_t limit, std::function<void()> resume) {
    return impl_->wait_for_room(channel, limit, std::move(resume));
}

void Gtk::message_dialog(std::string_view title, std::string_view message, app::DialogKind kind) {
    auto show = [impl = impl_.get(), title = std::string(title), message = std::string(message), kind] {
        // The texts go through "%s" so that a percent sign in them is shown and not read as a
        // format.
        GtkWidget* dialog = gtk_message_dialog_new(impl->window, GTK_DIALOG_MODAL, message_type(kind),
                                                   GTK_BUTTONS_OK, "%s", title.c_str());
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
        gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
    };
    // The main thread must show the dialog itself: waiting below for work that only it can run
    // would block for ever.
    if (impl_->on_main()) {
        show();
        return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    // Capturing by reference works because this function does not return before the work has set
    // the promise. The caller therefore stays blocked until the user closes the dialog, and needs
    // a running main loop.
    post_main([&] {
        show();
        done.set_value();
    });
    finished.wait();
}

std::expected<void, std::string> Gtk::open_url(const std::string& url) {
    if (impl_->on_main())
        return launch_default(url);
    std::promise<std::expected<void, std::string>> done;
    auto opened = done.get_future();
    // `url` and `done` are borrowed from this frame, which get() keeps in place until the result
    // is there.
    post_main([&] { done.set_value(launch_default(url)); });
    return opened.get();
}

void Gtk::set_theme(app::Theme theme) {
    post_main([theme] {
        GtkSettings* settings = gtk_settings_get_default();
        if (!settings)
            return;
        // A reset drops the application's own choice and returns to the desktop's value, which
        // setting false would not do.
        if (theme == app::Theme::System)
            gtk_settings_reset_property(settings, "gtk-application-prefer-dark-theme");
        else
            g_object_set(settings, "gtk-application-prefer-dark-theme", theme == app::Theme::Dark, nullptr);
    });
}

void Gtk::set_badge(std::optional<std::int64_t> count) {
    post_main([impl = impl_.get(), count] {
        auto title = impl->context.window.title;
        // A count of 3 turns the title "Mail" into "(3) Mail"; no count, zero or a negative one
        // gives the plain title, and so removes an earlier number.
        if (count && *count > 0)
            title = "(" + std::to_string(*count) + ") " + title;
        impl->title = title;
        if (impl->window)
            gtk_window_set_title(impl->window, title.c_str());
        // Docks that read the launcher-entry signal (Ubuntu's, Plank, KDE's task manager) show the count.
        GDBusConnection* bus =
            impl->application ? g_application_get_dbus_connection(G_APPLICATION(impl->application)) : nullptr;
        if (!bus)
            return;
        GVariantBuilder props;
        g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(count.value_or(0)));
        g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(count && *count > 0));
        // g_variant_new consumes the builder, and the signal call takes over the floating variant,
        // so neither is freed here.
        g_dbus_connection_emit_signal(
            bus, nullptr, "/com/vantorel/tavrick", "com.canonical.Unity.LauncherEntry", "Update",
            g_variant_new("(sa{sv})", "application://tavrick.desktop", &props), nullptr);
    });
}

void Gtk::exit(int code) {
    // Returns before the request is decided; exit_allowed may still refuse it on the main thread.
    post_main([this, code] { request_exit(app::ExitCause::Exit, code); });
}

void Gtk::restart() {
    post_main([this] { request_exit(app::ExitCause::Restart, 0); });
}

void Gtk::post_main(std::function<void()> work) {
    // GLib owns the heap copy until free_posted deletes it. The default priority is higher than
    // the usual idle one, so posted work does not wait behind redraws.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(work)), free_posted);
}

bool Gtk::page_reachable() const {
    return impl_->page_alive.load();
}

std::optional<std::filesystem::path> Gtk::resource_dir() const {
    auto exe = executable();
    // An empty path would make the first candidate below a relative "resources", looked up in the
    // current folder.
    if (exe.empty())
        return std::nullopt;
    // Installed, resources/ sits beside the executable; a build folder sits inside the source tree.
    for (auto dir : {exe.parent_path() / "resources", exe.parent_path().parent_path() / "resources"}) {
        std::error_code ec;
        // With an error code, a folder that cannot be examined counts as absent instead of
        // throwing.
        if (std::filesystem::is_directory(dir, ec))
            return dir;
    }
    return std::nullopt;
}

} // namespace shell
