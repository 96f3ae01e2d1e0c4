/*
 * Checks the diff functions against throwaway git repositories, comparing their answers with
 * hand-written lists and with lists rebuilt from git's raw output. feature_repo builds a
 * repository and runs a case's shell script in it; git_list and git_changes then read git's
 * NUL-separated listings with a parser of their own, so a parsing mistake in the code under test
 * is not repeated in the expectation. Both sides pass through describe, which makes a mismatch
 * readable and the comparison sensitive to order. The watcher tests at the end run a headless
 * application and count its diff-changed events; they depend on real time, since an absent event
 * can only be shown by waiting.
 */
#include "diff.hpp"
#include "support/workspaces.hpp"
#include "text.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;
using namespace testing_support;
using diff::DiffEntry;
using diff::DiffScope;

namespace {

// The argument order differs from DiffEntry's own: the old path comes last here because few
// entries have one, while the aggregate takes it second. Swapping the two strings in a call would
// still compile.
DiffEntry E(std::string path, std::string status, std::uint32_t add, std::uint32_t del, bool binary = false,
            std::optional<std::string> old_path = std::nullopt) {
    return DiffEntry{std::move(path), std::move(old_path), std::move(status), add, del, binary};
}

// Writes one JSON line per entry in list order, so two lists match only when entries, fields and
// order agree. An empty list gives an empty string.
std::string describe(const std::vector<DiffEntry>& entries) {
    std::string out;
    for (const auto& e : entries)
        out += nlohmann::json(e).dump() + "\n";
    return out;
}

// The aggregate's order is kind, base, sha; these three helpers leave empty what their kind does
// not use.
DiffScope head() {
    return DiffScope{DiffScope::Kind::Head, {}, {}};
}
DiffScope base(std::string b) {
    return DiffScope{DiffScope::Kind::Base, std::move(b), {}};
}
DiffScope commit(std::string sha) {
    return DiffScope{DiffScope::Kind::Commit, {}, std::move(sha)};
}

// A repository on branch `feature` one commit ahead of `main`, then the case's own script.
fs::path feature_repo(const fs::path& dir, const std::string& script) {
    // The cases count on README holding the single line "hi" at this point: adding "more" gives 1
    // and 0, deleting it gives 0 and 1.
    make_repo(dir);
    sh("cd " + q(dir) +
       " && git checkout -qb feature && printf 'f\\n' > feat.txt && git add feat.txt && git commit -qm feat");
    // The braces keep the whole script behind the cd and under one redirection. A failing exit is
    // accepted because the conflicted case ends in a merge that stops with an error; a script that
    // breaks off early is just as silent and shows only in the lists compared later.
    if (!script.empty())
        sh("cd " + q(dir) + " && { " + script + " ; } >/dev/null 2>&1 || true");
    return dir;
}

// git's own plain listings, read by a parser of the test's own.
struct Counts {
    // Git prints "-" for both counts of a binary file; that becomes zeros with the flag set.
    std::uint32_t add = 0, del = 0;
    bool binary = false;
};
// Maps each path to its counts, a rename under its new name, which is the name put_counts looks
// up. The arguments go into the command unquoted, so one string can carry several words such as
// "-M HEAD^ HEAD".
std::map<std::string, Counts> numstat(const fs::path& repo, const std::string& args) {
    std::map<std::string, Counts> out;
    auto p = split_nul(sh("git -C " + q(repo) + " diff --numstat -z " + args));
    for (std::size_t i = 0; i < p.size(); ++i) {
        // An ordinary record is one field, "1\t0\tREADME". Only the first two tabs separate, so a
        // name with a tab in it stays whole.
        auto t1 = p[i].find('\t'), t2 = p[i].find('\t', t1 + 1);
        auto a = p[i].substr(0, t1), d = p[i].substr(t1 + 1, t2 - t1 - 1);
        auto path = p[i].substr(t2 + 1);
        // A rename leaves the path part empty and puts the old and new names in the next two
        // fields: "0\t0\t", "feat.txt", "moved.txt". The new name is taken and both fields are
        // skipped, or they would be parsed as records.
        if (path.empty()) {
            path = p[i + 2];
            i += 2;
        }
        // The "-" has to be caught before std::stoul, which throws on text without digits.
        out[path] = Counts{a == "-" ? 0u : static_cast<std::uint32_t>(std::stoul(a)),
                           d == "-" ? 0u : static_cast<std::uint32_t>(std::stoul(d)), a == "-"};
    }
    return out;
}

// A copy counts as added, and the callers give an old path to renames alone. The default takes in
// plain modifications as well as type changes and the U of unmerged files.
std::string status_word(char c) {
    switch (c) {
    case 'A':
    case 'C':
        return "added";
    case 'D':
        return "deleted";
    case 'R':
        return "renamed";
    default:
        return "modified";
    }
}

// Newlines of a regular untracked file; nothing for anything else (a link is never followed).
DiffEntry untracked_by_rule(const fs::path& repo, const std::string& path) {
    struct stat st {};
    // lstat looks at the link itself, so the symlink case's `out` ends here with zero counts,
    // whatever /etc/passwd holds. A path that no longer exists ends here too.
    if (::lstat((repo / path).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return E(path, "added", 0, 0);
    auto content = read_text(repo / path);
    // One NUL anywhere makes the file binary and drops its line count: "x\0\n" has a newline but
    // is listed with 0.
    bool binary = content.find('\0') != std::string::npos;
    // Newlines are counted, not lines, so "nonl" without a final newline gives 0.
    auto lines = static_cast<std::uint32_t>(std::count(content.begin(), content.end(), '\n'));
    return E(path, "added", binary ? 0 : lines, 0, binary);
}

// Entries missing from the map keep their counts. git_changes relies on this: its untracked files
// are already counted and never appear in numstat.
void put_counts(std::vector<DiffEntry>& entries, const std::map<std::string, Counts>& counts) {
    for (auto& e : entries)
        if (auto c = counts.find(e.path); c != counts.end()) {
            e.additions = c->second.add;
            e.deletions = c->second.del;
            e.binary = c->second.binary;
        }
}

// `git diff --name-status` of a revision list plus numstat counts (and untracked files).
std::vector<DiffEntry> git_list(const fs::path& repo, const std::string& revs, bool with_untracked) {
    std::vector<DiffEntry> out;
    // Rename detection is asked for here and in the numstat call below. If only one had it, a
    // moved file would be listed one way and counted another.
    auto p = split_nul(sh("git -C " + q(repo) + " diff --name-status -z -M " + revs));
    for (std::size_t i = 0; i < p.size(); ++i) {
        // Status and path are separate fields: "M", "README", or "R100", "feat.txt", "moved.txt"
        // for a rename. Only the letter is used, not the similarity score behind it.
        char c = p[i][0];
        if (c == 'R' || c == 'C') {
            out.push_back(E(p[i + 2], status_word(c), 0, 0, false,
                            c == 'R' ? std::optional<std::string>(p[i + 1]) : std::nullopt));
            i += 2;
        } else {
            out.push_back(E(p[++i], status_word(c), 0, 0));
        }
    }
    put_counts(out, numstat(repo, "-M " + revs));
    // git diff does not report untracked files, so they come from ls-files, which leaves out
    // ignored ones. They join after put_counts with their own counts.
    if (with_untracked)
        for (const auto& path : split_nul(sh("git -C " + q(repo) + " ls-files -o --exclude-standard -z")))
            out.push_back(untracked_by_rule(repo, path));
    // Names are ordered byte by byte. The test compares diff::list unsorted with this result, so
    // diff::list has to return the same order.
    std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.path < b.path; });
    return out;
}

// The staged/unstaged split as `git status --porcelain=v2 -z` reports it.
diff::Changes git_changes(const fs::path& repo) {
    diff::Changes out;
    auto p = split_nul(sh("git -C " + q(repo) + " status --porcelain=v2 -z"));
    // Returns what follows the given number of spaces. Splitting at every space would break names
    // such as " lead.txt", because the path is last in the record and is not quoted.
    auto field_path = [](const std::string& rec, int fields) {
        std::size_t at = 0;
        for (int i = 0; i < fields; ++i)
            at = rec.find(' ', at) + 1;
        return rec.substr(at);
    };
    for (std::size_t i = 0; i < p.size(); ++i) {
        const auto& rec = p[i];
        // Untracked records are just "? " and the path, so cutting two characters keeps a leading
        // space in the name.
        if (rec[0] == '?') {
            out.unstaged.push_back(untracked_by_rule(repo, rec.substr(2)));
            continue;
        }
        // x is the state in the index and y the one in the working tree, with "." for unchanged. A
        // file may enter both lists: README with one line staged and another not yet staged is
        // "MM".
        char x = rec[2], y = rec[3];
        std::string path;
        std::optional<std::string> orig;
        // The kinds of record have 8, 9 and 10 fields before the path. A rename's old name follows
        // as a field of its own, and ++i consumes it so that the loop does not take it for a
        // record.
        if (rec[0] == '1')
            path = field_path(rec, 8);
        else if (rec[0] == '2')
            path = field_path(rec, 9), orig = p[++i];
        else if (rec[0] == 'u')
            path = field_path(rec, 10);
        if (x != '.')
            out.staged.push_back(E(path, status_word(x), 0, 0, false, x == 'R' ? orig : std::nullopt));
        if (y != '.')
            out.unstaged.push_back(E(path, status_word(y), 0, 0));
    }
    // The staged counts compare the index with HEAD, the unstaged ones the working tree with the
    // index. A file in both lists therefore gets two different pairs of counts.
    put_counts(out.staged, numstat(repo, "--cached -M"));
    put_counts(out.unstaged, numstat(repo, ""));
    for (auto* list : {&out.staged, &out.unstaged})
        std::sort(list->begin(), list->end(), [](auto& a, auto& b) { return a.path < b.path; });
    return out;
}

struct Case {
    // Also the name of the case's folder, so it must be unique; the spaces in some names put the
    // quoting of paths to use as well.
    const char* name;
    const char* script;
    std::vector<DiffEntry> head; // the head scope's list
};

// The lists are written in path order because the test does not sort them. A changed link counts
// as 1 and 1, its target being one line of text that is replaced. Staged and unstaged lines add up
// in the head scope: README gains "s" and "u", hence 2. The conflicted case leaves its list empty
// because it is compared with git's output alone.
const std::vector<Case>& cases() {
    static const std::vector<Case> c = {
        {"clean", "", {}},
        {"modified", "printf 'hi\\nmore\\n' > README", {E("README", "modified", 1, 0)}},
        {"added", "printf 'a\\nb\\n' > add.txt && git add add.txt", {E("add.txt", "added", 2, 0)}},
        {"deleted staged and unstaged",
         "git rm -q README && rm feat.txt",
         {E("README", "deleted", 0, 1), E("feat.txt", "deleted", 0, 1)}},
        {"renamed", "git mv feat.txt moved.txt", {E("moved.txt", "renamed", 0, 0, false, "feat.txt")}},
        {"untracked",
         "printf 'x\\ny\\n' > new.txt && : > empty.txt && printf 'nonl' > nonl.txt",
         {E("empty.txt", "added", 0, 0), E("new.txt", "added", 2, 0), E("nonl.txt", "added", 0, 0)}},
        {"binary",
         "printf 'a\\0b' > bin.dat && git add bin.dat && printf 'x\\0\\n' > ubin",
         {E("bin.dat", "added", 0, 0, true), E("ubin", "added", 0, 0, true)}},
        {"symlink",
         "ln -s README link && git add link && git commit -qm l && ln -sfn feat.txt link && ln -s "
         "/etc/passwd out",
         {E("link", "modified", 1, 1), E("out", "added", 0, 0)}},
        {"conflicted",
         "git checkout -qb side main && printf 'side\\n' > README && git commit -qam side && git checkout -q "
         "feature "
         "&& printf 'mine\\n' > README && git commit -qam mine && git merge -q side",
         {}},
        {"staged and unstaged parts of one file",
         "printf 'hi\\ns\\n' > README && git add README && printf 'hi\\ns\\nu\\n' > README",
         {E("README", "modified", 2, 0)}},
        {"unusual names",
         "printf '1\\n' > 'with space.txt' && printf '1\\n' > ' lead.txt' && printf '1\\n' > café.txt && "
         "printf '1\\n' > \"$(printf 'tab\\tname')\" && printf '1\\n2\\n' > 'a{b}c.txt' && printf '1\\n' > "
         "'x => y.txt' "
         "&& git add . && printf '1\\n' > ' untracked lead'",
         {E(" lead.txt", "added", 1, 0), E(" untracked lead", "added", 1, 0), E("a{b}c.txt", "added", 2, 0),
          E("café.txt", "added", 1, 0), E("tab\tname", "added", 1, 0), E("with space.txt", "added", 1, 0),
          E("x => y.txt", "added", 1, 0)}},
    };
    return c;
}

std::vector<DiffEntry> sorted(std::vector<DiffEntry> v) {
    std::sort(v.begin(), v.end(), [](auto& a, auto& b) { return a.path < b.path; });
    return v;
}

} // namespace

TEST(Diff, ChangeListsFollowGitInEveryScopeAndState) {
    TempDir tmp;
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        auto repo = feature_repo(tmp.path() / c.name, c.script);

        auto h = diff::list(repo, head());
        ASSERT_TRUE(h) << h.error().message;
        if (std::string(c.name) != "conflicted") {
            EXPECT_EQ(describe(*h), describe(c.head));
        }
        // This comparison covers the conflicted case too, so the conflict's entries are checked
        // against git rather than against fixed numbers.
        EXPECT_EQ(describe(*h), describe(git_list(repo, "HEAD", true)));

        auto b = diff::list(repo, base("main"));
        ASSERT_TRUE(b) << b.error().message;
        // The trim removes git's final newline, which would otherwise split the command built from
        // this hash. Given one revision, git compares it with the working tree, so the base scope
        // holds committed and uncommitted work together.
        auto mb = std::string(text::trim(sh("git -C " + q(repo) + " merge-base main HEAD")));
        EXPECT_EQ(describe(*b), describe(git_list(repo, mb, true)));

        auto k = diff::list(repo, commit("HEAD"));
        ASSERT_TRUE(k) << k.error().message;
        // Two revisions leave the working tree out of the comparison, so untracked files have no
        // place in this list.
        EXPECT_EQ(describe(*k), describe(git_list(repo, "HEAD^ HEAD", false)));

        // The counts the overview shows are those of the lists.
        EXPECT_EQ(diff::count(repo, head()).value_or(99), h->size());
        // A failed count turns into 99, more than any case lists, so an error cannot pass as a
        // match.
        EXPECT_EQ(diff::count(repo, base("main")).value_or(99), b->size());
        EXPECT_EQ(diff::count(repo, commit("HEAD")).value_or(99), k->size());

        auto ch = diff::changes(repo);
        ASSERT_TRUE(ch) << ch.error().message;
        // The order of the unstaged list is part of what is checked; the staged list is sorted
        // before its comparison, so its order is left open.
        EXPECT_TRUE(std::is_sorted(ch->unstaged.begin(), ch->unstaged.end(),
                                   [](auto& x, auto& y) { return x.path < y.path; }));
        auto want = git_changes(repo);
        EXPECT_EQ(describe(sorted(ch->staged)), describe(want.staged));
        EXPECT_EQ(describe(ch->unstaged), describe(want.unstaged));
    }
}

// Two changed files whose names differ only in a byte that is not UTF-8 are two entries in the
// count as in the list.
TEST(Diff, CountsNamesThatAreNotUtf8AsTheListDoes) {
    TempDir tmp;
    auto repo = feature_repo(tmp.path() / "r", "");
    // Neither byte forms valid UTF-8 before a dot. Code that replaced such bytes with a common
    // substitute would see one name twice and count 1.
    write_file(repo / "caf\xe9.txt", "1\n");
    write_file(repo / "caf\xe8.txt", "1\n");
    // Committing both files and then changing them gives two entries in the commit scope and two
    // in the head scope, so one repository serves both checks.
    sh("cd " + q(repo) + " && git add -A && git commit -qm odd");
    write_file(repo / "caf\xe9.txt", "2\n");
    write_file(repo / "caf\xe8.txt", "2\n");
    auto listed = diff::list(repo, head());
    ASSERT_TRUE(listed) << listed.error().message;
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ(diff::count(repo, head()).value_or(99), 2u);
    EXPECT_EQ(diff::count(repo, commit("HEAD")).value_or(99), 2u);
}

TEST(Diff, ScopeIsReadByItsKind) {
    struct Row {
        const char* json;
        std::optional<DiffScope::Kind> kind; // nothing: refused
        const char* error_part;
    };
    // An unknown key is ignored, while a missing or unknown value is refused with a message naming
    // it. Only a part of that message is compared.
    const Row rows[] = {
        {R"({"kind":"head","extra":1})", DiffScope::Kind::Head, ""},
        {R"({"kind":"base","base":"main"})", DiffScope::Kind::Base, ""},
        {R"({"kind":"commit","sha":"abc"})", DiffScope::Kind::Commit, ""},
        {R"({"kind":"commit"})", std::nullopt, "missing field `sha`"},
        {R"({"kind":"base"})", std::nullopt, "missing field `base`"},
        {R"({"base":"main"})", std::nullopt, "missing field `kind`"},
        {R"({"kind":"tree"})", std::nullopt, "expected one of `base`, `head`, `commit`"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.json);
        auto s = DiffScope::from_json(nlohmann::json::parse(r.json));
        // Stops the test on a mismatch, since the next lines read the value or the error according
        // to this result.
        ASSERT_EQ(s.has_value(), r.kind.has_value());
        if (s)
            EXPECT_EQ(s->kind, *r.kind);
        else
            EXPECT_NE(s.error().find(r.error_part), std::string::npos) << s.error();
    }
}

TEST(Diff, ListFailuresAreGitsOrTheMergeBaseText) {
    TempDir tmp;
    // An orphan branch starts without a parent, so it shares no commit with main although main
    // exists.
    auto repo = feature_repo(tmp.path() / "r", "git checkout -q --orphan lonely && git commit -qm alone");
    auto b = diff::list(repo, base("main"));
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().message, "no merge base with `main`");
    EXPECT_EQ(diff::count(repo, base("main")).error().message, "no merge base with `main`");
    auto c = diff::commits(repo, "main");
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().message, "no merge base with `main`");

    auto root = diff::list(repo, commit("lonely"));
    EXPECT_FALSE(root); // a root commit has no parent to compare with
    // The temporary folder holds the repository in "r" but is not one itself; git looks for a
    // repository upwards, not in subfolders.
    EXPECT_FALSE(diff::changes(tmp.path()));
    EXPECT_FALSE(diff::list(tmp.path(), head()));
}

TEST(Diff, RevisionsThatLookLikeOptionsAreRefused) {
    TempDir tmp;
    auto repo = feature_repo(tmp.path() / "r", "");
    auto out = tmp.path() / "x";
    // Passed on as an option, this text would make git diff write its output to the file, so the
    // last check looks for the file as well as for the refusals.
    auto rev = "--output=" + out.string();
    EXPECT_FALSE(diff::list(repo, commit(rev)));
    EXPECT_FALSE(diff::list(repo, base(rev)));
    EXPECT_FALSE(diff::file(repo, commit(rev), "README", std::nullopt, false));
    EXPECT_FALSE(diff::commits(repo, rev));
    EXPECT_FALSE(diff::show(repo, rev, "README"));
    EXPECT_FALSE(fs::exists(out));
}

TEST(Diff, CommitsSinceTheBaseNewestFirst) {
    TempDir tmp;
    auto repo = feature_repo(tmp.path() / "r", "git commit -q --allow-empty -m 'second one'");
    auto c = diff::commits(repo, "main");
    ASSERT_TRUE(c) << c.error().message;
    ASSERT_EQ(c->size(), 2u);
    EXPECT_EQ((*c)[0].subject, "second one");
    EXPECT_EQ((*c)[1].subject, "feat");
    // The hash is expected at the length git itself chooses for its short form.
    EXPECT_EQ((*c)[0].sha, std::string(text::trim(sh("git -C " + q(repo) + " rev-parse --short HEAD"))));
    EXPECT_FALSE((*c)[0].age.empty());
    // With the current branch as base there is nothing in between; that is an empty list, not an
    // error.
    auto none = diff::commits(repo, "feature");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST(Diff, FileGivesThePatchWithBothContents) {
    TempDir tmp;
    // The script commits one state and then changes the working tree, so the head scope has two
    // differing sides for these files. "*.txt" is a real file name here.
    auto repo =
        feature_repo(tmp.path() / "r",
                     ": > empty && printf 'gone\\n' > gone && printf 'keep\\n' > '*.txt' && "
                     "printf 'other\\n' > b.txt && printf 'x\\0y' > bin && "
                     "printf 'one\\ntwo\\nthree\\nfour\\n' > old.md && git add . && git commit -qm more && "
                     "printf 'filled\\n' > empty && rm gone && printf 'changed\\n' > '*.txt' && "
                     "printf 'changed\\n' > b.txt && printf 'x\\0z' > bin && git mv old.md new.md && "
                     "printf 'five\\n' >> new.md && printf 'Binary files a and b differ\\n' > notice.txt && "
                     "printf 'u\\n' > untracked.txt && ln -s /etc/hostname escape && git add escape");
    struct Row {
        const char* file;
        std::optional<std::string> old_path;
        std::optional<std::string> old_content, new_content;
        bool binary;
        const char* in_patch;
    };
    // The file "empty" exists in HEAD with no bytes, and its old content is expected as absent,
    // like that of a new file. "notice.txt" holds text like git's binary notice yet must stay a
    // text file. For "escape" the content is the link's target path, not what the target holds.
    const Row rows[] = {
        {"untracked.txt", std::nullopt, std::nullopt, "u\n", false, "+u"},
        {"empty", std::nullopt, std::nullopt, "filled\n", false, "+filled"},
        {"gone", std::nullopt, "gone\n", std::nullopt, false, "-gone"},
        {"bin", std::nullopt, std::nullopt, std::nullopt, true, ""},
        {"notice.txt", std::nullopt, std::nullopt, "Binary files a and b differ\n", false, "+Binary files"},
        {"new.md", "old.md", "one\ntwo\nthree\nfour\n", "one\ntwo\nthree\nfour\nfive\n", false, "+five"},
        {"escape", std::nullopt, std::nullopt, "/etc/hostname", false, "+/etc/hostname"},
        {"*.txt", std::nullopt, "keep\n", "changed\n", false, "+changed"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.file);
        auto d = diff::file(repo, head(), r.file, r.old_path, false);
        ASSERT_TRUE(d) << d.error().message;
        EXPECT_EQ(d->path, r.file);
        EXPECT_EQ(d->old_path, r.old_path);
        EXPECT_EQ(d->binary, r.binary);
        EXPECT_FALSE(d->too_large);
        EXPECT_EQ(d->old_content, r.old_content);
        EXPECT_EQ(d->new_content, r.new_content);
        EXPECT_NE(d->patch.find(r.in_patch), std::string::npos) << d->patch;
        // The binary row's search text is empty and is found in any patch, so the patch needs this
        // check of its own.
        if (r.binary) {
            EXPECT_EQ(d->patch, "");
        }
    }
    // A name with a wildcard is taken literally: b.txt stays out of its patch.
    auto star = diff::file(repo, head(), "*.txt", std::nullopt, false);
    // b.txt changed in the same step, so a name read as a pattern would bring it into this patch.
    EXPECT_EQ(star->patch.find("b.txt"), std::string::npos) << star->patch;

    // In the commit scope nothing is untracked, and the new side is the commit's.
    auto k = diff::file(repo, commit("HEAD"), "untracked.txt", std::nullopt, false);
    ASSERT_TRUE(k);
    EXPECT_EQ(k->patch, "");
    // HEAD is the commit that added this file, so there is no old side; the new side comes from
    // the commit although the working tree no longer has the file.
    auto gone = diff::file(repo, commit("HEAD"), "gone", std::nullopt, false);
    EXPECT_EQ(gone->old_content, std::nullopt);
    EXPECT_EQ(gone->new_content, "gone\n");
}

TEST(Diff, FileHoldsBackLargePatchesAndContentsAtTheirLimits) {
    TempDir tmp;
    auto repo = feature_repo(tmp.path() / "r", "");
    // Writes a line of the given length and measures its patch. The last argument is true, which
    // lifts the patch limit, so sizes beyond it can be measured too.
    auto patch_size = [&](std::size_t line) {
        write_file(repo / "big.txt", std::string(line, 'a') + "\n");
        return diff::file(repo, head(), "big.txt", std::nullopt, true)->patch.size();
    };
    // The header does not change with the line's length, so the patch grows byte for byte.
    auto header = patch_size(10) - 10;
    // The limit itself still passes. A line of kMaxPatch - header letters gives a patch of exactly
    // kMaxPatch bytes, which is delivered; one more letter and it is held back.
    for (auto [size, held] :
         {std::pair{diff::kMaxPatch - 1, false}, {diff::kMaxPatch, false}, {diff::kMaxPatch + 1, true}}) {
        SCOPED_TRACE(size);
        // Confirms the sum and also leaves the file on disk that the next call reads, so it has to
        // come first.
        ASSERT_EQ(patch_size(size - header), size);
        auto d = diff::file(repo, head(), "big.txt", std::nullopt, false);
        EXPECT_EQ(d->too_large, held);
        EXPECT_EQ(d->patch.empty(), held);
        // The contents are held back together with the patch.
        EXPECT_EQ(d->new_content.has_value(), !held);
    }
    // Contents have a limit of their own, which the lifted patch limit does not affect. The
    // newline is part of the size, hence size - 1 letters. Beyond the limit the content is missing
    // while too_large stays false.
    for (auto [size, shown] : {std::pair{diff::kMaxContent - 1, true},
                               {diff::kMaxContent, true},
                               {diff::kMaxContent + 1, false}}) {
        SCOPED_TRACE(size);
        write_file(repo / "big.txt", std::string(size - 1, 'b') + "\n");
        auto d = diff::file(repo, head(), "big.txt", std::nullopt, true);
        EXPECT_FALSE(d->too_large);
        EXPECT_EQ(d->new_content.has_value(), shown);
    }
}

namespace {

// A headless application with the watcher maps; its watchers stop before it goes.
struct WatchApp {
    shell::Headless app;
    WatchApp() { app.manage<diff::DiffWatchers>(); }
    // This body runs before the member app is destroyed, so the watchers stop while the
    // application they report to still exists.
    ~WatchApp() { app.state<diff::DiffWatchers>().stop_all(); }
    std::size_t count(std::string_view event) const { return app.events(event).size(); }
    // Waits until `n` events arrived, then a little longer so that a late extra one shows.
    std::size_t settle(std::string_view event, std::size_t n) const {
        // The result of the wait is not used: if the events do not come, the caller sees it in the
        // returned count.
        testing_support::eventually([&] { return count(event) >= n; });
        return quiet(event);
    }
    // The count once no event can still be on its way (one debounce and a margin later).
    std::size_t quiet(std::string_view event) const {
        // Has to stay longer than the watcher's debounce; otherwise a late event would be missed
        // here and counted in a later step.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        return count(event);
    }
};

} // namespace

TEST(DiffWatch, OneEventPerBurstOutsideDependencyAndGitFolders) {
    TempDir tmp;
    auto repo = feature_repo(tmp.path() / "r", "mkdir -p node_modules/pkg vendor/lib");
    WatchApp w;
    auto path = repo.string();
    ASSERT_TRUE(diff::watch(w.app, path));
    ASSERT_TRUE(diff::watch(w.app, path)); // the same text keeps its one watcher
    EXPECT_EQ(w.app.state<diff::DiffWatchers>().watchers.size(), 1u);

    // The 200 writes are expected to fall within one debounce, so they make one event.
    for (int i = 0; i < 200; ++i)
        write_file(repo / ("f" + std::to_string(i) + ".txt"), "x\n");
    ASSERT_EQ(w.settle("diff-changed", 1), 1u);
    // The event carries the text given to watch, so a listener can compare it with its own path.
    EXPECT_EQ(w.app.events("diff-changed")[0].wire, nlohmann::json({{"path", path}}).dump());

    // Dependency and git folders, old and new, say nothing.
    write_file(repo / "node_modules/pkg/index.js", "x");
    write_file(repo / "vendor/lib/a.php", "x");
    fs::create_directories(repo / "sub/node_modules");
    // The number of events up to here is not fixed; it is only the level that the next two writes
    // must not raise.
    auto after_sub = w.quiet("diff-changed"); // creating "sub" itself is a change
    write_file(repo / "sub/node_modules/deep.js", "x");
    sh("git -C " + q(repo) + " update-ref refs/heads/other HEAD");
    EXPECT_EQ(w.quiet("diff-changed"), after_sub);

    // A folder made after the watch is followed; .gitignore is an ordinary file.
    auto before = w.count("diff-changed");
    fs::create_directories(repo / "later");
    // Waiting here lets the event for the folder itself arrive before the count is taken again, so
    // it is not mixed up with that of the file below.
    w.settle("diff-changed", before + 1);
    before = w.count("diff-changed");
    write_file(repo / "later/inner/file.txt", "x");
    EXPECT_EQ(w.settle("diff-changed", before + 1), before + 1);
    // The folder made inside the new one is watched too.
    write_file(repo / "later/inner/second.txt", "x");
    // `before` is still the count from ahead of the first file: that file made it one more, this
    // one makes it two.
    EXPECT_EQ(w.settle("diff-changed", before + 2), before + 2);
    before = w.count("diff-changed");
    write_file(repo / ".gitignore", "x\n");
    EXPECT_EQ(w.settle("diff-changed", before + 1), before + 1);

    diff::unwatch(w.app, path);
    // Removing a path that was not watched is accepted and changes nothing.
    diff::unwatch(w.app, "/never/watched");
    EXPECT_TRUE(w.app.state<diff::DiffWatchers>().watchers.empty());
    before = w.count("diff-changed");
    write_file(repo / "quiet.txt", "x");
    EXPECT_EQ(w.quiet("diff-changed"), before);
}

TEST(DiffWatch, AMissingFolderIsRefusedAndNotRegistered) {
    WatchApp w;
    auto r = diff::watch(w.app, "/nonexistent/tavrick-folder");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, error::AppError::Kind::Invalid);
    EXPECT_TRUE(w.app.state<diff::DiffWatchers>().watchers.empty());
}

TEST(DiffWatch, IgnoredNamesAreWholeComponents) {
    // An ignored name counts at the end of a path as well as in front. "vendors" and ".gitignore"
    // merely begin with one, and "Vendor" differs in case, so none of these is ignored.
    const std::pair<const char*, bool> rows[] = {
        {"node_modules/x.js", true}, {"a/vendor/b", true},    {".git/index", true},     {".gitignore", false},
        {"vendors/x", false},        {"src/Vendor/x", false}, {"a/node_modules", true}, {"main.c", false},
    };
    for (auto [path, want] : rows)
        EXPECT_EQ(diff::ignored(path), want) << path;
}
