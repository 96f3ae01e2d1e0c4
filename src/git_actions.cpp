#include "git_actions.hpp"

#include "diff.hpp"
#include "git.hpp"
#include "logging.hpp"
#include "merge.hpp"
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

std::vector<std::string> with_paths(std::vector<std::string> args, const std::vector<std::string>& a,
                                    const std::vector<std::string>& b = {}) {
    args.push_back("--");
    args.insert(args.end(), a.begin(), a.end());
    args.insert(args.end(), b.begin(), b.end());
    return args;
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

// Steps of a selective commit that use the temporary index.
std::expected<void, std::string> commit_with_index(const fs::path& folder, const fs::path& index,
                                                   const std::string& message, const CommitSelection& sel) {
    auto listed =
        TRY(git::run_untrimmed(folder, {"diff", "--cached", "--name-only", "--no-renames", "-z"}, index));
    std::vector<std::string> unselected;
    for (auto& p : git::split_z(listed))
        if (std::find(sel.staged.begin(), sel.staged.end(), p) == sel.staged.end())
            unselected.push_back(std::move(p));
    if (!unselected.empty())
        TRY(git::run_with_index(folder, index,
                                with_paths({"--literal-pathspecs", "reset", "-q"}, unselected)));
    if (!sel.unstaged.empty())
        TRY(git::run_with_index(folder, index,
                                with_paths({"--literal-pathspecs", "add", "-A"}, sel.unstaged)));
    TRY(git::run_with_index(folder, index, {"commit", "-m", message}));
    return {};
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

// Brings the real index in line with the new HEAD for the committed paths. Git cannot do it in
// place while the lock is held, so the reset runs on a copy that then replaces the index, as git's
// own writes do.
std::expected<void, std::string> align_index(const fs::path& folder, const fs::path& git_dir,
                                             const fs::path& real_index, const CommitSelection& sel) {
    auto copy = TRY(copy_of_index(real_index, git_dir));
    auto reset = git::run_with_index(
        folder, copy, with_paths({"--literal-pathspecs", "reset", "-q"}, sel.staged, sel.unstaged));
    if (reset)
        if (auto moved = files::rename(copy, real_index); !moved)
            reset = std::unexpected(moved.error());
    std::error_code ec;
    fs::remove(copy, ec);
    if (!reset)
        return std::unexpected(reset.error());
    return {};
}

error::Result<void> commit_selection(const fs::path& folder, const std::string& message,
                                     const CommitSelection& sel) {
    if (sel.staged.empty() && sel.unstaged.empty())
        return std::unexpected(invalid("no file selected"));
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
    std::error_code ec;
    fs::remove(*temp, ec);
    if (!made)
        return std::unexpected(invalid(made.error()));
    // The commit is made: an error now would have the user commit again.
    if (auto aligned = align_index(folder, *git_dir, real_index, sel); !aligned)
        logging::logger("git_actions")
            ->warn("the commit was made, but the index still shows its files as changes: {}",
                   aligned.error());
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
                               fmt::join(*unmerged, ", "));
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
