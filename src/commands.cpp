/*
 * Builds the table of commands the page can call and runs them by name. Group functions wrap
 * functions of other modules into rows, all_commands joins the groups, and a Dispatcher built from
 * such a list looks rows up by name. handle_message passes a call to dispatch, which chooses by
 * the row's mode: Sync answers before returning, Long gets a thread of its own, Async goes through
 * a lane on the tasks pool. Lanes and the replies owed for shared calls live in one Runtime under
 * its mutex. Long and Async calls are answered on the main thread.
 */
#include "commands.hpp"

#include "agent_sessions.hpp"
#include "attention.hpp"
#include "blocking.hpp"
#include "claude_hooks.hpp"
#include "crash.hpp"
#include "db.hpp"
#include "diff.hpp"
#include "git_actions.hpp"
#include "keep_awake.hpp"
#include "logging.hpp"
#include "mcp.hpp"
#include "mcp_notes.hpp"
#include "mcp_tools.hpp"
#include "merge.hpp"
#include "notepads.hpp"
#include "notifications.hpp"
#include "openers.hpp"
#include "paths.hpp"
#include "prerequisites.hpp"
#include "projects.hpp"
#include "pty.hpp"
#include "pty_output.hpp"
#include "quit.hpp"
#include "sessions.hpp"
#include "settings.hpp"
#include "text.hpp"
#include "try.hpp"
#include "updater.hpp"
#include "vantorel.hpp"
#include "ws.hpp"
#include "ws_actions.hpp"

#include <cstdlib>
#include <deque>
#include <fmt/format.h>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace commands {

using app::App;
using Json = nlohmann::json;
using command::Command;
using command::Mode;
using command::Outcome;
using command::row;
using error::AppError;

namespace {

constexpr auto Sync = Mode::Sync;
constexpr auto Async = Mode::Async;
constexpr auto Long = Mode::Long;

// An optional result as the page receives it: the value, or null.
template <class T> error::Result<nlohmann::ordered_json> or_null(error::Result<std::optional<T>> r) {
    // JSON null is made here because the page has to tell an empty success from a rejection: a
    // nullopt inside a good result still resolves the call, with null as its value.
    return text::or_null<nlohmann::ordered_json>(TRY(std::move(r)));
}

// Settings and the shell start-up files.
std::vector<Command> settings_rows() {
    // Keys are matched by position to the handler's parameters after App&, and not by name.
    // Swapping "key" and "value" here would compile and store the wrong way round, and a wrong
    // number of keys makes each call of the row reject.
    return {
        row("settings_get_all", Async, {}, [](App& app) { return settings::get_all(app.state<db::Db>()); }),
        row("settings_set", Async, {"key", "value"},
            [](App& app, std::string key, std::string value) { return settings::set(app, key, value); }),
        row("startup_files_list", Async, {}, [](App& app) { return settings::startup_files_list(app); }),
        row("startup_files_set", Async, {"files"},
            [](App& app, std::vector<std::string> files) { return settings::startup_files_set(app, files); }),
        row("suggested_startup_files", Async, {}, [](App&) { return settings::suggested_startup_files(); }),
    };
}

// The log file.
std::vector<Command> logging_rows() {
    // Sync, so the handler runs inside dispatch itself; whatever is added here holds up the
    // calling thread until it returns.
    return {
        row("logs_path", Sync, {}, [](App& app) { return logging::logs_path(app); }),
    };
}

// Error reports.
std::vector<Command> crash_rows() {
    return {
        row("report_frontend_error", Sync, {"message", "stack"},
            [](App&, std::string message, std::optional<std::string> stack) {
                // The handler returns nothing, which row turns into a resolved null. A stack that
                // is missing or null arrives as nullopt, while a missing message rejects the call
                // before this runs.
                crash::report_frontend_error(message, stack);
            }),
    };
}

// Projects and their workspace records.
std::vector<Command> projects_rows() {
    // Long rows get a thread each, while the Async ones share the tasks pool, at most eight calls
    // at once for each command name, since no row here names a lane.
    return {
        row("projects_list", Async, {}, [](App& app) { return projects::list(app); }),
        row("projects_add", Long, {"path"},
            [](App& app, std::string path) { return projects::add(app, path); }),
        row("projects_init_git", Long, {"path"},
            [](App& app, std::string path) { return projects::init_git(app, path); }),
        row("projects_remove", Async, {"projectId"},
            [](App& app, std::int64_t id) { return projects::remove(app, id); }),
        row("projects_reorder", Async, {"projectIds"},
            [](App& app, std::vector<std::int64_t> ids) { return projects::reorder(app, ids); }),
        row("projects_set_appearance", Async, {"projectId", "color", "initials"},
            [](App& app, std::int64_t id, std::optional<std::string> color,
               std::optional<std::string> initials) {
                // Both optionals become nullopt when the page sends null and also when it leaves
                // the key out, so the function called cannot tell these two cases apart.
                return projects::set_appearance(app, id, color, initials);
            }),
        row("projects_set_profile", Async, {"projectId", "profile"},
            [](App& app, std::int64_t id, std::string profile) {
                return projects::set_profile(app, id, profile);
            }),
        row("projects_set_vantorel_key", Async, {"projectId", "key"},
            [](App& app, std::int64_t id, std::optional<std::string> key) {
                return projects::set_vantorel_key(app, id, key);
            }),
        row("projects_has_gitignore", Async, {"path"},
            [](App&, std::string path) { return projects::projects_has_gitignore(path); }),
        row("workspaces_list", Async, {"projectId"},
            [](App& app, std::int64_t id) { return projects::workspaces_list(app, id); }),
        row("workspaces_list_hidden", Async, {"projectId"},
            [](App& app, std::int64_t id) { return projects::workspaces_list_hidden(app, id); }),
        row("workspaces_hide", Async, {"workspaceId", "hidden"},
            [](App& app, std::int64_t id, bool hidden) {
                return projects::workspaces_hide(app, id, hidden);
            }),
        row("workspaces_rename", Async, {"workspaceId", "name"},
            [](App& app, std::int64_t id, std::optional<std::string> name) {
                return projects::workspaces_rename(app, id, name);
            }),
        row("workspaces_refresh", Long, {"projectId"},
            [](App& app, std::int64_t id) { return projects::workspaces_refresh(app, id); }),
    };
}

// The workspace tool.
std::vector<Command> ws_rows() {
    return {
        row("ws_create", Long, {"projectId", "options", "onEvent"},
            [](App& app, std::int64_t id, ws_records::CreateOptions options, app::Channel on_event) {
                // The channel is read from an object whose "__channel" is an unsigned number and
                // is bound to this App; any other shape rejects the call before the handler
                // starts. The options belong to the handler's own parameter, so they can be moved
                // on.
                return ws::ws_create(app, id, std::move(options), on_event);
            }),
        row("ws_command", Sync, {}, [](App& app) { return paths::bundled_tool(app, "ws"); }),
        row("ws_version", Async, {}, [](App& app) { return ws::ws_version(app); }),
    };
}

// Notepad rows, each in a lane under its own name. Two saves sent one after the other may
// therefore run side by side on the pool; their order is not kept as it is for Sync rows.
std::vector<Command> notepads_rows() {
    return {
        row("notepads_list", Async, {"projectId"},
            [](App& app, std::int64_t id) { return notepads::list(app, id); }),
        row("notepads_create", Async, {"projectId"},
            [](App& app, std::int64_t id) { return notepads::create(app, id); }),
        row("notepads_save", Async, {"notepadId", "body"},
            [](App& app, std::int64_t id, std::string body) { return notepads::save(app, id, body); }),
        row("notepads_rename", Async, {"notepadId", "name"},
            [](App& app, std::int64_t id, std::optional<std::string> name) {
                return notepads::rename(app, id, name);
            }),
        row("notepads_delete", Async, {"notepadId"},
            [](App& app, std::int64_t id) { return notepads::remove(app, id); }),
    };
}

// Terminals.
std::vector<Command> pty_rows() {
    // Only pty_write is Sync here. The other rows go through the pool in separate lanes, so a
    // resize and a repaint sent together may run in either order.
    return {
        row("pty_spawn", Async, {"options"},
            [](App& app, pty::SpawnOptions options) { return pty::spawn(app, options); }),
        // Answered on the main thread, in the order the page sent them: the terminal's own input
        // queue only copies the bytes, and a pool would let two writes overtake each other.
        row("pty_write", Sync, {"id", "data"},
            [](App& app, std::string id, std::string data) { return pty::write(app, id, data); }),
        row("pty_resize", Async, {"id", "cols", "rows"},
            [](App& app, std::string id, std::uint16_t cols, std::uint16_t rows) {
                return pty::resize(app, id, cols, rows);
            }),
        row("pty_repaint", Async, {"id", "cols", "rows"},
            [](App& app, std::string id, std::uint16_t cols, std::uint16_t rows) {
                return pty::repaint(app, id, cols, rows);
            }),
        row("pty_kill", Async, {"id"}, [](App& app, std::string id) { return pty::kill(app, id); }),
        row("pty_list", Async, {}, [](App& app) { return pty::list(app); }),
        row("pty_busy", Async, {"id"}, [](App& app, std::string id) { return pty::busy(app, id); }),
        row("pty_attach", Async, {"id", "channel", "rows", "scrollback"},
            [](App& app, std::string id, app::Channel channel, std::optional<std::uint16_t> rows,
               std::optional<std::uint32_t> scrollback) {
                std::optional<pty::EmulatorSize> size;
                // A size needs both numbers and at least one row. With rows 24 and scrollback 0 it
                // is {24, 0}; with rows 0, or with either number missing, the attach goes ahead
                // with no size at all.
                if (rows && scrollback && *rows > 0)
                    size = pty::EmulatorSize{*rows, *scrollback};
                return pty::attach(app, id, channel, size);
            }),
        row("pty_detach", Async, {"id"}, [](App& app, std::string id) { return pty::detach(app, id); }),
    };
}

// Session records (tabs), the hook program and the project commands.
std::vector<Command> sessions_rows() {
    // NewSession is read from the single "session" object as a whole, so a new field of a session
    // belongs in that type's reading and not in the key list here.
    return {
        row("sessions_list", Async, {"workspaceId"},
            [](App& app, std::int64_t id) { return sessions::list(app, id); }),
        row("sessions_create", Async, {"session"},
            [](App& app, sessions::NewSession s) { return sessions::create(app, s); }),
        row("sessions_delete", Async, {"sessionId"},
            [](App& app, std::int64_t id) { return sessions::remove(app, id); }),
        row("sessions_rename", Async, {"sessionId", "name"},
            [](App& app, std::int64_t id, std::optional<std::string> name) {
                return sessions::rename(app, id, name);
            }),
        row("sessions_reorder", Async, {"sessionIds"},
            [](App& app, std::vector<std::int64_t> ids) { return sessions::reorder(app, ids); }),
        row("sessions_set_uuid", Async, {"sessionId", "uuid"},
            [](App& app, std::int64_t id, std::optional<std::string> uuid) {
                // A null uuid is a valid call and reaches set_uuid as nullopt; it is not rejected
                // as a missing argument.
                return sessions::set_uuid(app, id, uuid);
            }),
        row("sessions_set_starred", Async, {"sessionId", "starred"},
            [](App& app, std::int64_t id, bool starred) { return sessions::set_starred(app, id, starred); }),
        row("sessions_clear_prompt", Async, {"sessionId"},
            [](App& app, std::int64_t id) { return sessions::clear_prompt(app, id); }),
        row("sessions_touch", Async, {"sessionId"},
            [](App& app, std::int64_t id) { return sessions::touch(app, id); }),
        row("hook_command", Sync, {}, [](App& app) { return sessions::hook_command(app); }),
        row("project_commands", Async, {"projectId"},
            [](App& app, std::int64_t id) { return sessions::project_commands(app, id); }),
        row("package_scripts", Async, {"path"},
            [](App&, std::string path) { return sessions::read_package_scripts(path); }),
        row("composer_scripts", Async, {"path"},
            [](App&, std::string path) { return sessions::read_composer_scripts(path); }),
    };
}

// Entries are resolved either by their own id or by the id of a session. Both are plain 64-bit
// integers, so the compiler will not notice if one is passed for the other.
std::vector<Command> attention_rows() {
    return {
        row("attention_list", Async, {}, [](App& app) { return attention::list(app); }),
        row("attention_resolve", Async, {"attentionId"},
            [](App& app, std::int64_t id) { return attention::resolve(app, id); }),
        row("attention_resolve_session", Async, {"sessionId"},
            [](App& app, std::int64_t id) { return attention::resolve_session(app, id); }),
    };
}

// The manual and dismiss handlers return nothing, so the page gets null for them; only an
// exception can make them reject once their arguments have been read.
std::vector<Command> keep_awake_rows() {
    return {
        row("keep_awake_status", Async, {}, [](App& app) { return keep_awake::status(app); }),
        row("keep_awake_manual", Async, {"request"},
            [](App& app, keep_awake::ManualRequest request) { keep_awake::manual(app, request); }),
        row("keep_awake_dismiss", Async, {"sessionId"},
            [](App& app, std::int64_t id) { keep_awake::dismiss(app, id); }),
    };
}

// Notifications and sounds.
std::vector<Command> notifications_rows() {
    // Handlers written without a return answer null. Where a function's result says whether it
    // worked, the return must stay, or the page would see success for a failed call.
    return {
        row("notification_test", Async, {}, [](App& app) { notifications::test(app); }),
        row("notification_sound_test", Async, {"name"},
            [](App&, std::string name) { return notifications::sound_test(name); }),
        row("notification_sounds", Async, {}, [](App&) { return notifications::sounds(); }),
        row("notification_permission", Async, {}, [](App&) { return notifications::permission(); }),
        row("notification_request_permission", Async, {},
            [](App&) { return notifications::request_permission(); }),
        row("notification_open_settings", Async, {}, [](App&) { return notifications::open_settings(); }),
        row("notification_selected", Async, {"sessionId"},
            [](App& app, std::optional<std::int64_t> id) { notifications::selected(app, id); }),
    };
}

// The account service.
std::vector<Command> vantorel_rows() {
    // Login is Long and its cancel is Async, so a login that is still waiting holds neither a pool
    // thread nor a lane place that the cancel would need.
    return {
        row("vantorel_status", Async, {}, [](App& app) { return vantorel::status(app); }),
        row("vantorel_login", Long, {}, [](App& app) { return vantorel::login(app); }),
        row("vantorel_login_cancel", Async, {}, [](App& app) { vantorel::login_cancel(app); }),
        row("vantorel_logout", Async, {}, [](App& app) { vantorel::logout(app); }),
        row("vantorel_me", Long, {}, [](App& app) { return vantorel::me(app); }),
        row("vantorel_call", Long, {"tool", "args"},
            [](App& app, std::string tool, Json args) { return vantorel::call(app, tool, args); }),
    };
}

// Self-update.
std::vector<Command> updater_rows() {
    // The check passes through or_null because finding no update is an answer and not an error:
    // the page then receives null.
    return {
        row("update_check", Long, {}, [](App& app) { return or_null(updater::check(app)); }),
        row("update_install", Long, {}, [](App& app) { return updater::install_update(app); }),
    };
}

// Long, so a slow check keeps its own thread and leaves the pool to the short commands.
std::vector<Command> prerequisites_rows() {
    return {
        row("prerequisites_check", Long, {}, [](App& app) { return prerequisites::check(app); }),
    };
}

// The agents' MCP server and the notes between workspaces.
std::vector<Command> mcp_rows() {
    return {
        row("mcp_server_command", Sync, {}, [](App& app) { return mcp::mcp_server_command(app); }),
        row("mcp_respond", Async, {"id", "result", "error"},
            [](App& app, std::uint64_t id, std::optional<Json> result, std::optional<std::string> error) {
                // The result is converted to the JSON type mcp_tools uses. A result sent as JSON
                // null has already been read as nullopt, so it looks the same here as one that was
                // left out.
                mcp_tools::respond(app, id, result ? std::optional<mcp_tools::Json>(*result) : std::nullopt,
                                   error);
            }),
        row("notes_pending", Async, {"workspaceId"},
            [](App& app, std::int64_t id) { return mcp_notes::notes_pending(app, id); }),
    };
}

// Claude Code's worktree hooks.
std::vector<Command> claude_hooks_rows() {
    return {
        row("worktree_hooks_status", Async, {},
            [](App& app) { return claude_hooks::worktree_hooks_status(app); }),
        row("worktree_hooks_set", Async, {"enabled"},
            [](App& app, bool enabled) { return claude_hooks::worktree_hooks_set(app, enabled); }),
    };
}

// A list of past conversations: the page asks again for a list while it runs (each time a
// workspace's state changes), and heavy scans side by side beyond the machine's cores take longer
// than one after another, so the same list is shared and only a few scan at once.
Command scan(Command c) {
    // Both kinds of scan use one lane name and so count against one limit, while sharing goes by
    // command name and arguments. With a limit of 2, lists for /a and /b run and a project scan
    // waits; a second list for /a joins the first and takes no place.
    return command::shared(
        command::in_lane(std::move(c), "conversation scans", agent_sessions::scans_at_once()));
}

// The agents' past conversations.
std::vector<Command> agent_sessions_rows() {
    // The relocation is left out of scan: it is not a read to be shared, and with a lane under its
    // own name it does not wait behind running scans.
    return {
        scan(row("agent_sessions_list", Async, {"cwd"},
                 [](App&, std::string cwd) { return agent_sessions::list(cwd); })),
        scan(row("agent_sessions_project", Async, {"root"},
                 [](App&, std::string root) { return agent_sessions::agent_sessions_project(root); })),
        row("agent_session_relocate", Async, {"agent", "uuid", "from", "to"},
            [](App&, std::string agent, std::string uuid, std::string from, std::string to) {
                return agent_sessions::agent_session_relocate(agent, uuid, from, to);
            }),
    };
}

// Change lists, file diffs, commit lists and their watchers.
std::vector<Command> diff_rows() {
    // The diff rows that are Long skip the lanes, so nothing here limits how many run at once.
    // Watch and unwatch are Async in two separate lanes, which gives no order between them.
    return {
        row("diff_list", Long, {"path", "scope"},
            [](App&, std::string path, diff::DiffScope scope) { return diff::list(path, scope); }),
        row("diff_count", Long, {"path", "scope"},
            [](App&, std::string path, diff::DiffScope scope) { return diff::count(path, scope); }),
        row("diff_file", Long, {"path", "scope", "file", "oldPath", "force"},
            [](App&, std::string path, diff::DiffScope scope, std::string file,
               std::optional<std::string> old_path,
               bool force) { return diff::file(path, scope, file, old_path, force); }),
        row("diff_changes", Long, {"path"}, [](App&, std::string path) { return diff::changes(path); }),
        row("diff_commits", Long, {"path", "base"},
            [](App&, std::string path, std::string base) { return diff::commits(path, base); }),
        row("diff_watch", Async, {"path"}, [](App& app, std::string path) { return diff::watch(app, path); }),
        row("diff_unwatch", Async, {"path"}, [](App& app, std::string path) { diff::unwatch(app, path); }),
    };
}

// Merges in progress and their watchers.
std::vector<Command> merge_rows() {
    // The watch is Long but the unwatch Async, so an unwatch sent right after a watch can run
    // before the watch has finished.
    return {
        row("merge_watch", Long, {"path"},
            [](App& app, std::string path) { return merge::merge_watch(app, path); }),
        row("merge_unwatch", Async, {"path"},
            [](App& app, std::string path) { merge::merge_unwatch(app, path); }),
        row("workspace_merge_state", Long, {"path"},
            [](App&, std::string path) { return or_null(merge::merge_state(path)); }),
        row("workspace_merge_conclude", Long, {"path"},
            [](App&, std::string path) { return merge::conclude(path); }),
        row("workspace_merge_abort", Long, {"path"},
            [](App&, std::string path) { return merge::abort(path); }),
    };
}

// The confirmed quit.
std::vector<Command> quit_rows() {
    // Sync, so app_quit is called directly from dispatch, and the reply is given only after it
    // returns.
    return {
        row("app_quit", Sync, {"restart"}, [](App& app, bool restart) { quit::app_quit(app, restart); }),
    };
}

// Finishing and destroying workspaces.
std::vector<Command> ws_actions_rows() {
    return {
        row("ws_finish", Long, {"workspaceId", "mode", "cleanup", "message"},
            [](App& app, std::int64_t id, std::string mode, bool cleanup,
               std::optional<std::string> message) {
                return ws_actions::ws_finish(app, id, mode, cleanup, message);
            }),
        row("ws_destroy", Long, {"projectId", "workspaceId", "keepDb"},
            [](App& app, std::int64_t project_id, std::int64_t workspace_id, bool keep_db) {
                // Two ids of the same type follow each other here. Their order has to agree with
                // the key list above as well as with ws_destroy's parameters, and the compiler
                // checks neither.
                return ws_actions::ws_destroy(app, project_id, workspace_id, keep_db);
            }),
    };
}

// Git state, commits, pushes and pull requests.
std::vector<Command> git_actions_rows() {
    return {
        row("workspace_git_state", Long, {"path", "base"},
            [](App&, std::string path, std::string base) { return git_actions::git_state(path, base); }),
        row("workspace_commit", Long, {"path", "message", "selection"},
            [](App&, std::string path, std::string message,
               std::optional<git_actions::CommitSelection> selection) {
                // The selection is optional: without one, or with null, commit receives nullopt
                // and has to decide itself what that covers.
                return git_actions::commit(path, message, selection);
            }),
        row("workspace_push", Long, {"path"}, [](App&, std::string path) { return git_actions::push(path); }),
        row("workspace_open_pr", Long, {"path", "base", "title"},
            [](App&, std::string path, std::string base, std::optional<std::string> title) {
                return git_actions::open_pr(path, base, title);
            }),
        row("workspace_pr_url", Long, {"path"},
            [](App&, std::string path) {
                // or_null deduces its type from an error::Result around an optional, and deduction
                // does not look through conversions, so the wrapping type is spelled out.
                return or_null(error::Result<std::optional<std::string>>(git_actions::pr_url(path)));
            }),
        row("workspace_diff_summary", Long, {"path", "base"},
            [](App&, std::string path, std::string base) { return git_actions::diff_summary(path, base); }),
    };
}

// The "Open in" applications, the clipboard and the licences.
std::vector<Command> openers_rows() {
    return {
        row("openers_list", Async, {}, [](App& app) { return openers::openers_list(app); }),
        row("openers_set", Async, {"openers"},
            [](App& app, std::vector<openers::Opener> openers) {
                // The list arrives whole and typed; one entry that cannot be read as an Opener
                // rejects the call, and nothing is set.
                return openers::openers_set(app, openers);
            }),
        row("suggested_openers", Async, {}, [](App&) { return openers::suggested_openers(); }),
        row("open_in_app", Async, {"appPath", "path"},
            [](App& app, std::string app_path, std::string path) {
                return openers::open_in_app(app, app_path, path);
            }),
        row("copy_text", Async, {"text"},
            [](App& app, std::string text) { return openers::copy_text(app, text); }),
        row("open_third_party_licenses", Async, {},
            [](App& app) { return openers::open_third_party_licenses(app); }),
    };
}

// Runs an asynchronous command's handler, turning a panic into an error reply.
Outcome run_guarded(const Command& c, App& app, const Json& args) {
    // Reading the arguments happens inside the handler too, so an exception thrown there is caught
    // as well. This is used for all three modes, and nothing a handler throws gets past it.
    try {
        return c.handler(app, args);
    } catch (...) {
        // The description must be taken inside the catch block, since current_exception is null
        // once the block is left.
        auto why = blocking::describe_panic(std::current_exception());
        logging::log_panic(fmt::format("command {}: {}", c.name, why));
        // Rejects with a serialized AppError, the same shape as a handler's own AppError, so the
        // page needs no separate case for a panic.
        return Outcome::reject(AppError::invalid("background task failed: " + why).serialize());
    }
}

} // namespace

// The state behind the Async calls. It is held by shared_ptr because each posted task keeps a
// share of it: a task that finishes must still find its lane, even if the dispatcher has let go of
// its own share.
struct Dispatcher::Runtime {
    // A call's work; the runtime it is handed is the one running it, alive for the call.
    using Task = std::function<void(Runtime&)>;
    // One lane's places. A call waits only when the lane is full, and a place that comes free goes
    // straight to the first in the queue, so calls start in the order they came.
    struct Lane {
        std::size_t running = 0;
        std::deque<Task> waiting;
    };
    std::mutex mutex; // guards lanes and owed
    // Lanes are made on first use by operator[] and are not removed, so an idle one stays with
    // running at 0.
    std::unordered_map<std::string, Lane> lanes;
    // For each shared call in flight (its name and arguments), the replies it owes.
    std::unordered_map<std::string, std::vector<Reply>> owed;

    // Runs `task` on the tasks pool now, or after the calls ahead of it when its lane is full.
    static void start(const std::shared_ptr<Runtime>& self, const std::string& lane, std::size_t at_once,
                      Task task) {
        {
            // The inner scope ends the lock before post is called, so handing work to the pool
            // does not hold up other threads that need the mutex.
            std::lock_guard lock(self->mutex);
            auto& l = self->lanes[lane];
            // The limit is at least 1: with 0, the first call would queue with nobody running to
            // hand it a place. With a limit of 2, two calls raise running to 2 and the third is
            // queued. The limit is the arriving call's own, so rows of one lane should name the
            // same number.
            if (l.running >= std::max<std::size_t>(at_once, 1)) {
                l.waiting.push_back(std::move(task));
                return;
            }
            // The place is counted before the task is posted, under the same lock as the check;
            // otherwise two callers could both see the last free place and take it.
            ++l.running;
        }
        post(self, lane, std::move(task));
    }

    // A task that, once done, hands its place in the lane to the next call waiting there.
    static void post(std::shared_ptr<Runtime> self, std::string lane, Task task) {
        // Must be entered with a place already counted in running. The task it posts either passes
        // that place on or gives it back, so running changes only at the two ends of a busy
        // stretch.
        asio::post(
            blocking::tasks(), [self = std::move(self), lane = std::move(lane), task = std::move(task)] {
                logging::guard_thread();
                try {
                    // Passed by reference and not captured in the task: a task waiting in a lane
                    // that held a share of the runtime would form a cycle, the runtime owning the
                    // task and the task the runtime.
                    task(*self);
                } catch (...) {
                    // Handlers' exceptions end in run_guarded, so this catches what rendering or
                    // answering throws. Without it the code below would be skipped and the lane
                    // would lose one place for good.
                    logging::log_panic(
                        fmt::format("lane {}: {}", lane, blocking::describe_panic(std::current_exception())));
                }
                Task next;
                {
                    std::lock_guard lock(self->mutex);
                    auto& l = self->lanes[lane];
                    if (l.waiting.empty()) {
                        // Lowered only when nobody waits. With running at 2 and one call queued,
                        // the first to finish leaves running at 2 and empties the queue, and the
                        // next to finish lowers it to 1.
                        --l.running;
                        return;
                    }
                    next = std::move(l.waiting.front());
                    l.waiting.pop_front();
                }
                // Posted anew and not called in place, so a long queue neither nests calls ever
                // deeper nor keeps this thread to itself. The lambda's captures are const, so self
                // and lane are copied here while next is moved.
                post(self, lane, std::move(next));
            });
    }
};

namespace {

// What tells a shared call from another: its name and its arguments as text; nothing when they
// cannot be written out (then the call runs on its own).
std::optional<std::string> call_key(const Command& c, const Json& args) {
    try {
        // An nlohmann::json object keeps its keys sorted, so the same arguments sent in another
        // key order give the same text, such as agent_sessions_list, a newline and {"cwd":"/a"}.
        // The newline keeps the name apart from the arguments.
        return c.name + '\n' + args.dump();
    } catch (const Json::exception&) {
        // dump throws on strings that are not valid UTF-8, so such a call gets no key.
        return std::nullopt;
    }
}

} // namespace

Dispatcher::Dispatcher(std::vector<Command> commands) : runtime_(std::make_shared<Runtime>()) {
    for (auto& c : commands) {
        // The name is copied first because the command, name included, is moved into the same
        // entry. emplace does not replace an entry, so of two rows with one name the earlier one
        // stays.
        auto name = c.name;
        table_.emplace(std::move(name), std::move(c));
    }
}

Dispatcher::~Dispatcher() = default;

// Returns a pointer into the table, or null for an unknown name. Calls in flight keep this
// pointer, so the table must not change while they run.
const Command* Dispatcher::find(std::string_view name) const {
    auto it = table_.find(std::string(name));
    return it == table_.end() ? nullptr : &it->second;
}

namespace {

// Hands `outcome` to each reply on the main thread; the last one takes it, the others a copy.
void answer_on_main(App& app, std::vector<Dispatcher::Reply> replies, Outcome outcome) {
    // The lambda is mutable so that the outcome can be moved into the last reply; a const capture
    // would be copied there without any notice.
    app.post_main([replies = std::move(replies), outcome = std::move(outcome)]() mutable {
        // Comparing i + 1 with the size also holds for an empty list, where size() - 1 would wrap
        // to a huge number. With three replies, 0 and 1 get copies and 2 takes the original.
        for (std::size_t i = 0; i + 1 < replies.size(); i++)
            replies[i](outcome);
        if (!replies.empty())
            replies.back()(std::move(outcome));
    });
}

} // namespace

// Returns false only for an unknown name, and then the reply has not been called, so the caller
// has to answer. True means the call was taken: a Sync one is answered already, the others are
// answered later.
bool Dispatcher::dispatch(App& app, std::string_view name, Json args, Reply reply, bool render) const {
    const Command* c = find(name);
    if (!c)
        return false;
    if (c->mode == Mode::Sync) {
        // The render flag is not used for Sync calls: their outcome keeps its value and an empty
        // text, and answer_text can still build the text from it.
        reply(run_guarded(*c, app, args));
        return true;
    }
    if (c->mode == Mode::Long) {
        // The row's lane, limit and shared flag are not looked at for Long calls. Both c and app
        // are held without ownership, so the dispatcher and the App must outlive the call.
        blocking::start_long([c, &app, args = std::move(args), reply = std::move(reply), render]() mutable {
            auto outcome = run_guarded(*c, app, args);
            if (render)
                command::render(outcome);
            std::vector<Reply> replies;
            replies.push_back(std::move(reply));
            answer_on_main(app, std::move(replies), std::move(outcome));
        });
        return true;
    }
    // A shared call joins the one with its arguments in flight, or owes its reply from the run it
    // starts; every reply it owes is answered with the one outcome.
    std::optional<std::string> key;
    // The key is set only for a shared command whose arguments can be written out. From here on,
    // having a key means that the replies are in owed, and having none means that the task holds
    // its single reply.
    if (c->shared && (key = call_key(*c, args))) {
        std::lock_guard lock(runtime_->mutex);
        // Finding or making the entry and adding the reply happen under one lock, so a finishing
        // run cannot take the list between the two steps and leave this reply unanswered.
        auto [owed, first] = runtime_->owed.try_emplace(*key);
        owed->second.push_back(std::move(reply));
        // The entry was there already, so a run is waiting or under way. This call's arguments and
        // render flag are dropped, and it gets the outcome as the first call's flag shaped it.
        if (!first)
            return true;
    }
    // For a shared call the reply captured here has already been moved into owed and must not be
    // called; the task takes its replies from there.
    auto task = [c, &app, args = std::move(args), reply = std::move(reply), key,
                 render](Runtime& runtime) mutable {
        // The handler runs without the mutex, so calls with the same key can keep joining until
        // the list is taken below.
        auto outcome = run_guarded(*c, app, args);
        if (render)
            command::render(outcome);
        std::vector<Reply> replies;
        if (!key) {
            replies.push_back(std::move(reply));
        } else {
            // Taking the list and erasing the entry are one step under the lock: a call that came
            // before it is answered by this run, and one that comes after finds no entry and
            // starts a new run.
            std::lock_guard lock(runtime.mutex);
            // The lookup needs no check: the entry was added before this task was started, and
            // only the run that owns the key erases it.
            auto owed = runtime.owed.find(*key);
            replies = std::move(owed->second);
            runtime.owed.erase(owed);
        }
        answer_on_main(app, std::move(replies), std::move(outcome));
    };
    // Named lanes and command names share one map, so a lane called like some command would share
    // its places with that command's calls.
    Runtime::start(runtime_, c->lane.empty() ? c->name : c->lane, c->at_once, std::move(task));
    return true;
}

std::vector<Command> all_commands() {
    std::vector<Command> all;
    // Elements of an initializer list are const, so each part is taken by value; the commands are
    // then moved out of that copy. The order of the groups matters only if two rows have the same
    // name.
    for (auto part : {settings_rows(),
                      logging_rows(),
                      crash_rows(),
                      projects_rows(),
                      ws_rows(),
                      notepads_rows(),
                      pty_rows(),
                      sessions_rows(),
                      attention_rows(),
                      keep_awake_rows(),
                      notifications_rows(),
                      vantorel_rows(),
                      updater_rows(),
                      prerequisites_rows(),
                      mcp_rows(),
                      claude_hooks_rows(),
                      agent_sessions_rows(),
                      diff_rows(),
                      merge_rows(),
                      quit_rows(),
                      ws_actions_rows(),
                      git_actions_rows(),
                      openers_rows()})
        for (auto& c : part)
            all.push_back(std::move(c));
    // Test only, present only with TAVRICK_AUTOMATION=1: a panic in a worker thread.
    if (const char* automation = std::getenv("TAVRICK_AUTOMATION");
        automation && std::string_view(automation) == "1")
        all.push_back(row("test_panic", Async, {}, [](App&) -> error::Result<void> {
            // Thrown inside the handler, so it takes the usual way through run_guarded: it is
            // logged and comes back as a rejection. The message includes the home folder, or "?"
            // when there is none.
            throw std::runtime_error(
                fmt::format("test panic in {}", paths::home_dir().value_or("?").string()));
        }));
    return all;
}

void handle_message(const Dispatcher& dispatcher, App& app, std::string_view name, Json args,
                    Dispatcher::Reply reply, bool render) {
    // The reply is copied into dispatch and not moved, because it is needed again when the name is
    // unknown. The arguments can be moved, since that answer uses only the name.
    if (!dispatcher.dispatch(app, name, std::move(args), reply, render))
        reply(Outcome::reject(command::not_found(name)));
}

} // namespace commands
