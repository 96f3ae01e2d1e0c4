#pragma once
// Notes between workspaces: left by an agent, delivered once with the workspace's next prompt.

#include "db.hpp"
#include "error.hpp"
#include "text.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {
class App;
}

namespace mcp_notes {

using Json = nlohmann::ordered_json;

struct Note {
    std::int64_t id = 0;
    std::optional<std::int64_t> from_session_id;
    std::string from_label;
    std::int64_t to_workspace_id = 0;
    std::string text;
    std::string created_at;
    std::optional<std::string> delivered_at;
};
RECORD_JSON(Note, id, from_session_id, from_label, to_workspace_id, text, created_at, delivered_at)

// Every function taking a db::Conn expects the caller to hold the Db lock.
db::Result<Note> read_note(const db::Row& row);
db::Result<std::int64_t> insert_note(db::Conn& c, std::optional<std::int64_t> from_session_id,
                                     std::string_view from_label, std::int64_t to_workspace_id,
                                     std::string_view text);
// Undelivered notes of a workspace, oldest first.
db::Result<std::vector<Note>> pending_notes(db::Conn& c, std::int64_t workspace_id);
// The same, marked delivered (the records keep a null delivered_at).
db::Result<std::vector<Note>> take_pending_notes(db::Conn& c, std::int64_t workspace_id);
std::optional<std::int64_t> workspace_of_session(db::Conn& c, std::int64_t session_id);
// The text delivered with a prompt; nothing for no notes.
std::optional<std::string> notes_context(const std::vector<Note>& notes);
// "{project} · {branch}".
std::string sender_label(std::string_view project_name, std::string_view branch);
// The command notes_pending.
error::Result<std::vector<Note>> notes_pending(app::App& app, std::int64_t workspace_id);

} // namespace mcp_notes
