/*
 * Inspects, concludes and aborts a merge that git has stopped, by running git in the worktree and
 * reading what it prints. merge_state combines the merge head, the branches and the unmerged paths
 * into one record, and conclude and abort first ask it, through require_merge, whether a merge is
 * in progress. conclude then gathers candidate files, refuses while one still holds markers,
 * stages the rest and commits, in that order. No merge state is kept between calls. The watch
 * functions keep a watcher on a worktree's git folder, under the worktree's path text.
 */
#include "merge.hpp"

#include "app.hpp"
#include "git.hpp"
#include "path_text.hpp"
#include "platform/process.hpp"
#include "platform/watcher.hpp"
#include "text.hpp"
#include "try.hpp"

#include <cstdint>
#include <fmt/format.h>
#include <fmt/ranges.h>

namespace fs = std::filesystem;
using error::AppError;

namespace merge {

namespace {

error::AppError invalid(std::string message) {
    return AppError::invalid(std::move(message));
}

// The paths that `git diff --cached --check` reports a leftover conflict marker in, as git names
// them. Git writes "<path>:<line>: leftover conflict marker" with the name unquoted, so the name is
// what comes before the line number, colons in it included.
std::vector<std::string> staged_markers(const fs::path& folder) {
    // `--check` makes git exit non-zero when it finds something, so the output is read without a
    // look at the exit status. A run that gives no result yields an empty list, which leaves
    // conclude with the unmerged paths alone.
    process::Spec spec;
    spec.program = "git";
    spec.args = {"-C", folder.string(), "--no-optional-locks", "diff", "--cached", "--check"};
    auto out = process::run(spec);
    std::vector<std::string> paths;
    if (!out)
        return paths;
    constexpr std::string_view kMarker = ": leftover conflict marker";
    for (auto line : diff::lines(out->out)) {
        if (!line.ends_with(kMarker))
            continue;
        line.remove_suffix(kMarker.size());
        // With the suffix gone, "a:b.txt:12" splits at its last colon into the path "a:b.txt" and
        // the number. A line with nothing, or anything but digits, after that colon is skipped.
        auto colon = line.rfind(':');
        if (colon == std::string_view::npos || colon + 1 == line.size() ||
            line.find_first_not_of("0123456789", colon + 1) != std::string_view::npos)
            continue;
        auto path = std::string(line.substr(0, colon));
        // Git reports a file's lines one after another, so a look at the last path is enough to
        // list a file with several markers once.
        if (paths.empty() || paths.back() != path)
            paths.push_back(std::move(path));
    }
    return paths;
}

error::Result<void> require_merge(const fs::path& folder) {
    auto state = TRY(merge_state(folder));
    if (!state)
        return std::unexpected(invalid("no merge in progress"));
    return {};
}

} // namespace

std::expected<std::vector<std::string>, std::string> unmerged_files(const fs::path& folder) {
    // `-z` ends each name with a NUL and leaves it unquoted, so quotes and newlines in names
    // survive; the untrimmed run also keeps blanks at the ends.
    auto out = TRY(
        git::run_untrimmed(folder, {"--no-optional-locks", "diff", "--name-only", "--diff-filter=U", "-z"}));
    return git::split_z(out);
}

error::Result<std::optional<MergeState>> merge_state(const fs::path& folder) {
    // A failed read counts as no merge in progress, not as an error: without MERGE_HEAD this
    // command fails quietly.
    auto head = git::read(folder, {"rev-parse", "--verify", "--quiet", "MERGE_HEAD"});
    if (!head)
        return std::optional<MergeState>{};
    MergeState s;
    s.target = git::read(folder, {"branch", "--show-current"}).value_or("");
    // Several local branches can point at the merged commit; the first one git lists gives the
    // name. With none, as after merging a remote branch, the first seven characters of the hash
    // are used.
    auto refs =
        git::read(folder, {"for-each-ref", "--points-at", *head, "--format=%(refname:short)", "refs/heads"});
    if (refs && !refs->empty())
        s.source = std::string(diff::lines(*refs).front());
    if (s.source.empty())
        s.source = head->substr(0, 7);
    auto conflicted = unmerged_files(folder);
    if (!conflicted)
        return std::unexpected(invalid(conflicted.error()));
    for (const auto& name : *conflicted)
        s.conflicted.push_back(path_text::from_git(name));
    return std::optional<MergeState>(std::move(s));
}

// A file that can't be read, such as one deleted to resolve its conflict, and one that isn't valid
// UTF-8 count as free of markers, so conclude goes on to stage them.
bool has_conflict_markers(const fs::path& root, const std::string& rel) {
    auto bytes = diff::read_working(root, rel, SIZE_MAX);
    if (!bytes || text::lossy_utf8(*bytes) != *bytes)
        return false;
    for (auto line : diff::lines(*bytes))
        if (line.size() >= 8 && (line.starts_with("<<<<<<< ") || line.starts_with(">>>>>>> ")))
            return true;
    return false;
}

error::Result<std::string> conclude(const fs::path& folder) {
    TRY(require_merge(folder));
    auto candidates = unmerged_files(folder);
    if (!candidates)
        return std::unexpected(invalid(candidates.error()));
    // A file staged with its markers is no longer unmerged, so unmerged_files misses it. The
    // working copy then decides: if the markers are gone there, the file is staged again in that
    // form.
    for (auto& p : staged_markers(folder))
        candidates->push_back(std::move(p));
    std::vector<std::string> marked, clean;
    for (auto& c : *candidates)
        (has_conflict_markers(folder, c) ? marked : clean).push_back(std::move(c));
    if (!marked.empty())
        return std::unexpected(invalid(fmt::format("conflict markers left in {}", fmt::join(marked, ", "))));
    // One add for every file: each run rewrites the whole index.
    if (!clean.empty())
        if (auto added = git::run_input(
                folder, {"--literal-pathspecs", "add", "--pathspec-from-file=-", "--pathspec-file-nul"},
                git::nul_list(clean));
            !added)
            return std::unexpected(invalid(added.error()));
    // `--no-edit` takes the message git prepared for the merge, so no editor opens to wait for
    // input.
    if (auto committed = git::run(folder, {"commit", "--no-edit"}); !committed)
        return std::unexpected(invalid(committed.error()));
    auto subject = git::read(folder, {"log", "-1", "--format=%s"});
    if (!subject)
        return std::unexpected(invalid(subject.error()));
    return *subject;
}

error::Result<void> abort(const fs::path& folder) {
    TRY(require_merge(folder));
    if (auto r = git::run(folder, {"merge", "--abort"}); !r)
        return std::unexpected(invalid(r.error()));
    return {};
}

// Staging rewrites "index", and "MERGE_HEAD" comes and goes with the merge; merge_watch passes
// this as the filter for the git folder's files.
bool merge_file(const fs::path& path) {
    auto name = path.filename().native();
    return name == "index" || name == "MERGE_HEAD";
}

error::Result<void> merge_watch(app::App& app, const std::string& path) {
    // Git is asked for the folder because in a linked worktree `.git` is a file that points
    // elsewhere. The lambda borrows app and path by reference, so it may only run during this
    // call.
    return app.state<MergeWatchers>().add(path, [&]() -> error::Result<diff::Running> {
        auto git_dir = git::read(path, {"rev-parse", "--absolute-git-dir"});
        if (!git_dir)
            return std::unexpected(invalid(git_dir.error()));
        return diff::watch(app, *git_dir, false, "merge-changed", path, merge_file);
    });
}

void merge_unwatch(app::App& app, const std::string& path) {
    app.state<MergeWatchers>().remove(path);
}

} // namespace merge
