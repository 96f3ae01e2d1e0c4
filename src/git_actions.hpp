#pragma once
// The git actions of a workspace: commit, push, pull requests, git state and branch summary. Blocking.

#include "error.hpp"
#include "text.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace git_actions {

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
RECORD_JSON(GitState, dirty, unpushed, has_upstream)

// Commits everything (no selection) or exactly the selection (paths as page text, any number of
// them), through a temporary index of a unique name that then replaces the real index: it
// matches the new HEAD for the committed paths and keeps everything else staged. A commit made
// while the index could not be replaced is an error that says the commit exists.
error::Result<void> commit(const std::filesystem::path& folder, const std::string& message,
                           const std::optional<CommitSelection>& selection);
// Pushes the current branch to origin with upstream tracking; answers the branch.
error::Result<std::string> push(const std::filesystem::path& folder);
// Answers the branch's pull request, opening one against `base` when there is none (and refusing
// when gh did not say whether there is one).
error::Result<std::string> open_pr(const std::filesystem::path& folder, const std::string& base,
                                   const std::optional<std::string>& title);
// How long `gh pr view` may run before its process group is ended: it runs for the workspace
// card without the user asking, so nobody would ever stop a hung one. Tests shorten it.
std::atomic<std::int64_t>& pr_view_time_limit_ms();
// The URL of the branch's pull request; nothing on any failure, a gh that did not answer included.
std::optional<std::string> pr_url(const std::filesystem::path& folder);
// `gh args…` in `folder`: the trimmed standard output, or the trimmed standard error.
std::expected<std::string, std::string> gh(const std::filesystem::path& folder,
                                           const std::vector<std::string>& args);
// Never fails: a git failure reads as clean, nothing unpushed, no upstream.
GitState git_state(const std::filesystem::path& folder, const std::string& base);
// "Commits:" and "Files:" sections in Markdown; the empty text when git fails.
std::string diff_summary(const std::filesystem::path& folder, const std::string& base);

} // namespace git_actions
