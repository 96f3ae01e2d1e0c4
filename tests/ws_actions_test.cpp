// Finishing and destroying workspaces through the workspace tool: the mode and message it gets,
// the archiving and the terminals that end with a removed workspace, and the tool's failures.
#include "pty.hpp"
#include "support/workspace_commands.hpp"
#include "ws_actions.hpp"

#include <algorithm>
#include <csignal>
#include <fmt/format.h>
#include <future>
#include <gtest/gtest.h>

using namespace testing_support;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The finish runs share one workspace and build on each other: kept after the pull request,
// archived after the merge, and still reachable by its id for the abandon. The order therefore
// matters for the counts of listed workspaces, 3 and then 2.
TEST_F(Workspaces, FinishPassesTheModeAndArchivesWhenTheToolRemovedIt) {
    auto list =
        refresh(json::array({site("s1", "one", tmp.path() / "1"), site("s2", "two", tmp.path() / "2")}));
    // The list holds one entry more than the sites passed to refresh, so the first site is at
    // index 1 and the second at index 2.
    auto s1 = list[1]["id"].get<std::int64_t>();
    add_session(s1);
    // The message is a json value so that a caller can pass null for no message as well as a
    // string.
    auto finish = [&](std::int64_t id, std::string mode, bool cleanup, json message) {
        return fx.call("ws_finish",
                       {{"workspaceId", id}, {"mode", mode}, {"cleanup", cleanup}, {"message", message}});
    };
    // Quotes, a blank line and a command substitution: if a shell ever read this text as code, the
    // file checked for below would appear in the repository folder.
    std::string msg = "Fix it's \"quoted\"\n\nsecond line $(touch pwned)";
    // The finished record stands between lines that are not JSON, so the reader has to skip text
    // on both sides of it.
    fake.set("finish.out",
             "progress\n{\"event\":\"finished\",\"mode\":\"pr\",\"site\":\"s1\",\"branch\":\"one\","
             "\"base\":\"main\",\"pr_url\":\"https://pr/1\",\"workspace_removed\":false}\nnot json\n");
    auto o = finish(s1, "pr", true, msg);
    ASSERT_TRUE(o.ok) << o.value.dump();
    // The page receives the record's fields in their own order.
    EXPECT_EQ(o.value.dump(),
              R"({"mode":"pr","site":"s1","branch":"one","base":"main","pr_url":"https://pr/1",)"
              R"("workspace_removed":false})");
    // nlohmann::json keeps object keys sorted, so this comparison covers the values alone and
    // would pass in any field order.
    EXPECT_EQ(o.json(), json({{"mode", "pr"},
                              {"site", "s1"},
                              {"branch", "one"},
                              {"base", "main"},
                              {"pr_url", "https://pr/1"},
                              {"workspace_removed", false}}));
    // The whole message, line breaks included, has to arrive as a single argument.
    EXPECT_EQ(fake.last_args(),
              (std::vector<std::string>{"finish", "s1", "--pr", "--json", "--cleanup", "--message", msg}));
    EXPECT_FALSE(fs::exists(repo / "pwned"));
    // With workspace_removed false nothing is archived, so the list keeps its 3 entries.
    EXPECT_EQ(workspace(s1)["id"], s1);
    EXPECT_EQ(ok("workspaces_list", {{"projectId", project}}).size(), 3u);

    // This record leaves out pr_url, which the result must still carry, as null.
    fake.set("finish.out", "{\"event\":\"finished\",\"mode\":\"merge\",\"site\":\"s1\",\"branch\":\"one\","
                           "\"base\":\"main\",\"workspace_removed\":true}\n");
    o = finish(s1, "merge", false, "   ");
    EXPECT_EQ(o.value["pr_url"], nullptr);
    // A message of blanks alone counts as none, so the --message pair is left out, as is --cleanup
    // when it is false.
    EXPECT_EQ(fake.last_args(), (std::vector<std::string>{"finish", "s1", "--merge", "--json"}));
    EXPECT_EQ(ok("workspaces_list", {{"projectId", project}}).size(), 2u);
    // Archiving through finish keeps the session row, whereas destroy deletes the rows of its
    // workspace.
    EXPECT_EQ(count("SELECT count(*) FROM sessions"), 1);

    fake.set("finish.out", "");
    // Only a message that is entirely blank is dropped; the outer spaces of any other text are
    // passed on untrimmed.
    finish(s1, "abandon", false, " keep spaces ");
    EXPECT_EQ(fake.last_args(), (std::vector<std::string>{"finish", "s1", "--abandon", "--json", "--message",
                                                          " keep spaces "}));

    // Both refusals must come before the tool is started, which the unchanged call count proves.
    int calls = fake.calls();
    EXPECT_EQ(finish(s1, "Merge", false, nullptr).json(),
              json({{"kind", "invalid"}, {"message", "unknown finish mode `Merge`"}}));
    // Workspace and mode are both wrong here, and the error names the workspace, so that lookup is
    // done before the mode is checked.
    EXPECT_EQ(finish(4242, "Merge", false, nullptr).json(),
              json({{"kind", "invalid"}, {"message", "unknown workspace 4242"}}));
    EXPECT_EQ(fake.calls(), calls);

    auto s2 = list[2]["id"].get<std::int64_t>();
    // Three outputs without a usable record: a finished event followed by another JSON object, one
    // that lacks base, and plain text. Text after the event is skipped, as in the first run above,
    // but a later JSON object takes its place.
    for (auto out :
         {std::string("{\"event\":\"finished\",\"mode\":\"pr\",\"site\":\"s2\",\"branch\":\"two\",\"base\":"
                      "\"main\",\"workspace_removed\":true}\n{\"step\":\"x\"}\n"),
          std::string("{\"event\":\"finished\",\"mode\":\"pr\",\"site\":\"s2\",\"branch\":\"two\","
                      "\"workspace_removed\":true}\n"),
          std::string("nothing useful\n")}) {
        fake.set("finish.out", out);
        EXPECT_EQ(finish(s2, "pr", false, nullptr).json(),
                  json({{"kind", "ws_failed"}, {"message", "ws finish ended without a finished event"}}));
    }
    // Two of those outputs claimed workspace_removed, yet a record that is refused must not
    // archive anything.
    EXPECT_EQ(workspace(s2)["id"], s2);
    EXPECT_EQ(ok("workspaces_list", {{"projectId", project}}).size(), 2u);
}

// A finish that removes the workspace ends its terminals as Destroy does; one that keeps it, or
// fails, leaves them running.
TEST_F(Workspaces, FinishEndsTheTerminalsOnlyOfTheWorkspaceItRemoved) {
    auto list =
        refresh(json::array({site("s1", "one", tmp.path() / "1"), site("s2", "two", tmp.path() / "2")}));
    auto s1 = list[1]["id"].get<std::int64_t>(), s2 = list[2]["id"].get<std::int64_t>();
    struct Terminal {
        std::int64_t workspace;
        std::string id;
        pid_t pid = 0;
    };
    // Two terminals belong to the workspace that gets removed and one to its neighbour, so ending
    // too few or too many would both show.
    std::vector<Terminal> terminals{{s1, {}}, {s1, {}}, {s2, {}}};
    for (auto& t : terminals) {
        // The terminal takes the id of its session row. All three share one folder and the spawn
        // options name no workspace, so this id is the link between a terminal and its workspace.
        t.id = std::to_string(add_session(t.workspace));
        auto pid_file = tmp.path() / ("pid-" + t.id);
        // The shell writes its own pid and then becomes sleep through exec, so the number in the
        // file stays that of the running process.
        json options = {{"id", t.id},
                        {"cwd", tmp.path().string()},
                        {"cmd", "sh"},
                        {"args", {"-c", "echo $$ > " + q(pid_file) + "; exec sleep 1000"}},
                        {"env", json::object()},
                        {"cols", 80},
                        {"rows", 24},
                        {"restore", false}};
        ASSERT_TRUE(fx.call("pty_spawn", {{"options", options}}).ok);
        // The redirection creates the file before echo fills it, so the wait is for content and
        // not for existence.
        ASSERT_TRUE(fx.app().pump_until([&] { return !read_text(pid_file).empty(); }, kHungAfter));
        t.pid = std::stoi(read_text(pid_file));
    }
    // Sorted, so that comparisons don't depend on the order in which pty::list returns the
    // terminals.
    auto listed = [&] {
        std::vector<std::string> ids;
        for (const auto& info : pty::list(fx.app()))
            ids.push_back(info.id);
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    // Signal 0 delivers nothing and only tests whether the pid exists. A child that has exited but
    // was not yet reaped still counts as existing.
    auto alive = [](pid_t pid) { return ::kill(pid, 0) == 0; };
    auto finished = [&](const char* site, bool removed) {
        return fmt::format("{{\"event\":\"finished\",\"mode\":\"merge\",\"site\":\"{}\",\"branch\":\"b\","
                           "\"base\":\"main\",\"workspace_removed\":{}}}\n",
                           site, removed);
    };
    auto finish = [&](std::int64_t id) {
        return fx.call("ws_finish",
                       {{"workspaceId", id}, {"mode", "merge"}, {"cleanup", true}, {"message", nullptr}});
    };
    auto all = listed();

    fake.set("finish.out", finished("s1", false));
    ASSERT_TRUE(finish(s1).ok);
    // The output still holds a finished event, so it is the exit code alone that makes this call
    // fail.
    fake.set("finish.code", "1");
    EXPECT_FALSE(finish(s1).ok);
    fake.set("finish.code", "0");
    EXPECT_EQ(listed(), all);

    fake.set("finish.out", finished("s1", true));
    auto o = finish(s1);
    ASSERT_TRUE(o.ok) << o.value.dump();
    // There is no pumping before this check: the terminals must have left the list by the time the
    // call returns, while their processes may take a little longer to die.
    EXPECT_EQ(listed(), std::vector<std::string>{terminals[2].id});
    for (const auto& t : terminals) {
        if (t.workspace == s1) {
            EXPECT_TRUE(fx.app().pump_until([&] { return !alive(t.pid); }, kHungAfter)) << t.id;
        }
    }
    EXPECT_TRUE(alive(terminals[2].pid));
    EXPECT_EQ(count("SELECT count(*) FROM sessions"), 3);

    // The surviving terminal would sleep on for 1000 seconds, so it is dropped here and its
    // threads are awaited before the fixture is torn down.
    pty::forget(fx.app(), terminals[2].id);
    EXPECT_TRUE(fx.app().pump_until([] { return pty::running_threads() == 0; }, kHungAfter));
}

TEST_F(Workspaces, DestroyRemovesSessionsAndArchivesOnlyAfterTheToolSucceeds) {
    auto list =
        refresh(json::array({site("s1", "one", tmp.path() / "1"), site("s2", "two", tmp.path() / "2")}));
    auto s1 = list[1]["id"].get<std::int64_t>(), s2 = list[2]["id"].get<std::int64_t>();
    for (int i = 0; i < 3; ++i)
        add_session(s1);
    add_session(s2);
    auto destroy = [&](json project_id, std::int64_t id, bool keep) {
        return fx.call("ws_destroy", {{"projectId", project_id}, {"workspaceId", id}, {"keepDb", keep}});
    };
    // The workspace exists but under another project, and the answer is the same as for an id that
    // doesn't exist.
    EXPECT_EQ(destroy(project + 1, s1, false).json(),
              json({{"kind", "invalid"}, {"message", fmt::format("unknown workspace {}", s1)}}));
    // The one call is the refresh at the top, so the refused destroy never started the tool.
    EXPECT_EQ(fake.calls(), 1);

    // Comparing full dumps catches any changed row, so a failed destroy must leave workspaces,
    // sessions and attention exactly as they were.
    auto before = dump_table("workspaces") + dump_table("sessions") + dump_table("attention");
    for (const auto& c : tool_failures()) {
        fake.set("destroy.err", c.err);
        fake.set("destroy.code", std::to_string(c.code));
        EXPECT_EQ(destroy(project, s1, false).json(), c.want);
        EXPECT_EQ(dump_table("workspaces") + dump_table("sessions") + dump_table("attention"), before);
    }
    fake.set("destroy.err", "");
    fake.set("destroy.code", "0");
    // A tab opened while the tool runs goes with the workspace too.
    fake.set("destroy.gate", "");
    // The destroy runs on its own thread because the tool is held at the gate, and this thread
    // must stay free to pump the app and add a session meanwhile.
    auto pending =
        std::async(std::launch::async, [&] { return ws_actions::ws_destroy(fx.app(), project, s1, true); });
    // The waiting file shows that the tool has started; a session added before that would not test
    // the late case.
    ASSERT_TRUE(fx.app().pump_until([&] { return fs::exists(fake.dir() / "destroy.waiting"); },
                                    testing_support::kHungAfter));
    auto late = add_session(s1);
    // Removing the gate lets the tool end, so it has to follow the late session and precede the
    // get, which would otherwise block.
    fs::remove(fake.dir() / "destroy.gate");
    auto o = pending.get();
    EXPECT_TRUE(o.has_value()) << o.error().message;
    EXPECT_EQ(fake.last_args(), (std::vector<std::string>{"destroy", "s1", "--yes", "--json", "--keep-db"}));
    EXPECT_EQ(count("SELECT count(*) FROM sessions WHERE workspace_id = " + std::to_string(s1)), 0);
    EXPECT_EQ(count("SELECT count(*) FROM sessions WHERE id = " + std::to_string(late)), 0);
    // Five sessions were added, four of them to the destroyed workspace, so the one left belongs
    // to the other.
    EXPECT_EQ(count("SELECT count(*) FROM sessions"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM attention"), 1);
    EXPECT_EQ(
        count("SELECT count(*) FROM workspaces WHERE archived_at IS NOT NULL AND id = " + std::to_string(s1)),
        1);
    EXPECT_EQ(ok("workspaces_list", {{"projectId", project}}).size(), 2u);
}

TEST_F(Workspaces, FinishFailuresKeepTheToolsKindAndMessageAndChangeNothing) {
    auto list = refresh(json::array({site("s1", "one", tmp.path() / "1")}));
    auto s1 = list[1]["id"].get<std::int64_t>();
    auto finish = [&] {
        return fx.call("ws_finish",
                       {{"workspaceId", s1}, {"mode", "merge"}, {"cleanup", false}, {"message", nullptr}});
    };
    auto before = dump_table("workspaces");
    // The kind and message expected are the same table that destroy is held to, so both commands
    // must report a tool failure alike.
    for (const auto& c : tool_failures()) {
        fake.set("finish.err", c.err);
        fake.set("finish.code", std::to_string(c.code));
        EXPECT_EQ(finish().json(), c.want) << c.err;
        EXPECT_EQ(dump_table("workspaces"), before);
    }
    fake.set("finish.err", "");
    fake.set("finish.code", "0");

    // An archived workspace is still found, and finishing it again is the tool's call.
    ASSERT_TRUE(finish().ok);
    // The successful finish just above did the archiving, which sets up the repeat on an archived
    // workspace.
    auto archived =
        count("SELECT count(*) FROM workspaces WHERE archived_at IS NOT NULL AND id = " + std::to_string(s1));
    EXPECT_EQ(archived, 1);
    EXPECT_TRUE(finish().ok);

    int calls = fake.calls();
    // With the project folder gone the call is refused before the tool starts, and the error
    // message is the missing path.
    fs::remove_all(repo);
    EXPECT_EQ(finish().json(), json({{"kind", "project_missing"}, {"message", repo.string()}}));
    EXPECT_EQ(fake.calls(), calls);
}

} // namespace
