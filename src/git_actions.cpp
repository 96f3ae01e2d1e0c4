#include "git_actions.hpp"

#include "diff.hpp"
#include "git.hpp"
#include "logging.hpp"
#include "merge.hpp"
#include "path_text.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "strict.hpp"
#include "text.hpp"
#include "try.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <random>
#include <unordered_set>

namespace fs = std::filesystem;

namespace git_actions {

namespace {

// The install hint of the tools check, so the two say the same.
constexpr std::string_view kGhMissing = "gh is not installed: run sudo apt install gh, then gh auth login";

error::AppError invalid(std::string message) {
    return error::AppError::invalid(std::move(message));
}

// "<base>..HEAD", or nothing for a base that git would read as an option.
std::optional<std::string> since(const std::string& base) {
    if (!diff::check_revision(base))
        return std::nullopt;
    return base + "..HEAD";
}

// A name in `dir` that no file has: a temporary index left by a crash is never reused.
std::expected<fs::path, std::string> fresh_index_name(const fs::path& dir) {
    std::random_device rd;
    for (int attempt = 0; attempt < 16; ++attempt) {
        auto candidate = dir / fmt::format("tavrick-commit-index-{:08x}{:08x}", rd(), rd());
        std::error_code ec;
        if (!fs::exists(candidate, ec) && !ec)
            return candidate;
    }
    return std::unexpected(std::string("no free name for the temporary index"));
}

// A staged path, with its entry in HEAD (old) and in the index (new); mode "000000" where a side
// has none. One record of `diff --cached --raw -z --no-renames --no-abbrev`.
struct Staged {
    std::string path;
    std::string old_mode, old_oid, new_mode, new_oid;
};

std::vector<Staged> parse_staged(std::string_view raw) {
    auto pieces = git::split_z(raw);
    std::vector<Staged> out;
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        std::string_view meta = pieces[i];
        if (!meta.starts_with(':'))
            continue;
        meta.remove_prefix(1);
        std::vector<std::string> fields;
        for (auto rest = meta; !rest.empty();) {
            auto space = rest.find(' ');
            fields.emplace_back(rest.substr(0, space));
            rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
        }
        if (fields.size() < 5)
            continue;
        out.push_back(Staged{std::move(pieces[++i]), fields[0], fields[2], fields[1], fields[3]});
    }
    return out;
}

// Lines for `update-index -z --index-info` that set each path to one side of its record (mode 0
// removes it): one run however many paths, where a pathspec per path would be matched against
// every index entry.
std::string index_info(const std::vector<Staged>& paths, bool head_side) {
    std::string out;
    for (const auto& p : paths) {
        const auto& mode = head_side ? p.old_mode : p.new_mode;
        const auto& oid = head_side ? p.old_oid : p.new_oid;
        out += fmt::format("{} {}\t{}", mode == "000000" ? "0" : mode, oid, p.path);
        out += '\0';
    }
    return out;
}

// The working-tree content of `paths` into `index`, deletions included, as `add -A` stages it. A
// path where a folder now stands (a file replaced by a folder) is removed outright: git would
// take the folder for files to add. Untracked repositories are listed with a final "/", which
// update-index would skip.
std::expected<void, std::string> add_working(const fs::path& folder, const fs::path& index,
                                             const std::vector<std::string>& paths) {
    std::vector<std::string> removed, updated;
    for (auto name : paths) {
        while (name.size() > 1 && name.ends_with('/'))
            name.pop_back();
        std::error_code ec;
        auto at = folder / name;
        bool folder_now = fs::is_directory(fs::symlink_status(at, ec)) && !fs::exists(at / ".git", ec);
        (folder_now ? removed : updated).push_back(std::move(name));
    }
    if (!removed.empty())
        TRY(git::run_input(folder, {"update-index", "--force-remove", "-z", "--stdin"},
                           git::nul_list(removed), index));
    if (!updated.empty())
        TRY(git::run_input(folder, {"update-index", "--add", "--remove", "--replace", "-z", "--stdin"},
                           git::nul_list(updated), index));
    return {};
}

// Steps of a selective commit that use the temporary index; answers the staged paths it left out,
// with their staged entries, for the real index to keep.
std::expected<std::vector<Staged>, std::string> commit_with_index(const fs::path& folder,
                                                                  const fs::path& index,
                                                                  const std::string& message,
                                                                  const CommitSelection& sel) {
    auto listed = TRY(git::run_untrimmed(
        folder, {"diff", "--cached", "--raw", "-z", "--no-renames", "--no-abbrev"}, index));
    std::unordered_set<std::string_view> chosen(sel.staged.begin(), sel.staged.end());
    std::vector<Staged> unselected;
    for (auto& p : parse_staged(listed))
        if (!chosen.contains(p.path))
            unselected.push_back(std::move(p));
    if (!unselected.empty())
        TRY(git::run_input(folder, {"update-index", "-z", "--index-info"}, index_info(unselected, true),
                           index));
    if (!sel.unstaged.empty())
        TRY(add_working(folder, index, sel.unstaged));
    TRY(git::run_with_index(folder, index, {"commit", "-m", message}));
    return unselected;
}

// Git's own lock on an index, held while a selective commit reads and then rewrites it: no git
// writes the index meanwhile, and a lock that another git holds refuses the commit before anything
// is made. Removed when it goes out of scope.
class IndexLock {
  public:
    static std::expected<IndexLock, std::string> take(const fs::path& index) {
        auto lock = fs::path(index.string() + ".lock");
        if (auto made = files::create_new(lock); !made) {
            if (made.error() == EEXIST)
                return std::unexpected(fmt::format(
                    "Unable to create '{}': File exists. Another git process seems to be running in this "
                    "repository; if none is, remove the file and try again.",
                    lock.string()));
            return std::unexpected(
                fmt::format("Unable to create '{}': {}", lock.string(), std::strerror(made.error())));
        }
        return IndexLock(std::move(lock));
    }
    IndexLock(IndexLock&& o) noexcept : path_(std::exchange(o.path_, {})) {}
    IndexLock(const IndexLock&) = delete;
    ~IndexLock() {
        if (!path_.empty())
            files::remove(path_);
    }

  private:
    explicit IndexLock(fs::path path) : path_(std::move(path)) {}
    fs::path path_;
};

// A copy of `index` under a fresh name in `dir` (an empty start when there is no index yet).
std::expected<fs::path, std::string> copy_of_index(const fs::path& index, const fs::path& dir) {
    auto copy = TRY(fresh_index_name(dir));
    std::error_code ec;
    // The copy keeps the index's timestamps: git trusts an entry as clean unless it was written in
    // the same second as the index itself, so a copy with a new time would hide a file changed at
    // that second (same size) and `git add` would then stage nothing.
    if (fs::exists(index, ec))
        TRY(files::copy_exclusive(index, copy));
    return copy;
}

// After the commit the temporary index holds the new HEAD for the committed paths and the real
// index's entries for every other path but the staged ones left out: given those back, it is the
// real index lined up with the commit, and it replaces it as git's own writes do (the lock is
// held, so nothing wrote the real index meanwhile). Changes a commit hook staged stay staged.
std::expected<void, std::string> align_index(const fs::path& folder, const fs::path& temp,
                                             const fs::path& real_index, const std::vector<Staged>& kept) {
    if (!kept.empty()) {
        TRY(git::run_input(folder, {"update-index", "-z", "--index-info"}, index_info(kept, false), temp));
        // Entries given by name have no file times: without them every later status reads the
        // files again. A file that differs is only left unrefreshed, no failure.
        (void)git::run_with_index(folder, temp, {"update-index", "-q", "--refresh"});
    }
    return files::rename(temp, real_index);
}

// What the user is told when the commit is made but the index is left as it was.
std::string not_aligned(const fs::path& folder, const std::string& why) {
    auto sha = git::run(folder, {"rev-parse", "--short", "HEAD"}).value_or("");
    return fmt::format("the commit {}was made, but the index was not brought in line with it ({}): until "
                       "it is, git status shows the committed files as changes; do not commit them again",
                       sha.empty() ? "" : sha + " ", why);
}

error::Result<void> commit_selection(const fs::path& folder, const std::string& message,
                                     const CommitSelection& asked) {
    if (asked.staged.empty() && asked.unstaged.empty())
        return std::unexpected(invalid("no file selected"));
    CommitSelection sel;
    for (const auto& p : asked.staged)
        sel.staged.push_back(path_text::to_git(p));
    for (const auto& p : asked.unstaged)
        sel.unstaged.push_back(path_text::to_git(p));
    auto git_dir = git::run(folder, {"rev-parse", "--absolute-git-dir"});
    if (!git_dir)
        return std::unexpected(invalid(git_dir.error()));
    auto index_path = git::run(folder, {"rev-parse", "--git-path", "index"});
    if (!index_path)
        return std::unexpected(invalid(index_path.error()));
    auto real_index = folder / *index_path;
    auto lock = IndexLock::take(real_index);
    if (!lock)
        return std::unexpected(invalid(lock.error()));
    auto temp = copy_of_index(real_index, *git_dir);
    if (!temp)
        return std::unexpected(invalid(temp.error()));
    auto made = commit_with_index(folder, *temp, message, sel);
    std::expected<void, std::string> aligned;
    if (made)
        aligned = align_index(folder, *temp, real_index, *made);
    std::error_code ec;
    fs::remove(*temp, ec);
    if (!made)
        return std::unexpected(invalid(made.error()));
    // The commit is made: the user must not take the failure for one of the commit.
    if (!aligned)
        return std::unexpected(invalid(not_aligned(folder, aligned.error())));
    return {};
}

// Why `status --porcelain` failed: a folder that is gone, else git's own words.
std::string status_failure(const fs::path& folder, const std::string& git_error) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return fmt::format("the worktree folder {} is missing", folder.string());
    return git_error;
}

// A commit while paths are unmerged would record their conflict markers (`add` marks them
// resolved); a selection that leaves them out would still end a merge with the wrong content.
error::Result<void> refuse_unmerged(const fs::path& folder) {
    auto unmerged = merge::unmerged_files(folder);
    if (!unmerged)
        return std::unexpected(invalid(unmerged.error()));
    if (unmerged->empty())
        return {};
    auto message = fmt::format("cannot commit with unmerged files: {}; resolve their conflicts first",
                               text::lossy_utf8(fmt::format("{}", fmt::join(*unmerged, ", "))));
    if (git::read(folder, {"rev-parse", "--verify", "--quiet", "MERGE_HEAD"}))
        message += ", then finish the merge with Conclude";
    return std::unexpected(invalid(std::move(message)));
}

// The last line of gh's output that begins with "http".
std::optional<std::string> last_url(std::string_view output) {
    auto all = diff::lines(output);
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (it->starts_with("http"))
            return std::string(*it);
    return std::nullopt;
}

} // namespace

std::expected<CommitSelection, std::string> CommitSelection::from_json(const nlohmann::json& j) {
    using Paths = std::vector<std::string>;
    if (j.is_array()) {
        if (j.size() != 2)
            return std::unexpected(
                fmt::format("invalid length {}, expected struct CommitSelection with 2 elements", j.size()));
        return CommitSelection{TRY(strict::read<Paths>(j[0])), TRY(strict::read<Paths>(j[1]))};
    }
    return CommitSelection{TRY(strict::field<Paths>(j, "staged")), TRY(strict::field<Paths>(j, "unstaged"))};
}

error::Result<void> commit(const fs::path& folder, const std::string& message,
                           const std::optional<CommitSelection>& selection) {
    auto trimmed = std::string(text::trim(message));
    if (trimmed.empty())
        return std::unexpected(invalid("a commit message is required"));
    auto status = git::read(folder, {"status", "--porcelain"});
    if (!status)
        return std::unexpected(invalid(status_failure(folder, status.error())));
    if (status->empty())
        return std::unexpected(invalid("nothing to commit, the worktree is clean"));
    TRY(refuse_unmerged(folder));
    if (selection)
        return commit_selection(folder, trimmed, *selection);
    if (auto r = git::run(folder, {"add", "-A"}); !r)
        return std::unexpected(invalid(r.error()));
    if (auto r = git::run(folder, {"commit", "-m", trimmed}); !r)
        return std::unexpected(invalid(r.error()));
    return {};
}

error::Result<std::string> push(const fs::path& folder) {
    auto branch = git::read(folder, {"branch", "--show-current"});
    if (!branch || branch->empty())
        return std::unexpected(invalid("detached HEAD"));
    if (auto r = git::run_remote(folder, {"push", "-u", "origin", *branch}); !r)
        return std::unexpected(invalid(r.error()));
    return *branch;
}

namespace {

std::expected<process::Output, std::string> run_gh(const fs::path& folder,
                                                   const std::vector<std::string>& args,
                                                   std::optional<std::chrono::milliseconds> time_limit) {
    process::Spec spec;
    spec.program = "gh";
    spec.args = args;
    spec.cwd = folder;
    spec.time_limit = time_limit;
    auto ran = process::run(spec);
    if (!ran && !process::find_program(spec.program))
        return std::unexpected(std::string(kGhMissing));
    return ran;
}

// `gh pr view` under its time limit: the URL, nothing when gh finds none or fails, or the error
// when gh did not answer.
std::expected<std::optional<std::string>, std::string> view_pr(const fs::path& folder) {
    std::chrono::milliseconds limit(pr_view_time_limit_ms().load());
    auto out = run_gh(folder, {"pr", "view", "--json", "url", "--jq", ".url"}, limit);
    if (out && out->exit.timed_out)
        return std::unexpected(process::no_answer("gh pr view", limit));
    if (!out || !out->exit.success())
        return std::nullopt;
    auto url = std::string(text::trim(text::lossy_utf8(out->out)));
    if (url.empty())
        return std::nullopt;
    return url;
}

} // namespace

std::atomic<std::int64_t>& pr_view_time_limit_ms() {
    static std::atomic<std::int64_t> ms{30'000};
    return ms;
}

std::expected<std::string, std::string> gh(const fs::path& folder, const std::vector<std::string>& args) {
    auto out = TRY(run_gh(folder, args, std::nullopt));
    if (!out.exit.success())
        return std::unexpected(std::string(text::trim(text::lossy_utf8(out.err))));
    return std::string(text::trim(text::lossy_utf8(out.out)));
}

std::optional<std::string> pr_url(const fs::path& folder) {
    auto url = view_pr(folder);
    if (!url) {
        logging::logger("actions")->warn("{} ({})", url.error(), folder.string());
        return std::nullopt;
    }
    return *url;
}

error::Result<std::string> open_pr(const fs::path& folder, const std::string& base,
                                   const std::optional<std::string>& title) {
    // A gh that did not answer has not said that there is no pull request yet.
    auto existing = view_pr(folder);
    if (!existing)
        return std::unexpected(invalid(existing.error()));
    if (*existing)
        return **existing;
    TRY(diff::check_revision(base));
    auto t = title ? std::string(text::trim(*title)) : std::string();
    std::vector<std::string> args{"pr", "create", "--base=" + base};
    if (t.empty()) {
        args.push_back("--fill");
    } else {
        auto body =
            git::read(folder, {"log", "--format=- %s", "--end-of-options", base + "..HEAD"}).value_or("");
        args.push_back("--title=" + t);
        args.push_back("--body=" + body);
    }
    auto out = gh(folder, args);
    if (!out)
        return std::unexpected(invalid(out.error()));
    auto url = last_url(*out);
    if (!url)
        return std::unexpected(invalid("gh did not return the pull request URL"));
    return *url;
}

GitState git_state(const fs::path& folder, const std::string& base) {
    GitState s;
    auto status = git::read(folder, {"status", "--porcelain"});
    s.dirty = status && !status->empty();
    auto upstream = git::read(folder, {"rev-parse", "--abbrev-ref", "@{upstream}"});
    s.has_upstream = upstream.has_value();
    auto range = s.has_upstream ? std::optional<std::string>("@{upstream}..HEAD") : since(base);
    if (!range)
        return s;
    auto counted = git::read(folder, {"rev-list", "--count", "--end-of-options", *range});
    if (!counted)
        return s;
    std::string_view digits = *counted;
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec == std::errc() && end == digits.data() + digits.size() && !digits.empty())
        s.unpushed = n;
    return s;
}

std::string diff_summary(const fs::path& folder, const std::string& base) {
    auto range = since(base);
    if (!range)
        return {};
    auto log =
        git::read(folder, {"log", "--oneline", "--no-decorate", "--end-of-options", *range}).value_or("");
    auto stat = git::read(folder, {"diff", "--stat", "--end-of-options", *range}).value_or("");
    std::string out;
    if (!log.empty()) {
        out += "Commits:\n";
        for (auto line : diff::lines(log))
            out += fmt::format("- {}\n", line);
    }
    if (!stat.empty()) {
        if (!log.empty())
            out += "\n";
        out += fmt::format("Files:\n```\n{}\n```", stat);
    }
    return out;
}

} // namespace git_actions
