#pragma once
// Finishing and destroying a workspace: the tool's work, then its row, sessions and terminals.
// Blocking: they wait for the tool, so their commands are Long rows, each on a thread of its own.

#include "error.hpp"
#include "ws_records.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace app {
class App;
}

namespace ws_actions {

// Concludes the workspace's branch through the tool (pr, merge or abandon); when the tool says it
// removed the workspace, archives the row and closes its terminals.
error::Result<ws_records::FinishResult> ws_finish(app::App& app, std::int64_t workspace_id,
                                                  const std::string& mode, bool cleanup,
                                                  const std::optional<std::string>& message);
// Deletes the workspace through the tool, then closes its terminals, deletes its sessions and
// archives its row.
error::Result<void> ws_destroy(app::App& app, std::int64_t project_id, std::int64_t workspace_id,
                               bool keep_db);

} // namespace ws_actions
