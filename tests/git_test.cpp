// git run in real repositories made in a temporary folder.
#include "git.hpp"
#include "support/support.hpp"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using testing_support::sh;
using testing_support::TempDir;

namespace {

// Gives each test its own repository on branch main with a single commit of a.txt, so a test can
// rewrite the file or the index without touching another test. Everything lies below `dir`, a
// member, and gtest builds a new fixture object for each test.
class GitRepo : public ::testing::Test {
  protected:
    void SetUp() override {
        repo = dir.path() / "repo";
        fs::create_directories(repo);
        // The quotes keep the path one shell word in each command line below; a path that itself
        // held a single quote would end it early.
        auto q = "'" + repo.string() + "'";
        // Naming the branch keeps the machine's init.defaultBranch setting from deciding what the
        // first test reads back.
        sh("git -C " + q + " init -q -b main");
        // A commit needs an author. Writing it to the repository's own settings makes the commit
        // work on a machine with no global git identity.
        sh("git -C " + q + " config user.name Tester && git -C " + q +
           " config user.email tester@example.invalid");
        std::ofstream(repo / "a.txt") << "one\n";
        sh("git -C " + q + " add a.txt && git -C " + q + " commit -q -m first");
    }
    TempDir dir;
    fs::path repo;
};

TEST_F(GitRepo, SuccessIsTheTrimmedStandardOutput) {
    EXPECT_EQ(git::run(repo, {"rev-parse", "--abbrev-ref", "HEAD"}).value(), "main");
    EXPECT_EQ(git::run(repo, {"log", "--format=%s"}).value(), "first");
    // Each argument is one argument: nothing is split or expanded.
    EXPECT_EQ(git::run(repo, {"log", "--format=%s $HOME; echo x"}).value(), "first $HOME; echo x");
}

TEST_F(GitRepo, FailureIsStandardErrorElseStandardOutput) {
    auto bad = git::run(repo, {"rev-parse", "--verify", "nope"});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "fatal: Needed a single revision");

    std::ofstream(repo / "a.txt") << "two\n";
    // A diff with --exit-code fails with the diff on standard output and nothing on standard error.
    auto diff = git::run(repo, {"diff", "--exit-code", "--stat"});
    ASSERT_FALSE(diff);
    // Git indents both lines by one space. Trimming works on the whole text, so only the first
    // line loses its indent.
    EXPECT_EQ(diff.error(), "a.txt | 2 +-\n 1 file changed, 1 insertion(+), 1 deletion(-)");
    // Nothing on either stream: an empty error text.
    auto quiet = git::run(repo, {"diff", "--quiet"});
    ASSERT_FALSE(quiet);
    EXPECT_EQ(quiet.error(), "");
}

TEST_F(GitRepo, MissingFolderIsGitsOwnMessage) {
    auto r = git::run(dir.path() / "absent", {"status"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "fatal: cannot change to '" + (dir.path() / "absent").string() +
                             "': No such file or directory");
}

TEST_F(GitRepo, IndexFileIsSetForTheChildOnly) {
    // The file does not exist yet. Git reads a missing index as an empty one, hence the empty list
    // before read-tree fills it from HEAD.
    auto index = dir.path() / "other-index";
    EXPECT_EQ(git::run_with_index(repo, index, {"ls-files", "--cached"}).value(), "");
    ASSERT_TRUE(git::run_with_index(repo, index, {"read-tree", "HEAD"}));
    EXPECT_TRUE(fs::exists(index));
    EXPECT_EQ(git::run_with_index(repo, index, {"ls-files", "--cached"}).value(), "a.txt");
    EXPECT_EQ(std::getenv("GIT_INDEX_FILE"), nullptr);
    EXPECT_EQ(git::run(repo, {"ls-files", "--cached"}).value(), "a.txt");
}

TEST(Git, AMissingProgramIsNamed) {
    TempDir empty;
    // Copied into a string first, because setenv may invalidate the pointer that getenv returned.
    std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", empty.path().c_str(), 1);
    auto r = git::run(empty.path(), {"status"});
    // Restored before the assertion, which leaves the test on failure and would let later tests
    // run without a usable PATH.
    setenv("PATH", saved.c_str(), 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "git is not installed (not found on the search path)");
}

} // namespace
