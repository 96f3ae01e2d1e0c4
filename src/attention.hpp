#pragma once
// Attention items (the "Waiting for you" list), the agent status rolled up to each workspace, the
// dock badge, and whether the main window has the focus.
//
// Locks: functions that take a db::Conn run on the caller's connection with Db held; publish and
// sync_badge take Db themselves, so they are called with no lock held.

#include "db.hpp"
#include "error.hpp"
#include "text.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {
class App;
}

namespace attention {

// The payload of `agent-status`: one session's new agent status and its workspace's roll-up.
struct AgentStatusEvent {
    std::int64_t session_id = 0;
    std::int64_t workspace_id = 0;
    std::string status;
    std::string workspace_status;
    std::string hook; // the hook event, or "terminal-input" when the user typed into a waiting agent
    std::optional<std::string> claude_session_uuid;
    std::optional<std::string> ai_title;

    bool operator==(const AgentStatusEvent&) const = default;
};
RECORD_JSON(AgentStatusEvent, session_id, workspace_id, status, workspace_status, hook, claude_session_uuid,
            ai_title)

// One open item, with its session's workspace and project.
struct AttentionItem {
    std::int64_t id = 0;
    std::int64_t session_id = 0;
    std::int64_t workspace_id = 0;
    std::string project_name;
    std::string branch;
    std::optional<std::string> task_ref;
    std::string kind; // permission, question or done
    std::optional<std::string> message;
    std::string created_at;

    bool operator==(const AttentionItem&) const = default;
};
RECORD_JSON(AttentionItem, id, session_id, workspace_id, project_name, branch, task_ref, kind, message,
            created_at)

// The open items, newest first (ties: higher id first).
db::Result<std::vector<AttentionItem>> list_unresolved(db::Conn& c);
// Opens an item of `kind` ("permission", "question", "done") for the session.
db::Result<void> open_item(db::Conn& c, std::int64_t session_id, std::string_view kind,
                           const std::optional<std::string>& message);
// Resolves the session's open items, or only its open "done" items; answers how many.
db::Result<int> resolve_open(db::Conn& c, std::int64_t session_id);
db::Result<int> resolve_done(db::Conn& c, std::int64_t session_id);
// The roll-up of the workspace's sessions ("waiting", "working", "done" or "idle"), stored in the
// workspace's row before it is answered.
db::Result<std::string> sync_workspace_status(db::Conn& c, std::int64_t workspace_id);
// Sets a waiting session to working and rolls its workspace up; answers the `agent-status`
// payload, or nothing when the session was not waiting (or could not be read).
db::Result<std::optional<AgentStatusEvent>> wake_workspace(db::Conn& c, std::int64_t session_id);
// Refreshes the badge, then emits `attention-changed`.
void publish(app::App& app);
// Sets the badge from the open items and the notification preferences.
void sync_badge(app::App& app);
// Subscribes to the settings that shape the badge (dock_badge, notify_level).
void listen(app::App& app);
// Whether the main window exists and has the keyboard focus.
bool window_focused(app::App& app);

// The commands.
error::Result<std::vector<AttentionItem>> list(app::App& app);
error::Result<void> resolve(app::App& app, std::int64_t attention_id);
// Resolves the session's items and wakes it when it waits (the user typed into it).
error::Result<void> resolve_session(app::App& app, std::int64_t session_id);

} // namespace attention
