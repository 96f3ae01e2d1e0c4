/*
 * Carries out actions that need several subsystems at once: a confirmed quit, ending a workspace
 * through the external tool, handing files or text to the desktop, and the git and gh work on a
 * branch. The workspace actions read their target under the database lock, release it while the
 * tool runs, and lock again to record the outcome. A selective commit is built in a temporary
 * index, after which the real index is brought into line for the committed paths. The git
 * functions keep no state between calls: each one asks git again in the folder it is given.
 */
#include "actions.hpp"

#include "app.hpp"
#include "blocking.hpp"
#include "db.hpp"
#include "diff.hpp"
#include "git.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "pty.hpp"
#include "sessions.hpp"
#include "settings.hpp"
#include "strict.hpp"
#include "text.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fmt/format.h>
#include <random>

namespace fs = std::filesystem;

namespace actions {

void app_quit(shell::App& app, bool restart) {
    // The flag is stored before the shell is asked to stop, so code that runs during the shutdown
    // already finds the quit confirmed. The release store pairs with an acquire load on the
    // reading side.
    app.state<shell::QuitState>().confirmed.store(true, std::memory_order_release);
    if (restart)
        app.restart();
    else
        app.exit(0);
}

namespace {

// The workspace the tool knows as `site`, in the project folder `folder`.
struct Target {
    std::string folder;
    std::string site;
};

error::AppError unknown_workspace(std::int64_t id) {
    return error::AppError::invalid(fmt::format("unknown workspace {}", id));
}

// The main checkout is the project's own folder: the tool never finishes or destroys it.
error::AppError main_checkout(std::int64_t id, std::string_view what) {
    return error::AppError::invalid(
        fmt::format("workspace {} is the main checkout and cannot be {}", id, what));
}

// The workspace's target, of the project `project_id` when given; unknown as well when the query
// fails. The main checkout is refused with `what` (what would be done to it).
error::Result<Target> find_target(db::Conn& c, std::int64_t workspace_id,
                                  std::optional<std::int64_t> project_id, std::string_view what) {
    // With a project given, the clause on `?2` is appended, so a workspace of another project
    // reads as unknown, just like an id that does not exist.
    constexpr std::string_view kSql =
        "SELECT projects.path, workspaces.site, workspaces.is_main FROM workspaces "
        "JOIN projects ON projects.id = workspaces.project_id WHERE workspaces.id = ?1";
    // Filled by `read` as a side effect, so it means something only once a row has been found. The
    // column numbers in `read` follow the order of the SELECT.
    bool is_main = false;
    auto read = [&](const db::Row& r) {
        is_main = r.flag(2);
        return Target{r.text(0), r.text(1)};
    };
    auto found = project_id ? c.row(fmt::format("{} AND workspaces.project_id = ?2", kSql),
                                    {workspace_id, *project_id}, read)
                            : c.row(kSql, {workspace_id}, read);
    if (!found)
        return std::unexpected(unknown_workspace(workspace_id));
    if (is_main)
        return std::unexpected(main_checkout(workspace_id, what));
    return std::move(*found);
}

constexpr const char* kWorkspaceSessions = "SELECT id FROM sessions WHERE workspace_id = ?1";

} // namespace

error::Result<ws::FinishResult> ws_finish(shell::App& app, std::int64_t workspace_id, const std::string& mode,
                                          bool cleanup, const std::optional<std::string>& message) {
    return blocking::run([&]() -> error::Result<ws::FinishResult> {
        Target t;
        {
            // The block ends the lock before the tool starts; held any longer, it would keep other
            // users of the database waiting for as long as the tool runs. That is why `t` is
            // declared outside.
            auto conn = app.state<db::Db>().lock();
            auto found = find_target(*conn, workspace_id, std::nullopt, "finished");
            if (!found)
                return std::unexpected(found.error());
            t = std::move(*found);
        }
        auto result = ws::finish(ws::Launcher::from_app(app), t.folder, t.site, mode, cleanup, message);
        // A failure, or a result that says the workspace is still there, goes back unchanged and
        // the row stays unarchived.
        if (!result || !result->workspace_removed)
            return result;
        auto conn = app.state<db::Db>().lock();
        if (auto r = conn->execute("UPDATE workspaces SET archived_at = datetime('now') WHERE id = ?1",
                                   {workspace_id});
            !r)
            return std::unexpected(error::AppError::from(r.error()));
        return result;
    });
}

error::Result<void> ws_destroy(shell::App& app, std::int64_t project_id, std::int64_t workspace_id,
                               bool keep_db) {
    return blocking::run([&]() -> error::Result<void> {
        Target t;
        // The sessions known before the tool runs, kept so that those opened in the meantime can
        // be told apart later.
        std::vector<std::int64_t> before;
        {
            auto conn = app.state<db::Db>().lock();
            auto found = find_target(*conn, workspace_id, project_id, "destroyed");
            if (!found)
                return std::unexpected(found.error());
            t = std::move(*found);
            auto ids = sessions::session_ids(*conn, kWorkspaceSessions, workspace_id);
            if (!ids)
                return std::unexpected(error::AppError::from(ids.error()));
            before = std::move(*ids);
        }
        std::vector<std::string> args{"destroy", t.site, "--yes", "--json"};
        if (keep_db)
            args.push_back("--keep-db");
        // When the tool fails, the function returns before it has touched a terminal, a session or
        // the row, so the workspace stays usable.
        if (auto r = ws::run(ws::Launcher::from_app(app), t.folder, args); !r)
            return std::unexpected(r.error());
        pty::forget_sessions(app, before);
        // A tab opened while the tool ran is found again inside the deleting transaction, so no
        // terminal outlives its session row.
        std::vector<std::int64_t> late;
        // Declared outside the block so that a failed update is reported only after the late
        // terminals are closed; their session rows are gone by then.
        db::Result<int> archived = 0;
        {
            auto conn = app.state<db::Db>().lock();
            auto deleted = sessions::erase_with_sessions(
                *conn, kWorkspaceSessions, "DELETE FROM sessions WHERE workspace_id = ?1", workspace_id);
            if (!deleted)
                return std::unexpected(error::AppError::from(deleted.error()));
            // With sessions 4 and 5 known before and 4, 5 and 9 deleted now, only 9 is late; the
            // terminals of 4 and 5 were closed above.
            late = sessions::opened_since(before, *deleted);
            archived = conn->execute("UPDATE workspaces SET archived_at = datetime('now') WHERE id = ?1",
                                     {workspace_id});
        }
        pty::forget_sessions(app, late);
        if (!archived)
            return std::unexpected(error::AppError::from(archived.error()));
        // Listeners are told last, with the lock released and the row archived, so one that reads
        // the database again finds the final state.
        shell::tell<sessions::Listeners>(app, sessions::Change::Removed);
        return {};
    });
}

error::Result<void> open_in_app(shell::App& app, const std::string& app_path, const std::string& path) {
    return blocking::run([&]() -> error::Result<void> {
        if (!settings::valid_opener_path(app_path))
            return std::unexpected(
                error::AppError::invalid(fmt::format("`{}` is not an application bundle", app_path)));
        if (auto r = app.open_with_application(app_path, path); !r)
            return std::unexpected(error::AppError::invalid(
                fmt::format("{} could not open {}", settings::opener_name(app_path), path)));
        return {};
    });
}

error::Result<void> copy_text(shell::App& app, const std::string& text) {
    return blocking::run([&]() -> error::Result<void> {
        if (auto r = app.set_clipboard(text); !r)
            return std::unexpected(error::AppError::invalid(r.error()));
        return {};
    });
}

error::Result<void> open_third_party_licenses(shell::App& app) {
    auto dir = app.resource_dir();
    std::error_code ec;
    // `dir` is tested first because it may be empty and is dereferenced next. With the error code,
    // a path that cannot be examined counts as missing instead of throwing.
    if (!dir || !std::filesystem::is_regular_file(*dir / kLicensesFile, ec))
        return std::unexpected(
            error::AppError::invalid("The list of third-party licences is missing from this build"));
    auto file = *dir / kLicensesFile;
    return blocking::run([&]() -> error::Result<void> {
        if (auto r = app.open_default(file); !r)
            return std::unexpected(error::AppError::invalid(fmt::format("cannot open {}", file.string())));
        return {};
    });
}

} // namespace actions

namespace actions {

namespace {

error::AppError invalid(std::string message) {
    return error::AppError::invalid(std::move(message));
}

// "<base>..HEAD", or nothing for a base that git would read as an option.
std::optional<std::string> since(const std::string& base) {
    // A base of `main` gives `main..HEAD`. Callers take the empty answer as a sign to leave out
    // the git call that needs the range.
    if (!diff::check_revision(base))
        return std::nullopt;
    return base + "..HEAD";
}

std::vector<std::string> with_paths(std::vector<std::string> args, const std::vector<std::string>& a,
                                    const std::vector<std::string>& b = {}) {
    // Everything after `--` is a path to git, so a file named like an option or a branch is still
    // taken as a file. `reset -q` with `a` and `b` becomes `reset -q -- a b`.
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
        // A check that fails counts as a name in use, so a folder that cannot be examined ends in
        // the error after 16 attempts instead of giving an unverified name.
        if (!fs::exists(candidate, ec) && !ec)
            return candidate;
    }
    return std::unexpected(std::string("no free name for the temporary index"));
}

// Steps of a selective commit that use the temporary index.
std::expected<void, std::string> commit_with_index(const fs::path& folder, const fs::path& index,
                                                   const std::string& message, const CommitSelection& sel) {
    // `-z` separates names with NUL, and the output is left untrimmed, so names with spaces or
    // line breaks arrive intact. `--no-renames` lists a rename as its old and its new path, each
    // of which can be selected by itself.
    auto listed =
        git::run_untrimmed(folder, {"diff", "--cached", "--name-only", "--no-renames", "-z"}, index);
    if (!listed)
        return std::unexpected(listed.error());
    std::vector<std::string> unselected;
    // With `a`, `b` and `c` staged and `a` and `c` selected, only `b` is collected, to be put back
    // to its state in HEAD.
    for (auto& p : git::split_z(*listed))
        if (std::find(sel.staged.begin(), sel.staged.end(), p) == sel.staged.end())
            unselected.push_back(std::move(p));
    // The test for empty matters: a `reset` without paths would reset the whole index and drop the
    // selected content too. Literal pathspecs keep a name containing `*` or `[` from matching
    // other files.
    if (!unselected.empty())
        if (auto r = git::run_with_index(folder, index,
                                         with_paths({"--literal-pathspecs", "reset", "-q"}, unselected));
            !r)
            return std::unexpected(r.error());
    // This must follow the reset: a path with staged changes that is selected only as unstaged is
    // first set back to HEAD, then added from the working tree. In the other order the reset would
    // undo the add. Without paths, `add -A` would take in the whole worktree.
    if (!sel.unstaged.empty())
        if (auto r = git::run_with_index(folder, index,
                                         with_paths({"--literal-pathspecs", "add", "-A"}, sel.unstaged));
            !r)
            return std::unexpected(r.error());
    // No paths are passed, so the commit records exactly what the temporary index now holds.
    if (auto r = git::run_with_index(folder, index, {"commit", "-m", message}); !r)
        return std::unexpected(r.error());
    return {};
}

error::Result<void> commit_selection(const fs::path& folder, const std::string& message,
                                     const CommitSelection& sel) {
    if (sel.staged.empty() && sel.unstaged.empty())
        return std::unexpected(invalid("no file selected"));
    // Asked of git because `.git` need not be a folder inside `folder`: in a linked worktree it is
    // a file that points elsewhere.
    auto git_dir = git::run(folder, {"rev-parse", "--absolute-git-dir"});
    if (!git_dir)
        return std::unexpected(invalid(git_dir.error()));
    auto index_path = git::run(folder, {"rev-parse", "--git-path", "index"});
    if (!index_path)
        return std::unexpected(invalid(index_path.error()));
    // Git may answer with a relative or an absolute path. Joining handles both, since `/` with an
    // absolute right-hand side gives that path alone.
    auto real_index = folder / *index_path;
    auto temp = fresh_index_name(*git_dir);
    if (!temp)
        return std::unexpected(invalid(temp.error()));
    std::error_code ec;
    // The copy keeps the index's timestamps: git trusts an entry as clean unless it was written in
    // the same second as the index itself, so a copy with a new time would hide a file changed at
    // that second (same size) and `git add` would then stage nothing.
    if (fs::exists(real_index, ec))
        if (auto copied = files::copy_exclusive(real_index, *temp); !copied)
            return std::unexpected(invalid(copied.error()));
    // Runs entirely on the copy, so a step that fails leaves the user's staged changes as they
    // were. The temporary file is removed before the result is looked at, and so on either
    // outcome.
    auto made = commit_with_index(folder, *temp, message, sel);
    fs::remove(*temp, ec);
    if (!made)
        return std::unexpected(invalid(made.error()));
    // The real index still holds the old entries of the paths just committed. If `b` was committed
    // from the working tree, its old content would now show as a staged change that reverts the
    // commit. Resetting only the selected paths cures that and leaves other staged files alone.
    if (auto r =
            git::run(folder, with_paths({"--literal-pathspecs", "reset", "-q"}, sel.staged, sel.unstaged));
        !r)
        return std::unexpected(invalid(r.error()));
    return {};
}

// The last line of gh's output that begins with "http".
std::optional<std::string> last_url(std::string_view output) {
    // Searched from the end, so notes that gh prints before the URL are passed over, as is an
    // earlier link. The whole line is returned, and a URL in the middle of a line does not count.
    auto all = diff::lines(output);
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (it->starts_with("http"))
            return std::string(*it);
    return std::nullopt;
}

} // namespace

std::expected<CommitSelection, std::string> CommitSelection::from_json(const nlohmann::json& j) {
    using Paths = std::vector<std::string>;
    // The array form goes by position: `[["a"], ["b"]]` selects the staged content of `a` and the
    // working-tree content of `b`. In both forms `staged` is read first, so its error is the one
    // reported when both are wrong.
    if (j.is_array()) {
        if (j.size() != 2)
            return std::unexpected(
                fmt::format("invalid length {}, expected struct CommitSelection with 2 elements", j.size()));
        auto staged = strict::read<Paths>(j[0]);
        if (!staged)
            return std::unexpected(staged.error());
        auto unstaged = strict::read<Paths>(j[1]);
        if (!unstaged)
            return std::unexpected(unstaged.error());
        return CommitSelection{std::move(*staged), std::move(*unstaged)};
    }
    auto staged = strict::field<Paths>(j, "staged");
    if (!staged)
        return std::unexpected(staged.error());
    auto unstaged = strict::field<Paths>(j, "unstaged");
    if (!unstaged)
        return std::unexpected(unstaged.error());
    return CommitSelection{std::move(*staged), std::move(*unstaged)};
}

error::Result<void> commit(const fs::path& folder, const std::string& message,
                           const std::optional<CommitSelection>& selection) {
    // Trimmed before the test, so a message of nothing but blanks is refused, and the commit gets
    // the trimmed text.
    auto trimmed = std::string(text::trim(message));
    if (trimmed.empty())
        return std::unexpected(invalid("a commit message is required"));
    // Checked for a selection as well, before anything is staged. A status that fails gets the
    // same answer as an empty one.
    auto status = git::read(folder, {"status", "--porcelain"});
    if (!status || status->empty())
        return std::unexpected(invalid("nothing to commit, the worktree is clean"));
    // Has to branch off before `add -A`, which would stage every change in the real index and lose
    // the distinction the selection depends on.
    if (selection)
        return commit_selection(folder, trimmed, *selection);
    if (auto r = git::run(folder, {"add", "-A"}); !r)
        return std::unexpected(invalid(r.error()));
    if (auto r = git::run(folder, {"commit", "-m", trimmed}); !r)
        return std::unexpected(invalid(r.error()));
    return {};
}

error::Result<std::string> push(const fs::path& folder) {
    // Git succeeds with empty output when no branch is checked out, so the empty text has to be
    // tested as well as the failure.
    auto branch = git::read(folder, {"branch", "--show-current"});
    if (!branch || branch->empty())
        return std::unexpected(invalid("detached HEAD"));
    if (auto r = git::run(folder, {"push", "-u", "origin", *branch}); !r)
        return std::unexpected(invalid(r.error()));
    return *branch;
}

std::expected<std::string, std::string> gh(const fs::path& folder, const std::vector<std::string>& args) {
    process::Spec spec;
    spec.program = "gh";
    spec.args = args;
    spec.cwd = folder;
    // Two kinds of failure end up in one string: a process that could not be run gives its own
    // error, and a non-zero exit gives what gh wrote to standard error.
    auto out = process::run(spec);
    if (!out)
        return std::unexpected(out.error());
    if (!out->exit.success())
        return std::unexpected(std::string(text::trim(text::lossy_utf8(out->err))));
    return std::string(text::trim(text::lossy_utf8(out->out)));
}

std::optional<std::string> pr_url(const fs::path& folder) {
    // The `--jq` filter makes gh print the bare URL instead of a JSON object, so the output needs
    // no parsing.
    auto url = gh(folder, {"pr", "view", "--json", "url", "--jq", ".url"});
    if (!url || url->empty())
        return std::nullopt;
    return *url;
}

error::Result<std::string> open_pr(const fs::path& folder, const std::string& base,
                                   const std::optional<std::string>& title) {
    // Comes first, so an existing pull request is answered whatever `base` and `title` are, and a
    // repeated call does not try to open a second one.
    if (auto existing = pr_url(folder))
        return *existing;
    if (auto ok = diff::check_revision(base); !ok)
        return std::unexpected(ok.error());
    auto t = title ? std::string(text::trim(*title)) : std::string();
    // Joined with `=` into one argument, so a value that begins with a dash cannot be taken for a
    // flag of its own. The title and body below are passed the same way.
    std::vector<std::string> args{"pr", "create", "--base=" + base};
    // A missing title and a blank one are treated alike: gh fills in title and body from the
    // commits.
    if (t.empty()) {
        args.push_back("--fill");
    } else {
        // One line per commit subject, so commits `Add cart` and `Fix total` give `- Fix total`
        // and then `- Add cart`, newest first. If git fails the body is empty and the pull request
        // is still opened.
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
    // Any line of porcelain output counts as dirty, untracked files included.
    s.dirty = status && !status->empty();
    auto upstream = git::read(folder, {"rev-parse", "--abbrev-ref", "@{upstream}"});
    s.has_upstream = upstream.has_value();
    // With an upstream, the commits it lacks are counted; without one, those since `base`. A
    // branch never pushed, with three commits on top of `main`, gives 3. A base that is refused
    // leaves the count at 0.
    auto range = s.has_upstream ? std::optional<std::string>("@{upstream}..HEAD") : since(base);
    if (!range)
        return s;
    // `--end-of-options` makes git read what follows as a revision even if it starts with a dash.
    auto counted = git::read(folder, {"rev-list", "--count", "--end-of-options", *range});
    if (!counted)
        return s;
    std::string_view digits = *counted;
    // `from_chars` does not accept a leading plus sign, so one is removed first.
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // The number counts only if the whole text was used: `12` gives 12, while `12x`, an empty text
    // or a value too large for 64 bits leaves `unpushed` at 0.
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
    // For `log` the range selects commits reachable from HEAD but not from the base; for `diff`
    // the same notation compares the two end states.
    auto stat = git::read(folder, {"diff", "--stat", "--end-of-options", *range}).value_or("");
    std::string out;
    if (!log.empty()) {
        out += "Commits:\n";
        for (auto line : diff::lines(log))
            out += fmt::format("- {}\n", line);
    }
    if (!stat.empty()) {
        // The blank line is added only when both sections are present, so a lone `Files:` section
        // starts the text. With neither, the result is empty.
        if (!log.empty())
            out += "\n";
        out += fmt::format("Files:\n```\n{}\n```", stat);
    }
    return out;
}

} // namespace actions
