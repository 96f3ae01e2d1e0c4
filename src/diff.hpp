#pragma once
// Change lists and file diffs of a worktree, and the watchers that tell the page when a worktree
// or its git folder changes. Every read asks git afresh; nothing is cached between calls.
// Blocking: the operations wait for git, so their commands are Long rows, each on a thread of its own.

#include "error.hpp"
#include "text.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {
class App;
}
namespace watcher {
class Watcher;
}

namespace diff {

// What a change list compares against; read from {"kind": "base" | "head" | "commit", …}.
struct DiffScope {
    enum class Kind { Base, Head, Commit };
    Kind kind = Kind::Head;
    std::string base; // Base: a branch or any revision git accepts
    std::string sha;  // Commit: the commit compared with its first parent

    static std::expected<DiffScope, std::string> from_json(const nlohmann::json& j);
};

// One changed file. `path` is git's raw file name (never git's quoted form) as page text
// (path_text): a name that is not UTF-8 arrives whole and goes back to git as the same bytes.
struct DiffEntry {
    std::string path;
    std::optional<std::string> old_path; // the path before a rename
    std::string status;                  // "added", "deleted", "renamed" or "modified"
    std::uint32_t additions = 0;
    std::uint32_t deletions = 0;
    bool binary = false;

    bool operator==(const DiffEntry&) const = default;
};
RECORD_JSON(DiffEntry, path, old_path, status, additions, deletions, binary)

// What the index holds against HEAD, and what the working tree holds against the index.
struct Changes {
    std::vector<DiffEntry> staged;
    std::vector<DiffEntry> unstaged;
};
RECORD_JSON(Changes, staged, unstaged)

// One file's patch and, when small enough to show, its contents before and after.
struct FileDiff {
    std::string path;
    std::optional<std::string> old_path;
    std::string patch; // empty when binary or held back as too large
    std::optional<std::string> old_content;
    std::optional<std::string> new_content;
    bool binary = false;
    bool too_large = false;
};
RECORD_JSON(FileDiff, path, old_path, patch, old_content, new_content, binary, too_large)

// One commit of a branch since its base.
struct CommitEntry {
    std::string sha; // abbreviated
    std::string subject;
    std::string age; // git's relative date, in words
};
RECORD_JSON(CommitEntry, sha, subject, age)

// Limits of what a file diff sends.
inline constexpr std::size_t kMaxPatch = 512 * 1024;
inline constexpr std::size_t kMaxContent = 2 * 1024 * 1024;

// Lines ended by "\n" (one "\r" before it dropped); no empty line after a final "\n".
std::vector<std::string_view> lines(std::string_view s);

// `git -C folder --no-optional-locks args…`; exit status 0 or 1 is success and gives standard
// output byte for byte, anything else the trimmed standard error.
error::Result<std::string> git(const std::filesystem::path& folder, const std::vector<std::string>& args);
// The same output as text (invalid UTF-8 replaced), not trimmed.
error::Result<std::string> git_text(const std::filesystem::path& folder,
                                    const std::vector<std::string>& args);
// Refuses a revision from the page or a record that git would read as an option.
error::Result<void> check_revision(std::string_view revision);
// The merge base of `base` and HEAD; "no merge base with `{}`" when they share no history.
error::Result<std::string> merge_base(const std::filesystem::path& folder, const std::string& base);
// The revisions that stand for a scope on a git command line (one, or a commit's parent and itself).
error::Result<std::vector<std::string>> revisions(const std::filesystem::path& folder,
                                                  const DiffScope& scope);
// Untracked paths that .gitignore does not hide, as git names them (bytes); empty when git fails.
std::vector<std::string> untracked(const std::filesystem::path& folder);
// Entries from the NUL-separated output of `git diff -z --raw --numstat`, in git's order.
std::vector<DiffEntry> parse_entries(std::string_view raw_numstat);
// The "added" entry of an untracked file (`path` as git names it): its newlines counted, binary
// when it holds a NUL.
DiffEntry untracked_entry(const std::filesystem::path& folder, const std::string& path);

// The change list of a scope, sorted by path (byte order); untracked files count as added in
// the head and base scopes.
error::Result<std::vector<DiffEntry>> list(const std::filesystem::path& folder, const DiffScope& scope);
// The number of entries `list` gives for the scope, without counting lines or reading files.
error::Result<std::size_t> count(const std::filesystem::path& folder, const DiffScope& scope);
// Staged (git's order) and unstaged changes (sorted, untracked files included).
error::Result<Changes> changes(const std::filesystem::path& folder);
// One file's diff in a scope, the paths given as page text; `force` sends a patch of any size.
error::Result<FileDiff> file(const std::filesystem::path& folder, const DiffScope& scope,
                             const std::string& path, const std::optional<std::string>& old_path, bool force);
// The contents of `path` at `revision` when non-empty, NUL-free and at most kMaxContent bytes.
std::optional<std::string> show(const std::filesystem::path& folder, const std::string& revision,
                                const std::string& path);
// The commits of base..HEAD from the merge base, newest first.
error::Result<std::vector<CommitEntry>> commits(const std::filesystem::path& folder, const std::string& base);

// A working file's bytes, up to `limit` (nothing when it is larger), read without following a
// symlink anywhere on the way (a symlink itself reads as its target text) and without opening
// anything but a regular file; `rel` must stay inside `root`.
std::optional<std::string> read_working(const std::filesystem::path& root, const std::string& rel,
                                        std::size_t limit);

// True when a component of the path is "node_modules", "vendor" or ".git".
bool ignored(const std::filesystem::path& path);

// A running watcher; dropping it stops its thread and its subscription.
using Running = std::unique_ptr<watcher::Watcher>;
// Watches `folder` (recursively or not); after each debounced batch in which `accept` takes some
// path, emits `event` with {"path": payload_path}.
error::Result<Running> watch(app::App& app, const std::filesystem::path& folder, bool recursive,
                             std::string event, std::string payload_path,
                             std::function<bool(const std::filesystem::path&)> accept);

// Running watchers by the path text a watch command was given.
struct WatcherMap {
    std::mutex mutex; // guards watchers
    std::map<std::string, Running> watchers;

    WatcherMap();
    ~WatcherMap();
    // Registers what `start` makes, unless a watcher runs for `path`; the lock is held meanwhile,
    // so two calls for one path never start two watchers.
    error::Result<void> add(const std::string& path, const std::function<error::Result<Running>()>& start);
    // Stops and forgets the watcher of `path`, if any; its thread is joined outside the lock.
    void remove(const std::string& path);
    // Stops every watcher (the application's end).
    void stop_all();
};

// The active worktree watchers.
struct DiffWatchers : WatcherMap {};

// Starts the worktree watcher of `path` unless one runs for that text already.
error::Result<void> watch(app::App& app, const std::string& path);
// Stops and forgets the watcher of `path`, if any.
void unwatch(app::App& app, const std::string& path);

} // namespace diff
