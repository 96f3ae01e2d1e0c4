/*
 * Answers questions about a repository's changes by running git as a child process and parsing its
 * output: changed files, one file's patch with both contents, and the commits since a base. A
 * scope is first turned into revisions, which go into the git arguments; the raw output then
 * becomes entries. Untracked files are found by a separate git call and read directly, because
 * `git diff` does not report them. Paths keep git's own form while they are matched or handed back
 * to git, and are converted only for the caller. The last part keeps one running watcher per path
 * and emits an event when an accepted file changes.
 */
#include "diff.hpp"

#include "app.hpp"
#include "git.hpp"
#include "logging.hpp"
#include "path_text.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/watcher.hpp"
#include "strict.hpp"
#include "text.hpp"
#include "try.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <unordered_map>
#include <unordered_set>

namespace fs = std::filesystem;
using error::AppError;

namespace diff {

namespace {

error::Result<void> fail(std::string message) {
    return std::unexpected(AppError::invalid(std::move(message)));
}

// An optional "+" and one or more digits, within 32 bits; anything else counts 0.
std::uint32_t count(std::string_view field) {
    if (!field.empty() && field.front() == '+')
        field.remove_prefix(1);
    if (field.empty())
        return 0;
    std::uint64_t v = 0;
    for (char c : field) {
        // The "-" that numstat writes for a binary file ends here as 0.
        if (c < '0' || c > '9')
            return 0;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so the 64-bit value cannot overflow however long the field is:
        // "4294967295" passes, "4294967296" counts 0.
        if (v > UINT32_MAX)
            return 0;
    }
    return static_cast<std::uint32_t>(v);
}

struct Counts {
    std::uint32_t additions = 0;
    std::uint32_t deletions = 0;
    bool binary = false;
};

// Appends the revisions behind `--end-of-options`, so git cannot take one for an option. Real
// options must therefore already be in `args`; only "--" and paths may follow.
std::vector<std::string> with_revisions(std::vector<std::string> args, const std::vector<std::string>& revs) {
    args.push_back("--end-of-options");
    args.insert(args.end(), revs.begin(), revs.end());
    return args;
}

// Orders by the bytes of the path, so "B" comes before "a"; entries with equal paths keep their
// order.
void sort_by_path(std::vector<DiffEntry>& entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const DiffEntry& a, const DiffEntry& b) { return a.path < b.path; });
}

// Shown contents: NUL-free text, invalid UTF-8 replaced.
std::optional<std::string> shown(std::optional<std::string> bytes) {
    // A NUL byte marks the contents as binary, and those get no text at all.
    if (!bytes || bytes->find('\0') != std::string::npos)
        return std::nullopt;
    return text::lossy_utf8(*bytes);
}

// Whether git wrote its binary notice for a file in place of a text diff: the notice stands in a
// file's header (before its first hunk), so file contents that mention it never count.
bool binary_patch(std::string_view patch) {
    // Text before the first "diff" line is not a header either. Inside a hunk, lines start with a
    // space, "+", "-" or "\", so file contents cannot open a new header.
    bool header = false;
    for (auto line : lines(patch)) {
        if (line.starts_with("diff --git ") || line.starts_with("diff --cc ")) {
            header = true;
            continue;
        }
        if (!header)
            continue;
        if (line.starts_with("@@"))
            header = false;
        else if (line.starts_with("Binary files ") || line == "GIT binary patch")
            return true;
    }
    return false;
}

} // namespace

// The views point into `s`, which must outlive them. A final newline adds no empty last line:
// "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> lines(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start < s.size()) {
        auto end = s.find('\n', start);
        auto line = s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        out.push_back(line);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return out;
}

// Checks `kind` first and then reads only the field that kind needs: `base` for "base", `sha` for
// "commit", none for "head".
std::expected<DiffScope, std::string> DiffScope::from_json(const nlohmann::json& j) {
    constexpr auto expected = "expected one of `base`, `head`, `commit`";
    if (!j.is_object())
        return std::unexpected(strict::invalid_type(j, "internally tagged enum DiffScope"));
    auto kind = j.find("kind");
    if (kind == j.end())
        return std::unexpected(std::string("missing field `kind`"));
    if (!kind->is_string())
        return std::unexpected(strict::invalid_type(*kind, expected));
    auto name = kind->get<std::string>();
    DiffScope s;
    if (name == "head") {
        s.kind = Kind::Head;
        return s;
    }
    if (name == "base") {
        auto base = TRY(strict::field<std::string>(j, "base"));
        s.kind = Kind::Base;
        s.base = std::move(base);
        return s;
    }
    if (name == "commit") {
        auto sha = TRY(strict::field<std::string>(j, "sha"));
        s.kind = Kind::Commit;
        s.sha = std::move(sha);
        return s;
    }
    return std::unexpected(fmt::format("unknown variant `{}`, {}", name, expected));
}

// Returns git's raw output bytes, since paths and file contents need not be UTF-8. Failure to
// start, a timeout and a bad exit all become an invalid-request error, the last with git's own
// stderr as its message.
error::Result<std::string> git(const fs::path& folder, const std::vector<std::string>& args) {
    process::Spec spec;
    spec.program = "git";
    // These global options must precede the subcommand. Without `--no-optional-locks` a background
    // read could take the index lock and get in the way of a git command the user runs.
    spec.args = {"-C", folder.string(), "--no-optional-locks"};
    spec.args.insert(spec.args.end(), args.begin(), args.end());
    // Makes git fail instead of waiting for credentials on a terminal.
    spec.env.emplace_back("GIT_TERMINAL_PROMPT", "0");
    // The lists and diffs reload on their own as files change: nobody would stop a hung one.
    spec.time_limit = std::chrono::milliseconds(git::read_time_limit_ms().load());
    auto out = process::run(spec);
    if (!out)
        return std::unexpected(AppError::invalid(out.error()));
    if (out->exit.timed_out) {
        // The first argument that is no option names the subcommand: {"--literal-pathspecs",
        // "diff", …} is reported as "git diff".
        auto sub = std::find_if(args.begin(), args.end(), [](const auto& a) { return !a.starts_with("-"); });
        auto what = sub == args.end() ? std::string("git") : "git " + *sub;
        return std::unexpected(AppError::invalid(process::no_answer(what, *spec.time_limit)));
    }
    const auto& e = out->exit;
    // Exit code 1 is an answer, not a failure: `git diff --no-index` gives it when the files
    // differ, and `git merge-base` when there is no common commit.
    if (!e.signaled && !e.lost && (e.code == 0 || e.code == 1))
        return std::move(out->out);
    return std::unexpected(AppError::invalid(std::string(text::trim(text::lossy_utf8(out->err)))));
}

error::Result<std::string> git_text(const fs::path& folder, const std::vector<std::string>& args) {
    auto out = git(folder, args);
    if (!out)
        return out;
    return text::lossy_utf8(*out);
}

// Refuses a leading "-", which git could read as an option; whether the revision exists is left to
// git.
error::Result<void> check_revision(std::string_view revision) {
    if (revision.starts_with('-'))
        return fail(fmt::format("invalid revision `{}`", revision));
    return {};
}

error::Result<std::string> merge_base(const fs::path& folder, const std::string& base) {
    TRY(check_revision(base));
    auto out = git_text(folder, {"merge-base", "--end-of-options", base, "HEAD"});
    if (!out)
        return out;
    auto sha = std::string(text::trim(*out));
    // Without a common ancestor git exits 1 and prints nothing, which `git` lets through, so the
    // empty text is the sign.
    if (sha.empty())
        return std::unexpected(AppError::invalid(fmt::format("no merge base with `{}`", base)));
    return sha;
}

// One revision makes `git diff` compare it with the working tree; two compare commits with each
// other. The first is the old side, which `file` relies on. A commit "abc" gives "abc^" and "abc".
error::Result<std::vector<std::string>> revisions(const fs::path& folder, const DiffScope& scope) {
    switch (scope.kind) {
    case DiffScope::Kind::Head:
        return std::vector<std::string>{"HEAD"};
    case DiffScope::Kind::Base: {
        auto mb = TRY(merge_base(folder, scope.base));
        return std::vector<std::string>{std::move(mb)};
    }
    case DiffScope::Kind::Commit:
        TRY(check_revision(scope.sha));
        return std::vector<std::string>{scope.sha + "^", scope.sha};
    }
    return std::vector<std::string>{"HEAD"};
}

// Gives git's own paths, without ignored files. A failing git counts as no untracked files, so
// callers still show the tracked ones. `-z` keeps unusual names unquoted.
std::vector<std::string> untracked(const fs::path& folder) {
    auto out = git(folder, {"ls-files", "--others", "--exclude-standard", "-z"});
    return out ? git::split_z(*out) : std::vector<std::string>{};
}

// With `-z --raw --numstat` git writes the raw records first, then the counts. The loop collects
// both kinds, and the counts are joined to the entries by path afterwards.
std::vector<DiffEntry> parse_entries(std::string_view raw_numstat) {
    auto pieces = git::split_z(raw_numstat);
    std::vector<DiffEntry> entries;
    // The keys are views into `pieces`, which must stay unchanged while this map is in use.
    std::unordered_map<std::string_view, Counts> counts;
    // An unmerged path has one raw entry per stage; git's name-status shows it once.
    std::unordered_set<std::string> listed;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        std::string_view piece = pieces[i];
        // A path that itself starts with ":" is not mistaken for a record, because each record's
        // paths are consumed together with it.
        if (piece.front() == ':') {
            // ":<old mode> <new mode> <old sha> <new sha> <status>", then one path, two for R and C.
            auto status = piece.substr(piece.rfind(' ') + 1);
            // Only the letter matters; a similarity score, as in "R086", is dropped.
            char letter = status.empty() ? 'M' : status.front();
            bool two = letter == 'R' || letter == 'C';
            // Stops at a record whose paths are cut off. A rename at index 0 needs pieces 1 and 2,
            // so at least three in all.
            if (i + (two ? 2 : 1) >= pieces.size())
                break;
            DiffEntry e;
            if (two) {
                auto from = pieces[++i];
                e.path = pieces[++i];
                // A copy leaves its source in place, so it is listed as added and without an old
                // path.
                if (letter == 'R')
                    e.old_path = path_text::from_git(from);
            } else {
                e.path = pieces[++i];
            }
            // Other letters, such as T for a changed type and U for unmerged, count as modified.
            e.status = letter == 'A' || letter == 'C' ? "added"
                       : letter == 'D'                ? "deleted"
                       : letter == 'R'                ? "renamed"
                                                      : "modified";
            if (listed.insert(e.path).second)
                entries.push_back(std::move(e));
            continue;
        }
        // "<added>\t<deleted>\t<path>", or "<added>\t<deleted>\t" followed by the old and new path.
        auto tab1 = piece.find('\t');
        auto tab2 = tab1 == std::string_view::npos ? tab1 : piece.find('\t', tab1 + 1);
        if (tab2 == std::string_view::npos)
            continue;
        // For "12\t3\tsrc/a.c" the tabs stand at 2 and 4, giving "12", "3" and "src/a.c".
        auto added = piece.substr(0, tab1);
        auto deleted = piece.substr(tab1 + 1, tab2 - tab1 - 1);
        auto path = piece.substr(tab2 + 1);
        if (path.empty()) {
            if (i + 2 >= pieces.size())
                break;
            // Skips the old path and takes the new one, because the raw entry of a rename is also
            // stored under its new path.
            i += 2;
            path = pieces[i];
        }
        // Numstat writes "-" in place of both numbers for a binary file.
        counts[path] = Counts{count(added), count(deleted), added == "-" || deleted == "-"};
    }
    for (auto& e : entries) {
        auto c = counts.find(e.path);
        if (c != counts.end()) {
            e.additions = c->second.additions;
            e.deletions = c->second.deletions;
            e.binary = c->second.binary;
        }
        // Converted only after the lookup, since the counts are keyed by git's form of the path.
        e.path = path_text::from_git(e.path);
    }
    return entries;
}

// Builds the entry from the file itself, taking its newline bytes as added lines. A file that
// cannot be opened or read to the end is still listed, with zero counts and not marked binary.
DiffEntry untracked_entry(const fs::path& folder, const std::string& path) {
    DiffEntry e;
    e.path = path_text::from_git(path);
    e.status = "added";
    // Opens by git's form of the path, not by the converted `e.path`.
    auto f = files::open_regular_beneath(folder, path);
    if (!f)
        return e;
    std::uint64_t newlines = 0;
    bool binary = false;
    bool ok = files::read_blocks(f.get(), [&](std::string_view block) {
        newlines += static_cast<std::uint64_t>(std::count(block.begin(), block.end(), '\n'));
        binary = binary || block.find('\0') != std::string_view::npos;
        return true;
    });
    if (!ok)
        return e;
    e.binary = binary;
    // Capped because the field holds 32 bits, while a file may have more newlines.
    e.additions = binary ? 0 : static_cast<std::uint32_t>(std::min<std::uint64_t>(newlines, UINT32_MAX));
    return e;
}

namespace {

// The entries of one `git diff` of the given options; their line counts only with `numstat`.
error::Result<std::vector<DiffEntry>> diff_entries(const fs::path& folder, std::vector<std::string> args,
                                                   bool numstat = true) {
    std::vector<std::string> head{"diff", "-z", "--raw"};
    if (numstat)
        head.push_back("--numstat");
    // The subcommand and output options go in front, so revisions and their `--end-of-options`
    // stay last.
    args.insert(args.begin(), head.begin(), head.end());
    auto out = TRY(git(folder, args));
    return parse_entries(out);
}

// The entries of a scope's tracked files, as `list` has them before the untracked ones.
error::Result<std::vector<DiffEntry>> tracked_entries(const fs::path& folder, const DiffScope& scope,
                                                      bool numstat) {
    auto revs = TRY(revisions(folder, scope));
    return diff_entries(folder, with_revisions({"-M"}, revs), numstat);
}

void add_untracked(const fs::path& folder, std::vector<DiffEntry>& entries) {
    for (const auto& p : untracked(folder))
        entries.push_back(untracked_entry(folder, p));
}

} // namespace

error::Result<std::vector<DiffEntry>> list(const fs::path& folder, const DiffScope& scope) {
    auto entries = tracked_entries(folder, scope, true);
    if (!entries)
        return entries;
    // A commit scope compares two commits, so files lying in the working tree do not belong to it.
    if (scope.kind != DiffScope::Kind::Commit)
        add_untracked(folder, *entries);
    // Sorting comes last, so untracked files mix with the tracked ones by path.
    sort_by_path(*entries);
    return entries;
}

// Gives the number of entries `list` would return for the same state, but cheaper: git computes no
// line counts and no untracked file is read.
error::Result<std::size_t> count(const fs::path& folder, const DiffScope& scope) {
    std::size_t n = TRY(tracked_entries(folder, scope, false)).size();
    if (scope.kind != DiffScope::Kind::Commit)
        n += untracked(folder).size();
    return n;
}

// Staged compares the index with HEAD, unstaged the working tree with the index. A file changed in
// both steps appears in both lists.
error::Result<Changes> changes(const fs::path& folder) {
    auto staged = TRY(diff_entries(folder, {"--cached", "-M"}));
    auto unstaged = TRY(diff_entries(folder, {}));
    add_untracked(folder, unstaged);
    sort_by_path(unstaged);
    return Changes{std::move(staged), std::move(unstaged)};
}

std::optional<std::string> read_working(const fs::path& root, const std::string& rel, std::size_t limit) {
    return files::read_beneath(root, rel, limit);
}

std::optional<std::string> show(const fs::path& folder, const std::string& revision,
                                const std::string& path) {
    if (!check_revision(revision))
        return std::nullopt;
    // Git reads the path after the colon from the top of the repository.
    auto out = git(folder, {"show", "--end-of-options", fmt::format("{}:{}", revision, path)});
    // Empty output gives no contents, whether the file is empty or git exited with 1.
    if (!out || out->empty() || out->size() > kMaxContent)
        return std::nullopt;
    return shown(std::move(*out));
}

// `asked` and `asked_old` come in the caller's form and are returned unchanged; git and the file
// reads get the converted paths.
error::Result<FileDiff> file(const fs::path& folder, const DiffScope& scope, const std::string& asked,
                             const std::optional<std::string>& asked_old, bool force) {
    auto revs = TRY(revisions(folder, scope));
    auto path = path_text::to_git(asked);
    auto old_path = asked_old ? std::optional<std::string>(path_text::to_git(*asked_old)) : std::nullopt;
    bool is_untracked = false;
    if (scope.kind != DiffScope::Kind::Commit) {
        auto names = untracked(folder);
        is_untracked = std::find(names.begin(), names.end(), path) != names.end();
    }
    std::vector<std::string> args;
    if (is_untracked) {
        // Comparing with /dev/null shows the whole file as added. Git exits with 1 here, which
        // `git` accepts.
        args = {"diff", "--no-index", "--", "/dev/null", path};
    } else {
        // Pathspecs are taken literally, so a file named "a*.c" matches only itself and not
        // "ab.c".
        args = with_revisions({"--literal-pathspecs", "diff", "-M"}, revs);
        args.push_back("--");
        // Rename detection needs both sides: with the new path alone git would show a newly added
        // file.
        if (old_path)
            args.push_back(*old_path);
        args.push_back(path);
    }
    auto out = TRY(git(folder, args));
    FileDiff d;
    d.path = asked;
    d.old_path = asked_old;
    d.binary = binary_patch(out);
    // `force` lifts the limit on the patch only; both contents stay bound by `kMaxContent`.
    d.too_large = out.size() > kMaxPatch && !force;
    if (d.binary || d.too_large)
        return d;
    d.patch = text::lossy_utf8(out);
    // The old side is read at the first revision under the old name, which for a file that was not
    // renamed is the current one.
    if (!is_untracked)
        d.old_content = show(folder, revs.front(), old_path.value_or(path));
    if (scope.kind == DiffScope::Kind::Commit)
        d.new_content = show(folder, scope.sha, path);
    else
        d.new_content = shown(read_working(folder, path, kMaxContent));
    return d;
}

// Lists the commits reachable from HEAD but not from the merge base, in git's order. The fields
// are split by the control character 0x1f, so spaces or tabs in a subject do no harm.
error::Result<std::vector<CommitEntry>> commits(const fs::path& folder, const std::string& base) {
    auto mb = TRY(merge_base(folder, base));
    auto out = TRY(git_text(folder, {"log", "--format=%h%x1f%s%x1f%ar", "--end-of-options", mb + "..HEAD"}));
    std::vector<CommitEntry> entries;
    for (auto line : lines(out)) {
        auto sep1 = line.find('\x1f');
        if (sep1 == std::string_view::npos)
            continue;
        auto rest = line.substr(sep1 + 1);
        auto sep2 = rest.find('\x1f');
        CommitEntry c;
        c.sha = std::string(line.substr(0, sep1));
        c.subject = std::string(rest.substr(0, sep2));
        // With no third separator the computed length is far past the end, and `substr` stops at
        // the end of the line: "Fix\x1f2 days ago" has `sep2` 3 and gives "2 days ago".
        if (sep2 != std::string_view::npos)
            c.age = std::string(rest.substr(sep2 + 1, rest.find('\x1f', sep2 + 1) - sep2 - 1));
        entries.push_back(std::move(c));
    }
    return entries;
}

// Compares whole path components, so "vendor/a.c" is ignored but "vendors/a.c" is not.
bool ignored(const fs::path& path) {
    for (const auto& part : path) {
        auto name = part.native();
        if (name == "node_modules" || name == "vendor" || name == ".git")
            return true;
    }
    return false;
}

// The handler keeps a reference to `app`, which must outlive the returned watcher; event name,
// payload and filter are moved into it.
error::Result<Running> watch(app::App& app, const fs::path& folder, bool recursive, std::string event,
                             std::string payload_path, std::function<bool(const fs::path&)> accept) {
    watcher::Options options;
    options.recursive = recursive;
    // Keeps ignored directories out of a recursive watch by their own name alone, so the names
    // above the watched folder play no part.
    if (recursive)
        options.skip = [](const fs::path& dir) { return ignored(dir.filename()); };
    options.warn = [](const std::string& message) { logging::logger("watcher")->warn("{}", message); };
    options.recovered = [](const std::string& message) { logging::logger("watcher")->info("{}", message); };
    auto handler = [&app, event = std::move(event), payload = std::move(payload_path),
                    accept = std::move(accept)](const std::vector<fs::path>& paths) {
        // One accepted path is enough, and a batch emits a single event however many paths it
        // holds.
        if (std::none_of(paths.begin(), paths.end(), accept))
            return;
        nlohmann::ordered_json body = nlohmann::ordered_json::object();
        body["path"] = payload;
        app.emit(event, body);
    };
    auto w = watcher::Watcher::start(folder, std::move(options), std::move(handler));
    if (!w)
        return std::unexpected(AppError::invalid(w.error()));
    return std::move(*w);
}

WatcherMap::WatcherMap() = default;
WatcherMap::~WatcherMap() = default;

error::Result<void> WatcherMap::add(const std::string& path,
                                    const std::function<error::Result<Running>()>& start) {
    // Held while `start` runs, so two callers cannot both start a watcher for one path. `start`
    // must not wait for another thread that needs this map.
    std::lock_guard lock(mutex);
    // Adding a watched path again succeeds without calling `start`.
    if (watchers.contains(path))
        return {};
    // A failed start stores nothing, so a later call can try again.
    auto w = TRY(start());
    watchers.emplace(path, std::move(w));
    return {};
}

void WatcherMap::remove(const std::string& path) {
    // Declared before the lock, so it is destroyed after the unlock: the watcher is torn down
    // without holding the mutex. Swapping the two lines would lose that.
    Running stopped;
    std::lock_guard lock(mutex);
    if (auto it = watchers.find(path); it != watchers.end()) {
        stopped = std::move(it->second);
        watchers.erase(it);
    }
}

void WatcherMap::stop_all() {
    // Takes over the whole map under the lock and, as in `remove`, destroys the watchers after the
    // unlock.
    std::map<std::string, Running> stopped;
    std::lock_guard lock(mutex);
    stopped.swap(watchers);
}

error::Result<void> watch(app::App& app, const std::string& path) {
    return app.state<DiffWatchers>().add(path, [&] {
        fs::path root = path;
        return watch(app, root, true, "diff-changed", path, [root](const fs::path& p) {
            // Names are tested below the root, so a project in "/w/vendor/p" still reports
            // "/w/vendor/p/a.c", whose relative path is "a.c". A path outside the root is tested
            // in full.
            auto rel = p.lexically_relative(root);
            bool inside = !rel.empty() && *rel.begin() != "..";
            return !ignored(inside ? rel : p);
        });
    });
}

// The path must be the same text that was given to `watch`, since it is the map's key; an unknown
// one does nothing.
void unwatch(app::App& app, const std::string& path) {
    app.state<DiffWatchers>().remove(path);
}

} // namespace diff
