#pragma once
// Actions that span subsystems: the confirmed quit; finishing and destroying a workspace.

#include "ws.hpp"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace shell {
class App;
}

namespace actions {

// True once the page has confirmed the quit; never false again within a run.
struct QuitState {
    std::atomic<bool> confirmed{false};
};

// Confirms the quit and asks the shell to exit with code 0, or to restart.
void app_quit(shell::App& app, bool restart);

// Concludes the workspace's branch through the tool (pr, merge or abandon); archives the row when
// the tool says it removed the workspace.
ws::Result<ws::FinishResult> ws_finish(shell::App& app, std::int64_t workspace_id, const std::string& mode,
                                       bool cleanup, const std::optional<std::string>& message);
// Deletes the workspace through the tool, then closes its terminals, deletes its sessions and
// archives its row.
ws::Result<void> ws_destroy(shell::App& app, std::int64_t project_id, std::int64_t workspace_id,
                            bool keep_db);

// The app actions of the page, each run on the blocking pool.
inline constexpr const char* kLicensesFile = "third-party-licenses.txt";
// Opens `path` with the application of the desktop entry `app_path` (an absolute path of an
// existing .desktop file).
ws::Result<void> open_in_app(shell::App& app, const std::string& app_path, const std::string& path);
// Puts the text on the clipboard.
ws::Result<void> copy_text(shell::App& app, const std::string& text);
// Opens the list of third-party licences shipped in the resource folder.
ws::Result<void> open_third_party_licenses(shell::App& app);

} // namespace actions
