/*
 * Runs the git actions (commit, push, state, diff summary, pull request) on real repositories in
 * temporary folders and compares the outcome with what the git command line reports. A typical
 * test builds its repository with a shell script through run(), calls the action, then reads the
 * result back through out(), so most expected strings are git's own output, newline at the end
 * included. The commit tests also look for temporary index files left in .git. The pull request
 * tests put FakeGh in the place of gh, and the last test sends the same actions through the
 * dispatcher to pin their JSON form.
 */
#include "diff.hpp"
#include "git.hpp"
#include "git_actions.hpp"
#include "logging.hpp"
#include "merge.hpp"
#include "path_text.hpp"
#include "platform/process.hpp"
#include "support/workspaces.hpp"
#include "text.hpp"

#include <algorithm>
#include <cstdlib>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace fs = std::filesystem;
using namespace testing_support;
using git_actions::CommitSelection;

namespace {

// The braces make the redirection cover the whole script; without them it would apply to the last
// command alone. The space and the semicolon before the closing brace are shell syntax. What sh
// returns is dropped, so a setup step that went wrong shows up in a later assertion of the test.
void run(const fs::path& repo, const std::string& script) {
    sh("cd " + q(repo) + " && { " + script + " ; } >/dev/null 2>&1");
}
// The output comes back untrimmed, which is why expected texts end in a newline and why callers
// that build a message from a short hash trim it first.
std::string out(const fs::path& repo, const std::string& script) {
    return sh("cd " + q(repo) + " && " + script);
}

// Names of the files a commit changed, and the commit's content of one file.
std::string committed_names(const fs::path& repo) {
    // With core.quotepath off, café.txt is printed as it is and not as octal escapes in quotes.
    // The empty format drops the commit header, leaving one line for each change: status, tab,
    // name, and for a rename both names.
    return out(repo, "git -c core.quotepath=false show --name-status --format= HEAD");
}

// Matches by prefix, so numbered names such as tavrick-commit-index-0 count too. It looks at the
// top level of .git and does not descend.
std::vector<std::string> leftovers(const fs::path& repo) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(repo / ".git"))
        if (e.path().filename().string().starts_with("tavrick-commit-index"))
            names.push_back(e.path().filename().string());
    return names;
}

} // namespace

TEST(Commit, ChecksComeFirst) {
    TempDir tmp;
    auto repo = make_repo(tmp.path() / "r");
    struct Row {
        const char* message;
        std::optional<CommitSelection> selection;
        bool dirty;
        const char* error;
    };
    // The order of the checks shows in the rows: a blank message is refused although there is a
    // change, and a clean worktree is reported before the selection is looked at. No selection
    // means everything, while a selection with two empty lists is an error of its own.
    const Row rows[] = {
        {" \n\t ", std::nullopt, true, "a commit message is required"},
        {"m", std::nullopt, false, "nothing to commit, the worktree is clean"},
        {"m", CommitSelection{{"README"}, {}}, false, "nothing to commit, the worktree is clean"},
        {"m", CommitSelection{{}, {}}, true, "no file selected"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.error);
        // The rows share one repository, so each one puts README into the state it needs and does
        // not rely on the row before.
        if (r.dirty)
            write_file(repo / "README", "changed\n");
        else
            run(repo, "git checkout -- README");
        // Comparing HEAD before and after shows that the refusal came without a commit, which the
        // error text alone would not tell.
        auto head = out(repo, "git rev-parse HEAD");
        auto c = git_actions::commit(repo, r.message, r.selection);
        ASSERT_FALSE(c);
        EXPECT_EQ(c.error().message, r.error);
        EXPECT_EQ(out(repo, "git rev-parse HEAD"), head);
    }
}

TEST(Commit, EverythingWithTheTrimmedMessageWhole) {
    TempDir tmp;
    auto repo = make_repo(tmp.path() / "r");
    write_file(repo / "new.txt", "n\n");
    write_file(repo / "README", "changed\n");
    ASSERT_TRUE(git_actions::commit(repo, "  subject\n\nbody line\n  ", std::nullopt));
    // Two newlines at the end are right: git stores the trimmed message with one, and git log adds
    // another after the %B text. The blank line and the body inside the message must survive the
    // trimming.
    EXPECT_EQ(out(repo, "git log -1 --format=%B"), "subject\n\nbody line\n\n");
    // An empty status also covers new.txt: without a selection, untracked files go into the commit
    // along with edited ones.
    EXPECT_EQ(out(repo, "git status --porcelain"), "");
}

TEST(Commit, ASelectionCommitsExactlyItsFilesAndKeepsTheRest) {
    TempDir tmp;
    auto repo = make_repo(tmp.path() / "r");
    // '*.txt' changes without changing its size, at the very second of its index entry and of the
    // index itself: git's stat data says it is clean, and only the index's time tells git to look
    // at the content. The change time cannot be set, so git is told not to trust it.
    const std::string then = "touch -d @1600000000 ";
    // Each file stands for one case. twice.txt has a staged edit and a later one, kept.txt is
    // staged but will not be selected, gone.txt is deleted without staging, old.txt is renamed in
    // the index, other.txt is edited and left out. The name '*.txt' would match all of them if it
    // were read as a pattern, and café.txt is not plain ASCII.
    run(repo, "git config core.trustctime false && "
              "printf 'a\\n' > twice.txt && printf 'k\\n' > kept.txt && printf 'g\\n' > gone.txt && "
              "printf 'm\\n' > old.txt && printf 'x\\n' > '*.txt' && " +
                  then +
                  "'*.txt' && printf 'o\\n' > other.txt && printf 'c\\n' > café.txt && "
                  "git add . && git commit -qm base && "
                  "printf 'a\\nstaged\\n' > twice.txt && git add twice.txt && "
                  "printf 'a\\nstaged\\nlater\\n' > twice.txt && "
                  "printf 'k2\\n' > kept.txt && git add kept.txt && rm gone.txt && git mv old.txt new.txt && "
                  "printf 'y\\n' > '*.txt' && " +
                  then + "'*.txt' && printf 'o2\\n' > other.txt && printf 'c2\\n' > café.txt && " + then +
                  ".git/index");
    // Makes sure the setup worked before the commit is judged: git must see the change in '*.txt'
    // through the index time. Optional locks are off so that this look does not refresh the index
    // and lose the time just set, and literal pathspecs keep the name from matching the other
    // files.
    ASSERT_EQ(out(repo, "git --no-optional-locks --literal-pathspecs diff --name-only -- '*.txt'"),
              "*.txt\n");
    // The first list takes files as they are staged, the second as they are in the worktree. The
    // rename is selected by both of its names, since it is a deletion of one and an addition of
    // the other.
    CommitSelection sel{{"twice.txt", "old.txt", "new.txt"}, {"gone.txt", "*.txt", "café.txt"}};
    auto c = git_actions::commit(repo, "selected", sel);
    ASSERT_TRUE(c) << c.error().message;

    EXPECT_EQ(committed_names(repo),
              "M\t*.txt\nM\tcafé.txt\nD\tgone.txt\nR100\told.txt\tnew.txt\nM\ttwice.txt\n");
    // The committed content is that of the index. The worktree file already has a third line,
    // "later", which must stay behind as an unstaged change.
    EXPECT_EQ(out(repo, "git show HEAD:twice.txt"), "a\nstaged\n");
    // Still staged: kept.txt; still unstaged: the later edit of twice.txt and other.txt.
    EXPECT_EQ(out(repo, "git -c core.quotepath=false status --porcelain"),
              "M  kept.txt\n M other.txt\n M twice.txt\n");
    EXPECT_TRUE(leftovers(repo).empty());
}

TEST(Commit, AFailingCommitLeavesIndexAndNoTemporaryIndex) {
    TempDir tmp;
    auto repo = make_repo(tmp.path() / "r");
    // The hook exits with 1, so git refuses the commit after the action has prepared it. a.txt is
    // staged and b.txt is untracked; selecting b.txt alone means both the staged a.txt and the
    // untracked b.txt have to look the same afterwards.
    run(repo, "printf 'a\\n' > a.txt && git add a.txt && printf 'b\\n' > b.txt && "
              "printf '#!/bin/sh\\nexit 1\\n' > .git/hooks/pre-commit && chmod +x .git/hooks/pre-commit");
    auto before = out(repo, "git status --porcelain");
    EXPECT_FALSE(git_actions::commit(repo, "m", CommitSelection{{}, {"b.txt"}}));
    EXPECT_EQ(out(repo, "git status --porcelain"), before);
    EXPECT_TRUE(leftovers(repo).empty());
    // A leftover of a crash is never picked up as the starting index.
    run(repo, "rm .git/hooks/pre-commit && cp .git/index .git/tavrick-commit-index && git add b.txt && "
              "cp .git/index .git/tavrick-commit-index-0 && git reset -q b.txt");
    ASSERT_TRUE(git_actions::commit(repo, "m", CommitSelection{{"a.txt"}, {}}));
    EXPECT_EQ(committed_names(repo), "A\ta.txt\n");
}

// A merge or a rebase stopped on a conflict in a.txt, with README edited beside it.
TEST(Commit, UnmergedFilesRefuseTheCommitAndChangeNothing) {
    // Both branches rewrite the one line of a.txt from the same base, so joining them in either
    // direction stops on a conflict in that file.
    const std::string diverge =
        "printf 'base\\n' > a.txt && git add a.txt && git commit -qm base && "
        "git checkout -qb feat && printf 'feat\\n' > a.txt && git commit -qam feat && "
        "git checkout -q main && printf 'main\\n' > a.txt && git commit -qam main && ";
    struct Case {
        const char* name;
        std::string stop;
        std::optional<CommitSelection> selection;
        // Decides two things below: whether the message goes on to name Conclude, and whether the
        // merge is then concluded to show that it can still be finished.
        bool merging;
    };
    const Case cases[] = {
        {"merge, everything", diverge + "git merge feat", std::nullopt, true},
        {"merge, the file selected", diverge + "git merge feat", CommitSelection{{}, {"a.txt"}}, true},
        {"merge, another file selected", diverge + "git merge feat", CommitSelection{{}, {"README"}}, true},
        {"rebase, everything", diverge + "git checkout -q feat && git rebase main", std::nullopt, false},
        {"rebase, the file selected", diverge + "git checkout -q feat && git rebase main",
         CommitSelection{{"a.txt"}, {"a.txt"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        auto repo = make_repo(tmp.path() / "r");
        // The semicolon matters: a merge or rebase stopped on a conflict exits with an error, and
        // after && README would not be edited.
        run(repo, c.stop + "; printf 'edited\\n' > README");
        // ls-files --stage lists the conflicted versions of a.txt as separate entries with their
        // blob ids, so even an index that was resolved by mistake, with HEAD unmoved, would differ
        // from this text.
        auto before = out(repo, "git rev-parse HEAD && git status --porcelain && git ls-files --stage");
        // Guards the setup: without a real conflict the refusal below would have nothing to
        // refuse.
        ASSERT_NE(before.find("UU a.txt"), std::string::npos) << before;

        auto made = git_actions::commit(repo, "m", c.selection);
        ASSERT_FALSE(made);
        const std::string refused = "cannot commit with unmerged files: a.txt; resolve their conflicts first";
        EXPECT_EQ(made.error().message,
                  c.merging ? refused + ", then finish the merge with Conclude" : refused);
        EXPECT_EQ(out(repo, "git rev-parse HEAD && git status --porcelain && git ls-files --stage"), before);
        EXPECT_TRUE(leftovers(repo).empty());
        if (c.merging) {
            // The refused commit must not have lost the state of the merge. Once the file is
            // resolved in the worktree, conclude() makes the merge commit with that content.
            write_file(repo / "a.txt", "both\n");
            auto concluded = merge::conclude(repo);
            ASSERT_TRUE(concluded) << concluded.error().message;
            EXPECT_EQ(out(repo, "git show HEAD:a.txt"), "both\n");
        }
    }
}

// Another git holds the index: the commit is refused before anything is made, and made once when
// it is retried after that git is done.
TEST(Commit, ALockedIndexRefusesTheCommitAndLeavesEverything) {
    TempDir tmp;
    auto repo = make_repo(tmp.path() / "r");
    // A file named index.lock is how git marks the index as held, and git creates it exclusively,
    // so an empty one made by touch is enough to stop every writer. a.txt is staged as "a" and
    // then edited to "a2", which gives it both a staged and an unstaged side.
    run(repo, "printf 'a\\n' > a.txt && git add a.txt && printf 'a2\\n' > a.txt && printf 'b\\n' > b.txt && "
              "touch .git/index.lock");
    // The checksum catches any rewrite of the index, also one that status would not show. git
    // status cannot refresh the index here while the lock file is there, so reading the state does
    // not disturb the sum.
    auto state = [&] {
        return out(repo, "git rev-parse HEAD && git status --porcelain && sha1sum .git/index");
    };
    auto before = state();
    // One selection from each list, then no selection at all: the refusal has to be the same
    // whichever way the files are chosen.
    for (const auto& selection : {std::optional<CommitSelection>(CommitSelection{{"a.txt"}, {}}),
                                  std::optional<CommitSelection>(CommitSelection{{}, {"a.txt", "b.txt"}}),
                                  std::optional<CommitSelection>()}) {
        auto made = git_actions::commit(repo, "m", selection);
        ASSERT_FALSE(made);
        EXPECT_NE(made.error().message.find("index.lock': File exists"), std::string::npos)
            << made.error().message;
        EXPECT_EQ(state(), before);
        EXPECT_TRUE(fs::exists(repo / ".git/index.lock")); // not ours to remove
        EXPECT_TRUE(leftovers(repo).empty());
    }
    fs::remove(repo / ".git/index.lock");
    auto head = out(repo, "git rev-parse HEAD");
    ASSERT_TRUE(git_actions::commit(repo, "m", CommitSelection{{"a.txt"}, {}}));
    // The parent of the new HEAD is the old one, so the three refused attempts left no commit
    // behind and the retry made exactly one.
    EXPECT_EQ(out(repo, "git rev-parse HEAD~1"), head);
    // The commit took "a" from the index. The edit to "a2" is still unstaged, and b.txt, not
    // selected this time, is still untracked.
    EXPECT_EQ(out(repo, "git status --porcelain"), " M a.txt\n?? b.txt\n");
    EXPECT_FALSE(fs::exists(repo / ".git/index.lock"));
}

// Once the commit is made, failing to line the index up is told in words that say the commit
// exists: taken for a failed commit, it would be made again.
TEST(Commit, AnIndexNotLinedUpAfterTheCommitIsToldInWords) {
    TempDir tmp;
    auto repo = make_repo(tmp.path() / "r");
    // The post-commit hook runs when the commit already exists. It moves the index away and puts a
    // folder in its place, so the later step that updates the index has to fail while HEAD has
    // moved.
    run(repo, "printf 'a\\n' > a.txt && "
              "printf '#!/bin/sh\\nmv .git/index .git/index.saved && mkdir .git/index\\n' > "
              ".git/hooks/post-commit && "
              "chmod +x .git/hooks/post-commit");
    auto head = out(repo, "git rev-parse HEAD");
    auto made = git_actions::commit(repo, "m", CommitSelection{{}, {"a.txt"}});
    // The index is put back before anything is asserted, because the git commands that follow need
    // a readable one.
    run(repo, "rmdir .git/index && mv .git/index.saved .git/index");
    ASSERT_FALSE(made);
    auto sha = std::string(text::trim(out(repo, "git rev-parse --short HEAD")));
    // The start and the end of the message are pinned. The cause, which stands between the
    // parentheses, is left open.
    EXPECT_TRUE(made.error().message.starts_with(
        "the commit " + sha + " was made, but the index was not brought in line with it ("))
        << made.error().message;
    EXPECT_TRUE(made.error().message.ends_with(
        "until it is, git status shows the committed files as changes; do not commit them again"));
    EXPECT_EQ(out(repo, "git rev-parse HEAD~1"), head);
    EXPECT_EQ(committed_names(repo), "A\ta.txt\n");
    EXPECT_FALSE(fs::exists(repo / ".git/index.lock"));
    EXPECT_TRUE(leftovers(repo).empty());
}

namespace {

// The kernel's limit on a command line (a quarter of the stack limit, 128 KiB at the least) is
// lowered for the children started meanwhile: a few thousand paths then pass it, as 25,000 paths
// of 120 bytes pass the usual 2 MiB.
class SmallArgumentLimit {
  public:
    // Lowers the soft limit and leaves the hard one, so the destructor may raise it again without
    // privileges. Children inherit the value: a quarter of 512 KiB is 128 KiB, or 131,072 bytes,
    // for their arguments and environment.
    SmallArgumentLimit() {
        getrlimit(RLIMIT_STACK, &old_);
        rlimit small = old_;
        small.rlim_cur = 512 * 1024;
        setrlimit(RLIMIT_STACK, &small);
    }
    // Restores the limit on every way out of the scope, also when an ASSERT returns early from the
    // test.
    ~SmallArgumentLimit() { setrlimit(RLIMIT_STACK, &old_); }
    // A copy would restore the limit when it is destroyed, while the first object is still meant
    // to hold it down.
    SmallArgumentLimit(const SmallArgumentLimit&) = delete;

  private:
    rlimit old_{};
};

// A path of 120 bytes in the folder of its kind.
std::string long_path(const std::string& kind, int i) {
    // For "staged" and 3 the head is "generated/staged/00003-", 23 characters; 94 times x and
    // ".ts" bring it to 120. The head may have 117 characters at most, since the subtraction is
    // unsigned and would wrap. The number keeps the paths of one kind apart.
    auto head = fmt::format("generated/{}/{:05}-", kind, i);
    return head + std::string(120 - head.size() - 3, 'x') + ".ts";
}

// The list is separated by NUL, so git reads it with --pathspec-file-nul and no name needs
// quoting.
void write_list(const fs::path& file, const std::vector<std::string>& paths) {
    write_file(file, git::nul_list(paths));
}

} // namespace

// Selections past the limit on a command line, from each list ticked whole, all but one, one or
// none: the commit holds exactly the selection and leaves the index as git's own commands would
// (unstage everything, add the selection, commit, stage the rest again).
TEST(Commit, ASelectionPastTheArgumentLimitCommitsAsGitWould) {
    // Gives 800 staged edits, 800 unstaged edits, 800 new files and 400 renames (the even
    // numbers). A rename counts twice, so the staged list has 800 + 400 + 400 = 1,600 paths and
    // the unstaged list 800 + 800 = 1,600.
    constexpr int kEach = 800;
    TempDir tmp;
    auto base = make_repo(tmp.path() / "base");
    std::vector<std::string> modified, renamed_from, renamed_to, unstaged, fresh;
    for (int i = 0; i < kEach; ++i) {
        modified.push_back(long_path("staged", i));
        unstaged.push_back(long_path("unstaged", i));
        fresh.push_back(long_path("new", i));
        if (i % 2 == 0) {
            renamed_from.push_back(long_path("moved-from", i));
            renamed_to.push_back(long_path("moved-to", i));
        }
    }
    // These are the files of the first commit. The new names of the renames and the new files are
    // left out here, as they must not exist in it.
    for (const auto& group : {modified, unstaged, renamed_from})
        for (const auto& p : group)
            write_file(base / p, p + "\n");
    run(base, "git add -A && git commit -qm files");
    for (const auto& p : modified)
        write_file(base / p, p + "\nstaged\n");
    for (std::size_t i = 0; i < renamed_from.size(); ++i) {
        fs::create_directories((base / renamed_to[i]).parent_path());
        fs::rename(base / renamed_from[i], base / renamed_to[i]);
    }
    // Staging names three folders and runs before the unstaged edits and the new files are
    // written, which keeps both of those out of the index.
    run(base, "git add -A generated/staged generated/moved-from generated/moved-to");
    for (const auto& p : unstaged)
        write_file(base / p, p + "\nlater\n");
    for (const auto& p : fresh)
        write_file(base / p, "new " + p + "\n");

    std::vector<std::string> all_staged = modified;
    all_staged.insert(all_staged.end(), renamed_from.begin(), renamed_from.end());
    all_staged.insert(all_staged.end(), renamed_to.begin(), renamed_to.end());
    std::vector<std::string> all_unstaged = unstaged;
    all_unstaged.insert(all_unstaged.end(), fresh.begin(), fresh.end());
    // Takes its list by value, so the full list stays whole for the comparison. It drops the
    // middle element: for the staged list that is index 800, the old name of the first rename, so
    // the deletion stays staged while the new name is committed. For the unstaged list it is the
    // first new file.
    auto but_one = [](std::vector<std::string> v) {
        v.erase(v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2));
        return v;
    };
    std::vector<std::string> renames = renamed_from;
    renames.insert(renames.end(), renamed_to.begin(), renamed_to.end());
    struct Case {
        const char* name;
        CommitSelection sel;
    };
    const Case cases[] = {
        {"both lists, the staged one but one file", {but_one(all_staged), all_unstaged}},
        {"one staged file", {{modified[3]}, {}}},
        {"the unstaged list but one file", {{}, but_one(all_unstaged)}},
        {"the renames and the new files", {renames, fresh}},
    };
    // Declared after the repository is built and kept to the end of the test, so it holds for the
    // commits of both copies.
    SmallArgumentLimit limit;
    // Proves that the limit bites: 1,600 paths of 121 bytes with their closing NUL are 193,600
    // bytes, above the 131,072 allowed. If this started, the cases below would pass without
    // testing long selections.
    process::Spec many;
    many.program = "true";
    many.args = all_staged;
    auto too_long = process::run(many);
    ASSERT_FALSE(too_long);
    ASSERT_EQ(too_long.error(), "Argument list too long");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ours = tmp.path() / "ours";
        auto theirs = tmp.path() / "theirs";
        // Each case begins with two fresh copies of the same repository, one for the action and
        // one for plain git, since the case before has changed both.
        sh("rm -rf " + q(ours) + " " + q(theirs) + " && cp -a " + q(base) + " " + q(ours) + " && cp -a " +
           q(base) + " " + q(theirs));
        auto made = git_actions::commit(ours, "m", c.sel);
        ASSERT_TRUE(made) << made.error().message;

        std::vector<std::string> chosen = c.sel.staged;
        chosen.insert(chosen.end(), c.sel.unstaged.begin(), c.sel.unstaged.end());
        std::vector<std::string> left;
        // What was staged but not selected. Plain git loses this when it unstages everything, so
        // it has to be staged again after its commit.
        for (const auto& p : all_staged)
            if (std::find(c.sel.staged.begin(), c.sel.staged.end(), p) == c.sel.staged.end())
                left.push_back(p);
        write_list(tmp.path() / "chosen", chosen);
        write_list(tmp.path() / "left", left);
        const std::string add = "git --literal-pathspecs add -A --pathspec-file-nul --pathspec-from-file=";
        // Adds from the worktree, also for files chosen from the staged list. That equals their
        // staged version here because no file was edited again after it was staged. With -A, a
        // listed path that is gone is recorded as a deletion, which the old names of the renames
        // need.
        run(theirs, "git reset -q && " + add + q(tmp.path() / "chosen") + " && git commit -qm m" +
                        (left.empty() ? std::string() : " && " + add + q(tmp.path() / "left")));

        // Compares the trees and the parents, not the commits: commit ids also depend on the time
        // they were made. Equal tree ids mean the same names, modes and contents.
        EXPECT_EQ(out(ours, "git rev-parse HEAD^{tree} HEAD~1"),
                  out(theirs, "git rev-parse HEAD^{tree} HEAD~1"));
        EXPECT_EQ(out(ours, "git status --porcelain -z | md5sum"),
                  out(theirs, "git status --porcelain -z | md5sum"));
        // Counts the names still staged. With the status compared above, this shows that the
        // unselected part of the staged list stayed in the index.
        EXPECT_EQ(out(ours, "git diff --cached --name-only | wc -l"),
                  out(theirs, "git diff --cached --name-only | wc -l"));
        EXPECT_TRUE(leftovers(ours).empty());
    }
}

// A file replaced by a folder, a folder by a file, and an untracked repository (listed as
// "sub/"), all ticked: the commit has the tree git's own `add -A` gives.
TEST(Commit, FilesAndFoldersThatSwappedCommitAsAddAllWould) {
    TempDir tmp;
    auto repo = make_repo(tmp.path() / "r");
    // sub is a repository of its own with its own configuration, so its commit is given an
    // identity on the command line. It needs a commit, because that is what the outer tree records
    // for it.
    run(repo, "printf 'x\\n' > x && mkdir d && printf 'y\\n' > d/y && git add -A && git commit -qm base && "
              "rm x && mkdir x && printf 'z\\n' > x/z && rm -r d && printf 'd\\n' > d && "
              "git init -q sub && cd sub && printf 's\\n' > s && git add s && "
              "git -c user.email=t@example.invalid -c user.name=T commit -qm s");
    // The copy is taken before either side commits, so both start from the same index and
    // worktree.
    sh("cp -a " + q(repo) + " " + q(tmp.path() / "theirs"));
    run(tmp.path() / "theirs", "git add -A && git commit -qm m");
    // A swap shows as two paths: d/y is deleted and d is new, x is deleted and x/z is new. Both
    // halves are ticked, as a tree cannot hold a file and a folder under one name.
    auto made = git_actions::commit(repo, "m", CommitSelection{{}, {"d", "d/y", "sub/", "x", "x/z"}});
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(out(repo, "git rev-parse HEAD^{tree}"),
              out(tmp.path() / "theirs", "git rev-parse HEAD^{tree}"));
    EXPECT_EQ(out(repo, "git status --porcelain"), "");
}

// Names that are not UTF-8 (two that differ in such a byte only), and names that merely look like
// the form they travel in, are listed apart, open and commit as git has them.
TEST(Commit, NamesThatAreNotUtf8ListOpenAndCommitAsGitHasThem) {
    TempDir tmp;
    auto repo = make_repo(tmp.path() / "r");
    const std::string latin_e = "odd/latin1-caf\xe9.txt";
    const std::string tracked = "odd/tracked-\xff.txt";
    const std::vector<std::string> fresh = {
        latin_e,
        "odd/latin1-caf\xe8.txt",
        "odd/caf\\xe9.txt",         // a backslash, an x, an e and a 9
        "odd/pua-\xef\x9f\xa9.txt", // U+F7E9 itself, which is how \xE9 travels
        "odd/broken-\xc3.txt",      // a sequence cut short
    };
    write_file(repo / tracked, "one\n");
    write_file(repo / "odd/moved-\xfe.txt", "moved\n");
    // The shell's printf writes the bytes in octal: 376 is 0xFE and 375 is 0xFD, the same bytes as
    // in the C++ literals. The rename is staged, which makes it the one entry of the staged list.
    run(repo, "git add -A && git commit -qm odd && git mv odd/moved-$(printf '\\376').txt "
              "odd/moved-to-$(printf '\\375').txt");
    write_file(repo / tracked, "one\ntwo\n");
    for (const auto& name : fresh)
        write_file(repo / name, "content of " + name + "\n");

    auto changes = diff::changes(repo);
    ASSERT_TRUE(changes) << changes.error().message;
    // dump throws on a string that is not UTF-8, so this line shows that the listed paths can
    // travel as JSON whatever bytes git has for them.
    ASSERT_NO_THROW((void)nlohmann::json(*changes).dump());
    ASSERT_EQ(changes->staged.size(), 1u);
    const auto& moved = changes->staged[0];
    EXPECT_EQ(moved.status, "renamed");
    // to_git turns the form that travels back into git's bytes. The comparisons are made on those
    // bytes, so two names that merged on the way would be noticed.
    EXPECT_EQ(path_text::to_git(moved.path), "odd/moved-to-\xfd.txt");
    EXPECT_EQ(path_text::to_git(moved.old_path.value_or("")), "odd/moved-\xfe.txt");
    std::vector<std::string> listed;
    for (const auto& e : changes->unstaged)
        listed.push_back(path_text::to_git(e.path));
    // The unstaged list holds the five new files and the edited tracked one. Both sides are sorted
    // because the order is not what is tested.
    auto expected = fresh;
    expected.push_back(tracked);
    std::sort(expected.begin(), expected.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, expected);
    // What a name that looks escaped stays as text: itself.
    for (const auto& e : changes->unstaged) {
        // The name with a literal backslash is the one that begins this way; the Latin-1 names
        // begin with "odd/latin1-caf".
        if (e.path.starts_with("odd/caf")) {
            EXPECT_EQ(e.path, "odd/caf\\xe9.txt");
        }
    }

    diff::DiffScope head;
    std::vector<std::string> ticked;
    for (const auto& e : changes->unstaged) {
        SCOPED_TRACE(e.path);
        auto d = diff::file(repo, head, e.path, std::nullopt, false);
        ASSERT_TRUE(d) << d.error().message;
        EXPECT_EQ(d->path, e.path);
        // New files show their whole content as added, while the tracked file had "one" before and
        // shows its second line.
        EXPECT_NE(d->patch.find(e.status == "added" ? "+content of" : "+two"), std::string::npos) << d->patch;
        EXPECT_TRUE(d->new_content);
        ticked.push_back(e.path);
    }
    auto made = git_actions::commit(repo, "odd names",
                                    CommitSelection{{moved.old_path.value_or(""), moved.path}, ticked});
    ASSERT_TRUE(made) << made.error().message;
    // With -z the names come as raw bytes without quotes, and without rename detection the old and
    // the new name are listed separately. That adds two names to the six expected above.
    auto names = split_nul(sh("git -C " + q(repo) + " show --no-renames --name-only -z --format= HEAD"));
    std::sort(names.begin(), names.end());
    expected.push_back("odd/moved-\xfe.txt");
    expected.push_back("odd/moved-to-\xfd.txt");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    EXPECT_EQ(out(repo, "git status --porcelain"), "");
}

// A worktree removed from outside is named as missing, not taken for a clean one.
TEST(Commit, AFailedStatusSaysWhatFailed) {
    TempDir tmp;
    auto repo = make_repo(tmp.path() / "r");
    // Leaves two folders that fail differently: gone was a worktree and no longer exists, plain
    // exists but belongs to no repository.
    run(repo, "git worktree add -q ../gone -b gone && rm -rf ../gone && mkdir ../plain");
    struct Case {
        fs::path folder;
        std::string message;
    };
    const Case cases[] = {
        {tmp.path() / "gone", "the worktree folder " + (tmp.path() / "gone").string() + " is missing"},
        {tmp.path() / "plain", "fatal: not a git repository (or any of the parent directories): .git"},
    };
    // The selection must not change the answer: both ways report the failed status, and not a
    // clean worktree or a file that cannot be found.
    for (const auto& c : cases)
        for (const auto& selection :
             {std::optional<CommitSelection>(), std::optional<CommitSelection>(CommitSelection{{"x"}, {}})}) {
            SCOPED_TRACE(c.folder);
            auto made = git_actions::commit(c.folder, "m", selection);
            ASSERT_FALSE(made);
            EXPECT_EQ(made.error().message, c.message);
        }
}

TEST(Commit, ARepositoryWithoutIndexStartsEmpty) {
    TempDir tmp;
    auto repo = tmp.path() / "fresh";
    fs::create_directories(repo);
    // Built by hand because the case needs a repository before its first commit, when git has not
    // written an index yet. The assertion on .git/index below guards that.
    run(repo, "git init -q -b main && git config user.email t@example.invalid && git config user.name T");
    write_file(repo / "first.txt", "1\n");
    write_file(repo / "second.txt", "2\n");
    ASSERT_FALSE(fs::exists(repo / ".git/index"));
    auto c = git_actions::commit(repo, "root", CommitSelection{{}, {"first.txt"}});
    ASSERT_TRUE(c) << c.error().message;
    EXPECT_EQ(committed_names(repo), "A\tfirst.txt\n");
    EXPECT_EQ(out(repo, "git status --porcelain"), "?? second.txt\n");
}

TEST(Commit, SelectionReadsAsObjectOrPair) {
    auto obj =
        CommitSelection::from_json(nlohmann::json::parse(R"({"staged":["a"],"unstaged":["b"],"x":1})"));
    // Unknown keys such as x are ignored in the object form, and the pair form gives the staged
    // list first.
    ASSERT_TRUE(obj);
    EXPECT_EQ(obj->staged, std::vector<std::string>{"a"});
    auto pair = CommitSelection::from_json(nlohmann::json::parse(R"([["a"],["b","c"]])"));
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->unstaged.size(), 2u);
    // Both lists are required in either form, even if one is empty, and their items must be
    // strings.
    EXPECT_FALSE(CommitSelection::from_json(nlohmann::json::parse(R"({"staged":[]})")));
    EXPECT_FALSE(CommitSelection::from_json(nlohmann::json::parse(R"([["a"]])")));
    EXPECT_FALSE(CommitSelection::from_json(nlohmann::json::parse(R"({"staged":[1],"unstaged":[]})")));
}

TEST(Push, SetsTheUpstreamAndRefusesADetachedHead) {
    TempDir tmp;
    auto repo = make_repo(tmp.path() / "r");
    run(repo, "git init -q --bare " + q(tmp.path() / "origin.git") + " && git remote add origin " +
                  q(tmp.path() / "origin.git") +
                  " && git checkout -qb feature && git commit -q --allow-empty -m one");
    auto before = git_actions::git_state(repo, "main");
    EXPECT_FALSE(before.has_upstream);
    // Without an upstream the commits are counted from the base, so the one commit since main is
    // unpushed. After the push the count is 0 with the same base.
    EXPECT_EQ(before.unpushed, 1);
    auto pushed = git_actions::push(repo);
    ASSERT_TRUE(pushed) << pushed.error().message;
    EXPECT_EQ(*pushed, "feature");
    auto after = git_actions::git_state(repo, "main");
    EXPECT_TRUE(after.has_upstream);
    EXPECT_EQ(after.unpushed, 0);
    EXPECT_EQ(out(repo, "git rev-parse origin/feature"), out(repo, "git rev-parse HEAD"));

    run(repo, "git checkout -q --detach");
    auto detached = git_actions::push(repo);
    ASSERT_FALSE(detached);
    EXPECT_EQ(detached.error().message, "detached HEAD");
}

TEST(GitState, CountsSinceTheBaseAndIsNeutralOutsideARepository) {
    TempDir tmp;
    auto repo = make_repo(tmp.path() / "r");
    run(repo,
        "git checkout -qb feature && for i in 1 2 3; do git commit -q --allow-empty -m c$i; done && touch u");
    // The three empty commits give the count, and the untracked file u is enough to make the state
    // dirty. The dump also pins the order of the keys.
    EXPECT_EQ(nlohmann::ordered_json(git_actions::git_state(repo, "main")).dump(),
              R"({"dirty":true,"unpushed":3,"has_upstream":false})");
    EXPECT_EQ(nlohmann::ordered_json(git_actions::git_state(tmp.path(), "main")).dump(),
              R"({"dirty":false,"unpushed":0,"has_upstream":false})");
    // A base that looks like an option must not reach git as one: --output would make git write a
    // file, and the last check shows that none appeared.
    auto bad = tmp.path() / "x";
    EXPECT_EQ(git_actions::git_state(repo, "--output=" + bad.string()).unpushed, 0);
    EXPECT_EQ(git_actions::diff_summary(repo, "--output=" + bad.string()), "");
    EXPECT_FALSE(fs::exists(bad));
}

TEST(DiffSummary, SectionsByWhatTheBranchHas) {
    TempDir tmp;
    auto repo = make_repo(tmp.path() / "r");
    run(repo, "git checkout -qb feature && git commit -q --allow-empty -m 'empty one'");
    auto sha = std::string(text::trim(out(repo, "git rev-parse --short HEAD")));
    // An empty commit changes no file, so the summary has commits and no section for files.
    EXPECT_EQ(git_actions::diff_summary(repo, "main"), "Commits:\n- " + sha + " empty one\n");

    run(repo, "printf 'x\\n' > f.txt && git add f.txt && git commit -qm files");
    auto both = git_actions::diff_summary(repo, "main");
    EXPECT_TRUE(both.starts_with("Commits:\n- ")) << both;
    // The newest commit comes first. The search text starts after its hash, which the test does
    // not know, and runs on through the older commit into the file section.
    EXPECT_NE(both.find(" files\n- " + sha + " empty one\n\nFiles:\n```\nf.txt | 1 +"), std::string::npos)
        << both;
    EXPECT_TRUE(both.ends_with("\n```")) << both;

    // The base moved on: no commits since it, but a difference to it.
    run(repo,
        "git checkout -q main && git merge -q --ff-only feature && printf 'y\\n' > g.txt && git add g.txt && "
        "git commit -qm more && git checkout -q feature");
    EXPECT_TRUE(git_actions::diff_summary(repo, "main").starts_with("Files:\n```\n"));
    EXPECT_EQ(git_actions::diff_summary(tmp.path(), "main"), "");
}

TEST(PullRequest, FindsOrOpensThroughGh) {
    TempDir tmp;
    auto repo = make_repo(tmp.path() / "r");
    run(repo, "git checkout -qb feature && git commit -q --allow-empty -m 'first change' && "
              "git commit -q --allow-empty -m 'second change'");
    FakeGh gh;
    EXPECT_EQ(git_actions::pr_url(repo), std::nullopt);

    auto made = git_actions::open_pr(repo, "main", std::string("  Title  "));
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(*made, "https://github.com/example/repo/pull/7");
    // The last call is the one that creates: open_pr looks for an existing request first. The
    // title arrives trimmed, and the body lists the commits since the base, newest first.
    EXPECT_EQ(gh.args(gh.calls()), (std::vector<std::string>{"pr", "create", "--base=main", "--title=Title",
                                                             "--body=- second change\n- first change"}));

    // A blank title counts as none, and gh is asked to fill in the title and the body itself.
    ASSERT_TRUE(git_actions::open_pr(repo, "main", std::string("   ")));
    EXPECT_EQ(gh.args(gh.calls()), (std::vector<std::string>{"pr", "create", "--base=main", "--fill"}));

    // The URL is taken from the last line that has one, so the earlier https line and the warning
    // are passed over, and the carriage return and blank lines are dropped.
    gh.set("pr-create.out", "notice\nhttps://first\nWarning: x\nhttps://second/pull/2\r\n\n\n");
    EXPECT_EQ(*git_actions::open_pr(repo, "main", std::nullopt), "https://second/pull/2");
    gh.set("pr-create.out", "nothing useful\n");
    EXPECT_EQ(git_actions::open_pr(repo, "main", std::nullopt).error().message,
              "gh did not return the pull request URL");
    // When gh fails, what it wrote to its error output becomes the message, trimmed.
    gh.set("pr-create.err", "  not logged in  \n");
    gh.set("pr-create.code", "4");
    EXPECT_EQ(git_actions::open_pr(repo, "main", std::nullopt).error().message, "not logged in");

    int before = gh.calls();
    EXPECT_FALSE(git_actions::open_pr(repo, "--web", std::nullopt));
    EXPECT_EQ(gh.calls(), before + 1); // only the lookup ran

    // From here on the lookup finds a request. open_pr then returns that URL and the title is not
    // used: one call more, and it is the view.
    gh.set("pr-view.out", "https://github.com/example/repo/pull/3\n");
    EXPECT_EQ(git_actions::pr_url(repo), "https://github.com/example/repo/pull/3");
    before = gh.calls();
    EXPECT_EQ(*git_actions::open_pr(repo, "main", std::string("t")),
              "https://github.com/example/repo/pull/3");
    EXPECT_EQ(gh.calls(), before + 1);
    EXPECT_EQ(gh.args(gh.calls()), (std::vector<std::string>{"pr", "view", "--json", "url", "--jq", ".url"}));
}

TEST(PullRequest, AMissingGhIsNoUrlAndNamesTheProgramAndTheFix) {
    TempDir tmp;
    auto repo = make_repo(tmp.path() / "r");
    // Copied into a string because the pointer from getenv may no longer be valid once PATH has
    // been set.
    std::string old = std::getenv("PATH");
    setenv("PATH", tmp.path().c_str(), 1);
    auto url = git_actions::pr_url(repo);
    auto made = git_actions::open_pr(repo, "main", std::nullopt);
    auto direct = git_actions::gh(repo, {"--version"});
    // PATH is restored before the first assertion, since an ASSERT that returns early would leave
    // it changed for the tests that follow.
    setenv("PATH", old.c_str(), 1);
    EXPECT_EQ(url, std::nullopt);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message, "gh is not installed: run sudo apt install gh, then gh auth login");
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error(), "gh is not installed: run sudo apt install gh, then gh auth login");

    // With gh there, a worktree folder that is gone is named instead.
    FakeGh gh;
    // The same failure to start a program has two causes, and the message has to tell a missing
    // folder from a missing gh.
    auto gone = git_actions::open_pr(tmp.path() / "gone", "main", std::nullopt);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().message,
              "cannot start gh: the folder " + (tmp.path() / "gone").string() + " is missing");
}

TEST(GitCommands, AnswerThroughTheDispatcher) {
    AppFixture f;
    TempDir tmp;
    auto repo = make_repo(tmp.path() / "r");
    write_file(repo / "a.txt", "a\n");
    write_file(repo / "b.txt", "b\n");
    auto path = repo.string();

    auto list = f.call("diff_list", {{"path", path}, {"scope", {{"kind", "head"}}}});
    ASSERT_TRUE(list.ok) << list.value.dump();
    // Compared as text, so the order of the keys and the null for a missing old path are part of
    // what callers rely on. Untracked files are listed as added with their lines counted.
    EXPECT_EQ(
        list.value.dump(),
        R"([{"path":"a.txt","old_path":null,"status":"added","additions":1,"deletions":0,"binary":false},)"
        R"({"path":"b.txt","old_path":null,"status":"added","additions":1,"deletions":0,"binary":false}])");
    auto bad = f.call("diff_list", {{"path", path}, {"scope", {{"kind", "tree"}}}});
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.value.dump().find("expected one of `base`, `head`, `commit`"), std::string::npos);
    // The selection has no unstaged list, so the command is refused before any commit; a.txt and
    // b.txt are still there for the steps below.
    auto missing =
        f.call("workspace_commit", {{"path", path}, {"message", "m"}, {"selection", {{"staged", {}}}}});
    EXPECT_FALSE(missing.ok);

    auto merge = f.call("workspace_merge_state", {{"path", path}});
    ASSERT_TRUE(merge.ok);
    EXPECT_TRUE(merge.value.is_null());
    auto state = f.call("workspace_git_state", {{"path", path}, {"base", "main"}});
    EXPECT_EQ(state.value.dump(), R"({"dirty":true,"unpushed":0,"has_upstream":false})");

    // Sends the pair form, [[],["a.txt"]]: nothing from the staged list and one file from the
    // unstaged one. Success is answered with null.
    auto committed = f.call("workspace_commit",
                            {{"path", path},
                             {"message", "only a"},
                             {"selection", nlohmann::json::array({nlohmann::json::array(), {"a.txt"}})}});
    ASSERT_TRUE(committed.ok) << committed.value.dump();
    EXPECT_TRUE(committed.value.is_null());
    EXPECT_EQ(committed_names(repo), "A\ta.txt\n");
    auto failed = f.call("workspace_commit", {{"path", path}, {"message", " "}});
    EXPECT_EQ(failed.value.dump(), R"({"kind":"invalid","message":"a commit message is required"})");

    // In place before the URL is asked for, so the real gh is not run. No request is found, and
    // that is a null answer and not an error.
    FakeGh gh;
    auto url = f.call("workspace_pr_url", {{"path", path}});
    ASSERT_TRUE(url.ok);
    EXPECT_TRUE(url.value.is_null());

    EXPECT_TRUE(f.call("diff_watch", {{"path", path}}).ok);
    EXPECT_TRUE(f.call("merge_watch", {{"path", path}}).ok);
    // The watches are ended here because tmp is declared after f and is destroyed first: the
    // folder would otherwise vanish while it is still watched.
    EXPECT_TRUE(f.call("diff_unwatch", {{"path", path}}).value.is_null());
    EXPECT_TRUE(f.call("merge_unwatch", {{"path", path}}).value.is_null());
}
