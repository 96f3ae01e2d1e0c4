/*
 * Stores, reads and changes session rows, and turns project files into lists of runnable commands.
 * The functions that take a connection do the statements; those that take the app lock the
 * database around them and turn database errors into app errors. A new record passes
 * check_new_session before insert_session, and is then read back under the same lock. Removal
 * forgets the terminal, deletes the row, brings the workspace's status up to date, and tells the
 * listeners after the lock is released. The command readers touch only files and need no lock.
 */
#include "sessions.hpp"

#include "agent_sessions.hpp"
#include "app.hpp"
#include "attention.hpp"
#include "paths.hpp"
#include "projects.hpp"
#include "pty.hpp"
#include "strict.hpp"
#include "text.hpp"
#include "try.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <map>

namespace fs = std::filesystem;

namespace sessions {

using error::AppError;

namespace {

// check_new_session refuses kinds and agents outside these two lists, so a new value has to be
// added here before a record can carry it.
constexpr std::string_view kKinds[] = {"agent", "shell", "command", "notepad", "diff"};
constexpr std::string_view kAgents[] = {"claude", "codex"};

// Does nothing once `failure` is set, so a run of calls keeps the first error and needs one check
// at its end. A missing field's error is passed on as it is; any other gets the field's key added.
template <class T>
bool read_field(const nlohmann::json& j, std::string_view key, T& out, std::string& failure) {
    if (!failure.empty())
        return false;
    auto v = strict::field<T>(j, key);
    if (!v) {
        failure = v.error().starts_with("missing field") ? v.error()
                                                         : fmt::format("{} at field `{}`", v.error(), key);
        return false;
    }
    out = std::move(*v);
    return true;
}

// An absent value becomes SQL NULL, while an empty string stays an empty string.
db::Param nullable(const std::optional<std::string>& s) {
    return s ? db::Param(*s) : db::Param(db::Null{});
}
db::Param nullable(const std::optional<std::int64_t>& v) {
    return v ? db::Param(*v) : db::Param(db::Null{});
}

bool blank(std::string_view s) {
    return text::trim_space(s).empty();
}

// One statement on one row; an id without a row changes nothing.
error::Result<void> update(app::App& app, std::string_view sql, std::initializer_list<db::Param> params) {
    auto conn = app.state<db::Db>().lock();
    if (auto r = conn->execute(sql, params); !r)
        return std::unexpected(db::app_error(r.error()));
    return {};
}

// The whole file as JSON with its keys in file order, when it is UTF-8 JSON at all.
// The object member `key` of a project file's object; null when the file cannot be read or the
// member is absent, null or not an object: the file then offers no commands.
const nlohmann::ordered_json* object_member(const std::optional<nlohmann::ordered_json>& file,
                                            const char* key) {
    // The pointer returned below points into `file`, so the caller has to keep that object alive
    // while it uses the member.
    if (!file)
        return nullptr;
    auto it = file->find(key);
    return it != file->end() && it->is_object() ? &*it : nullptr;
}

// An empty name is not a plain word, so script_word quotes it and it stays one argument.
// `build:css` passes as written, while `build css` is quoted because of its space. The unsigned
// parameter matters: isalnum is undefined for negative char values.
bool shell_word(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) {
        return std::isalnum(c) ||
               std::string_view("-_.:/@+,%=").find(static_cast<char>(c)) != std::string_view::npos;
    });
}

// A script name as the command line gets it: plain names as written, any other quoted.
std::string script_word(const std::string& name) {
    return shell_word(name) ? name : text::shell_quote(name);
}

bool non_blank_text(const nlohmann::ordered_json& v) {
    return v.is_string() && !blank(v.get_ref<const std::string&>());
}

// A declared manager wins over the lock files if it is one of the four known names. The text is
// cut at the first `@`, so `yarn@x` gives `yarn`; without an `@`, find returns npos and substr
// keeps the whole text. An unknown name falls through to the lock files, where the first match in
// the order of the table decides, and then to npm.
std::string package_manager(const fs::path& folder, const std::optional<std::string>& declared) {
    if (declared) {
        auto name = text::trim_space(declared->substr(0, declared->find('@')));
        for (auto known : {"pnpm", "yarn", "bun", "npm"})
            if (name == known)
                return name;
    }
    const std::pair<const char*, const char*> locks[] = {
        {"pnpm-lock.yaml", "pnpm"}, {"yarn.lock", "yarn"}, {"bun.lock", "bun"}, {"bun.lockb", "bun"}};
    for (auto [file, manager] : locks) {
        // The overload with an error code answers false for a path that cannot be examined, where
        // the other one would throw.
        std::error_code ec;
        if (fs::is_regular_file(folder / file, ec))
            return manager;
    }
    return "npm";
}

} // namespace

// read_session picks columns by their index in this list, so a column that is added, removed or
// moved here needs the same change there.
const char* const kSessionColumns = "id, workspace_id, kind, command, claude_session_uuid, cwd, last_active, "
                                    "agent_status, name, ai_title, initial_prompt, parent_session_id, "
                                    "notepad_id, agent, starred";

// The order of the reads decides which error is reported when several fields are wrong: a bad
// `workspace_id` hides a bad `kind`. Only the shape of the input is checked here; which kinds and
// agents are allowed, and when a notepad id is, is left to check_new_session.
std::expected<NewSession, std::string> NewSession::from_json(const nlohmann::json& j) {
    if (!j.is_object())
        return std::unexpected(strict::invalid_type(j, "struct NewSession"));
    NewSession s;
    std::string failure;
    read_field(j, "workspace_id", s.workspace_id, failure);
    read_field(j, "kind", s.kind, failure);
    read_field(j, "command", s.command, failure);
    read_field(j, "cwd", s.cwd, failure);
    read_field(j, "claude_session_uuid", s.claude_session_uuid, failure);
    read_field(j, "initial_prompt", s.initial_prompt, failure);
    read_field(j, "parent_session_id", s.parent_session_id, failure);
    read_field(j, "notepad_id", s.notepad_id, failure);
    read_field(j, "agent", s.agent, failure);
    if (!failure.empty())
        return std::unexpected(failure);
    return s;
}

// The indexes are positions in kSessionColumns, counted from 0, so 14 is `starred`. Columns
// without an optional in the record are checked for NULL first, and the first NULL one ends the
// read with an error that names it.
db::Result<Session> read_session(const db::Row& row) {
    for (auto [col, name] : {std::pair{0, "id"}, std::pair{1, "workspace_id"}, std::pair{2, "kind"},
                             std::pair{5, "cwd"}, std::pair{7, "agent_status"}, std::pair{14, "starred"}})
        if (row.is_null(col))
            return std::unexpected(projects::null_column(col, name));
    Session s;
    s.id = row.int64(0);
    s.workspace_id = row.int64(1);
    s.kind = row.text(2);
    s.command = row.opt_text(3);
    s.claude_session_uuid = row.opt_text(4);
    s.cwd = row.text(5);
    s.last_active = row.opt_text(6);
    s.agent_status = row.text(7);
    s.name = row.opt_text(8);
    s.ai_title = row.opt_text(9);
    s.initial_prompt = row.opt_text(10);
    s.parent_session_id = row.opt_int64(11);
    s.notepad_id = row.opt_int64(12);
    s.agent = row.opt_text(13);
    s.starred = row.flag(14);
    return s;
}

namespace {

db::Result<std::vector<Session>> query_sessions(db::Conn& c, const std::string& sql, std::int64_t key) {
    return c.collect(sql, {key}, read_session);
}

} // namespace

db::Result<std::optional<Session>> get_session(db::Conn& c, std::int64_t id) {
    auto found =
        TRY(query_sessions(c, fmt::format("SELECT {} FROM sessions WHERE id = ?1", kSessionColumns), id));
    // An id without a row is an empty answer and not an error, so callers can tell it from a
    // failed query.
    if (found.empty())
        return std::nullopt;
    return std::move(found.front());
}

// The id breaks ties, so rows that share a position still come out in the same order each time.
db::Result<std::vector<Session>> list_sessions(db::Conn& c, std::int64_t workspace_id) {
    return query_sessions(
        c,
        fmt::format("SELECT {} FROM sessions WHERE workspace_id = ?1 ORDER BY position, id", kSessionColumns),
        workspace_id);
}

// The kind `notepad` and a notepad id require each other, so both directions are tested. An absent
// agent passes with any kind, and a given one is checked against the list whatever the kind.
error::Result<void> check_new_session(const NewSession& s) {
    if (std::find(std::begin(kKinds), std::end(kKinds), s.kind) == std::end(kKinds))
        return std::unexpected(AppError::invalid(fmt::format("unknown session kind `{}`", s.kind)));
    if (s.agent && std::find(std::begin(kAgents), std::end(kAgents), *s.agent) == std::end(kAgents))
        return std::unexpected(AppError::invalid(fmt::format("unknown agent `{}`", *s.agent)));
    if (s.kind == "notepad" && !s.notepad_id)
        return std::unexpected(AppError::invalid("a notepad tab needs a notepad_id"));
    if (s.kind != "notepad" && s.notepad_id)
        return std::unexpected(
            AppError::invalid(fmt::format("a `{}` tab cannot carry a notepad_id", s.kind)));
    return {};
}

// The position is worked out inside the insert, as the workspace's highest plus one: 6 after a
// highest of 5. In a workspace without sessions MAX gives NULL, which COALESCE turns into 0, so
// the first tab gets 1. Columns not named here, such as `agent_status` and `starred`, take the
// table's defaults.
db::Result<std::int64_t> insert_session(db::Conn& c, const NewSession& s,
                                        const std::optional<std::string>& ai_title) {
    TRY(c.execute(
        "INSERT INTO sessions (workspace_id, kind, command, cwd, claude_session_uuid, initial_prompt, "
        "parent_session_id, notepad_id, agent, ai_title, last_active, position) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, datetime('now'), "
        "(SELECT COALESCE(MAX(position), 0) + 1 FROM sessions WHERE workspace_id = ?1))",
        {s.workspace_id, s.kind, nullable(s.command), s.cwd, nullable(s.claude_session_uuid),
         nullable(s.initial_prompt), nullable(s.parent_session_id), nullable(s.notepad_id), nullable(s.agent),
         nullable(ai_title)}));
    // This belongs to the connection and changes with its next insert, so it has to be read before
    // anything else is inserted there.
    return c.last_insert_rowid();
}

db::Result<std::vector<std::int64_t>> session_ids(db::Conn& c, std::string_view sql, std::int64_t key) {
    return c.rows(sql, {key}, [](const db::Row& r) { return r.int64(0); });
}

db::Result<std::vector<std::int64_t>> erase_with_sessions(db::Conn& c, std::string_view ids_sql,
                                                          std::string_view erase_sql, std::int64_t key) {
    return c.transaction<std::vector<std::int64_t>>([&]() -> db::Result<std::vector<std::int64_t>> {
        // The ids have to be read first, because after the erase no rows are left to select them
        // from.
        auto ids = session_ids(c, ids_sql, key);
        if (!ids)
            return ids;
        TRY(c.execute(erase_sql, {key}));
        return ids;
    });
}

// Keeps the order of `now`: {1, 2} before and {2, 4, 1, 3} now give {4, 3}. Each id is looked up
// by a scan of `before`, which suits short lists.
std::vector<std::int64_t> opened_since(const std::vector<std::int64_t>& before,
                                       const std::vector<std::int64_t>& now) {
    std::vector<std::int64_t> out;
    for (auto id : now)
        if (std::find(before.begin(), before.end(), id) == before.end())
            out.push_back(id);
    return out;
}

// Without a uuid the stored conversation id is left as it is, not cleared; set_uuid is the
// function that writes NULL for an absent one.
db::Result<void> touch_session(db::Conn& c, std::int64_t id, const std::optional<std::string>& uuid) {
    if (uuid)
        return c.run(
            "UPDATE sessions SET claude_session_uuid = ?1, last_active = datetime('now') WHERE id = ?2",
            {*uuid, id});
    return c.run("UPDATE sessions SET last_active = datetime('now') WHERE id = ?1", {id});
}

db::Result<void> set_agent_status(db::Conn& c, std::int64_t id, std::string_view status, int turn_pending) {
    return c.run("UPDATE sessions SET agent_status = ?1, turn_pending = ?2 WHERE id = ?3",
                 {status, std::int64_t{turn_pending}, id});
}

db::Result<std::int64_t> turn_pending(db::Conn& c, std::int64_t id) {
    return c.row("SELECT turn_pending FROM sessions WHERE id = ?1", {id},
                 [](const db::Row& r) { return r.int64(0); });
}

db::Result<void> set_ai_title(db::Conn& c, std::int64_t id, const std::string& title) {
    return c.run("UPDATE sessions SET ai_title = ?1 WHERE id = ?2", {title, id});
}

std::string hook_command(app::App& app) {
    return paths::bundled_tool(app, "kestrin-hook");
}

std::vector<ProjectCommand> read_project_commands(const fs::path& folder) {
    auto file = projects::read_json_object(folder / ".vantorel");
    auto commands = object_member(file, "commands");
    if (!commands)
        return {};
    // Later duplicates win, and names sort byte-wise.
    std::map<std::string, std::string> sorted;
    // One command that is not a string rejects the whole list, while a blank name or command only
    // leaves out its own entry further down.
    for (const auto& [name, command] : commands->items()) {
        if (!command.is_string())
            return {};
        sorted[name] = command.get<std::string>();
    }
    std::vector<ProjectCommand> out;
    for (auto& [name, command] : sorted)
        if (!blank(name) && !blank(command))
            out.push_back({name, command});
    return out;
}

std::vector<ProjectCommand> read_package_scripts(const fs::path& folder) {
    auto file = projects::read_json_object(folder / "package.json");
    auto scripts = object_member(file, "scripts");
    if (!scripts)
        return {};
    std::optional<std::string> declared;
    // `file` surely holds a value here, since `scripts` was found in it. A null `packageManager`
    // counts as absent, but any other value that is not a string gives no scripts at all.
    if (auto it = file->find("packageManager"); it != file->end() && !it->is_null()) {
        if (!it->is_string())
            return {};
        declared = it->get<std::string>();
    }
    auto manager = package_manager(folder, declared);
    std::vector<ProjectCommand> out;
    // Unusable entries are skipped one by one and the others keep the file's order. The command
    // runs the script by name, so with pnpm {"build": "x", "n": 3} gives just `pnpm run build`.
    for (const auto& [name, value] : scripts->items())
        if (!blank(name) && non_blank_text(value))
            out.push_back({name, fmt::format("{} run {}", manager, script_word(name))});
    return out;
}

std::vector<ProjectCommand> read_composer_scripts(const fs::path& folder) {
    auto file = projects::read_json_object(folder / "composer.json");
    auto scripts = object_member(file, "scripts");
    if (!scripts)
        return {};
    std::vector<ProjectCommand> out;
    for (const auto& [name, value] : scripts->items()) {
        // Names with these prefixes are left out because Composer uses them for its event hooks,
        // such as `post-install-cmd`. The test sees only the prefix, so a script called
        // `pre-check` is left out too, while `prepare` is kept.
        if (blank(name) || name.starts_with("pre-") || name.starts_with("post-"))
            continue;
        // A Composer script is one command or a list of them. A list is offered once one entry is
        // text that is not blank: ["", "x"] qualifies, while [""] and [] do not.
        bool runnable = non_blank_text(value) ||
                        (value.is_array() && std::any_of(value.begin(), value.end(), non_blank_text));
        if (runnable)
            out.push_back({name, fmt::format("composer run {}", script_word(name))});
    }
    return out;
}

error::Result<std::vector<Session>> list(app::App& app, std::int64_t workspace_id) {
    auto conn = app.state<db::Db>().lock();
    return db::app_result(list_sessions(*conn, workspace_id));
}

error::Result<Session> create(app::App& app, const NewSession& s) {
    TRY(check_new_session(s));
    // The title is looked up before the lock is taken, so the database is not held during that
    // work.
    auto title = agent_sessions::conversation_title(s.agent, s.cwd, s.claude_session_uuid, std::nullopt);
    auto conn = app.state<db::Db>().lock();
    auto id = insert_session(*conn, s, title);
    if (!id)
        return std::unexpected(db::app_error(id.error()));
    // The row is read back because the database sets values the input does not have: the id, the
    // time of last activity and the column defaults.
    auto stored = get_session(*conn, *id);
    if (!stored)
        return std::unexpected(db::app_error(stored.error()));
    if (!*stored)
        return std::unexpected(AppError::db("session vanished"));
    return std::move(**stored);
}

error::Result<void> remove(app::App& app, std::int64_t session_id) {
    // Terminals are keyed by the session id as decimal text. This step comes before the lock is
    // taken, and a database error further down returns with the terminal already forgotten.
    pty::forget(app, std::to_string(session_id));
    {
        auto conn = app.state<db::Db>().lock();
        // The workspace has to be read before the delete removes the only row that names it. For
        // an unknown id it stays empty, the delete changes nothing, and the status update is
        // skipped.
        std::optional<std::int64_t> workspace;
        auto read = conn->each("SELECT workspace_id FROM sessions WHERE id = ?1", {session_id},
                               [&](const db::Row& row) { workspace = row.int64(0); });
        if (!read)
            return std::unexpected(db::app_error(read.error()));
        if (auto d = conn->execute("DELETE FROM sessions WHERE id = ?1", {session_id}); !d)
            return std::unexpected(db::app_error(d.error()));
        // This runs after the delete, so the removed session no longer counts towards its
        // workspace's status, and under the same lock, so no other holder sees the state in
        // between.
        if (workspace)
            if (auto r = attention::sync_workspace_status(*conn, *workspace); !r)
                return std::unexpected(db::app_error(r.error()));
    }
    // The block above has ended and released the lock, so a listener may take it. An error returns
    // earlier and tells nobody, but an id that had no row still reaches this point.
    app::tell<Listeners>(app, Change::Removed);
    return {};
}

// `stored` stays empty for an absent or blank name, and both are written as NULL: "  api " is
// stored as "api", and "   " clears the name.
error::Result<void> rename(app::App& app, std::int64_t session_id, const std::optional<std::string>& name) {
    std::optional<std::string> stored;
    if (name) {
        auto trimmed = text::trim_space(*name);
        if (!trimmed.empty())
            stored = std::move(trimmed);
    }
    return update(app, "UPDATE sessions SET name = ?1 WHERE id = ?2", {nullable(stored), session_id});
}

error::Result<void> reorder(app::App& app, const std::vector<std::int64_t>& ids) {
    auto conn = app.state<db::Db>().lock();
    if (auto r = db::write_positions(*conn, "UPDATE sessions SET position = ?1 WHERE id = ?2", ids); !r)
        return std::unexpected(db::app_error(r.error()));
    return {};
}

// An absent uuid is written as NULL and so clears the stored one, unlike in touch_session.
error::Result<void> set_uuid(app::App& app, std::int64_t session_id, const std::optional<std::string>& uuid) {
    return update(app, "UPDATE sessions SET claude_session_uuid = ?1 WHERE id = ?2",
                  {nullable(uuid), session_id});
}

error::Result<void> set_starred(app::App& app, std::int64_t session_id, bool starred) {
    return update(app, "UPDATE sessions SET starred = ?1 WHERE id = ?2",
                  {std::int64_t{starred ? 1 : 0}, session_id});
}

error::Result<void> clear_prompt(app::App& app, std::int64_t session_id) {
    return update(app, "UPDATE sessions SET initial_prompt = NULL WHERE id = ?1", {session_id});
}

error::Result<void> touch(app::App& app, std::int64_t session_id) {
    return update(app, "UPDATE sessions SET last_active = datetime('now') WHERE id = ?1", {session_id});
}

error::Result<std::vector<ProjectCommand>> project_commands(app::App& app, std::int64_t project_id) {
    std::string path;
    {
        // Only the path is taken under the lock, which ends with this block, so a slow disk does
        // not hold up others that need the database.
        auto conn = app.state<db::Db>().lock();
        auto project = TRY(projects::get_project(*conn, project_id));
        path = project.path;
    }
    return read_project_commands(path);
}

} // namespace sessions
