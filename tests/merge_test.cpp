/*
 * Runs the merge functions against real git repositories in temporary folders and checks the
 * result with git itself. Most merge tests start from conflicted_repo, which leaves a merge
 * stopped on README, then resolve, conclude or abort it and ask merge_state again. That call
 * answers in two layers: the outer one tells whether the question could be answered, the inner one
 * whether a merge is in progress. The watch tests run git commands beside a headless app and count
 * its "merge-changed" events, which arrive late, so they wait before they count.
 */
#include "diff.hpp"
#include "merge.hpp"
#include "shell/headless.hpp"
#include "support/workspaces.hpp"
#include "text.hpp"

#include <cstdlib>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <thread>

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

// Output and exit status are dropped because a merge that stops on a conflict exits nonzero, which
// is what the tests want. A set-up step that fails is therefore silent too and shows only in a
// later assertion.
void git(const fs::path& repo, const std::string& script) {
    sh("cd " + q(repo) + " && { " + script + " ; } >/dev/null 2>&1 || true");
}

// `main` and `side` both change README; merging side into main stops on the conflict.
fs::path conflicted_repo(const fs::path& dir) {
    make_repo(dir);
    // other.txt is committed before the branch forks and then changed on side alone, so it merges
    // without conflict and README is the only file left to resolve. The merge comes last because
    // its failure would cut off anything chained after it.
    git(dir, "printf 'a\\n' > other.txt && git add other.txt && git commit -qm other && "
             "git checkout -qb side && printf 'side\\n' > README && printf 'b\\n' > other.txt && "
             "git commit -qam side && git checkout -q main && printf 'main\\n' > README && git commit -qam "
             "main && "
             "git merge side");
    return dir;
}

std::string head_sha(const fs::path& repo) {
    return std::string(text::trim(sh("git -C " + q(repo) + " rev-parse HEAD")));
}

} // namespace

TEST(Merge, NoMergeIsNullAndRefusesConcludeAndAbort) {
    TempDir tmp;
    // The first folder is no repository at all, the second a repository with no merge. Both must
    // give the same answers.
    for (auto folder : {tmp.path(), make_repo(tmp.path() / "clean")}) {
        SCOPED_TRACE(folder.string());
        auto s = merge::merge_state(folder);
        // The query succeeds and its inner value is empty: having no merge is an answer, not an
        // error.
        ASSERT_TRUE(s);
        EXPECT_FALSE(*s);
        EXPECT_EQ(merge::conclude(folder).error().message, "no merge in progress");
        EXPECT_EQ(merge::abort(folder).error().message, "no merge in progress");
    }
}

TEST(Merge, ConcludeRefusesMarkersThenCommitsTheResolution) {
    TempDir tmp;
    auto repo = conflicted_repo(tmp.path() / "r");
    auto s = merge::merge_state(repo);
    ASSERT_TRUE(s && *s);
    EXPECT_EQ(nlohmann::json(**s),
              nlohmann::json::parse(R"({"target":"main","source":"side","conflicted":["README"]})"));

    auto head = head_sha(repo);
    // README still holds the markers git wrote. The refusal must leave everything as it was: HEAD
    // does not move and the merge stays open.
    auto refused = merge::conclude(repo);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "conflict markers left in README");
    EXPECT_EQ(head_sha(repo), head);
    EXPECT_TRUE(*merge::merge_state(repo));

    // The resolution is only written, never added by the test, so conclude has to stage it itself.
    write_file(repo / "README", "both\n");
    auto subject = merge::conclude(repo);
    ASSERT_TRUE(subject) << subject.error().message;
    EXPECT_EQ(*subject, "Merge branch 'side'");
    EXPECT_FALSE(*merge::merge_state(repo));
    // The change that side made without conflict must survive the merge as well.
    EXPECT_EQ(read_text(repo / "other.txt"), "b\n");
}

TEST(Merge, AFileStagedWithMarkersButCleanedIsStagedAgain) {
    TempDir tmp;
    auto repo = conflicted_repo(tmp.path() / "r");
    // Adding the file clears its unmerged entry, so it leaves the conflicted list although the
    // staged content still has the markers.
    git(repo, "git add README");
    ASSERT_TRUE((*merge::merge_state(repo))->conflicted.empty());
    write_file(repo / "README", "clean\n");
    auto subject = merge::conclude(repo);
    ASSERT_TRUE(subject) << subject.error().message;
    // Reads the committed content, not the file on disk. Had conclude committed the index as it
    // stood, the markers would be in it.
    EXPECT_EQ(sh("git -C " + q(repo) + " show HEAD:README"), "clean\n");
}

// Which git subcommands ran: a stand-in first on PATH logs each call's subcommand and runs git.
class GitCalls {
  public:
    GitCalls()
        : real_(text::trim(sh("command -v git"))),
          path_("PATH", dir_.path().string() + ":" + std::getenv("PATH")),
          log_("GIT_CALLS_LOG", (dir_.path() / "calls").string()) {
        // The loop takes the first word that is neither an option nor the folder after -C as the
        // subcommand: `git -C /r add -A` logs "add". exec then hands over the unchanged arguments,
        // and the caller gets git's own output and exit status.
        write_file(dir_.path() / "git",
                   "#!/bin/sh\n"
                   "sub=; skip=; for a; do if [ -n \"$skip\" ]; then skip=; continue; fi; case \"$a\" in -C) "
                   "skip=1;; -*) ;; *) sub=$a; break;; esac; done\n"
                   "echo \"$sub\" >> \"$GIT_CALLS_LOG\"\n"
                   "exec " +
                       real_ + " \"$@\"\n");
        // Without the execute bit the PATH search would pass over the script and nothing would be
        // logged.
        fs::permissions(dir_.path() / "git", fs::perms::owner_all);
    }
    int count(const std::string& sub) const {
        int n = 0;
        // A whole line has to match, and each match adds one.
        for (auto line : diff::lines(read_text(dir_.path() / "calls")))
            n += line == sub;
        return n;
    }

  private:
    TempDir dir_;
    std::string real_;
    ScopedEnv path_, log_;
};

// Two thousand resolved files, with names that are not UTF-8, hold a colon or a wildcard, one of
// them staged with markers and cleaned since: one add stages them all, and the merge commit has
// the tree that git's own `add -A` and `commit --no-edit` give.
TEST(Merge, ConcludingThousandsOfFilesAddsOnceAndGivesGitsTree) {
    TempDir tmp;
    auto repo = make_repo(tmp.path() / "r");
    const std::vector<std::string> odd = {"odd/caf\xe9.txt", "odd/a:7.txt", "odd/*",
                                          "odd/re\xffsolved:2.txt"};
    std::vector<std::string> names = odd;
    for (int i = 0; i < 2000; ++i)
        names.push_back(fmt::format("f/{:04}.txt", i));
    auto write_all = [&](const std::string& content) {
        for (const auto& n : names)
            write_file(repo / n, content);
    };
    // A committed base gives each file a common ancestor. Both branches then rewrite the same
    // line, so all 2004 files conflict: 2000 numbered and 4 odd ones.
    write_all("base\n");
    git(repo, "git add -A && git commit -qm base && git checkout -qb side");
    write_all("side\n");
    git(repo, "git commit -qam side && git checkout -q main");
    write_all("main\n");
    git(repo, "git commit -qam main && git merge side");
    ASSERT_EQ((*merge::merge_state(repo))->conflicted.size(), names.size());
    write_all("both\n");
    // Staged with its markers, then cleaned: only git's marker check still names it.
    auto staged_first = repo / odd.back();
    write_file(staged_first, "<<<<<<< HEAD\nmain\n=======\nside\n>>>>>>> side\n");
    // The shell's glob matches the name with its invalid byte. Staging takes this file off the
    // unmerged list, as in the smaller test above.
    git(repo, "git add 'odd/re'*");
    write_file(staged_first, "both\n");
    // The copy has to be made while the merge is still open, so that git can conclude the same
    // merge in it as a reference.
    sh("rm -rf " + q(tmp.path() / "theirs") + " && cp -a " + q(repo) + " " + q(tmp.path() / "theirs"));
    git(tmp.path() / "theirs", "git add -A && git commit -q --no-edit");

    // Created after the set-up, so the adds made there are not in the count.
    GitCalls calls;
    auto subject = merge::conclude(repo);
    ASSERT_TRUE(subject) << subject.error().message;
    EXPECT_EQ(*subject, "Merge branch 'side'");
    EXPECT_EQ(calls.count("add"), 1);
    // Trees are compared, not commits: a commit's hash also covers its times, while the tree's
    // depends only on paths, modes and contents.
    auto tree = [](const fs::path& r) { return sh("git -C " + q(r) + " rev-parse HEAD^{tree}"); };
    EXPECT_EQ(tree(repo), tree(tmp.path() / "theirs"));
    EXPECT_EQ(sh("git -C " + q(repo) + " status --porcelain"), "");
}

TEST(Merge, AbortEndsTheMerge) {
    TempDir tmp;
    auto repo = conflicted_repo(tmp.path() / "r");
    ASSERT_TRUE(merge::abort(repo));
    EXPECT_FALSE(*merge::merge_state(repo));
    EXPECT_EQ(read_text(repo / "README"), "main\n");
}

TEST(Merge, SourceAndTargetOfDetachedAndUnnamedMerges) {
    TempDir tmp;
    auto repo = conflicted_repo(tmp.path() / "r");
    // Merging by hash on a detached HEAD leaves no branch name for the target, but side still
    // points at the merged commit and so names the source.
    git(repo, "git merge --abort && git checkout -q --detach && git merge $(git rev-parse side)");
    auto s = merge::merge_state(repo);
    ASSERT_TRUE(s && *s);
    EXPECT_EQ((*s)->target, "");
    EXPECT_EQ((*s)->source, "side");
    // The hash must be read before the branch is deleted below, since the name does not resolve
    // afterwards. With no branch left on that commit, the source falls back to the first seven
    // characters of the hash.
    auto sha = std::string(text::trim(sh("git -C " + q(repo) + " rev-parse side")));
    git(repo, "git merge --abort && git checkout -q main && git branch -q -D side && git merge " + sha);
    auto u = merge::merge_state(repo);
    ASSERT_TRUE(u && *u);
    EXPECT_EQ((*u)->target, "main");
    EXPECT_EQ((*u)->source, sha.substr(0, 7));
}

TEST(Merge, ConflictMarkerLines) {
    TempDir tmp;
    // A marker is seven opening or closing signs at the start of a line followed by a space. A
    // bare ======= does not count, nor do indented signs or signs without the space.
    const std::pair<const char*, bool> rows[] = {
        {"<<<<<<< HEAD\nx\n", true}, {"a\n>>>>>>> side\n", true}, {"<<<<<<<\n=======\n", false},
        {"=======\n", false},        {" <<<<<<< x\n", false},     {"<<<<<<< \r\n", true},
        {"text\n", false},
    };
    int n = 0;
    for (auto [content, want] : rows) {
        auto name = "f" + std::to_string(n++);
        write_file(tmp.path() / name, content);
        EXPECT_EQ(merge::has_conflict_markers(tmp.path(), name), want) << content;
    }
    // The same line in valid UTF-8 would count. Content that is not UTF-8, a missing file and a
    // path leading out of the folder all answer false, not an error.
    write_file(tmp.path() / "latin", std::string("<<<<<<< \xe9\n"));
    EXPECT_FALSE(merge::has_conflict_markers(tmp.path(), "latin"));
    EXPECT_FALSE(merge::has_conflict_markers(tmp.path(), "missing"));
    EXPECT_FALSE(merge::has_conflict_markers(tmp.path(), "../outside"));
}

namespace {

struct WatchApp {
    shell::Headless app;
    WatchApp() { app.manage<merge::MergeWatchers>(); }
    // Stops the watchers while app is still alive, since members are destroyed only after this
    // body has run.
    ~WatchApp() { app.state<merge::MergeWatchers>().stop_all(); }
    std::size_t count() const { return app.events("merge-changed").size(); }
    // Waits for one more event than `before` and then lets a late extra one show.
    std::size_t after(std::size_t before) const {
        // A timeout is not reported here: the count then stays at `before` and the caller's
        // comparison fails.
        testing_support::eventually([&] { return count() > before; });
        return quiet();
    }
    // The count once no event can still be on its way.
    std::size_t quiet() const {
        // The pause has to outlast any delay in the watcher, or the tests that expect no event
        // would pass too early.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        return count();
    }
};

} // namespace

TEST(MergeWatch, SeesAMergeStartAndEndAndStaging) {
    TempDir tmp;
    auto repo = make_repo(tmp.path() / "r");
    git(repo,
        "git checkout -qb side && printf 's\\n' > README && git commit -qam s && git checkout -q main && "
        "printf 'm\\n' > README && git commit -qam m");
    WatchApp w;
    auto path = repo.string();
    ASSERT_TRUE(merge::merge_watch(w.app, path));
    // Watching the same path again succeeds and keeps the one watcher.
    ASSERT_TRUE(merge::merge_watch(w.app, path));
    EXPECT_EQ(w.app.state<merge::MergeWatchers>().watchers.size(), 1u);

    git(repo, "git merge side");
    EXPECT_GT(w.after(0), 0u);
    EXPECT_EQ(w.app.events("merge-changed")[0].wire, nlohmann::json({{"path", path}}).dump());
    auto n = w.count();
    git(repo, "git merge --abort");
    // Only growth is checked, because one git command can touch several files and may cause more
    // than one event.
    EXPECT_GT(w.after(n), n);
    n = w.count();
    write_file(repo / "new.txt", "x");
    git(repo, "git add new.txt");
    EXPECT_GT(w.after(n), n);
    n = w.count();
    // Both writes land inside .git but change neither the merge nor the index, so they must stay
    // silent.
    git(repo, "git update-ref refs/heads/x HEAD && touch .git/FETCH_HEAD");
    EXPECT_EQ(w.quiet(), n);

    merge::merge_unwatch(w.app, path);
    // Unwatching a path that is no longer watched does nothing.
    merge::merge_unwatch(w.app, path);
    EXPECT_TRUE(w.app.state<merge::MergeWatchers>().watchers.empty());
}

TEST(MergeWatch, ALinkedWorktreeSeesOnlyItsOwnGitFolder) {
    TempDir tmp;
    auto repo = make_repo(tmp.path() / "r");
    auto linked = tmp.path() / "linked";
    git(repo, "git worktree add -q -b wt " + q(linked));
    WatchApp w;
    ASSERT_TRUE(merge::merge_watch(w.app, linked.string()));
    write_file(repo / "main.txt", "x");
    // A linked worktree has its own index under the main repository's .git/worktrees, so staging
    // in the main checkout must not reach this watcher.
    git(repo, "git add main.txt");
    EXPECT_EQ(w.quiet(), 0u);
    write_file(linked / "own.txt", "x");
    git(linked, "git add own.txt");
    EXPECT_GT(w.after(0), 0u);
}

TEST(MergeWatch, NotAGitCheckoutFailsAndRegistersNothing) {
    TempDir tmp;
    WatchApp w;
    auto r = merge::merge_watch(w.app, tmp.path().string());
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("not a git repository"), std::string::npos) << r.error().message;
    // The failed call must not leave an entry behind.
    EXPECT_TRUE(w.app.state<merge::MergeWatchers>().watchers.empty());
}
