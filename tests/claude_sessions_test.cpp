// Claude Code transcripts read into conversation records, titled, and copied for a resume elsewhere.
#include "claude_sessions.hpp"
#include "support/conversations.hpp"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace testing_support;
using agent_sessions::AgentSession;
using OJ = nlohmann::ordered_json;

namespace {

// The folder most tests list and file under. Nothing has to exist at this path on disk, because
// transcripts are stored under its encoded name inside the temporary home.
constexpr const char* kCwd = "/work/app";
// Has the shape a transcript's file name needs in order to be listed: 36 characters, each a
// hexadecimal digit or a hyphen.
constexpr const char* kId = "0b5e7c1a-2f4d-4e8a-9c3b-6d7e8f9a0b1c";

// The path is built with encode_folder itself, so a change in the encoding moves what the tests
// write and what the lister reads together and goes unnoticed by them. The literal names in
// FolderNamesKeepOnlyAsciiLettersAndDigits are what pin the encoding down.
fs::path folder_of(const TempHome& home, std::string_view cwd) {
    return home.path() / ".claude" / "projects" / claude_sessions::encode_folder(cwd);
}

// The cwd given here picks the transcript folder and nothing else. The folder recorded inside the
// transcript comes from the lines, and several tests make the two differ on purpose. A second call
// with the same cwd and id writes to the same file.
fs::path transcript(const TempHome& home, const std::vector<std::string>& lines, std::string_view cwd = kCwd,
                    const std::string& id = kId) {
    auto file = folder_of(home, cwd) / (id + ".jsonl");
    write_lines(file, lines);
    return file;
}

// A global because a signal handler receives nothing but the signal number. It is set in the child
// after the fork, so the parent's copy stays -1.
int g_cut_report = -1; // the pipe on which a move cut short tells the test so

// Runs inside a signal handler, so it keeps to write and pause, which are async-signal-safe. It
// must not return: the interrupted write would then fail with EFBIG and the move could go on to
// its own error handling, which is not the state a sudden kill leaves behind.
extern "C" void report_cut_and_wait(int) {
    char cut = 1;
    (void)!::write(g_cut_report, &cut, 1);
    // pause returns whenever some other signal has been handled, hence the loop.
    for (;;)
        ::pause();
}

// Moves conversation `id` from `from` to `to` in a child process that is killed with SIGKILL in
// the middle of its copy: the file size limit stops it there (its temporary file made and partly
// written, never renamed) until the kill comes.
void move_killed_midway(std::string_view id, std::string_view from, std::string_view to) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    pid_t child = ::fork();
    // The child leaves through _exit, never by returning, so it does not run the rest of the test,
    // the exit handlers or a second flush of output buffers inherited from the parent.
    if (child == 0) {
        ::close(report[0]);
        g_cut_report = report[1];
        struct sigaction cut {};
        cut.sa_handler = report_cut_and_wait;
        ::sigaction(SIGXFSZ, &cut, nullptr);
        // A signal mask is inherited across fork. Were SIGXFSZ blocked in the test runner, it
        // would stay pending, the handler would not run, and the copy would just see a failed
        // write.
        sigset_t xfsz;
        sigemptyset(&xfsz);
        sigaddset(&xfsz, SIGXFSZ);
        ::sigprocmask(SIG_UNBLOCK, &xfsz, nullptr);
        // The limit is 16384 bytes for a regular file; the report byte goes to a pipe and is not
        // affected. The transcript being moved must be larger than this, or the copy completes and
        // the child exits without reporting.
        const struct rlimit limit { 16 * 1024, 16 * 1024 };
        ::setrlimit(RLIMIT_FSIZE, &limit);
        (void)claude_sessions::relocate_for(id, from, to);
        ::_exit(0);
    }
    // The parent gives up its own write end right after this check. If it kept it, a child that
    // exits early would never produce end of file on the pipe, and the read below would block
    // forever.
    ASSERT_GT(child, 0);
    ::close(report[1]);
    char cut = 0;
    // Blocks until the handler's byte arrives, giving 1, or until the child has exited without
    // being cut, giving 0. The kill therefore cannot come before the copy has reached its limit.
    auto n = ::read(report[0], &cut, 1);
    ::close(report[0]);
    ::kill(child, SIGKILL);
    // The child is reaped before n is judged, so a failed expectation does not leave a zombie
    // process behind.
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(n, 1) << "the move ended before its copy was cut";
    // SIGKILL cannot be caught, so no destructor or cleanup code ran in the child and its
    // temporary file is still on disk.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

// A file that cannot be opened reads as an empty string, so comparing the result with non-empty
// text also detects a file that has been removed.
std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A 36-character id of hexadecimal digits and hyphens, numbered.
std::string id_number(int n) {
    // Pads on the left with "a", itself a hexadecimal digit: 7 becomes 35 letters and "7", 59
    // becomes 34 letters and "59". Different non-negative numbers give different ids of the same
    // length.
    auto digits = std::to_string(n);
    return std::string(36 - digits.size(), 'a') + digits;
}

TEST(ClaudeSessions, FolderNamesKeepOnlyAsciiLettersAndDigits) {
    struct Case {
        const char* path;
        const char* encoded;
    };
    // Each replaced character gives one hyphen, counted in characters and not in UTF-8 bytes: "é"
    // takes two bytes but adds one hyphen, and "日本" adds two. Runs are not merged, so "/." becomes
    // "--", and a trailing slash keeps its hyphen. Distinct paths can therefore share a name.
    const Case cases[] = {
        {"/Users/me/app", "-Users-me-app"},
        {"/p/.worktrees/feat_x", "-p--worktrees-feat-x"},
        {"/p/é", "-p--"},
        {"/p/app/", "-p-app-"},
        {"/p/my app 2", "-p-my-app-2"},
        {"/p/日本", "-p---"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(claude_sessions::encode_folder(c.path), c.encoded) << c.path;
}

TEST(ClaudeSessions, OnlyTranscriptNamesAreRead) {
    TempHome home;
    const std::vector<std::string> body = {claude::user("hello")};
    auto dir = folder_of(home, kCwd);
    // Each file breaks one rule and has a readable prompt inside, so only its name can keep it
    // out: a wrong extension and no id, 35 characters instead of 36, a letter that is not
    // hexadecimal, and ".json" in place of ".jsonl".
    write_lines(dir / "notes.txt", body);
    write_lines(dir / (std::string(35, 'a') + ".jsonl"), body);
    write_lines(dir / (std::string(36, 'x') + ".jsonl"), body);
    write_lines(dir / (std::string(kId) + ".json"), body);
    EXPECT_TRUE(claude_sessions::list_for_cwd(kCwd).empty());

    // Again 36 characters (4 + 16 + 6 + 8 + 2), with hyphens where a usual UUID has none. The name
    // counts, so length and alphabet are checked but not the position of the hyphens, and capital
    // digits are accepted.
    const std::string odd_hyphens = "----0123456789abcdefABCDEF--------ff";
    write_lines(dir / (odd_hyphens + ".jsonl"), body);
    auto list = claude_sessions::list_for_cwd(kCwd);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].uuid, odd_hyphens);
}

// Each case is a whole transcript with the record expected from it. The optional fields separate
// "no reply" from an empty one, and prompts counts typed prompts, not lines.
TEST(ClaudeSessions, RecordsFollowTheTypedPromptsAndTheRepliesAfterThem) {
    using claude::assistant, claude::user, claude::text_block, claude::tool_use, claude::tool_result;
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        bool listed;
        std::string title;
        std::optional<std::string> last_prompt;
        std::optional<std::string> last_reply;
        std::uint32_t prompts;
    };
    // These lines are built as ordered_json, which keeps the keys in the order written; a plain
    // json object would sort them by name.
    const std::string meta =
        OJ{{"type", "user"}, {"isMeta", true}, {"message", {{"content", "Caveat"}}}}.dump();
    const std::string side =
        OJ{{"isSidechain", true}, {"type", "user"}, {"message", {{"content", "side question"}}}}.dump();
    // An isMeta of null does not count as false: the line gives no prompt, although its content is
    // ordinary text.
    const std::string meta_null =
        OJ{{"type", "user"}, {"isMeta", nullptr}, {"message", {{"content", "counted?"}}}}.dump();
    // Written as raw text because a JSON object built in code can hold neither a repeated key nor
    // a space after a colon. Both lines are otherwise good prompts, so counting either one would
    // show in the expected records.
    const std::string twice = R"({"type":"user","type":"user","message":{"content":"twice"}})";
    const std::string spaced = R"({"type": "user", "message": {"content": "spaced"}})";
    // Titles fall back from ai-title to summary to first prompt, and for the first two the latest
    // line decides even when blank: "Early title" followed by a blank one yields the summary, and
    // "S" followed by an empty summary yields the prompt. Replies lose their Markdown marks and
    // line breaks, so "## Done\n- **all** `good`" is expected as "Done all good".
    const Case cases[] = {
        {"only meta, side, tool-result and tag lines give no record",
         {meta, side, user(OJ::array({tool_result()})), user("<command-name>/clear</command-name>"),
          meta_null, twice, spaced},
         false,
         "",
         {},
         {},
         0},
        {"two text blocks and a tool result are one prompt",
         {user(OJ::array({text_block("first part"), tool_result(), text_block("second part")}))},
         true,
         "first part second part",
         "first part second part",
         std::nullopt,
         1},
        {"the reply is the last text of the turn; tool calls leave it",
         {user("one"), assistant(OJ::array({text_block("a1")})), user("two"), user("three"),
          assistant(OJ::array({text_block("## Done\n- **all** `good`")})),
          assistant(OJ::array({tool_use()}))},
         true,
         "one",
         "three",
         "Done all good",
         3},
        {"a prompt after the last reply clears it",
         {user("one"), assistant(OJ::array({text_block("answer")})), user("again")},
         true,
         "one",
         "again",
         std::nullopt,
         2},
        {"plain-text content: a prompt for the user, never a reply for the assistant",
         {user("plain prompt"), assistant("plain reply")},
         true,
         "plain prompt",
         "plain prompt",
         std::nullopt,
         1},
        {"the latest ai-title decides; a blank one leaves the summary",
         {user("first"), claude::ai_title("Early title"), claude::summary("The summary"),
          claude::ai_title("  ")},
         true,
         "The summary",
         "first",
         std::nullopt,
         1},
        {"a blank summary and no title leave the first prompt",
         {claude::summary("S"), user("  first\n prompt "), claude::summary("")},
         true,
         "first prompt",
         "first prompt",
         std::nullopt,
         1},
        {"a last-prompt line replaces the last prompt",
         {user("typed"), R"({"type":"last-prompt","lastPrompt":"queued prompt","sessionId":"s"})"},
         true,
         "typed",
         "queued prompt",
         std::nullopt,
         1},
        {"a duplicated key, a space after a colon and a torn last line are skipped",
         {user("kept"), twice, spaced, R"({"type":"user","message":{"content":"torn)"},
         true,
         "kept",
         "kept",
         std::nullopt,
         1},
    };
    for (const auto& c : cases) {
        // A fresh home for each case keeps the transcript of one case out of the next. The listing
        // call takes no home; it finds it through HOME.
        TempHome home;
        transcript(home, c.lines);
        auto list = claude_sessions::list_for_cwd(kCwd);
        // Fatal on purpose, since list[0] below must exist for a listed case. One wrong size also
        // ends the remaining cases.
        ASSERT_EQ(list.size(), c.listed ? 1u : 0u) << c.name;
        if (!c.listed)
            continue;
        const auto& s = list[0];
        EXPECT_EQ(s.agent, "claude") << c.name;
        EXPECT_EQ(s.uuid, kId) << c.name;
        EXPECT_EQ(s.title, c.title) << c.name;
        EXPECT_EQ(s.last_prompt, c.last_prompt) << c.name;
        EXPECT_EQ(s.last_reply, c.last_reply) << c.name;
        EXPECT_EQ(s.prompts, c.prompts) << c.name;
        // No case names a branch, so this value comes from the lines the support helpers build.
        // The lister has no default of its own: a transcript without a branch gives nullopt, as a
        // later test shows.
        EXPECT_EQ(s.git_branch, "main") << c.name;
        EXPECT_EQ(s.cwd, kCwd) << c.name;
    }
}

TEST(ClaudeSessions, BranchComesFromTheLatestPromptAndFolderFromTheFirst) {
    TempHome home;
    // Both recorded folders differ from the requested one and the conversation is still listed.
    // Neither encodes to the same name as kCwd, so this is no collision between folders that look
    // alike, which is the case where a recorded folder leads to exclusion.
    transcript(home,
               {claude::user("one", "/elsewhere/a", "first"), claude::user("two", "/elsewhere/b", "second")});
    auto list = claude_sessions::list_for_cwd(kCwd);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].git_branch, "second");
    EXPECT_EQ(list[0].cwd, "/elsewhere/a");
}

TEST(ClaudeSessions, ATranscriptWithoutAFolderIsListedOnlyForTheRequestedFolder) {
    TempHome home;
    // Without a recorded folder there is just the encoded directory name, and that cannot be
    // turned back into a path. Listing one folder can fill in the folder it was asked for; listing
    // everything under a prefix has none to fill in and leaves the conversation out.
    const auto no_cwd = OJ{{"type", "user"}, {"message", {{"content", "hello"}}}}.dump();
    transcript(home, {no_cwd}, "/p/.worktrees/x");
    auto here = claude_sessions::list_for_cwd("/p/.worktrees/x");
    ASSERT_EQ(here.size(), 1u);
    EXPECT_EQ(here[0].cwd, "/p/.worktrees/x");
    EXPECT_EQ(here[0].git_branch, std::nullopt);
    EXPECT_TRUE(claude_sessions::list_under_for("/p/.worktrees/").empty());

    transcript(home, {claude::user("with folder", "/p/.worktrees/y")}, "/p/.worktrees/y");
    transcript(home, {claude::user("root", "/p")}, "/p");
    // Of the three transcripts now present, x has no recorded folder and "/p" lies above the
    // prefix, which leaves y.
    auto under = claude_sessions::list_under_for("/p/.worktrees/");
    ASSERT_EQ(under.size(), 1u);
    EXPECT_EQ(under[0].cwd, "/p/.worktrees/y");
}

// Folders that encode alike share a transcript folder; each list keeps what its own folder
// recorded. A link names one folder two ways and Claude Code may record either, so what the list's
// folder is once links are resolved counts as its own. A trailing "/" names a transcript folder of
// its own, and what was recorded there without the "/" stays listed.
TEST(ClaudeSessions, ALinkedOrSlashedFolderKeepsItsOwnConversationsAndNoOtherFolders) {
    TempHome home;
    const auto base = home.path().string();
    // All three paths end in the same encoded "-src-my-app", so their transcripts land in one
    // folder and can be told apart only by what they recorded. The link resolves to the real
    // folder, while "my.app" is a separate directory.
    const auto real = base + "/src/my-app", link = base + "/src/my_app", other = base + "/src/my.app";
    const auto real_wt = real + "/.worktrees/feat-x", link_wt = link + "/.worktrees/feat_x";
    fs::create_directories(real_wt);
    fs::create_directories(other);
    fs::create_symlink(real, link);
    transcript(home, {claude::user("the real folder", real)}, link, id_number(1));
    transcript(home, {claude::user("its worktree", real_wt)}, link_wt, id_number(2));
    transcript(home, {claude::user("another folder", other)}, link, id_number(3));
    transcript(home, {claude::user("another worktree", other + "/.worktrees/feat-x")}, link_wt, id_number(4));
    // The slash makes the encoded name "-work-app-". "/work/app_" encodes to that too and is a
    // different folder, so it is dropped; "/work/app" is the same folder without its slash and is
    // kept.
    transcript(home, {claude::user("without the slash", "/work/app")}, "/work/app/", id_number(5));
    transcript(home, {claude::user("another folder", "/work/app_")}, "/work/app/", id_number(6));

    // Compared as sets, since these transcripts get no explicit modification time and their order
    // is not fixed. The recorded folder is part of each entry, so a record with the right title
    // and the wrong folder fails.
    auto titles = [](const std::vector<AgentSession>& list) {
        std::set<std::string> out;
        for (const auto& s : list)
            out.insert(s.title + " @ " + s.cwd);
        return out;
    };
    using Want = std::set<std::string>;
    EXPECT_EQ(titles(claude_sessions::list_for_cwd(link)), (Want{"the real folder @ " + real}));
    EXPECT_EQ(titles(claude_sessions::list_for_cwd(other)), (Want{"another folder @ " + other}));
    EXPECT_EQ(titles(claude_sessions::list_for_project(link, link + "/.worktrees/")),
              (Want{"the real folder @ " + real, "its worktree @ " + real_wt}));
    EXPECT_EQ(titles(claude_sessions::list_for_cwd("/work/app/")), (Want{"without the slash @ /work/app"}));
}

TEST(ClaudeSessions, AFolderListsItsFiftyNewestFirst) {
    TempHome home;
    for (int i = 0; i < 60; ++i) {
        auto file = transcript(home, {claude::user("prompt " + std::to_string(i))}, kCwd, id_number(i));
        // Times are set ten seconds apart because files written in quick succession could share
        // one. Number 59 gets 1'700'000'590 and is the newest; the fifty kept run from 59 down to
        // 10, and the ten oldest fall away.
        set_mtime(file, 1'700'000'000 + i * 10);
    }
    auto list = claude_sessions::list_for_cwd(kCwd);
    ASSERT_EQ(list.size(), 50u);
    EXPECT_EQ(list.front().title, "prompt 59");
    EXPECT_EQ(list.front().modified_ms, (1'700'000'000 + 590) * 1000LL);
    EXPECT_EQ(list.back().title, "prompt 10");
}

// transcript_title differs from the title in a listing: it knows no summaries or prompts, and it
// passes over a blank ai-title. "First" followed by " " stays "First" here, where a listing would
// drop to the summary or the prompt.
TEST(ClaudeSessions, TitlesPreferTheCustomTitleThenTheLatestNonBlankAiTitle) {
    TempHome home;
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::optional<std::string> title;
    };
    // The cut leaves 200 characters in all: 199 of the 300 letters and the ellipsis, which counts
    // as one character.
    const Case cases[] = {
        {"custom wins over a later ai title",
         {claude::custom_title("Mine"), claude::ai_title("Theirs")},
         "Mine"},
        {"a blank ai title keeps the first", {claude::ai_title("First"), claude::ai_title(" ")}, "First"},
        {"prompts and summaries are not titles", {claude::user("hello"), claude::summary("S")}, std::nullopt},
        {"a long title is cut", {claude::ai_title(std::string(300, 't'))}, std::string(199, 't') + "…"},
    };
    for (const auto& c : cases) {
        auto file = transcript(home, c.lines);
        EXPECT_EQ(claude_sessions::transcript_title(file), c.title) << c.name;
    }
    EXPECT_EQ(claude_sessions::transcript_title(folder_of(home, kCwd) / "missing.jsonl"), std::nullopt);
    EXPECT_EQ(claude_sessions::transcript_path(kCwd, kId),
              folder_of(home, kCwd) / (std::string(kId) + ".jsonl"));
    // The id is checked before it becomes part of a path, so text with slashes and dots gives no
    // path at all.
    EXPECT_EQ(claude_sessions::transcript_path(kCwd, "../../../etc/passwd"), std::nullopt);
}

// A user may move a transcript folder, or one transcript, to another disk and link it back: what
// listing Claude's folder finds is read wherever the link leads. A path given from outside (a
// hook's line) still names only a file beneath the folder, and only regular files are read.
TEST(ClaudeSessions, LinkedFoldersAndTranscriptsAreReadButOnlyRegularFilesBeneathTheFolder) {
    TempHome home;
    auto root = home.path() / ".claude" / "projects";
    auto outside = home.path() / "elsewhere.jsonl";
    write_lines(outside, {claude::ai_title("Outside"), claude::user("outside")});
    auto dir = folder_of(home, kCwd);
    fs::create_directories(dir);
    auto linked_transcript = dir / (id_number(1) + ".jsonl");
    fs::create_symlink(outside, linked_transcript);
    // Opening a FIFO for reading normally waits for a writer, and this one has none, so a lister
    // that did not check the file type first could hang here instead of failing.
    ASSERT_EQ(::mkfifo((dir / (id_number(2) + ".jsonl")).c_str(), 0600), 0);
    fs::create_directories(dir / (id_number(3) + ".jsonl"));
    auto list = claude_sessions::list_for_cwd(kCwd);
    ASSERT_EQ(list.size(), 1u) << "the FIFO and the folder are skipped, the link is read";
    EXPECT_EQ(list[0].uuid, id_number(1));
    EXPECT_EQ(list[0].title, "Outside");

    auto moved = home.path() / "disk" / "moved";
    // One real folder is reached through two links, once by its own encoded name and once by a
    // name under the worktrees prefix, so both ways of listing have to follow a linked folder.
    write_lines(moved / (std::string(kId) + ".jsonl"), {claude::ai_title("Moved"), claude::user("p", "/m")});
    fs::create_symlink(moved, folder_of(home, "/m"));
    fs::create_symlink(moved, folder_of(home, "/p/.worktrees/m"));
    ASSERT_EQ(claude_sessions::list_for_cwd("/m").size(), 1u);
    EXPECT_EQ(claude_sessions::list_for_cwd("/m")[0].title, "Moved");
    ASSERT_EQ(claude_sessions::list_under_for("/p/.worktrees/").size(), 1u);
    EXPECT_EQ(claude_sessions::transcript_title(*claude_sessions::transcript_path("/m", kId)), "Moved");

    struct Case {
        const char* name;
        fs::path path;
        std::optional<std::string> title;
    };
    // Both ".." paths really lead to the outside file. In the first, "x/.." stays in the root and
    // two more steps reach the home. In the second, the file system follows the link to disk/moved
    // and climbs from there to the home, while the text alone would end in ".claude"; either
    // reading leaves the root.
    const Case cases[] = {
        {"a linked transcript named inside", linked_transcript, "Outside"},
        {"a file outside", outside, std::nullopt},
        {"a way out through \"..\"", root / "x" / ".." / ".." / ".." / "elsewhere.jsonl", std::nullopt},
        {"a way out through a link and \"..\"", folder_of(home, "/m") / ".." / ".." / "elsewhere.jsonl",
         std::nullopt},
        {"a FIFO", dir / (id_number(2) + ".jsonl"), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(claude_sessions::transcript_title(c.path), c.title) << c.name;

    ASSERT_TRUE(claude_sessions::relocate_for(kId, "/m", "/n").has_value()) << "moved out of a linked folder";
    EXPECT_EQ(claude_sessions::list_for_cwd("/n").size(), 1u);
}

TEST(ClaudeSessions, WithoutHomeNothingIsFoundAndNothingMoves) {
    TempHome home;
    // The transcript is there so that the empty results below can be put down to the missing HOME
    // and not to an empty folder.
    transcript(home, {claude::user("hello")});
    unsetenv("HOME");
    EXPECT_EQ(claude_sessions::projects_root(), std::nullopt);
    EXPECT_EQ(claude_sessions::transcript_path(kCwd, kId), std::nullopt);
    EXPECT_TRUE(claude_sessions::list_for_cwd(kCwd).empty());
    EXPECT_TRUE(claude_sessions::list_under_for("/").empty());
    // With no home there is nothing to copy from or to, and this counts as success, unlike a
    // source file that is missing when the home is known.
    EXPECT_TRUE(claude_sessions::relocate_for(kId, kCwd, "/other").has_value());
}

TEST(ClaudeSessions, RelocationCopiesOnceAndNeverOverwrites) {
    TempHome home;
    auto source = transcript(home, {claude::user("move me")});
    ::chmod(source.c_str(), 0600);
    // The copy keeps the file name, and with it the conversation's id; only the encoded folder
    // changes.
    auto target = folder_of(home, "/work/app/.worktrees/b") / source.filename();

    ASSERT_TRUE(claude_sessions::relocate_for(kId, kCwd, "/work/app/.worktrees/b").has_value());
    EXPECT_TRUE(fs::exists(source)) << "the source stays";
    auto moved = claude_sessions::list_for_cwd("/work/app/.worktrees/b");
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].title, "move me");
    // Zeroed first, so a failed stat leaves mode 0 and the check fails. The mask 07777 removes the
    // file type bits, leaving the permissions to compare with the 0600 set on the source.
    struct stat st {};
    ::stat(target.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // An existing target is success, not an error, and its content stays. The call can therefore
    // be repeated after the conversation has gone on in the new folder without losing what was
    // added there.
    write_lines(target, {claude::user("theirs")});
    ASSERT_TRUE(claude_sessions::relocate_for(kId, kCwd, "/work/app/.worktrees/b").has_value());
    EXPECT_EQ(claude_sessions::list_for_cwd("/work/app/.worktrees/b")[0].title, "theirs");

    auto dangling = folder_of(home, "/c") / source.filename();
    fs::create_directories(dangling.parent_path());
    fs::create_symlink(home.path() / "nowhere", dangling);
    ASSERT_TRUE(claude_sessions::relocate_for(kId, kCwd, "/c").has_value());
    // exists follows links, so the dangling link itself counts as absent; true here would mean the
    // copy had created the file the link points to.
    EXPECT_FALSE(fs::exists(home.path() / "nowhere"))
        << "a link in the target's place is not written through";

    // "/work/app" and "/work-app" both encode to "-work-app", so source and target are one file
    // and there is nothing to copy.
    EXPECT_TRUE(claude_sessions::relocate_for(kId, "/work/app", "/work-app").has_value()) << "same folder";

    auto missing = claude_sessions::relocate_for(id_number(7), kCwd, "/d");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "No such file or directory");
    EXPECT_TRUE(fs::is_directory(folder_of(home, "/d"))) << "the target folder was made first";

    // A malformed id is refused before anything is created, unlike the missing source above, whose
    // target folder is already made when the error is found.
    auto bad = claude_sessions::relocate_for("../../escape", kCwd, "/e");
    EXPECT_FALSE(bad.has_value());
    EXPECT_FALSE(fs::exists(folder_of(home, "/e")));
}

// A move killed mid-copy leaves its temporary file in the target folder; the sweep at start takes
// it, and what a move of another process is writing right now, files of any other name and the
// transcripts stay as they are.
TEST(ClaudeSessions, TheSweepRemovesWhatAKilledMoveLeftAndNothingElse) {
    TempHome home;
    // The 64 KiB reply pushes the transcript well past the 16 KiB limit set in the child, so the
    // copy is sure to be cut.
    transcript(home, {claude::user("move me"),
                      claude::assistant(OJ::array({claude::text_block(std::string(64 * 1024, 'r'))}))});
    move_killed_midway(kId, kCwd, "/b");
    auto dir = folder_of(home, "/b");
    auto temp_prefix = "." + std::string(kId) + ".jsonl.tavrick-tmp-";
    auto left = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename().string().starts_with(temp_prefix))
                names.push_back(e.path().filename().string());
        return names;
    };
    ASSERT_EQ(left().size(), 1u) << "the killed move left its temporary file";
    EXPECT_FALSE(fs::exists(dir / (std::string(kId) + ".jsonl")));

    // A well-formed leftover in a second folder, with no lock on it, shows that the sweep is not
    // confined to the folder of the interrupted move.
    auto elsewhere = folder_of(home, "/c") / ".x.jsonl.tavrick-tmp-Old001";
    write_lines(elsewhere, {"old"});
    // Each name misses the temporary pattern in one way: no leading dot and no ".jsonl", a suffix
    // of five characters instead of six, and a dot within the six. "Live01" fits the pattern
    // completely and survives only because of its lock. The first entry is a real transcript,
    // which is why the loops start at 1.
    const std::vector<fs::path> kept = {
        transcript(home, {claude::user("kept")}, "/b", id_number(5)),
        dir / "notes.tavrick-tmp-AbC123",
        dir / ".x.jsonl.tavrick-tmp-short",
        dir / ".y.jsonl.tavrick-tmp-Ab.123",
        dir / ".z.jsonl.tavrick-tmp-Live01",
    };
    for (std::size_t i = 1; i < kept.size(); ++i)
        write_lines(kept[i], {"keep " + std::to_string(i)});
    // Held as a move in flight holds its file.
    fd::Fd live(::open(kept.back().c_str(), O_RDONLY | O_CLOEXEC));
    // A flock belongs to the open file description, so another open of the same file conflicts
    // with it even within this process. The descriptor has to stay open until the sweep has run,
    // because closing it releases the lock.
    ASSERT_EQ(::flock(live.get(), LOCK_EX), 0);

    agent_sessions::remove_interrupted_moves(home.path() / ".claude" / "projects");
    EXPECT_TRUE(left().empty());
    EXPECT_FALSE(fs::exists(elsewhere));
    for (std::size_t i = 1; i < kept.size(); ++i)
        EXPECT_EQ(read_text(kept[i]), "keep " + std::to_string(i) + "\n") << kept[i];
    EXPECT_EQ(claude_sessions::list_for_cwd("/b").size(), 1u);

    // Neither the interrupted attempt nor the sweep stands in the way of a new move: the
    // conversation joins the one already listed there, making two.
    ASSERT_TRUE(claude_sessions::relocate_for(kId, kCwd, "/b").has_value());
    EXPECT_EQ(claude_sessions::list_for_cwd("/b").size(), 2u);
}

} // namespace
