#pragma once
// Claude Code worktree hooks: two entries of ~/.claude/settings.json that hand Claude Code's own
// worktrees (WorktreeCreate, WorktreeRemove) to the workspace tool, written, removed and reported.
//
// The file is Claude Code's and the user's: every key and entry but our own is kept, in its order.
// Nothing guards it against a concurrent writer; each write replaces the whole file in one rename.

#include "error.hpp"
#include "text.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace app {
class App;
}

namespace claude_hooks {

// The setting: on unless it holds exactly "0".
inline constexpr std::string_view kSettingKey = "claude_worktree_hooks";

struct WorktreeHooksStatus {
    bool enabled = false;   // the switch as passed in
    bool installed = false; // both events hold the current command exactly
    std::string command;    // the current command for `create`
    std::string file;       // the settings file
};
RECORD_JSON(WorktreeHooksStatus, enabled, installed, command, file)

// ~/.claude/settings.json; invalid "HOME is not set" without HOME.
error::Result<std::filesystem::path> settings_path();
// The file's JSON value in the file's key order; an empty object when it is missing or blank. Only
// a regular file of at most files::kReadCap bytes is read.
error::Result<nlohmann::ordered_json> read_settings(const std::filesystem::path& file);
// The hooks as the file holds them; nothing is written.
error::Result<WorktreeHooksStatus> status(std::string_view ws_path, bool enabled);
// Removes our entries (for any location of the tool) and, when enabled, appends the current ones;
// writes the file only when that changed it.
error::Result<WorktreeHooksStatus> sync(std::string_view ws_path, bool enabled);
// Re-applies the entries at start unless switched off; failures are only logged.
void sync_at_startup(app::App& app);

error::Result<WorktreeHooksStatus> worktree_hooks_status(app::App& app);
// Switching on stores the switch, then installs the entries; switching off removes them, then
// stores the switch. A failure of either step is the result.
error::Result<WorktreeHooksStatus> worktree_hooks_set(app::App& app, bool enabled);

} // namespace claude_hooks
