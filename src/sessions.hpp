#pragma once
// Session records (the tabs of a workspace), their commands, the hook program's name, and the
// runnable project commands offered for command tabs.
//
// Functions that take a db::Conn expect the caller to hold the Db lock and never lock anything
// themselves; the commands lock Db for their statements only.

#include "app.hpp"
#include "db.hpp"
#include "error.hpp"
#include "text.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sessions {

// What changed in the agents' sessions: an agent reported its status, or the user removed sessions
// (with their terminals).
enum class Change { Status, Removed };
// Who hears of such a change, once it is stored. Told with no lock held.
struct Listeners : app::Listeners<Change> {};

// One tab. The id is also its terminal's id, as decimal text.
struct Session {
    std::int64_t id = 0;
    std::int64_t workspace_id = 0;
    std::string kind; // agent, shell, command, notepad or diff
    std::optional<std::string> command;
    std::optional<std::string> claude_session_uuid;
    std::string cwd;
    std::optional<std::string> last_active;
    std::string agent_status; // idle, working, waiting or done
    std::optional<std::string> name;
    std::optional<std::string> ai_title;
    std::optional<std::string> initial_prompt;
    std::optional<std::int64_t> parent_session_id;
    std::optional<std::int64_t> notepad_id;
    std::optional<std::string> agent; // claude or codex
    bool starred = false;

    bool operator==(const Session&) const = default;
};
RECORD_JSON(Session, id, workspace_id, kind, command, claude_session_uuid, cwd, last_active, agent_status,
            name, ai_title, initial_prompt, parent_session_id, notepad_id, agent, starred)

// The page's new tab (`session` of sessions_create).
struct NewSession {
    std::int64_t workspace_id = 0;
    std::string kind;
    std::optional<std::string> command;
    std::string cwd;
    std::optional<std::string> claude_session_uuid;
    std::optional<std::string> initial_prompt;
    std::optional<std::int64_t> parent_session_id;
    std::optional<std::int64_t> notepad_id;
    std::optional<std::string> agent;

    static std::expected<NewSession, std::string> from_json(const nlohmann::json& j);
};

// A runnable command of a project: its name as written and the command line for a terminal.
struct ProjectCommand {
    std::string name;
    std::string command;

    bool operator==(const ProjectCommand&) const = default;
};
RECORD_JSON(ProjectCommand, name, command)

// The 15 record columns in record order, for every SELECT of records.
extern const char* const kSessionColumns;

// Records.
db::Result<std::optional<Session>> get_session(db::Conn& c, std::int64_t id);
// The workspace's records in tab order (position, then id).
db::Result<std::vector<Session>> list_sessions(db::Conn& c, std::int64_t workspace_id);
// A row of kSessionColumns.
db::Result<Session> read_session(const db::Row& row);
// Kind, agent and notepad rules of a new record.
error::Result<void> check_new_session(const NewSession& s);
// Inserts at the end of its workspace's tabs; answers the new id.
db::Result<std::int64_t> insert_session(db::Conn& c, const NewSession& s,
                                        const std::optional<std::string>& ai_title);
// The ids of the sessions that `sql` selects; `key` is its one parameter.
db::Result<std::vector<std::int64_t>> session_ids(db::Conn& c, std::string_view sql, std::int64_t key);
// In one transaction: the ids of the sessions that `ids_sql` selects, then `erase_sql` (which takes
// them with it), both with `key` as their one parameter; answers the ids.
db::Result<std::vector<std::int64_t>> erase_with_sessions(db::Conn& c, std::string_view ids_sql,
                                                          std::string_view erase_sql, std::int64_t key);
// The ids of `now` that are not in `before`: the sessions opened in between.
std::vector<std::int64_t> opened_since(const std::vector<std::int64_t>& before,
                                       const std::vector<std::int64_t>& now);
// Marks the session active now and, when given, stores the agent's conversation id with it.
db::Result<void> touch_session(db::Conn& c, std::int64_t id, const std::optional<std::string>& uuid);
// The agent status and whether the turn still has work running in the background.
db::Result<void> set_agent_status(db::Conn& c, std::int64_t id, std::string_view status, int turn_pending);
// Whether the session's turn still has work running in the background, as set_agent_status stored
// it; an error when there is no such session.
db::Result<std::int64_t> turn_pending(db::Conn& c, std::int64_t id);
db::Result<void> set_ai_title(db::Conn& c, std::int64_t id, const std::string& title);
// The companion hook program's path in the resource folder, or its bare name.
std::string hook_command(app::App& app);

// Project commands, from the files of `folder`; every problem with a file gives an empty list.
std::vector<ProjectCommand> read_project_commands(const std::filesystem::path& folder);
std::vector<ProjectCommand> read_package_scripts(const std::filesystem::path& folder);
std::vector<ProjectCommand> read_composer_scripts(const std::filesystem::path& folder);

// The commands.
error::Result<std::vector<Session>> list(app::App& app, std::int64_t workspace_id);
error::Result<Session> create(app::App& app, const NewSession& s);
// Forgets the terminal, deletes the row, rolls its workspace up, re-evaluates keep-awake.
error::Result<void> remove(app::App& app, std::int64_t session_id);
// Stores the trimmed name, or NULL for none or a blank one.
error::Result<void> rename(app::App& app, std::int64_t session_id, const std::optional<std::string>& name);
error::Result<void> reorder(app::App& app, const std::vector<std::int64_t>& ids);
error::Result<void> set_uuid(app::App& app, std::int64_t session_id, const std::optional<std::string>& uuid);
error::Result<void> set_starred(app::App& app, std::int64_t session_id, bool starred);
error::Result<void> clear_prompt(app::App& app, std::int64_t session_id);
error::Result<void> touch(app::App& app, std::int64_t session_id);
// The `.vantorel` commands of the project's folder, sorted by name.
error::Result<std::vector<ProjectCommand>> project_commands(app::App& app, std::int64_t project_id);

} // namespace sessions
