// The conversation catalogue: both agents' conversations per folder and per project, titles, moves.
#include "agent_sessions.hpp"
#include "claude_sessions.hpp"
#include "codex_sessions.hpp"
#include "db.hpp"
#include "support/conversations.hpp"
#include "support/workspaces.hpp"

#include <algorithm>
#include <condition_variable>
#include <gtest/gtest.h>
#include <map>
#include <mutex>

namespace fs = std::filesystem;
using namespace testing_support;
using agent_sessions::AgentSession;
using Json = nlohmann::json;
using app::App;

namespace {

// A Claude Code conversation id in its usual form: 36 characters, hexadecimal digits in hyphenated
// groups.
constexpr const char* kId = "0b5e7c1a-2f4d-4e8a-9c3b-6d7e8f9a0b1c";

// Fills just what merging looks at or the test compares; the other members keep their defaults.
AgentSession entry(const std::string& agent, const std::string& uuid, std::int64_t ms) {
    AgentSession s;
    s.agent = agent;
    s.uuid = uuid;
    s.modified_ms = ms;
    return s;
}

// Pads the number with `c` on the left to the 36 characters a transcript's name must have: 12
// gives 34 times `c`, then `12`. The letter is a hexadecimal digit, so the name is accepted
// without hyphens.
std::string claude_id(int n) {
    auto digits = std::to_string(n);
    return std::string(36 - digits.size(), 'c') + digits;
}

// Files a transcript where Claude Code would keep it for `cwd` and returns its path. The folder
// comes from `cwd` alone, while the folder a conversation recorded stands in its lines; tests pass
// different ones to tell the two apart. Calling it again with the same id replaces the file.
fs::path claude_transcript(const TempHome& home, const std::string& cwd, const std::string& id,
                           const std::vector<std::string>& lines, std::int64_t mtime) {
    auto file = home.path() / ".claude/projects" / claude_sessions::encode_folder(cwd) / (id + ".jsonl");
    write_lines(file, lines);
    // Set after the writing, which would otherwise leave the current time: the lists take a
    // conversation's `modified_ms` from the file's time, in seconds here and in milliseconds
    // there.
    set_mtime(file, mtime);
    return file;
}

// Unlike a Claude transcript, a rollout lies in a folder named by date, so its conversation's
// folder is known only from the meta line put first here. The date is the same for every rollout;
// the order in a list comes from `mtime`.
fs::path codex_rollout(const TempHome& home, const std::string& id, const std::string& cwd,
                       const std::vector<std::string>& later, std::int64_t mtime) {
    auto file = home.path() / ".codex/sessions/2026/01/02" / ("rollout-2026-01-02T10-00-00-" + id + ".jsonl");
    std::vector<std::string> lines{codex::meta(id, cwd)};
    lines.insert(lines.end(), later.begin(), later.end());
    write_lines(file, lines);
    set_mtime(file, mtime);
    return file;
}

std::vector<std::string> uuids(const Json& list) {
    std::vector<std::string> out;
    for (const auto& s : list)
        out.push_back(s["uuid"]);
    return out;
}

TEST(AgentSessions, MergingKeepsTheFirstListAheadOnTiesAndTheFiftyNewest) {
    // Both `c` and `x` have the time 5, and `c` goes first because its list was given first.
    auto one = agent_sessions::merged({entry("claude", "c", 5), entry("claude", "c-old", 1)},
                                      {entry("codex", "x-new", 9), entry("codex", "x", 5)});
    std::vector<std::string> order;
    for (const auto& s : one)
        order.push_back(s.uuid);
    EXPECT_EQ(order, (std::vector<std::string>{"x-new", "c", "x", "c-old"}));

    // The 40 even times 0 to 78 and the 30 odd times 1 to 59 make 70 entries. Ten lie at 60 or
    // above, and every number from 0 to 59 occurs once, so the fifty newest end at 20. Both lists
    // are passed oldest first, so the merge has to sort them itself.
    std::vector<AgentSession> forty, thirty;
    for (int i = 0; i < 40; ++i)
        forty.push_back(entry("claude", "c" + std::to_string(i), i * 2));
    for (int i = 0; i < 30; ++i)
        thirty.push_back(entry("codex", "x" + std::to_string(i), i * 2 + 1));
    auto both = agent_sessions::merged(forty, thirty);
    ASSERT_EQ(both.size(), 50u);
    EXPECT_EQ(both.front().uuid, "c39");
    EXPECT_EQ(both.front().modified_ms, 78);
    EXPECT_EQ(both.back().modified_ms, 20);
}

TEST(AgentSessions, AFolderListsBothAgentsInTheRecordsWireForm) {
    AppFixture f;
    const auto& home = f.home();
    claude_transcript(home, "/work/app", kId, {claude::user("claude prompt", "/work/app", "feat")},
                      1'700'000'000);
    codex_rollout(home, "019a-codex", "/work/app",
                  {codex::user("codex prompt"), codex::reply("done **now**")}, 1'700'000'500);
    auto out = f.call("agent_sessions_list", {{"cwd", "/work/app"}});
    ASSERT_TRUE(out.ok) << out.value.dump();
    // Compares the text and not the parsed value, so the order of the keys, the explicit null of a
    // missing reply and the milliseconds are part of what is checked. The Codex conversation is
    // 500 seconds newer and comes first; its reply has lost the bold marks.
    EXPECT_EQ(
        out.value.dump(),
        R"([{"agent":"codex","uuid":"019a-codex","title":"codex prompt","last_prompt":"codex prompt",)"
        R"("last_reply":"done now","prompts":1,"git_branch":"main","cwd":"/work/app","modified_ms":1700000500000},)"
        R"({"agent":"claude","uuid":")" +
            std::string(kId) +
            R"(","title":"claude prompt","last_prompt":"claude prompt","last_reply":null,"prompts":1,)"
            R"("git_branch":"feat","cwd":"/work/app","modified_ms":1700000000000}])");
    // A folder nobody worked in is an empty list, not an error.
    EXPECT_EQ(f.call("agent_sessions_list", {{"cwd", "/nowhere"}}).json(), Json::array());
}

TEST(AgentSessions, AProjectListsItsRootAndWorktreesWithTheArchivedFlag) {
    AppFixture f;
    const auto& home = f.home();
    // A missing root must not mark the root's own conversations as archived: the flag is for
    // worktrees whose folder is gone.
    auto root = (home.path() / "proj").string(); // the root itself never exists here
    auto live = root + "/.worktrees/live";
    auto gone = root + "/.worktrees/gone";
    fs::create_directories(live);
    claude_transcript(home, root, claude_id(1), {claude::user("root", root)}, 1'700'000'010);
    claude_transcript(home, live, claude_id(2), {claude::user("live", live)}, 1'700'000'020);
    claude_transcript(home, gone, claude_id(3), {claude::user("gone", gone)}, 1'700'000'030);
    // A sibling whose path begins with the root's text. Comparing without the slash that follows
    // the root would take it in.
    claude_transcript(home, root + "2", claude_id(4), {claude::user("sibling", root + "2")}, 1'700'000'040);
    codex_rollout(home, "x-root", root, {codex::user("root")}, 1'700'000'015);
    codex_rollout(home, "x-live", live, {codex::user("live")}, 1'700'000'025);
    codex_rollout(home, "x-gone", gone, {codex::user("gone")}, 1'700'000'035);
    // Shares the text up to `.worktrees` but is another folder, so the slash after that name has
    // to be part of the comparison too. Both look-alikes are newer than the rest and would show at
    // the top of the list.
    codex_rollout(home, "x-old", root + "/.worktrees-old/y", {codex::user("look-alike")}, 1'700'000'045);
    codex_rollout(home, "x-sibling", root + "2", {codex::user("sibling")}, 1'700'000'050);

    auto plain = f.call("agent_sessions_project", {{"root", root}});
    ASSERT_TRUE(plain.ok) << plain.value.dump();
    // Newest first across both agents, by the last two digits of the times: 35, 30, 25, 20, 15,
    // 10.
    EXPECT_EQ(uuids(plain.json()), (std::vector<std::string>{"x-gone", claude_id(3), "x-live", claude_id(2),
                                                             "x-root", claude_id(1)}));
    for (const auto& s : plain.value) {
        bool archived = s["cwd"] == gone;
        EXPECT_EQ(s["archived"], archived) << s.dump();
    }
    // Looks at the text of the record because comparing values by key would not notice `archived`
    // standing elsewhere.
    EXPECT_EQ(plain.value[0].dump().find(R"("modified_ms":1700000035000,"archived":true})") !=
                  std::string::npos,
              true)
        << "archived follows the record's keys";
    // Slashes at the end of the root are dropped before anything is compared, so the answer is the
    // same, flags included.
    EXPECT_EQ(f.call("agent_sessions_project", {{"root", root + "//"}}).value, plain.value);
}

// Each listed conversation as "uuid cwd".
std::vector<std::string> listed(const Json& list) {
    std::vector<std::string> out;
    for (const auto& s : list)
        out.push_back(s["uuid"].get<std::string>() + " " + s["cwd"].get<std::string>());
    return out;
}

// Claude Code files the conversations of folders whose paths differ only in characters other than
// ASCII letters and digits under one transcript folder. Each folder, and each project with its
// worktrees, lists its own conversations and those that recorded no folder, never the other's.
TEST(AgentSessions, FoldersThatShareATranscriptFolderListOnlyTheirOwn) {
    AppFixture f;
    const auto& home = f.home();
    const auto base = home.path().string();
    const auto spaced = base + "/My Projects/café (v2)", hyphened = base + "/My-Projects/café (v2)";
    const auto under = base + "/src/my_app", dashed = base + "/src/my-app";
    const auto under_wt = under + "/.worktrees/feat_x", dashed_wt = dashed + "/.worktrees/feat-x";
    // Proves the premise first: if the two paths of a pair no longer encoded alike, the checks
    // below would pass without testing anything.
    for (const auto& [a, b] : {std::pair{spaced, hyphened}, {under, dashed}, {under_wt, dashed_wt}}) {
        ASSERT_EQ(claude_sessions::encode_folder(a), claude_sessions::encode_folder(b));
        fs::create_directories(a);
        fs::create_directories(b);
    }
    // A prompt line without `cwd`. Nothing in it tells which of the folders that share the
    // transcript folder it belongs to, so each of them shows it as its own.
    const auto no_folder = R"({"type":"user","message":{"content":"which folder?"}})";
    // The number serves as id and as time, so a higher number is a newer conversation and the
    // expected lists below can be read as falling numbers.
    auto conversation = [&](const std::string& filed_under, int n, const std::string& cwd) {
        claude_transcript(home, filed_under, claude_id(n), {claude::user("prompt " + std::to_string(n), cwd)},
                          1'700'000'000 + n);
    };
    conversation(spaced, 1, spaced);
    conversation(hyphened, 2, hyphened);
    claude_transcript(home, spaced, claude_id(3), {no_folder}, 1'700'000'003);
    conversation(under, 11, under);
    conversation(dashed, 12, dashed);
    conversation(under_wt, 13, under_wt);
    conversation(dashed_wt, 14, dashed_wt);
    claude_transcript(home, under, claude_id(15), {no_folder}, 1'700'000'015);
    claude_transcript(home, under_wt, claude_id(16), {no_folder}, 1'700'000'016);

    auto folder = [&](const std::string& cwd) {
        auto out = f.call("agent_sessions_list", {{"cwd", cwd}});
        EXPECT_TRUE(out.ok) << out.value.dump();
        return listed(out.json());
    };
    auto project = [&](const std::string& root) {
        auto out = f.call("agent_sessions_project", {{"root", root}});
        EXPECT_TRUE(out.ok) << out.value.dump();
        return listed(out.json());
    };
    auto at = [](int n, const std::string& cwd) { return claude_id(n) + " " + cwd; };
    using Want = std::vector<std::string>;
    // Conversation 3 recorded no folder and appears in both lists, each time with the folder that
    // was asked for; 1 and 2 recorded theirs and stay apart.
    EXPECT_EQ(folder(spaced), (Want{at(3, spaced), at(1, spaced)}));
    EXPECT_EQ(folder(hyphened), (Want{at(3, hyphened), at(2, hyphened)}));
    EXPECT_EQ(folder(under), (Want{at(15, under), at(11, under)}));
    EXPECT_EQ(folder(dashed), (Want{at(15, dashed), at(12, dashed)}));
    EXPECT_EQ(folder(under_wt), (Want{at(16, under_wt), at(13, under_wt)}));
    EXPECT_EQ(folder(dashed_wt), (Want{at(16, dashed_wt), at(14, dashed_wt)}));
    // Conversation 16 is absent although it lies in the worktree's transcript folder: having
    // recorded no folder, it shows in a list of that one folder but not in a project's.
    // Conversation 15 lies in the root's own transcript folder and is taken as the root's.
    EXPECT_EQ(project(under), (Want{at(15, under), at(13, under_wt), at(11, under)}));
    EXPECT_EQ(project(dashed + "/"), (Want{at(15, dashed), at(14, dashed_wt), at(12, dashed)}));

    // A move between two such folders finds the conversation already in place and leaves each
    // list as it was; one moved in from a folder of another name is listed with the folder it
    // recorded, as every moved conversation is.
    auto move = [&](int n, const std::string& from, const std::string& to) {
        return f.call("agent_session_relocate",
                      {{"agent", "claude"}, {"uuid", claude_id(n)}, {"from", from}, {"to", to}});
    };
    ASSERT_TRUE(move(1, spaced, hyphened).ok);
    EXPECT_EQ(folder(spaced), (Want{at(3, spaced), at(1, spaced)}));
    EXPECT_EQ(folder(hyphened), (Want{at(3, hyphened), at(2, hyphened)}));
    ASSERT_TRUE(move(13, under_wt, dashed_wt).ok);
    EXPECT_EQ(project(dashed), (Want{at(15, dashed), at(14, dashed_wt), at(12, dashed)}));
    // The recorded folder does not encode to the name of the transcript folder it now lies in,
    // which marks it as moved in, so it is kept and shows the old folder. Its place at the end
    // shows that the move did not renew its time.
    ASSERT_TRUE(move(1, spaced, dashed_wt).ok);
    EXPECT_EQ(folder(dashed_wt), (Want{at(16, dashed_wt), at(14, dashed_wt), at(1, spaced)}));
}

// A varied home: every line shape the readers take or skip, files that do not count, folder
// names that encode alike, and ties in time among the newest transcripts. The lists must show
// exactly the records below, ordered newest first with ties in the folders' listing order
// (a root's before its worktrees', Claude Code's before Codex's).
class VariedHome {
  public:
    struct Want {
        std::string title;
        std::optional<std::string> last_prompt, last_reply;
        std::uint32_t prompts = 1;
        std::optional<std::string> branch;
        std::optional<std::string> cwd; // the recorded folder; none: the folder listed
    };

    // Builds the whole home at once; the tests then only read it. Worktree `a` and the root exist
    // on disk, while the folder of `gone` is never made, which is what makes its conversation
    // archived.
    VariedHome() : root_((home_.path() / "shop").string()) {
        fs::create_directories(root_);
        fs::create_directories(wt("a"));
        add_ties();
        add_shapes();
        add_folders();
        add_codex();
    }

    std::string wt(const std::string& name) const { return root_ + "/.worktrees/" + name; }
    const std::string& root() const { return root_; }

    // What one folder's list must be.
    std::vector<AgentSession> folder_list(const std::string& cwd) const {
        // Only conversations that recorded exactly `cwd` count as the folder's own; a slash at the
        // end makes it another folder here, unlike for a project's root.
        auto claude = records_of(folder(cwd), cwd, [&](const std::string& c) { return c == cwd; });
        // The sort must be stable: transcripts of equal time keep the order in which the folder
        // listed them, and that order decides which ones the cut at fifty drops.
        std::stable_sort(claude.begin(), claude.end(), newer);
        if (claude.size() > 50)
            claude.resize(50);
        std::vector<AgentSession> codex;
        for (const auto& c : codex_)
            if (c.cwd == cwd)
                codex.push_back(c);
        return agent_sessions::merged(claude, codex);
    }

    // What the project's list must be, as its wire form.
    Json project_list() const {
        // The project's own folders are the root and whatever lies under its `.worktrees/`. The
        // slash at the end keeps names such as `.worktrees-old` out.
        auto ours = [&](const std::string& c) { return c == root_ || c.starts_with(root_ + "/.worktrees/"); };
        auto claude = records_of(folder(root_), root_, ours);
        // Worktrees are found by the encoded start of their paths, since removed ones can no
        // longer be listed on disk. The encoding loses characters, so `/-worktrees/c` matches as
        // well and `ours` has to drop it by the recorded folder.
        auto prefix = claude_sessions::encode_folder(root_ + "/.worktrees/");
        for (const auto& entry : fs::directory_iterator(home_.path() / ".claude/projects"))
            if (entry.path().filename().string().starts_with(prefix))
                for (auto& r : records_of(entry.path(), std::nullopt, ours))
                    claude.push_back(std::move(r));
        std::vector<AgentSession> codex;
        for (const auto& c : codex_)
            if (c.cwd == root_ || c.cwd.starts_with(root_ + "/.worktrees/"))
                codex.push_back(c);
        Json out = Json::array();
        for (const auto& s : agent_sessions::merged(claude, codex)) {
            // Archived needs both a worktree's path and a folder that is gone.
            nlohmann::ordered_json j = agent_sessions::ProjectSession{
                s, s.cwd.starts_with(root_ + "/.worktrees/") && !fs::exists(s.cwd)};
            // Goes through text into plain Json, which drops the order of the keys; the order is
            // checked in another test.
            out.push_back(Json::parse(j.dump()));
        }
        return out;
    }

  private:
    static bool newer(const AgentSession& a, const AgentSession& b) { return a.modified_ms > b.modified_ms; }

    fs::path folder(const std::string& cwd) const {
        return home_.path() / ".claude/projects" / claude_sessions::encode_folder(cwd);
    }

    // The records of a folder's transcripts in the order the folder lists them, but those that
    // recorded a folder of this folder's name that is not `ours`.
    std::vector<AgentSession> records_of(const fs::path& dir, const std::optional<std::string>& fallback,
                                         const std::function<bool(const std::string&)>& ours) const {
        std::vector<AgentSession> out;
        // With the error code a missing folder gives an empty loop instead of an exception, as for
        // `/nowhere`.
        std::error_code ec;
        // The standard leaves this order open, so the expected ties match the program's only as
        // long as both take the files as the iterator gives them.
        for (const auto& entry : fs::directory_iterator(dir, ec)) {
            auto it = wanted_.find(entry.path());
            // Files that must not be listed were never put into `wanted_`, so junk names and
            // transcripts without a typed prompt drop out here.
            if (it == wanted_.end())
                continue;
            auto r = it->second.first;
            // Two conditions: the recorded folder encodes to this very folder's name, yet is not
            // one of ours. A recorded folder that encodes differently, such as `/elsewhere/x`,
            // means a conversation that was moved in, and it stays.
            if (it->second.second && claude_sessions::encode_folder(r.cwd) == dir.filename().string() &&
                !ours(r.cwd))
                continue;
            if (!it->second.second) {
                if (!fallback)
                    continue;
                r.cwd = *fallback;
            }
            out.push_back(std::move(r));
        }
        return out;
    }

    // Writes a transcript and notes the record that the lists must show for it; without `want` the
    // file is expected to appear nowhere. A name is passed when the name itself is under test,
    // otherwise the next number gives one.
    void transcript(const std::string& cwd, const std::vector<std::string>& lines, std::int64_t mtime,
                    const std::optional<Want>& want, const std::string& name = "") {
        auto file = folder(cwd) / ((name.empty() ? claude_id(next_++) : name) + ".jsonl");
        write_lines(file, lines);
        set_mtime(file, mtime);
        if (!want)
            return;
        AgentSession s;
        s.agent = "claude";
        s.uuid = file.stem().string();
        s.title = want->title;
        s.last_prompt = want->last_prompt;
        s.last_reply = want->last_reply;
        s.prompts = want->prompts;
        s.git_branch = want->branch;
        s.cwd = want->cwd.value_or("");
        s.modified_ms = mtime * 1000;
        // The flag is kept beside the record because an empty `cwd` here means that the listed
        // folder is to be filled in by records_of.
        wanted_[file] = {s, want->cwd.has_value()};
    }

    // A simple conversation of `cwd`: one prompt.
    void simple(const std::string& cwd, const std::string& prompt, std::int64_t mtime) {
        transcript(cwd, {claude::user(prompt, cwd, "main")}, mtime, Want{prompt, prompt, {}, 1, "main", cwd});
    }

    // 45 of the root's and 10 of a worktree's transcripts share one time, under three newer
    // transcripts whose lines are all skipped and a few of another time.
    void add_ties() {
        for (int i = 0; i < 45; ++i)
            simple(root_, "root tie " + std::to_string(i), kTie);
        for (int i = 0; i < 10; ++i)
            simple(wt("a"), "worktree tie " + std::to_string(i), kTie);
        // These are the newest of the ties' neighbours but hold nothing but tool results. A reader
        // that cut to the fifty newest files before reading them would lose real conversations to
        // them.
        for (int i = 0; i < 3; ++i)
            transcript(root_, {claude::user(OJ::array({claude::tool_result()}), root_)}, kTie + 100 + i, {});
        // In the root's own list the cut falls among these: two newer records and 46 ties, one of
        // them Codex's, leave room for two of the five.
        for (int i = 0; i < 5; ++i)
            simple(root_, "older " + std::to_string(i), kTie - 10 - i);
        transcript(root_, {R"({"type":"user","message":{"content":"no folder at the root"}})"}, kTie + 150,
                   Want{"no folder at the root", "no folder at the root", {}, 1, {}, {}});
    }

    void add_shapes() {
        using claude::assistant, claude::user, claude::text_block, claude::tool_use, claude::tool_result;
        const auto a = wt("a");
        // Every transcript below takes its own second, so their order is fixed and a failure
        // points to one shape. All are newer than the ties.
        auto t = kTie + 200;
        // One typed prompt among five lines: the tool result is a user line but not counted. The
        // reply is the last one with text, so the closing tool call does not clear it, and its
        // heading, list, bold and code marks are gone.
        transcript(a,
                   {user("fix the parser", a, "feat"), assistant(OJ::array({tool_use()})),
                    user(OJ::array({tool_result()}), a, "feat"),
                    assistant(OJ::array({text_block("## Done\n- **all** `good`")})),
                    assistant(OJ::array({tool_use()}))},
                   ++t, Want{"fix the parser", "fix the parser", "Done all good", 1, "feat", a});
        // A tool result between two text blocks does not spoil the line: the texts are joined with
        // a space and count as one prompt.
        transcript(a,
                   {user(OJ::array({text_block("first part"), tool_result(), text_block("second part")}), a)},
                   ++t, Want{"first part second part", "first part second part", {}, 1, "main", a});
        // The queued prompt replaces the last prompt but does not raise the count, which stays at
        // two. The reply `a1` came before the later prompt and is no longer shown.
        transcript(a,
                   {user("one", a), assistant(OJ::array({text_block("a1")})), user("two", a),
                    R"({"type":"last-prompt","lastPrompt":"queued prompt","sessionId":"s"})"},
                   ++t, Want{"one", "queued prompt", {}, 2, "main", a});
        // The summary follows the early title and wins; the blank title after it changes nothing.
        transcript(a,
                   {user("first", a), claude::ai_title("Early title"), claude::summary("The summary"),
                    claude::ai_title("  ")},
                   ++t, Want{"The summary", "first", {}, 1, "main", a});
        // A title is cut to 200 characters, the last of them the ellipsis: 199 times `t` remain of
        // 300.
        transcript(a, {user("p", a), claude::ai_title(std::string(300, 't'))}, ++t,
                   Want{std::string(199, 't') + "\u2026", "p", {}, 1, "main", a});
        // Here the last summary is empty and the title falls back to the first prompt, with its
        // spaces and line break folded. A blank ai-title, as in the transcript before, has no such
        // effect.
        transcript(a, {claude::summary("S"), user("  first\n prompt ", a), claude::summary("")}, ++t,
                   Want{"first prompt", "first prompt", {}, 1, "main", a});
        // The text block sits inside a tool result, and the block's `type` is not its first key,
        // so a reader that merely searched for text blocks would take it for something typed.
        const std::string nested_text =
            user(OJ::array({OJ{{"tool_use_id", "t"},
                               {"type", "tool_result"},
                               {"content", OJ::array({text_block("nested, not typed")})}}}),
                 a);
        // Lines that look like prompts but must not count: notes marked meta (even with null),
        // side conversations, command output, a `type` given twice, contents of the wrong kind and
        // broken JSON. The line with spaces after its colons is valid JSON and is expected to be
        // skipped as well.
        const std::vector<std::string> skipped = {
            OJ{{"type", "user"}, {"isMeta", true}, {"message", {{"content", "Caveat"}}}}.dump(),
            OJ{{"isSidechain", true}, {"type", "user"}, {"message", {{"content", "side question"}}}}.dump(),
            OJ{{"type", "user"}, {"isMeta", nullptr}, {"message", {{"content", "null meta"}}}}.dump(),
            user(OJ::array({tool_result()}), a),
            user("<command-name>/clear</command-name>", a),
            user(OJ::array({text_block("  <local-command-stdout>")}), a),
            R"({"type":"user","type":"user","message":{"content":"twice"}})",
            R"({"type": "user", "message": {"content": "spaced"}})",
            nested_text,
            R"({"type":"progress","data":{"message":{"type":"user","content":"in a hook's output"}}})",
            R"({"type":"user","message":null})",
            R"({"type":"user","message":{"role":"user"}})",
            R"({"type":"user","message":{"content":42}})",
            R"({"type":"user","message":{"content":[{"type":"text","text":7},"loose",{"text":"no type"}]}})",
            R"(["type":"user"])",
            R"({"type":"user","message":{"content":"torn)",
        };
        // Used twice: alone, where no conversation may be listed, and below with one typed prompt
        // added, where the count of one proves that none of the others slipped in.
        transcript(a, skipped, ++t, {});
        auto with_cut = skipped;
        with_cut.push_back(user("the one typed prompt", a));
        transcript(a, with_cut, ++t, Want{"the one typed prompt", "the one typed prompt", {}, 1, "main", a});

        // Lines far longer than any read block: a tool result with text blocks inside, a tool call
        // whose input holds text markers, then a long typed prompt.
        std::string big(300 << 10, 'x');
        for (std::size_t i = 70; i < big.size(); i += 71)
            big[i] = '"'; // escaped quotes all through the result
        const std::string long_prompt = "long " + std::string(100 << 10, 'p');
        transcript(
            a,
            {user(OJ::array({OJ{{"tool_use_id", "t"},
                                {"type", "tool_result"},
                                {"content", OJ::array({text_block(big), text_block("more")})}}}),
                  a),
             assistant(OJ::array(
                 {OJ{{"type", "tool_use"},
                     {"name", "Write"},
                     {"input", {{"content", big}, {"blocks", OJ::array({text_block("in a tool call")})}}}}})),
             user(long_prompt, a), assistant(OJ::array({text_block(big)}))},
            ++t,
            Want{std::string(long_prompt.substr(0, 199)) + "\u2026",
                 std::string(long_prompt.substr(0, 199)) + "\u2026", text::compact(text::plain(big)), 1,
                 "main", a});
        // Four of the five lines are prompts: an escaped letter in a key, a carriage return before
        // the line feed, and `type` after `message` must all be understood; the tool result is the
        // exception. The byte that is not UTF-8 becomes the replacement character instead of
        // costing the line.
        transcript(a,
                   {R"({"typ\u0065":"user","message":{"content":"escaped key"},"x":{"type":"user"}})",
                    user("crlf prompt", a) + "\r",
                    R"({"message":{"content":[{"type":"tool_result","content":"r"}]},"type":"user"})",
                    R"({"message":{"role":"user","content":"message first"},"type":"user"})",
                    std::string(R"({"type":"user","message":{"content":"bad )") + "\xff" + R"( byte"}})"},
                   ++t, Want{"escaped key", "bad \uFFFD byte", {}, 4, "main", a});
        // Neither a reply whose content is a bare string nor one from a side conversation counts,
        // so the last reply stays null.
        transcript(
            a,
            {user("q", a), assistant("plain reply"),
             R"({"isSidechain":true,"type":"assistant","message":{"content":[{"type":"text","text":"side"}]}})"},
            ++t, Want{"q", "q", {}, 1, "main", a});
        // The folder is the first one recorded and the branch the last: `/elsewhere/x` and `b2`.
        // The final line names another folder and no branch and changes neither, though it is the
        // last prompt.
        transcript(a,
                   {R"({"type":"user","message":{"content":"no folder yet"}})",
                    user("second", "/elsewhere/x", "b1"), user("third", "/elsewhere/y", "b2"),
                    R"({"type":"user","cwd":"/elsewhere/z","message":{"content":"fourth, no branch"}})"},
                   ++t, Want{"no folder yet", "fourth, no branch", {}, 4, "b2", "/elsewhere/x"});
        // Expected in the list of this worktree's folder, but not in the project's, because no
        // folder was recorded.
        transcript(a, {R"({"type":"user","message":{"content":"no folder in a worktree"}})"}, ++t,
                   Want{"no folder in a worktree", "no folder in a worktree", {}, 1, {}, {}});
        // Names that are not transcripts, and a folder named like one.
        const std::vector<std::string> body = {user("not a transcript", a)};
        write_lines(folder(a) / "notes.txt", body);
        // One character short; the next has the right length but a letter that is no hexadecimal
        // digit. The numbers from 900 on lie above what `next_` reaches, so no real transcript is
        // overwritten.
        write_lines(folder(a) / (std::string(35, 'a') + ".jsonl"), body);
        write_lines(folder(a) / (std::string(36, 'x') + ".jsonl"), body);
        write_lines(folder(a) / (claude_id(900) + ".json"), body);
        write_lines(folder(a) / (claude_id(901) + ".JSONL"), body);
        fs::create_directories(folder(a) / (claude_id(902) + ".jsonl"));
        // A name counts when it has 36 characters, all of them hexadecimal digits of either case
        // or hyphens; where the hyphens stand does not matter.
        transcript(a, body, ++t, Want{"not a transcript", "not a transcript", {}, 1, "main", a},
                   "----0123456789abcdefABCDEF--------ff");
    }

    // Five neighbours of the root. Only the removed worktree belongs to the project; the others
    // are newer than it, so one taken in by mistake would appear near the top.
    void add_folders() {
        simple(wt("gone"), "in a removed worktree", kTie + 300);
        simple(root_ + "/-worktrees/c", "encodes like a worktree", kTie + 400);
        simple(root_ + "2", "a sibling", kTie + 500);
        simple(root_ + "/", "the root with a slash", kTie + 600);
        simple(root_ + "/\u00e9", "an accented folder", kTie + 700);
    }

    void add_codex() {
        auto rollout = [&](const std::string& id, const std::string& cwd, const std::string& prompt,
                           std::int64_t mtime) {
            codex_rollout(home_, id, cwd, {codex::user(prompt)}, mtime);
            // Filled by position, so this line depends on the order in which AgentSession declares
            // its members. The branch is the one that the meta line of codex_rollout carries.
            AgentSession s{"codex", id, prompt, prompt, {}, 1, "main", cwd, mtime * 1000};
            codex_.push_back(s);
        };
        // Has the time of the root's 45 Claude ties and must come after them in the root's list.
        rollout("x-root-tie", root_, "codex at the tie", kTie);
        rollout("x-wt", wt("a"), "codex in a worktree", kTie + 201);
        rollout("x-new", root_, "codex newest", kTie + 1000);
        std::stable_sort(codex_.begin(), codex_.end(), newer);
    }

    static constexpr std::int64_t kTie = 1'700'000'000;
    // Declared before `root_`, which is built from its path: members are initialised in the order
    // of their declaration.
    TempHome home_;
    std::string root_;
    int next_ = 1;
    std::map<fs::path, std::pair<AgentSession, bool>> wanted_; // record, and whether it recorded its folder
    std::vector<AgentSession> codex_;
};

TEST(AgentSessions, ListsOfAVariedHomeShowEveryRecordAsRead) {
    VariedHome home;
    const auto& root = home.root();
    // Besides the folders with conversations, the loop asks for ones that have none but share or
    // may share a transcript folder with another: `/.worktrees/c` meets the files of
    // `/-worktrees/c` and has to come out empty.
    for (const auto& cwd :
         {root, root + "/", home.wt("a"), home.wt("gone"), root + "/.worktrees/c", root + "/-worktrees/c",
          root + "2", root + "/\u00e9", root + "/-", std::string("/nowhere")}) {
        auto got = agent_sessions::list(cwd);
        ASSERT_TRUE(got.has_value()) << cwd;
        auto want = home.folder_list(cwd);
        EXPECT_EQ(*got, want) << cwd;
        // Compares the ids as well, so that a failure shows at a glance which conversations are
        // missing or out of place.
        EXPECT_EQ(uuids(Json(*got)), uuids(Json(want))) << cwd;
    }
    auto want = home.project_list();
    // Makes sure the cut is reached. Sixteen records are newer than `kTie`: twelve from worktree
    // `a`, the removed worktree's, the root's without a folder and two of Codex's. That leaves 34
    // places for the 45 ties of the root, so which ones stay depends on the listing order.
    ASSERT_EQ(want.size(), 50u);
    for (const auto& root_text : {root, root + "/", root + "//"}) {
        auto got = agent_sessions::agent_sessions_project(root_text);
        ASSERT_TRUE(got.has_value());
        Json wire = Json::parse(nlohmann::ordered_json(*got).dump());
        EXPECT_EQ(wire, want) << root_text;
        EXPECT_EQ(uuids(wire), uuids(want));
    }
}

// The rule in these tables: a key given twice spoils a line when it is one the reader uses at that
// place, and is ignored otherwise. The text of a Claude text block is the exception; there the
// later value is taken, while Codex's text block is refused.
TEST(AgentSessions, AKeyGivenTwiceUnreadsALineOnlyWhereItsRecordNamesIt) {
    TempHome home;
    const std::string cwd = "/w";
    struct Case {
        const char* name;
        std::string claude; // a transcript line
        bool counted;
    };
    const Case claude_cases[] = {
        {"an unnamed key twice",
         R"({"uuid":"a","uuid":"b","type":"user","cwd":"/w","message":{"content":"uuid twice"}})", true},
        {"a text block's text twice",
         R"({"type":"user","cwd":"/w","message":{"content":[{"type":"text","text":"x","text":"text twice"}]}})",
         true},
        {"a message's unnamed key twice",
         R"({"type":"user","cwd":"/w","message":{"role":"user","role":"user","content":"role twice"}})",
         true},
        {"type twice", R"({"type":"user","type":"user","cwd":"/w","message":{"content":"type twice"}})",
         false},
        {"message twice",
         R"({"type":"user","cwd":"/w","message":{"content":"a"},"message":{"content":"message twice"}})",
         false},
        {"content twice", R"({"type":"user","cwd":"/w","message":{"content":"a","content":"content twice"}})",
         false},
        {"isMeta twice",
         R"({"type":"user","isMeta":false,"isMeta":false,"cwd":"/w","message":{"content":"meta twice"}})",
         false},
    };
    for (const auto& c : claude_cases) {
        // Each round replaces the same file, so a case expected to count for nothing also proves
        // that the former round's conversation is gone.
        claude_transcript(home, cwd, kId, {c.claude}, 1);
        auto list = claude_sessions::list_for_cwd(cwd);
        EXPECT_EQ(list.size(), c.counted ? 1u : 0u) << c.name;
        // The check for an empty list keeps a failed expectation above from turning into an access
        // past the end.
        if (c.counted && !list.empty()) {
            EXPECT_TRUE(list[0].title.ends_with("twice")) << c.name << ": " << list[0].title;
        }
    }
    // The first title line repeats a key the reader does not use and stays valid; the second
    // repeats the title itself and is refused, so the earlier title holds although it is not the
    // latest.
    auto titled = claude_transcript(
        home, cwd, kId,
        {R"({"type":"ai-title","sessionId":"a","sessionId":"b","aiTitle":"Kept"})",
         R"({"type":"ai-title","aiTitle":"Refused","aiTitle":"Refused"})", claude::user("p", cwd)},
        1);
    EXPECT_EQ(claude_sessions::transcript_title(titled), "Kept");

    // The same struct serves both agents: the member `claude` holds a rollout's item here. The
    // last case has to be one that is not counted, because its rollout stays on disk and the check
    // after the loop expects a single conversation.
    const Case codex_cases[] = {
        {"an item's timestamp twice",
         R"({"timestamp":"a","timestamp":"b","type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"typed"}]}})",
         true},
        {"a block's unnamed key twice",
         R"({"payload":{"type":"message","role":"user","content":[{"type":"input_text","x":1,"x":2,"text":"typed"}]}})",
         true},
        {"a block's text twice",
         R"({"payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"a","text":"b"}]}})",
         false},
        {"an item's role twice",
         R"({"payload":{"type":"message","role":"user","role":"user","content":[{"type":"input_text","text":"a"}]}})",
         false},
    };
    for (const auto& c : codex_cases) {
        codex_rollout(home, "r", cwd, {c.claude}, 1);
        EXPECT_EQ(codex_sessions::list_for_cwd(cwd).size(), c.counted ? 1u : 0u) << c.name;
    }
    // A meta line with its `timestamp` given twice must still yield the id and the folder, or the
    // conversation could not be listed for `/w` at all.
    write_lines(home.path() / ".codex/sessions/2026/01/02/rollout-2026-01-02T10-00-00-m.jsonl",
                {R"({"timestamp":"a","timestamp":"b","payload":{"session_id":"m","cwd":"/w"}})",
                 codex::user("meta with a key twice")});
    // Both lines name the same conversation. Were the second one accepted despite its repeated id,
    // the title would read `Refused`.
    write_lines(home.path() / ".codex/session_index.jsonl",
                {R"({"id":"m","thread_name":"Indexed","updated_at":"a","updated_at":"b"})",
                 R"({"id":"m","id":"m","thread_name":"Refused"})"});
    auto codex = codex_sessions::list_for_cwd(cwd);
    ASSERT_EQ(codex.size(), 1u);
    EXPECT_EQ(codex[0].uuid, "m");
    EXPECT_EQ(codex[0].title, "Indexed");
}

// Titles are asked for on every hook event of a conversation, however long it has grown: the
// latest title lines are near its end, past blocks of tool results far longer than a read.
TEST(AgentSessions, ALongConversationsTitleIsItsLatestTitleLines) {
    TempHome home;
    // Forty results of 200 KiB make about 8 MB, with the title lines scattered between them.
    std::string result(200 << 10, 'r');
    auto bulk =
        claude::user(OJ::array({OJ{{"tool_use_id", "t"}, {"type", "tool_result"}, {"content", result}}}));
    std::vector<std::string> lines;
    std::size_t custom_at = 0;
    for (int i = 0; i < 40; ++i) {
        lines.push_back(bulk);
        if (i == 5)
            lines.push_back(claude::ai_title("Early title"));
        // The assignment inside the condition notes where the custom title will stand, so that it
        // can be spoilt later. It never turns the condition false, as the list already holds 22
        // lines at this point.
        if (i == 20 && (custom_at = lines.size()))
            lines.push_back(claude::custom_title(std::string(70 << 10, 'c') + " named"));
        if (i == 30)
            lines.push_back(claude::ai_title("Later title") + "\r");
    }
    // A blank title as the very last title line must be passed over.
    lines.push_back(claude::ai_title("  "));
    auto file = claude_transcript(home, "/w", kId, lines, 1);
    // The title the user gave wins over the later ai-title, and at 70 KiB its line is itself very
    // long, so it has to be put together again before it is shortened.
    auto custom = text::compact(std::string(70 << 10, 'c') + " named");
    EXPECT_EQ(agent_sessions::conversation_title("claude", "/w", kId, std::nullopt), custom);
    // Without agent and id the transcript's path alone leads to the same title.
    EXPECT_EQ(agent_sessions::conversation_title({}, "/w", {}, file.string()), custom);

    // The missing quote makes the custom title unreadable, and the search has to go on to the
    // latest ai-title, which now stands at the end in place of the blank one.
    lines[custom_at] = R"({"type":"custom-title","customTitle":"cut off)";
    lines.back() = claude::ai_title("Last title");
    claude_transcript(home, "/w", kId, lines, 1);
    EXPECT_EQ(agent_sessions::conversation_title("claude", "/w", kId, std::nullopt), "Last title");
    lines.pop_back();
    lines.push_back(R"({"type":"ai-title","aiTitle":"no line feed"})");
    // `false` leaves out the final line feed, as in a file still being written: a last line that
    // is complete JSON counts all the same.
    write_lines(file, lines, false);
    EXPECT_EQ(agent_sessions::conversation_title("claude", "/w", kId, std::nullopt), "no line feed");
}

TEST(AgentSessions, RelocationMovesClaudeConversationsAndLeavesCodexAlone) {
    AppFixture f;
    const auto& home = f.home();
    // For Codex the move succeeds with null and touches nothing, not even creating Claude Code's
    // folder, because a rollout is not filed by its conversation's folder.
    auto codex = f.call("agent_session_relocate",
                        {{"agent", "codex"}, {"uuid", "whatever"}, {"from", "/a"}, {"to", "/b"}});
    ASSERT_TRUE(codex.ok);
    EXPECT_EQ(codex.value, nullptr);
    EXPECT_FALSE(fs::exists(home.path() / ".claude/projects"));

    // Nothing has been written for `/a` yet, so the system's own error text comes through in the
    // message.
    auto missing =
        f.call("agent_session_relocate", {{"agent", "claude"}, {"uuid", kId}, {"from", "/a"}, {"to", "/b"}});
    ASSERT_FALSE(missing.ok);
    EXPECT_EQ(missing.json(), (Json{{"kind", "invalid"},
                                    {"message", "Cannot move the conversation: No such file or directory"}}));

    claude_transcript(home, "/a", kId, {claude::user("moving")}, 1'700'000'000);
    auto moved =
        f.call("agent_session_relocate", {{"agent", "claude"}, {"uuid", kId}, {"from", "/a"}, {"to", "/b"}});
    ASSERT_TRUE(moved.ok) << moved.value.dump();
    EXPECT_EQ(uuids(f.call("agent_sessions_list", {{"cwd", "/b"}}).json()), std::vector<std::string>{kId});
}

TEST(AgentSessions, ConversationTitlesForEitherAgent) {
    TempHome home;
    auto claude_file =
        claude_transcript(home, "/w", kId, {claude::ai_title("Claude title"), claude::user("p")}, 1);
    // The indexed conversation has a prompt of its own, so getting `Index name` below shows that
    // the index is asked before the rollout.
    codex_rollout(home, "indexed", "/w", {codex::user("indexed prompt")}, 1);
    auto unindexed = codex_rollout(home, "plain-id", "/w", {codex::user("from the rollout")}, 1);
    write_lines(home.path() / ".codex/session_index.jsonl", {codex::index_line("indexed", "Index name")});
    using O = std::optional<std::string>;
    struct Case {
        const char* name;
        O agent, id, transcript, title;
    };
    // The transcript passed for Codex belongs to `plain-id`, a different conversation from the ids
    // given with it, so each title tells where it was found. Order for Codex: index, then
    // transcript, then a rollout searched by id; without an id there is no title even with a
    // transcript. Ids with path parts such as `../` find nothing for either agent.
    const Case cases[] = {
        {"codex without an id", "codex", {}, unindexed.string(), {}},
        {"codex id in the index wins over the transcript", "codex", "indexed", unindexed.string(),
         "Index name"},
        {"codex transcript when the index lacks the id", "codex", "absent", unindexed.string(),
         "from the rollout"},
        {"codex rollout found by its id", "codex", "plain-id", {}, "from the rollout"},
        {"codex id that is not plain finds nothing", "codex", "../plain-id", {}, {}},
        {"claude by transcript path", "claude", {}, claude_file.string(), "Claude title"},
        {"no agent is claude, by id", {}, kId, {}, "Claude title"},
        {"claude id that is not a transcript name", "claude", "../../x", {}, {}},
        {"claude with neither", "claude", {}, {}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(agent_sessions::conversation_title(c.agent, "/w", c.id, c.transcript), c.title) << c.name;
}

TEST(AgentSessions, ANewAgentTabTakesItsConversationsTitle) {
    AppFixture f;
    TempDir tmp;
    auto repo = make_repo(tmp.path() / "shop");
    auto project = f.call("projects_add", {{"path", repo.string()}});
    ASSERT_TRUE(project.ok) << project.value.dump();
    std::int64_t workspace = 0;
    {
        auto conn = f.app().state<db::Db>().lock();
        ASSERT_TRUE(conn->execute("INSERT INTO workspaces (project_id, site, branch, path, base) "
                                  "VALUES (?1, 'shop', 'main', ?2, 'main')",
                                  {project.value["id"].get<std::int64_t>(), repo.string()})
                        .has_value());
        workspace = conn->last_insert_rowid();
    }
    // The title line has to be on disk before the tab is created, since the title is expected in
    // the very answer of `sessions_create`.
    claude_transcript(f.home(), repo.string(), kId, {claude::user("p"), claude::ai_title("Resumed work")}, 1);
    auto session = f.call("sessions_create", {{"session",
                                               {{"workspace_id", workspace},
                                                {"kind", "agent"},
                                                {"cwd", repo.string()},
                                                {"claude_session_uuid", kId},
                                                {"agent", "claude"}}}});
    ASSERT_TRUE(session.ok) << session.value.dump();
    EXPECT_EQ(session.value["ai_title"], "Resumed work");
}

// Holds every call of the conversation lists at its start until opened, counting the calls that
// ran (by their arguments) and the most that ran at once.
class ScanGate {
  public:
    // Puts the gate in front of a command's handler. The handler keeps a pointer to this gate, so
    // the gate has to outlive every dispatcher made from it: declare it first.
    command::Command wrap(command::Command c) {
        c.handler = [this, inner = std::move(c.handler)](App& app, const Json& args) {
            {
                std::unique_lock lock(mutex_);
                // Plain Json keeps its keys sorted, so equal arguments give the same text whatever
                // order they were written in.
                ++runs_[args.dump()];
                most_ = std::max(most_, ++running_);
                changed_.notify_all();
                // Waiting releases the mutex, so further calls can enter and be counted. Once
                // open, the gate stays open and later calls pass straight through.
                changed_.wait(lock, [&] { return open_; });
            }
            // Runs without the lock; with it held the scans would go one after another and their
            // overlap would go unseen.
            auto out = inner(app, args);
            std::lock_guard lock(mutex_);
            --running_;
            return out;
        };
        return c;
    }
    // Every command, the lists held by this gate.
    std::unique_ptr<commands::Dispatcher> dispatcher() {
        std::vector<command::Command> rows;
        for (auto& c : commands::all_commands())
            rows.push_back(c.name.starts_with("agent_sessions_") ? wrap(std::move(c)) : std::move(c));
        return std::make_unique<commands::Dispatcher>(std::move(rows));
    }
    // Has no time limit: with fewer than `n` calls ever starting, the test would hang here.
    void wait_running(int n) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return running_ >= n; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    int runs(const Json& args) {
        std::lock_guard lock(mutex_);
        // Arguments that never ran get an entry of zero.
        return runs_[args.dump()];
    }
    int most() {
        std::lock_guard lock(mutex_);
        return most_;
    }

  private:
    std::mutex mutex_; // guards everything below
    std::condition_variable changed_;
    bool open_ = false;
    int running_ = 0;
    int most_ = 0;
    std::map<std::string, int> runs_;
};

// Calls made through a dispatcher whose replies come back on this thread as it pumps; at the end
// the gate opens and every call is answered (even when an assertion failed), so that nothing still
// runs in the dispatcher when it goes.
struct Calls {
    Calls(shell::Headless& app, ScanGate& gate) : app(app), gate(gate), dispatcher(gate.dispatcher()) {}
    shell::Headless& app;
    ScanGate& gate;
    std::unique_ptr<commands::Dispatcher> dispatcher;
    // Goes before `dispatcher` when the struct is destroyed, as members go in reverse order. The
    // destructor therefore has to see every reply in first, or a late one would write into a
    // vector that is gone.
    std::vector<std::optional<command::Outcome>> replies;

    ~Calls() {
        gate.open();
        app.pump_until([&] { return answered() == replies.size(); }, kHungAfter);
    }
    std::size_t send(const std::string& name, Json args) {
        auto i = replies.size();
        replies.emplace_back();
        // The callback keeps the index and not a reference: a later send may grow the vector and
        // move its elements.
        dispatcher->dispatch(app, name, std::move(args),
                             [this, i](command::Outcome o) { replies[i] = std::move(o); });
        return i;
    }
    std::size_t answered() const {
        return static_cast<std::size_t>(
            std::count_if(replies.begin(), replies.end(), [](const auto& r) { return r.has_value(); }));
    }
    bool wait_all() {
        return app.pump_until([&] { return answered() == replies.size(); }, kHungAfter);
    }
};

// Forty lists of different folders at once: a few scan, the rest wait their turn without holding a
// thread, and a short command answers while they all still run.
TEST(AgentSessions, ManyListsAtOnceLeaveOtherCommandsAnswering) {
    AppFixture f;
    constexpr int kLists = 40;
    for (int i = 0; i < kLists; ++i) {
        auto cwd = "/w/" + std::to_string(i);
        claude_transcript(f.home(), cwd, kId, {claude::user("prompt " + std::to_string(i), cwd)},
                          1'700'000'000);
    }
    ScanGate gate;
    Calls calls(f.app(), gate);
    for (int i = 0; i < kLists; ++i)
        calls.send("agent_sessions_list", {{"cwd", "/w/" + std::to_string(i)}});
    auto at_once = static_cast<int>(agent_sessions::scans_at_once());
    // With room for all forty at once no list would have to wait, and the test would show nothing.
    ASSERT_LT(at_once, kLists);
    // From here on every place for a scan is taken by a call standing at the gate, so the short
    // command below meets the worst case.
    gate.wait_running(at_once);
    auto settings = calls.send("settings_get_all", Json::object());
    ASSERT_TRUE(f.app().pump_until([&] { return calls.replies[settings].has_value(); }, kHungAfter))
        << "a short command waited for the lists";
    EXPECT_TRUE(calls.replies[settings]->ok);
    EXPECT_EQ(calls.answered(), 1u) << "the lists were still running";

    gate.open();
    ASSERT_TRUE(calls.wait_all());
    // Equality checks both sides: the limit is reached and not passed.
    EXPECT_EQ(gate.most(), at_once) << "only a few heavy scans run at once";
    // The lists were sent first, so reply `i` belongs to folder `i`; each must get its own answer,
    // not that of another call.
    for (int i = 0; i < kLists; ++i) {
        const auto& out = *calls.replies[i];
        ASSERT_TRUE(out.ok) << out.value.dump();
        ASSERT_EQ(out.value.size(), 1u);
        EXPECT_EQ(out.value[0]["title"], "prompt " + std::to_string(i));
    }
}

// The page asks for the same list again while one runs: the calls share that scan and its answer;
// a call made after it was answered scans afresh.
TEST(AgentSessions, IdenticalListsWhileOneRunsShareOneScan) {
    AppFixture f;
    claude_transcript(f.home(), "/w", claude_id(1), {claude::user("one", "/w")}, 1'700'000'000);
    claude_transcript(f.home(), "/p/.worktrees/a", claude_id(2), {claude::user("two", "/p/.worktrees/a")},
                      1'700'000'100);
    const Json list{{"cwd", "/w"}}, other{{"cwd", "/p/.worktrees/a"}}, project{{"root", "/p"}};
    ScanGate gate;
    Calls calls(f.app(), gate);
    calls.send("agent_sessions_list", list);
    // Waits until the first call has really begun, so the five that follow are sure to find it
    // under way.
    gate.wait_running(1);
    for (int i = 0; i < 5; ++i)
        calls.send("agent_sessions_list", list);
    // Different arguments must not join the running scan, even though this folder is a worktree of
    // the project asked for next.
    calls.send("agent_sessions_list", other);
    calls.send("agent_sessions_project", project);
    calls.send("agent_sessions_project", project);
    gate.open();
    ASSERT_TRUE(calls.wait_all());
    EXPECT_EQ(gate.runs(list), 1);
    EXPECT_EQ(gate.runs(other), 1);
    EXPECT_EQ(gate.runs(project), 1);
    // Replies 0 to 5 are the first call and its five repeats; 6 is the worktree's list, 7 and 8
    // the project's.
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(calls.replies[i]->ok);
        ASSERT_EQ(calls.replies[i]->value.size(), 1u);
        EXPECT_EQ(calls.replies[i]->value[0]["title"], "one");
    }
    EXPECT_EQ(calls.replies[6]->value[0]["title"], "two");
    EXPECT_EQ(calls.replies[7]->value, calls.replies[8]->value);
    EXPECT_EQ(calls.replies[7]->value[0]["title"], "two");

    // A conversation written after the answer: two entries in the next list show that the earlier
    // result was not kept.
    claude_transcript(f.home(), "/w", claude_id(3), {claude::user("three", "/w")}, 1'700'000'200);
    auto again = calls.send("agent_sessions_list", list);
    ASSERT_TRUE(calls.wait_all());
    // Counted from the start of the test, so two means exactly one new scan.
    EXPECT_EQ(gate.runs(list), 2);
    EXPECT_EQ(calls.replies[again]->value.size(), 2u);
}

} // namespace
