#pragma once
// The merge in progress in a worktree: its state, its conclusion and its abort; and the watchers
// of worktrees' git folders. Blocking: the operations wait for git.

#include "diff.hpp"
#include "error.hpp"
#include "text.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace app {
class App;
}

namespace merge {

// A merge stopped in a checkout; no merge in progress is the absence of one.
struct MergeState {
    std::string target;                  // the current branch, "" when detached
    std::string source;                  // the local branch at the merge head, else its short name
    std::vector<std::string> conflicted; // unmerged paths, in git's order, as page text (path_text)
};
RECORD_JSON(MergeState, target, source, conflicted)

error::Result<std::optional<MergeState>> merge_state(const std::filesystem::path& folder);
// Paths with unresolved conflicts, as git names them (bytes).
std::expected<std::vector<std::string>, std::string> unmerged_files(const std::filesystem::path& folder);
// True when the working file holds a line beginning with "<<<<<<< " or ">>>>>>> ".
bool has_conflict_markers(const std::filesystem::path& root, const std::string& rel);
// Stages the resolved files and commits the merge; answers the commit's subject.
error::Result<std::string> conclude(const std::filesystem::path& folder);
error::Result<void> abort(const std::filesystem::path& folder);

// True when the path's last component is "index" or "MERGE_HEAD".
bool merge_file(const std::filesystem::path& path);

// The active git-folder watchers, by worktree path.
struct MergeWatchers : diff::WatcherMap {};

// Starts watching the git folder of the worktree `path` unless a watcher runs for that text.
error::Result<void> merge_watch(app::App& app, const std::string& path);
// Stops and forgets the watcher of `path`, if any.
void merge_unwatch(app::App& app, const std::string& path);

} // namespace merge
