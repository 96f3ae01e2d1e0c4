#pragma once
// Actions that span subsystems: the confirmed quit; finishing and destroying a workspace; the git
// actions of a workspace (commit, push, pull requests, git state, summary).

#include "ws.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace shell {
class App;
}

namespace actions {

// Confirms the quit and asks the shell to exit with code 0, or to restart.
void app_quit(shell::App& app, bool restart);

// Concludes the workspace's branch through the tool (pr, merge or abandon); archives the row when
// the tool says it removed the workspace.
error::Result<ws::FinishResult> ws_finish(shell::App& app, std::int64_t workspace_id, const std::string& mode,
                                          bool cleanup, const std::optional<std::string>& message);
// Deletes the workspace through the tool, then closes its terminals, deletes its sessions and
// archives its row.
error::Result<void> ws_destroy(shell::App& app, std::int64_t project_id, std::int64_t workspace_id,
                               bool keep_db);

// Git actions of a workspace: a commit of everything or of a selection, push, pull requests,
// the git state shown before anything is lost, and the summary of a branch. Blocking.

// The paths of a selective commit: staged content of `staged`, working-tree content of `unstaged`.
// Read from {"staged": […], "unstaged": […]} or from a two-element array, staged first.
struct CommitSelection {
    std::vector<std::string> staged;
    std::vector<std::string> unstaged;

    static std::expected<CommitSelection, std::string> from_json(const nlohmann::json& j);
};

struct GitState {
    bool dirty = false;
    std::int64_t unpushed = 0;
    bool has_upstream = false;
};
template <class J> void to_json(J& j, const GitState& s) {
    j = J::object();
    j["dirty"] = s.dirty;
    j["unpushed"] = s.unpushed;
    j["has_upstream"] = s.has_upstream;
}

// Commits everything (no selection) or exactly the selection, through a temporary index of a
// unique name that is removed afterwards; the real index then matches the new HEAD for the
// committed paths and keeps everything else staged.
error::Result<void> commit(const std::filesystem::path& folder, const std::string& message,
                           const std::optional<CommitSelection>& selection);
// Pushes the current branch to origin with upstream tracking; answers the branch.
error::Result<std::string> push(const std::filesystem::path& folder);
// Answers the branch's pull request, opening one against `base` when there is none.
error::Result<std::string> open_pr(const std::filesystem::path& folder, const std::string& base,
                                   const std::optional<std::string>& title);
// The URL of the branch's pull request; nothing on any failure.
std::optional<std::string> pr_url(const std::filesystem::path& folder);
// `gh args…` in `folder`: the trimmed standard output, or the trimmed standard error.
std::expected<std::string, std::string> gh(const std::filesystem::path& folder,
                                           const std::vector<std::string>& args);
// Never fails: a git failure reads as clean, nothing unpushed, no upstream.
GitState git_state(const std::filesystem::path& folder, const std::string& base);
// "Commits:" and "Files:" sections in Markdown; the empty text when git fails.
std::string diff_summary(const std::filesystem::path& folder, const std::string& base);

// The app actions of the page, each run on the blocking pool.
inline constexpr const char* kLicensesFile = "third-party-licenses.txt";
// Opens `path` with the application of the desktop entry `app_path` (an absolute path of an
// existing .desktop file).
error::Result<void> open_in_app(shell::App& app, const std::string& app_path, const std::string& path);
// Puts the text on the clipboard.
error::Result<void> copy_text(shell::App& app, const std::string& text);
// Opens the list of third-party licences shipped in the resource folder.
error::Result<void> open_third_party_licenses(shell::App& app);

} // namespace actions
