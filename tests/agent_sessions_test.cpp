// The conversation catalogue: both agents' conversations per folder and per project, titles, moves.
#include "agent_sessions.hpp"
#include "claude_sessions.hpp"
#include "db.hpp"
#include "support/conversations.hpp"
#include "support/workspaces.hpp"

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

constexpr const char* kId = "0b5e7c1a-2f4d-4e8a-9c3b-6d7e8f9a0b1c";

AgentSession entry(const std::string& agent, const std::string& uuid, std::int64_t ms) {
    AgentSession s;
    s.agent = agent;
    s.uuid = uuid;
    s.modified_ms = ms;
    return s;
}

std::string claude_id(int n) {
    auto digits = std::to_string(n);
    return std::string(36 - digits.size(), 'c') + digits;
}

fs::path claude_transcript(const TempHome& home, const std::string& cwd, const std::string& id,
                           const std::vector<std::string>& lines, std::int64_t mtime) {
    auto file = home.path() / ".claude/projects" / claude_sessions::encode_folder(cwd) / (id + ".jsonl");
    write_lines(file, lines);
    set_mtime(file, mtime);
    return file;
}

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
    auto one = agent_sessions::merged({entry("claude", "c", 5), entry("claude", "c-old", 1)},
                                      {entry("codex", "x-new", 9), entry("codex", "x", 5)});
    std::vector<std::string> order;
    for (const auto& s : one)
        order.push_back(s.uuid);
    EXPECT_EQ(order, (std::vector<std::string>{"x-new", "c", "x", "c-old"}));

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
    EXPECT_EQ(
        out.value.dump(),
        R"([{"agent":"codex","uuid":"019a-codex","title":"codex prompt","last_prompt":"codex prompt",)"
        R"("last_reply":"done now","prompts":1,"git_branch":"main","cwd":"/work/app","modified_ms":1700000500000},)"
        R"({"agent":"claude","uuid":")" +
            std::string(kId) +
            R"(","title":"claude prompt","last_prompt":"claude prompt","last_reply":null,"prompts":1,)"
            R"("git_branch":"feat","cwd":"/work/app","modified_ms":1700000000000}])");
    EXPECT_EQ(f.call("agent_sessions_list", {{"cwd", "/nowhere"}}).json(), Json::array());
}

TEST(AgentSessions, AProjectListsItsRootAndWorktreesWithTheArchivedFlag) {
    AppFixture f;
    const auto& home = f.home();
    auto root = (home.path() / "proj").string(); // the root itself never exists here
    auto live = root + "/.worktrees/live";
    auto gone = root + "/.worktrees/gone";
    fs::create_directories(live);
    claude_transcript(home, root, claude_id(1), {claude::user("root", root)}, 1'700'000'010);
    claude_transcript(home, live, claude_id(2), {claude::user("live", live)}, 1'700'000'020);
    claude_transcript(home, gone, claude_id(3), {claude::user("gone", gone)}, 1'700'000'030);
    claude_transcript(home, root + "2", claude_id(4), {claude::user("sibling", root + "2")}, 1'700'000'040);
    codex_rollout(home, "x-root", root, {codex::user("root")}, 1'700'000'015);
    codex_rollout(home, "x-live", live, {codex::user("live")}, 1'700'000'025);
    codex_rollout(home, "x-gone", gone, {codex::user("gone")}, 1'700'000'035);
    codex_rollout(home, "x-old", root + "/.worktrees-old/y", {codex::user("look-alike")}, 1'700'000'045);
    codex_rollout(home, "x-sibling", root + "2", {codex::user("sibling")}, 1'700'000'050);

    auto plain = f.call("agent_sessions_project", {{"root", root}});
    ASSERT_TRUE(plain.ok) << plain.value.dump();
    EXPECT_EQ(uuids(plain.json()), (std::vector<std::string>{"x-gone", claude_id(3), "x-live", claude_id(2),
                                                             "x-root", claude_id(1)}));
    for (const auto& s : plain.value) {
        bool archived = s["cwd"] == gone;
        EXPECT_EQ(s["archived"], archived) << s.dump();
    }
    EXPECT_EQ(plain.value[0].dump().find(R"("modified_ms":1700000035000,"archived":true})") !=
                  std::string::npos,
              true)
        << "archived follows the record's keys";
    EXPECT_EQ(f.call("agent_sessions_project", {{"root", root + "//"}}).value, plain.value);
}

TEST(AgentSessions, RelocationMovesClaudeConversationsAndLeavesCodexAlone) {
    AppFixture f;
    const auto& home = f.home();
    auto codex = f.call("agent_session_relocate",
                        {{"agent", "codex"}, {"uuid", "whatever"}, {"from", "/a"}, {"to", "/b"}});
    ASSERT_TRUE(codex.ok);
    EXPECT_EQ(codex.value, nullptr);
    EXPECT_FALSE(fs::exists(home.path() / ".claude/projects"));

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
    codex_rollout(home, "indexed", "/w", {codex::user("indexed prompt")}, 1);
    auto unindexed = codex_rollout(home, "plain-id", "/w", {codex::user("from the rollout")}, 1);
    write_lines(home.path() / ".codex/session_index.jsonl", {codex::index_line("indexed", "Index name")});
    using O = std::optional<std::string>;
    struct Case {
        const char* name;
        O agent, id, transcript, title;
    };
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
    command::Command wrap(command::Command c) {
        c.handler = [this, inner = std::move(c.handler)](App& app, const Json& args) {
            {
                std::unique_lock lock(mutex_);
                ++runs_[args.dump()];
                most_ = std::max(most_, ++running_);
                changed_.notify_all();
                changed_.wait(lock, [&] { return open_; });
            }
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
    std::vector<std::optional<command::Outcome>> replies;

    ~Calls() {
        gate.open();
        app.pump_until([&] { return answered() == replies.size(); }, kHungAfter);
    }
    std::size_t send(const std::string& name, Json args) {
        auto i = replies.size();
        replies.emplace_back();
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
    ASSERT_LT(at_once, kLists);
    gate.wait_running(at_once);
    auto settings = calls.send("settings_get_all", Json::object());
    ASSERT_TRUE(f.app().pump_until([&] { return calls.replies[settings].has_value(); }, kHungAfter))
        << "a short command waited for the lists";
    EXPECT_TRUE(calls.replies[settings]->ok);
    EXPECT_EQ(calls.answered(), 1u) << "the lists were still running";

    gate.open();
    ASSERT_TRUE(calls.wait_all());
    EXPECT_EQ(gate.most(), at_once) << "only a few heavy scans run at once";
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
    gate.wait_running(1);
    for (int i = 0; i < 5; ++i)
        calls.send("agent_sessions_list", list);
    calls.send("agent_sessions_list", other);
    calls.send("agent_sessions_project", project);
    calls.send("agent_sessions_project", project);
    gate.open();
    ASSERT_TRUE(calls.wait_all());
    EXPECT_EQ(gate.runs(list), 1);
    EXPECT_EQ(gate.runs(other), 1);
    EXPECT_EQ(gate.runs(project), 1);
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(calls.replies[i]->ok);
        ASSERT_EQ(calls.replies[i]->value.size(), 1u);
        EXPECT_EQ(calls.replies[i]->value[0]["title"], "one");
    }
    EXPECT_EQ(calls.replies[6]->value[0]["title"], "two");
    EXPECT_EQ(calls.replies[7]->value, calls.replies[8]->value);
    EXPECT_EQ(calls.replies[7]->value[0]["title"], "two");

    claude_transcript(f.home(), "/w", claude_id(3), {claude::user("three", "/w")}, 1'700'000'200);
    auto again = calls.send("agent_sessions_list", list);
    ASSERT_TRUE(calls.wait_all());
    EXPECT_EQ(gate.runs(list), 2);
    EXPECT_EQ(calls.replies[again]->value.size(), 2u);
}

} // namespace
