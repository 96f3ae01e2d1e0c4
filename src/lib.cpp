/*
 * Assembles the application from a table of named commands, the shared state, a startup sequence
 * and two shells. run() builds the dispatcher and picks the GTK or the headless shell; either one
 * registers the state before setup() uses it and passes incoming messages through handle_message()
 * to the dispatcher. Sync commands answer on the calling thread, while Async ones run on the task
 * pool and answer through the main thread. A session in either shell finishes with std::_Exit,
 * which runs no destructors, so what must outlast the process is saved or flushed before that.
 */
#include "lib.hpp"

#include "actions.hpp"
#include "blocking.hpp"
#include "build_config.hpp"
#include "claude_hooks.hpp"
#include "db.hpp"
#include "diff.hpp"
#include "keep_awake.hpp"
#include "mcp.hpp"
#include "menu.hpp"
#include "merge.hpp"
#include "notifications.hpp"
#include "paths.hpp"
#include "pty.hpp"
#include "settings.hpp"
#include "shell/context.hpp"
#include "shell/gtk.hpp"
#include "shell/headless.hpp"
#include "socket.hpp"
#include "telemetry.hpp"
#include "updater.hpp"
#include "vantorel.hpp"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <thread>
#include <unistd.h>

namespace lib {

using shell::App;
using Json = nlohmann::json;
using ws::AppError;

namespace {

// A row whose Part is not built yet: it answers that the command is not available.
Command pending(std::string name, Mode mode) {
    // Built before `name` is moved into the command. The handler parses the dumped text on each
    // call, so each reply gets a value of its own.
    auto message = ws::not_available(name).serialize();
    return Command{std::move(name), mode,
                   [message](App&, const Json&) { return Outcome::reject(Json::parse(message.dump())); }};
}

constexpr auto Sync = Mode::Sync;
constexpr auto Async = Mode::Async;

std::vector<Command> subsystem1() {
    // The names in braces stand in the order of the handler's parameters after the App; keep the
    // two in step when changing either.
    return {
        command("settings_get_all", Async, {},
                [](App& app) { return settings::get_all(app.state<db::Db>()); }),
        command("settings_set", Async, {"key", "value"},
                [](App& app, std::string key, std::string value) { return settings::set(app, key, value); }),
        pending("openers_list", Async),
        pending("openers_set", Async),
        pending("suggested_openers", Async),
        pending("startup_files_list", Async),
        pending("startup_files_set", Async),
        pending("suggested_startup_files", Async),
        command("app_quit", Sync, {"restart"},
                [](App& app, bool restart) { actions::app_quit(app, restart); }),
        pending("hook_command", Sync),
        pending("mcp_server_command", Sync),
        command("logs_path", Sync, {}, [](App& app) { return telemetry::logs_path(app); }),
        command("report_frontend_error", Sync, {"message", "stack"},
                [](App&, std::string message, std::optional<std::string> stack) {
                    telemetry::report_frontend_error(message, stack);
                }),
    };
}

// A name registered through pending() is found and then rejected as not available, which is a
// different answer from not_found() for a name the table lacks.
std::vector<Command> subsystem2() {
    return {
        pending("projects_list", Async),
        pending("projects_add", Async),
        pending("projects_init_git", Async),
        pending("projects_remove", Async),
        pending("projects_reorder", Async),
        pending("projects_set_appearance", Async),
        pending("projects_set_profile", Async),
        pending("projects_set_vantorel_key", Async),
        pending("projects_has_gitignore", Sync),
        pending("workspaces_list", Async),
        pending("workspaces_list_hidden", Async),
        pending("workspaces_hide", Async),
        pending("workspaces_rename", Async),
        pending("workspaces_refresh", Async),
        pending("ws_create", Async),
        pending("ws_finish", Async),
        pending("ws_destroy", Async),
        pending("ws_command", Sync),
        pending("ws_version", Sync),
        pending("notepads_list", Async),
        pending("notepads_create", Async),
        pending("notepads_save", Async),
        pending("notepads_rename", Async),
        pending("notepads_delete", Async),
    };
}

// The mode counts for a pending entry too: an Async one sends its rejection by way of the task
// pool and the main thread, just as a full handler would.
std::vector<Command> subsystem3() {
    return {
        pending("pty_spawn", Async),
        pending("pty_write", Async),
        pending("pty_resize", Async),
        pending("pty_repaint", Async),
        pending("pty_kill", Async),
        pending("pty_list", Async),
        pending("pty_busy", Async),
        pending("pty_attach", Async),
        pending("pty_detach", Async),
        pending("sessions_list", Async),
        pending("sessions_create", Async),
        pending("sessions_delete", Async),
        pending("sessions_rename", Async),
        pending("sessions_reorder", Async),
        pending("sessions_set_uuid", Async),
        pending("sessions_set_starred", Async),
        pending("sessions_clear_prompt", Async),
        pending("sessions_touch", Async),
        pending("project_commands", Async),
        pending("package_scripts", Async),
        pending("composer_scripts", Async),
        pending("attention_list", Async),
        pending("attention_resolve", Async),
        pending("attention_resolve_session", Async),
        pending("keep_awake_status", Async),
        pending("keep_awake_manual", Async),
        pending("keep_awake_dismiss", Async),
        pending("notification_test", Async),
        pending("notification_sound_test", Async),
        pending("notification_sounds", Async),
        pending("notification_permission", Async),
        pending("notification_request_permission", Async),
        pending("notification_open_settings", Async),
        pending("notification_selected", Async),
    };
}

std::vector<Command> subsystems4to8() {
    std::vector<Command> out;
    // One mode serves this whole list, so a command that needs Sync has to be added separately.
    for (const char* name : {"vantorel_status",
                             "vantorel_login",
                             "vantorel_login_cancel",
                             "vantorel_logout",
                             "vantorel_me",
                             "vantorel_call",
                             "update_check",
                             "update_install",
                             "prerequisites_check",
                             "mcp_respond",
                             "notes_pending",
                             "worktree_hooks_status",
                             "worktree_hooks_set",
                             "agent_sessions_list",
                             "agent_sessions_project",
                             "agent_session_relocate",
                             "diff_list",
                             "diff_file",
                             "diff_changes",
                             "diff_commits",
                             "diff_watch",
                             "diff_unwatch",
                             "merge_watch",
                             "merge_unwatch",
                             "workspace_merge_state",
                             "workspace_merge_conclude",
                             "workspace_merge_abort",
                             "workspace_git_state",
                             "workspace_commit",
                             "workspace_push",
                             "workspace_open_pr",
                             "workspace_pr_url",
                             "workspace_diff_summary",
                             "open_in_app",
                             "copy_text",
                             "open_third_party_licenses"})
        out.push_back(pending(name, Async));
    return out;
}

// Runs an asynchronous command's handler, turning a panic into an error reply.
Outcome run_guarded(const Command& c, App& app, const Json& args) {
    // Commands of both modes come through here. The catch takes exceptions of whatever type,
    // because one that escaped would leave the page without a reply.
    try {
        return c.handler(app, args);
    } catch (...) {
        auto why = blocking::describe_panic(std::current_exception());
        telemetry::log_panic(fmt::format("command {}: {}", c.name, why));
        return Outcome::reject(
            Json::parse(AppError::invalid("background task failed: " + why).serialize().dump()));
    }
}

} // namespace

Dispatcher::Dispatcher(std::vector<Command> commands) {
    for (auto& c : commands) {
        // The key needs a copy of its own, because the name inside `c` moves into the table along
        // with the command.
        auto name = c.name;
        table_.emplace(std::move(name), std::move(c));
    }
}

// The pointer leads into table_, and dispatch() hands it to tasks that run later, so the table
// must neither change nor go away while tasks may be waiting.
const Command* Dispatcher::find(std::string_view name) const {
    auto it = table_.find(std::string(name));
    return it == table_.end() ? nullptr : &it->second;
}

// For an unknown name this returns false without calling the reply, so the caller still owes an
// answer. True means the reply has been given or will follow from the task pool.
bool Dispatcher::dispatch(App& app, std::string_view name, Json args, Reply reply) const {
    const Command* c = find(name);
    if (!c)
        return false;
    if (c->mode == Mode::Sync) {
        // The answer is given before dispatch() returns, so a slow Sync handler holds up the
        // calling thread.
        reply(run_guarded(*c, app, args));
        return true;
    }
    // The task keeps `app` by reference, so the App must outlive the work in the pool. The lambda
    // is mutable so that the captured reply can be moved onward.
    asio::post(blocking::tasks(), [c, &app, args = std::move(args), reply = std::move(reply)]() mutable {
        auto outcome = run_guarded(*c, app, args);
        // The handler has run on a pool thread; posting the reply brings it back to the main
        // thread.
        app.post_main([reply = std::move(reply), outcome = std::move(outcome)]() mutable {
            reply(std::move(outcome));
        });
    });
    return true;
}

std::string not_found(std::string_view name) {
    return fmt::format("Command {} not found", name);
}

std::vector<Command> all_commands() {
    std::vector<Command> all;
    // `part` is a copy, since the elements of an initializer list are const. The commands can then
    // be moved out of it without being copied a second time.
    for (auto part : {subsystem1(), subsystem2(), subsystem3(), subsystems4to8()})
        for (auto& c : part)
            all.push_back(std::move(c));
    return all;
}

void handle_message(const Dispatcher& dispatcher, App& app, std::string_view name, Json args,
                    Dispatcher::Reply reply) {
    // `reply` is passed as a copy rather than moved, because it is needed again when the name is
    // unknown.
    if (!dispatcher.dispatch(app, name, std::move(args), reply))
        reply(Outcome::reject(not_found(name)));
}

// Must run before setup(), whose steps look up some of these objects; the watchdog, for one, needs
// KeepAwake. The database is not among them, as setup() adds it after opening it.
void register_state(App& app) {
    app.manage<actions::QuitState>();
    app.manage<pty::PtyManager>();
    app.manage<vantorel::Vantorel>();
    app.manage<diff::DiffWatchers>();
    app.manage<merge::MergeWatchers>();
    app.manage<keep_awake::KeepAwake>();
    app.manage<notifications::Selection>();
    app.manage<mcp::Pending>();
    app.manage<updater::Updates>();
    app.manage<telemetry::Reporting>();
}

// The menu, the support directory and the database are required: the first of them to fail ends
// the startup with its error. A socket that cannot start is only logged, and the application goes
// on without it.
std::expected<void, std::string> setup(App& app) {
    auto log = telemetry::logger("lib");
    if (auto m = menu::install(app); !m)
        return std::unexpected(m.error());
    if (auto l = paths::adopt_legacy_support_dir(app); !l)
        return std::unexpected(l.error());
    auto conn = db::open(app);
    if (!conn) {
        app.message_dialog("Vantorel Tavrick cannot start", conn.error(), shell::DialogKind::Error);
        return std::unexpected(conn.error());
    }
    // Must come before the watchdog starts: a keep-awake evaluation that finds no database falls
    // back to default settings and sees no sessions.
    app.manage<db::Db>(std::move(*conn));
    telemetry::apply(app);
    log->info("Vantorel Tavrick {} started", build::kVersion);
    settings::apply_app_theme(app);
    pty::clean_saved_output(app);
    claude_hooks::sync_at_startup(app);
    if (auto s = socket_server::start(app); !s)
        log->error("kestrin.sock unavailable: {}", s.error());
    // The watchdog sleeps before it looks, so its first run comes one interval from now.
    keep_awake::start_watchdog(app);
    updater::start_checks(app);
    return {};
}

bool on_exit_request(App& app, shell::ExitCause) {
    auto& quit = app.state<actions::QuitState>();
    // The first request asks the page and refuses the exit; a request made after `confirmed` is
    // set goes through. The acquire load pairs with a release store, so whoever reads true also
    // sees what was written before it.
    if (!quit.confirmed.load(std::memory_order_acquire)) {
        if (app.page_reachable()) {
            app.emit("app-quit-requested", nullptr);
            return false;
        }
        // No page can answer: quitting is confirmed here so the application can always be quit.
        quit.confirmed.store(true, std::memory_order_release);
    }
    // Reached when the exit goes ahead. It has to happen here, as no destructor gets a chance to
    // save anything after std::_Exit.
    pty::persist_all(app);
    telemetry::flush();
    return true;
}

void on_deep_link(App& app, const Json& payload) {
    if (!payload.is_array())
        return;
    // Entries that are not strings are skipped. The result of each link is dropped, so one that
    // fails does not keep the later ones from being handled.
    for (const auto& url : payload)
        if (url.is_string())
            (void)vantorel::handle_deep_link(app, url.get<std::string>());
}

namespace {

// SIGTERM and SIGINT are the system's exit requests: they are read on a thread and handed to
// `request` on the main thread, so they take the same road as the menu's Quit.
void route_exit_signals(App& app, std::function<void()> request) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    // A signalfd delivers signals that are blocked; left unblocked, these two would take their
    // default action and end the process with nothing saved.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    int fd = signalfd(-1, &set, SFD_CLOEXEC);
    if (fd < 0)
        return;
    std::thread([fd, &app, request = std::move(request)] {
        signalfd_siginfo info;
        // The read blocks until a signal arrives and then yields one full record; a short or
        // failed read ends the thread. Each record posts its own copy of the request, so a later
        // signal asks again.
        while (read(fd, &info, sizeof info) == sizeof info)
            app.post_main(request);
    }).detach();
}

int run_headless(const Dispatcher& dispatcher) {
    auto app = std::make_unique<shell::Headless>();
    register_state(*app);
    // The handler keeps a plain pointer, as the app that stores it is the very object it points
    // to. It is set before setup(), so an exit request finds it in place.
    app->set_exit_handler([a = app.get()](shell::ExitCause cause) { return on_exit_request(*a, cause); });
    if (auto s = setup(*app); !s) {
        telemetry::log_panic("Failed to setup app: " + s.error());
        return 1;
    }
    route_exit_signals(*app, [a = app.get()] { a->request_exit(); });
    // The call returns the exit code when the session is over, so the locals captured by reference
    // are alive for the messages handled during it.
    int code = app->run_stdio([&](std::string_view name, Json args, std::function<void(bool, Json)> done) {
        handle_message(dispatcher, *app, name, std::move(args),
                       [done](Outcome o) { done(o.ok, std::move(o.value)); });
    });
    // std::_Exit also skips atexit handlers, so telemetry is flushed by hand. ~KeepAwake does not
    // run either; an inhibitor still held ends because its tail watches this process id.
    telemetry::flush();
    // Worker threads may still hold the handle; the process ends here without unwinding them.
    std::_Exit(code);
}

// The context is built on a thread of its own with an 8 MiB stack, as large generated tables may
// need; a failure there ends the process with 101, the code of a panic.
shell::Context build_context() {
    // The job lives in this stack frame while the new thread writes to it. The pthread_join()
    // below keeps the frame in place until the thread has ended and makes its writes visible here.
    struct Job {
        std::optional<shell::Context> context;
        std::string error;
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // This is 8,388,608 bytes. std::thread offers no way to choose a stack size, hence the pthread
    // calls.
    pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            auto* j = static_cast<Job*>(p);
            // An exception that left the thread's start function would end the process through
            // std::terminate. Caught here, a thrown std::exception ends up in job.error just like
            // a returned error.
            try {
                auto c = shell::make_context();
                if (c)
                    j->context = std::move(*c);
                else
                    j->error = c.error();
            } catch (const std::exception& e) {
                j->error = e.what();
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // pthread_create returns the error number instead of setting errno, so `rc` is what
        // strerror needs.
        auto message = fmt::format("unable to create thread with 8MiB stack: {}", std::strerror(rc));
        telemetry::log_panic(message);
        std::fprintf(stderr, "%s\n", message.c_str());
        telemetry::flush();
        std::_Exit(1);
    }
    pthread_join(thread, nullptr);
    if (!job.context) {
        std::fprintf(stderr, "the generated context panicked during its creation: %s\n", job.error.c_str());
        std::_Exit(101);
    }
    return std::move(*job.context);
}

int run_gtk(const Dispatcher& dispatcher, int argc, char** argv) {
    auto app = std::make_unique<shell::Gtk>();
    // The state and the exit handler are in place before the shell runs, because the hooks and the
    // handler look the state up when they are called back.
    register_state(*app);
    app->set_exit_handler([a = app.get()](shell::ExitCause cause) { return on_exit_request(*a, cause); });
    shell::Gtk::Hooks hooks;
    hooks.setup = [](App& a) { return setup(a); };
    hooks.command = [&dispatcher](App& a, std::string_view name, Json args,
                                  std::function<void(bool, Json)> done) {
        handle_message(dispatcher, a, name, std::move(args),
                       [done](Outcome o) { done(o.ok, std::move(o.value)); });
    };
    hooks.deep_link = [](App& a, const Json& urls) { on_deep_link(a, urls); };
    // build_context() is evaluated as an argument, so it has finished, or has ended the process,
    // before the shell's run() begins.
    int code = app->run(build_context(), argc, argv, std::move(hooks));
    telemetry::flush();
    // Worker threads may still hold the handle; the process ends here without unwinding them.
    std::_Exit(code);
}

} // namespace

int run(int argc, char** argv) {
    telemetry::log_panics();
    telemetry::log_plugin();
    // Static, because tasks in the pool hold pointers into its table and the GTK hook keeps a
    // reference to it.
    static const Dispatcher dispatcher(all_commands());
    const char* shell = std::getenv("TAVRICK_SHELL");
    // Only the exact value `headless` selects that shell; an unset variable or different text
    // starts GTK.
    if (shell && std::string_view(shell) == "headless")
        return run_headless(dispatcher);
    return run_gtk(dispatcher, argc, argv);
}

} // namespace lib
