/*
 * Runs the workspace commands against a temporary git repository and a fake tool, and checks their
 * answers, the database rows and the arguments the tool was given. A test sets what the tool
 * prints and how it exits, sends a command, then compares the results. Refreshing comes first in
 * many tests, since it fills the table from which later steps take their workspace ids. Creation
 * answers early and reports the rest over a numbered channel, so those tests also collect the
 * channel's records. Gate and hold files keep the tool running while a test looks at what else can
 * proceed.
 */
#include "projects.hpp"
#include "pty.hpp"
#include "support/workspace_commands.hpp"
#include "ws.hpp"
#include "ws_actions.hpp"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace testing_support;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The main checkout comes first and the others follow by branch name without regard to case:
// feature/zed, Fix/Alpha-AB-T9, fix/beta. A plain byte order would put the capital F ahead of
// feature/zed.
TEST_F(Workspaces, RefreshMergesToolRowsWithTheMainCheckout) {
    // An untracked file is enough to make the main checkout dirty, which the full record below
    // expects.
    write_file(repo / "untracked.txt", "x");
    auto list = refresh(
        json::array({site("shop-zed", "feature/zed", tmp.path() / "z", {{"dirty", true}, {"ahead", 3}}),
                     site("shop-beta", "fix/beta", tmp.path() / "b", {{"herd", true}, {"db", "d"}}),
                     site("shop-alpha", "Fix/Alpha-AB-T9", tmp.path() / "a", {{"stale", true}})}));
    EXPECT_EQ(branches(list),
              (std::vector<std::string>{"main", "feature/zed", "Fix/Alpha-AB-T9", "fix/beta"}));
    EXPECT_EQ(fake.last_args(), (std::vector<std::string>{"status", "--json"}));
    auto main = list[0];
    // The whole record is compared, so a field added to or dropped from the answer fails here. The
    // id is copied from the answer because the database assigns it.
    EXPECT_EQ(main, json({{"id", main["id"]},
                          {"project_id", project},
                          {"site", "shop"},
                          {"branch", "main"},
                          {"path", repo.string()},
                          {"url", nullptr},
                          {"urls", json::array()},
                          {"base", "main"},
                          {"task_ref", nullptr},
                          {"agent_status", "idle"},
                          {"is_main", true},
                          {"dirty", true},
                          {"ahead", 0},
                          {"stale", false},
                          {"hidden_at", nullptr},
                          {"name", nullptr},
                          {"db", nullptr},
                          {"test_db", nullptr},
                          {"herd", nullptr}}));
    EXPECT_EQ(list[1]["dirty"], true);
    EXPECT_EQ(list[1]["ahead"], 3);
    // The task reference is the tail of the branch name: Fix/Alpha-AB-T9 gives AB-T9, while main
    // above has none.
    EXPECT_EQ(list[2]["task_ref"], "AB-T9");
    EXPECT_EQ(list[2]["stale"], true);
    EXPECT_EQ(list[3]["herd"], true);
    EXPECT_EQ(list[3]["db"], "d");

    // With a detached HEAD there is no branch name, so the first seven characters of the commit
    // hash stand in for it. Removing the untracked file in the same step turns dirty back to
    // false.
    sh("git -C " + q(repo) + " checkout -q --detach && rm " + q(repo / "untracked.txt"));
    auto detached = refresh(json::array())[0];
    EXPECT_EQ(detached["branch"], sh("git -C " + q(repo) + " rev-parse --short HEAD").substr(0, 7));
    EXPECT_EQ(detached["dirty"], false);
}

// A site the tool no longer reports keeps its row but leaves both lists. When the site is reported
// again the same row returns, so its id, its name and its hidden mark survive the gap.
TEST_F(Workspaces, GoneSitesAreArchivedAndComeBackWithTheirIdNameAndHiding) {
    auto first =
        refresh(json::array({site("s1", "one", tmp.path() / "1"), site("s2", "two", tmp.path() / "2")}));
    auto s1 = first[1]["id"].get<std::int64_t>(), s2 = first[2]["id"].get<std::int64_t>();
    // The spaces around the name are trimmed before it is stored, as the later comparison with
    // First shows.
    ok("workspaces_rename", {{"workspaceId", s1}, {"name", "  First  "}});
    ok("workspaces_hide", {{"workspaceId", s2}, {"hidden", true}});

    auto gone = refresh(json::array());
    EXPECT_EQ(gone.size(), 1u);
    // The row can still be looked up by its id although the list no longer shows it. The hidden
    // list drops s2 as well, so being gone outweighs being hidden.
    EXPECT_NE(workspace(s1)["id"], nullptr);
    EXPECT_TRUE(ok("workspaces_list_hidden", {{"projectId", project}}).empty());

    auto back =
        refresh(json::array({site("s1", "one", tmp.path() / "1"), site("s2", "two", tmp.path() / "2")}));
    // Two rows, not three: the main checkout and s1. The returned s2 is still hidden and is found
    // only in the hidden list.
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1]["id"], s1);
    EXPECT_EQ(back[1]["name"], "First");
    auto hidden = ok("workspaces_list_hidden", {{"projectId", project}});
    ASSERT_EQ(hidden.size(), 1u);
    EXPECT_EQ(hidden[0]["id"], s2);
}

// The tool reports a site named shop, the name the main checkout already has. It must not become a
// second row or move the main checkout to the reported path.
TEST_F(Workspaces, MainCheckoutStaysMainEvenWhenTheToolReportsItsName) {
    auto list = refresh(json::array({site("shop", "other", tmp.path() / "x", {{"ahead", 5}})}));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["is_main"], true);
    EXPECT_EQ(list[0]["path"], repo.string());
    auto id = list[0]["id"];
    // The hide command succeeds for the main checkout but has no effect, so the list still holds
    // its one row.
    ok("workspaces_hide", {{"workspaceId", id}, {"hidden", true}});
    EXPECT_EQ(ok("workspaces_list", {{"projectId", project}}).size(), 1u);
    for (auto [name, args] :
         {std::pair{"ws_finish",
                    json{{"workspaceId", id}, {"mode", "abandon"}, {"cleanup", false}, {"message", nullptr}}},
          std::pair{"ws_destroy", json{{"projectId", project}, {"workspaceId", id}, {"keepDb", false}}}}) {
        auto o = fx.call(name, args);
        EXPECT_FALSE(o.ok) << name;
        EXPECT_EQ(o.value["kind"], "invalid");
    }
    // The one call is the refresh at the top. Finishing and destroying the main checkout were both
    // refused before the tool was started.
    EXPECT_EQ(fake.calls(), 1);
}

TEST_F(Workspaces, ListsHideAndRename) {
    auto list = refresh(json::array({site("a", "a", tmp.path() / "a"), site("b", "b", tmp.path() / "b"),
                                     site("c", "c", tmp.path() / "c")}));
    auto a = list[1]["id"], b = list[2]["id"];
    ok("workspaces_hide", {{"workspaceId", a}, {"hidden", true}});
    {
        // The time of hiding is set far back by hand, so that b is surely the later of the two
        // even when both are hidden within the same second. The block ends the lock before the
        // next command needs the database.
        auto conn = fx.app().state<db::Db>().lock();
        (void)conn->execute("UPDATE workspaces SET hidden_at = '2000-01-01 00:00:00' WHERE id = ?1",
                            {a.get<std::int64_t>()});
    }
    ok("workspaces_hide", {{"workspaceId", b}, {"hidden", true}});
    auto hidden = ok("workspaces_list_hidden", {{"projectId", project}});
    // The most recently hidden workspace comes first: b was hidden just now, a in 2000.
    EXPECT_EQ(branches(hidden), (std::vector<std::string>{"b", "a"}));
    ok("workspaces_hide", {{"workspaceId", a}, {"hidden", false}});
    EXPECT_EQ(branches(ok("workspaces_list", {{"projectId", project}})),
              (std::vector<std::string>{"main", "a", "c"}));

    // A blank, empty or null name clears the stored one. It is set to x before each try, since
    // otherwise a rename that did nothing would also leave null behind.
    for (json name : {json("   "), json(""), json(nullptr)}) {
        ok("workspaces_rename", {{"workspaceId", a}, {"name", "x"}});
        ok("workspaces_rename", {{"workspaceId", a}, {"name", name}});
        EXPECT_EQ(workspace(a)["name"], nullptr) << name.dump();
    }
    // Leaving the name out is accepted too, and an unknown workspace or project is no error for
    // these commands: the rename answers null and the list is empty.
    ok("workspaces_rename", {{"workspaceId", a}});
    EXPECT_EQ(ok("workspaces_rename", {{"workspaceId", 9999}, {"name", "x"}}), nullptr);
    EXPECT_TRUE(ok("workspaces_list", {{"projectId", 9999}}).empty());

    // Unreadable address text in the table must not make the row unreadable, it just yields no
    // addresses. The row is read through the connection already held, because a command sent from
    // here would wait for this lock.
    auto conn = fx.app().state<db::Db>().lock();
    (void)conn->execute("UPDATE workspaces SET urls = 'not json' WHERE id = ?1", {a.get<std::int64_t>()});
    auto w = projects::get_workspace(*conn, a.get<std::int64_t>());
    EXPECT_TRUE((*w)->urls.empty());
}

TEST_F(Workspaces, MainCheckoutAddressesFollowProfileAndProjectFiles) {
    write_file(repo / ".env", "APP_URL=https://shop.test\nDB_DATABASE=shop\n");
    // Entries with an empty name, a value that is no string or an empty variable name are left
    // out, so just admin and api remain.
    write_file(repo / ".ws.json", R"({"subdomains": {"admin": "ADMIN_URL", "api": "API_URL", "": "X", "n": 5,
                                      "e": ""}})");
    write_file(repo / ".env",
               "APP_URL=https://shop.test\nDB_DATABASE=shop\nAPI_URL=https://api.elsewhere/v1\n");
    auto main = refresh(json::array({site("w", "w", tmp.path() / "w", {{"url", "w.test"}})}));
    EXPECT_EQ(main[0]["url"], "https://shop.test");
    EXPECT_EQ(main[0]["db"], "shop");
    EXPECT_EQ(main[0]["urls"], json::parse(R"([{"name":null,"url":"https://shop.test"},
        {"name":"admin","url":"https://admin.shop.test"},{"name":"api","url":"https://api.elsewhere/v1"}])"));
    // The other workspace does not borrow the main checkout's API_URL. Both its named addresses
    // are built from w.test, and as that has no scheme they get http.
    EXPECT_EQ(main[1]["urls"],
              json::parse(R"([{"name":null,"url":"w.test"},{"name":"admin","url":"http://admin.w.test"},
        {"name":"api","url":"http://api.w.test"}])"));

    ok("projects_set_profile", {{"projectId", project}, {"profile", "node"}});
    struct Case {
        std::string env;
        std::string port_json;
        std::string want;
    };
    // PORT in .env is tried first, then port in .ws.json, then 3000. A leading plus is fine, 70000
    // is beyond the highest port 65535 and falls through to 8080, and an empty PORT gives way to
    // the quoted 8081. Neither -1 nor 80.0 counts as a port.
    for (const auto& c : std::vector<Case>{{"PORT=+5173\n", "", "http://localhost:5173"},
                                           {"PORT=70000\nDB_DATABASE=x\n", "8080", "http://localhost:8080"},
                                           {"PORT=\n", "\"8081\"", "http://localhost:8081"},
                                           {"", "-1", "http://localhost:3000"},
                                           {"", "80.0", "http://localhost:3000"}}) {
        write_file(repo / ".env", c.env);
        // The port key is left out altogether when the case has none, since an empty value would
        // make the file invalid JSON and test something else.
        write_file(repo / ".ws.json", c.port_json.empty()
                                          ? R"({"profile":"node"})"
                                          : R"({"profile":"node","port":)" + c.port_json + "}");
        auto m = refresh(json::array())[0];
        EXPECT_EQ(m["url"], c.want) << c.env << c.port_json;
        EXPECT_EQ(m["urls"], json::array({{{"name", nullptr}, {"url", c.want}}}));
        // Under the node profile no database is reported, even in the case whose .env has
        // DB_DATABASE=x.
        EXPECT_EQ(m["db"], nullptr);
    }
}

// Opening a pipe for reading waits for a writer, and /dev/zero never ends, so a refresh that
// simply read these files would hang. They must count as absent, leaving just the address the tool
// gave.
TEST_F(Workspaces, RefreshFallsBackOverProjectFilesThatAreNoRegularFiles) {
    auto w = tmp.path() / "w";
    fs::create_directories(w);
    for (const auto& f : {repo / ".env", w / ".env"})
        ASSERT_EQ(::mkfifo(f.c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", repo / ".ws.json");
    auto list = refresh(json::array({site("w", "w", w, {{"url", "w.test"}})}));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["url"], nullptr);
    EXPECT_EQ(list[0]["db"], nullptr);
    EXPECT_EQ(list[1]["urls"], json::parse(R"([{"name":null,"url":"w.test"}])"));
    // The pipes are still pipes afterwards: the refresh neither replaced nor removed them.
    EXPECT_TRUE(fs::is_fifo(repo / ".env"));
    EXPECT_TRUE(fs::is_fifo(w / ".env"));
}

// The table is dumped before the failures and compared after each one, so a refresh that archived
// or changed rows before it noticed the failure would show.
TEST_F(Workspaces, FailedRefreshLeavesTheTableAsItWas) {
    refresh(json::array({site("s1", "one", tmp.path() / "1")}));
    auto before = dump_table("workspaces");
    struct Case {
        std::string out, err;
        int code;
        std::string kind;
    };
    // The kind follows the exit code: 200 means the tool is not installed, 2 a problem in its
    // environment, 1 a plain failure. Exit code 0 is not enough for success, since garbage or no
    // output at all is a failure too.
    for (const auto& c : std::vector<Case>{{"", "", 200, "ws_not_installed"},
                                           {"", "{\"error\":\"herd is not running\"}\n", 2, "ws_environment"},
                                           {"", "boom\n", 1, "ws_failed"},
                                           {"garbage", "", 0, "ws_failed"},
                                           {"", "", 0, "ws_failed"}}) {
        fake.set("status.out", c.out);
        fake.set("status.err", c.err);
        fake.set("status.code", std::to_string(c.code));
        auto o = fx.call("workspaces_refresh", {{"projectId", project}});
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.value["kind"], c.kind) << c.out << c.err;
        EXPECT_EQ(dump_table("workspaces"), before);
    }
    auto o = fx.call("workspaces_refresh", {{"projectId", 777}});
    EXPECT_EQ(o.json(), json({{"kind", "invalid"}, {"message", "unknown project 777"}}));
    // The project is still in the database but its folder is gone. That has a kind of its own,
    // with the path as the message.
    fs::remove_all(repo);
    o = fx.call("workspaces_refresh", {{"projectId", project}});
    EXPECT_EQ(o.json(), json({{"kind", "project_missing"}, {"message", repo.string()}}));
    EXPECT_EQ(dump_table("workspaces"), before);
}

TEST_F(Workspaces, CreateStreamsEveryLineThenTheExit) {
    // Five lines on stdout: an object, plain text, a blank line, a bare number and another object.
    // The number is valid JSON and so is passed on as a line, while the plain text and the blank
    // arrive as stderr records.
    fake.set("create.out",
             "{\"step\":\"deps\",\"status\":\"done\"}\nplain text\n\n42\n{\"event\":\"ready\"}\n");
    fake.set("create.err", "\x1b[33mwarn\x1b[0m\n\n");
    fake.set("create.code", "3");
    auto o = fx.call(
        "ws_create",
        {{"projectId", project},
         {"options",
          {{"branch", "feature/new"}, {"base", "main"}, {"secure", true}, {"noBuild", true}, {"unknown", 1}}},
         {"onEvent", chan(7)}});
    // The command succeeds with null although the tool exits with 3. The exit code is told just in
    // the last record of the stream.
    ASSERT_TRUE(o.ok) << o.value.dump();
    EXPECT_EQ(o.json(), nullptr);
    auto got = stream(7);
    EXPECT_EQ(got.back(), json({{"type", "exit"}, {"code", 3}}));
    // Picks out the records that surely came from stdout to check their order. The blank line is
    // left out because stderr sends an identical one, and the two outputs may mix in any order.
    std::vector<json> stdout_records;
    for (const auto& r : got)
        if (r["type"] == "line" || (r["type"] == "stderr" && (r["text"] == "plain text")))
            stdout_records.push_back(r);
    EXPECT_EQ(stdout_records,
              (std::vector<json>{{{"type", "line"}, {"line", {{"step", "deps"}, {"status", "done"}}}},
                                 {{"type", "stderr"}, {"text", "plain text"}},
                                 {{"type", "line"}, {"line", 42}},
                                 {{"type", "line"}, {"line", {{"event", "ready"}}}}}));
    // The colour codes around warn are stripped before it is sent.
    EXPECT_EQ(std::count(got.begin(), got.end(), json({{"type", "stderr"}, {"text", "warn"}})), 1);
    EXPECT_EQ(std::count(got.begin(), got.end(), json({{"type", "stderr"}, {"text", ""}})), 2);
    // Five lines from stdout, two from stderr and the exit record make eight, so nothing was
    // dropped or sent twice.
    EXPECT_EQ(got.size(), 8u);
    // The option named unknown is ignored and does not reach the tool's arguments.
    EXPECT_EQ(fake.last_args(), (std::vector<std::string>{"create", "feature/new", "--json", "--from", "main",
                                                          "--secure", "--no-build", "--profile", "plain"}));
}

TEST_F(Workspaces, CreateChecksOptionsAfterRefreshingTheProfile) {
    // An artisan file turns the profile into laravel-herd. The fresh option is allowed with it and
    // no --profile argument is passed, unlike for a plain project.
    write_file(repo / "artisan", "");
    auto create = [&](json options, std::uint64_t channel) {
        return fx.call("ws_create",
                       {{"projectId", project}, {"options", options}, {"onEvent", chan(channel)}});
    };
    ASSERT_TRUE(
        create({{"branch", "pr:123"}, {"base", "dev"}, {"secure", true}, {"fresh", true}, {"noBuild", true}},
               1)
            .ok);
    stream(1);
    EXPECT_EQ(fake.last_args(), (std::vector<std::string>{"create", "pr:123", "--json", "--from", "dev",
                                                          "--secure", "--fresh", "--no-build"}));
    EXPECT_EQ(ok("projects_list")[0]["profile"], "laravel-herd");
    fs::remove(repo / "artisan");

    struct Case {
        json options;
        std::string message;
    };
    // After pr: only digits may follow, so an empty number, 12a and -1 are refused. The last case
    // is refused for its profile, not its form: the same fresh option passed above while the
    // artisan file was there.
    for (const auto& c : std::vector<Case>{
             {{{"branch", "pr:"}}, "invalid branch name `pr:`"},
             {{{"branch", "pr:12a"}}, "invalid branch name `pr:12a`"},
             {{{"branch", "pr:-1"}}, "invalid branch name `pr:-1`"},
             {{{"branch", "a b"}}, "invalid branch name `a b`"},
             {{{"branch", "x$(touch pwned)"}}, "invalid branch name `x$(touch pwned)`"},
             {{{"branch", "ok"}, {"base", ""}}, "invalid base branch ``"},
             {{{"branch", "ok"}, {"fresh", true}}, "a plain workspace has no database to seed"},
         }) {
        // Counted anew for each case to show that the refusal came before the tool was started.
        int calls = fake.calls();
        auto o = create(c.options, 2);
        EXPECT_EQ(o.json(), json({{"kind", "invalid"}, {"message", c.message}})) << c.options.dump();
        EXPECT_EQ(fake.calls(), calls);
        // The profile is refreshed even for a refused request.
        EXPECT_EQ(ok("projects_list")[0]["profile"], "plain");
    }
    EXPECT_TRUE(fx.app().channel_messages(2).empty());
    // The text inside the refused branch name was never run as a shell command, or this file would
    // exist.
    EXPECT_FALSE(fs::exists(repo / "pwned"));
    // A branch of the wrong type and a missing branch both fail the call itself.
    EXPECT_FALSE(create({{"branch", 5}}, 2).ok);
    EXPECT_FALSE(create({{"base", "x"}}, 2).ok);
    EXPECT_EQ(fx.call("ws_create", {{"projectId", 99}, {"options", {{"branch", "x"}}}, {"onEvent", chan(3)}})
                  .value["message"],
              "unknown project 99");
}

// Neither a tool killed by a signal nor one that cannot be started fails the command. Both are
// told in the exit record: null when there is no exit code, 200 when the tool is not found.
TEST_F(Workspaces, CreateReportsMissingToolAndSignalInTheExitRecord) {
    fake.set("create.signal", "KILL");
    ASSERT_TRUE(
        fx.call("ws_create", {{"projectId", project}, {"options", {{"branch", "a"}}}, {"onEvent", chan(1)}})
            .ok);
    EXPECT_EQ(stream(1).back(), json({{"type", "exit"}, {"code", nullptr}}));
    // The tool is looked up below the resource folder, and this one does not hold it.
    fx.app().set_resource_dir(tmp.path());
    ASSERT_TRUE(
        fx.call("ws_create", {{"projectId", project}, {"options", {{"branch", "a"}}}, {"onEvent", chan(2)}})
            .ok);
    EXPECT_EQ(stream(2), (std::vector<json>{{{"type", "exit"}, {"code", 200}}}));
}

// A full pipe blocks its writer. If reading stopped once sending failed, the tool would never get
// through its output and create.finished would not appear.
TEST_F(Workspaces, CreateKeepsDrainingTheToolAfterThePageIsGone) {
    fake.set("create.flood", "1000000"); // far more than a pipe holds
    fake.set("create.hold", "");
    fx.app().set_channels_fail(true);
    ASSERT_TRUE(
        fx.call("ws_create", {{"projectId", project}, {"options", {{"branch", "a"}}}, {"onEvent", chan(1)}})
            .ok);
    bool finished = fx.app().pump_until([&] { return fs::exists(fake.dir() / "create.finished"); },
                                        testing_support::kHungAfter);
    EXPECT_TRUE(finished);
    // The exit record is still tried once the tool has ended.
    fx.app().set_channels_fail(false);
    // The hold keeps the tool from ending until the channel works again. Released any earlier, its
    // exit record would be lost with the others. It is the sole record left, as the rest were sent
    // while the channel failed.
    fs::remove(fake.dir() / "create.hold");
    EXPECT_EQ(stream(1), (std::vector<json>{{{"type", "exit"}, {"code", 0}}}));
}

TEST_F(Workspaces, BadInputsGiveClearErrorsAndLeaveTheDatabaseAsItWas) {
    auto list = refresh(json::array({site("s1", "one", tmp.path() / "1")}));
    auto s1 = list[1]["id"].get<std::int64_t>();
    // A session and a notepad are added so that the dump has rows in those tables too, and an
    // unwanted deletion there would show.
    add_session(s1);
    ok("notepads_create", {{"projectId", project}});
    write_file(tmp.path() / "file", "not a folder");
    auto everything = [&] {
        std::string all;
        for (auto table : {"projects", "workspaces", "sessions", "attention", "notepads"})
            all += dump_table(table);
        return all;
    };
    auto before = everything();

    struct Case {
        std::string command;
        json args;
        json want; // the whole error, or only its kind when it is a string
        // What the tool prints for this case. Left empty for commands that are refused before the
        // tool matters.
        std::string tool_out = {};
    };
    auto finish_args = json{{"workspaceId", s1}, {"mode", "pr"}, {"cleanup", false}, {"message", nullptr}};
    auto create = [&](json options) {
        return json{{"projectId", project}, {"options", std::move(options)}, {"onEvent", chan(9)}};
    };
    auto file = (tmp.path() / "file").string();
    auto unknown = [](const std::string& what) {
        return json{{"kind", "invalid"}, {"message", what + " 404"}};
    };
    std::vector<Case> cases = {
        {"projects_add",
         {{"path", file}},
         {{"kind", "not_git_repository"}, {"message", file + " is not a git repository"}}},
        {"projects_init_git", {{"path", file}}, {{"kind", "project_missing"}, {"message", file}}},
        {"projects_set_profile", {{"projectId", 404}, {"profile", "node"}}, unknown("unknown project")},
        {"projects_set_vantorel_key", {{"projectId", 404}, {"key", "AB"}}, unknown("unknown project")},
        {"workspaces_refresh", {{"projectId", 404}}, unknown("unknown project")},
        {"ws_create",
         {{"projectId", 404}, {"options", {{"branch", "a"}}}, {"onEvent", chan(9)}},
         unknown("unknown project")},
        {"ws_create",
         create({{"branch", "bad branch"}}),
         {{"kind", "invalid"}, {"message", "invalid branch name `bad branch`"}}},
        {"ws_create",
         create({{"branch", "a"}, {"base", "x..y"}}),
         {{"kind", "invalid"}, {"message", "invalid base branch `x..y`"}}},
        {"ws_finish",
         {{"workspaceId", 404}, {"mode", "pr"}, {"cleanup", false}, {"message", nullptr}},
         unknown("unknown workspace")},
        {"ws_destroy",
         {{"projectId", project}, {"workspaceId", 404}, {"keepDb", false}},
         unknown("unknown workspace")},
        {"notepads_save", {{"notepadId", 404}, {"body", "x"}}, unknown("unknown notepad")},
        {"notepads_create", {{"projectId", 404}}, "db"},
        {"ws_finish",
         finish_args,
         {{"kind", "ws_failed"}, {"message", "ws finish ended without a finished event"}},
         "\x01garbage{\n"},
        {"ws_finish",
         finish_args,
         {{"kind", "ws_failed"}, {"message", "ws finish ended without a finished event"}},
         "\n"},
        {"workspaces_refresh", {{"projectId", project}}, "ws_failed", "\x01garbage["},
        {"workspaces_refresh", {{"projectId", project}}, "ws_failed", "\n"},
        {"workspaces_refresh", {{"projectId", project}}, "ws_failed", R"([{"site":"x"}])"},
    };
    for (const auto& c : cases) {
        // Both outputs are set for every case, also to empty, so that no case sees what an earlier
        // one left behind.
        fake.set("finish.out", c.tool_out);
        fake.set("status.out", c.tool_out);
        auto o = fx.call(c.command, c.args);
        EXPECT_FALSE(o.ok) << c.command << " " << c.args.dump();
        if (c.want.is_string())
            EXPECT_EQ(o.value["kind"], c.want) << c.command << " " << o.value.dump();
        else
            EXPECT_EQ(o.json(), c.want) << c.command << " " << c.args.dump();
        EXPECT_EQ(everything(), before) << c.command << " " << c.args.dump();
    }

    // The repository vanished: every tool command stops before the tool is started.
    int calls = fake.calls();
    // From here the arguments are valid, so the missing folder alone stops the four commands.
    fs::remove_all(repo);
    for (const auto& [command, args] : std::vector<std::pair<std::string, json>>{
             {"workspaces_refresh", {{"projectId", project}}},
             {"ws_create", create({{"branch", "a"}})},
             {"ws_finish", finish_args},
             {"ws_destroy", {{"projectId", project}, {"workspaceId", s1}, {"keepDb", false}}}}) {
        EXPECT_EQ(fx.call(command, args).json(),
                  json({{"kind", "project_missing"}, {"message", repo.string()}}))
            << command;
        EXPECT_EQ(everything(), before) << command;
    }
    EXPECT_EQ(fake.calls(), calls);
    // Every creation above used channel 9. A refused one sends nothing there, not even an exit
    // record.
    EXPECT_TRUE(fx.app().channel_messages(9).empty());
}

TEST_F(Workspaces, MainCheckoutWithoutUsableGitFallsBackToTheDefaultBranch) {
    ASSERT_EQ(fx.call("projects_list").value[0]["default_branch"], "main");
    // While git answers, the branch it reports wins over the stored default, main. Leaving the
    // checkout on work makes the fallback below visible.
    sh("git -C " + q(repo) + " checkout -q -b work");
    EXPECT_EQ(refresh(json::array())[0]["branch"], "work");
    // Git cannot read the repository any more: neither branch query answers.
    fs::remove_all(repo / ".git");
    fs::create_directories(repo / ".git");
    // Keeps git from searching the folders above for a repository, which could otherwise answer in
    // place of the broken one. It is unset right after the refresh because the environment is
    // shared by the whole process.
    setenv("GIT_CEILING_DIRECTORIES", tmp.path().c_str(), 1);
    auto main = refresh(json::array())[0];
    unsetenv("GIT_CEILING_DIRECTORIES");
    EXPECT_EQ(main["branch"], "main");
    EXPECT_EQ(main["dirty"], false);
}

// For each command the tool is stopped at a gate while another thread takes the database lock. A
// command that kept the lock during the tool run would leave that thread waiting until the time
// limit.
TEST_F(Workspaces, NoCommandHoldsTheDatabaseWhileTheToolRuns) {
    auto list =
        refresh(json::array({site("s1", "one", tmp.path() / "1"), site("s2", "two", tmp.path() / "2")}));
    auto s1 = list[1]["id"].get<std::int64_t>(), s2 = list[2]["id"].get<std::int64_t>();
    auto& app = fx.app();
    struct Case {
        std::string sub;
        std::function<bool()> work;
    };
    std::vector<Case> cases = {
        {"status", [&] { return projects::workspaces_refresh(app, project).has_value(); }},
        {"finish", [&] { return ws_actions::ws_finish(app, s1, "pr", false, std::nullopt).has_value(); }},
        {"destroy", [&] { return ws_actions::ws_destroy(app, project, s2, false).has_value(); }},
        {"create",
         [&] {
             ws_records::CreateOptions options;
             options.branch = "new";
             return ws::ws_create(app, project, options, app::Channel{&app, 5}).has_value();
         }},
    };
    for (const auto& c : cases) {
        fake.set("status.out", json::array({site("s1", "one", tmp.path() / "1")}).dump());
        // The gate must be in place before the command starts, or the tool could run through
        // before the probe is made.
        fake.set(c.sub + ".gate", "");
        auto pending = std::async(std::launch::async, c.work);
        // The waiting file proves that the tool is running, so the probe below really falls within
        // its run.
        ASSERT_TRUE(app.pump_until([&] { return fs::exists(fake.dir() / (c.sub + ".waiting")); },
                                   testing_support::kHungAfter))
            << c.sub;
        auto probe =
            std::async(std::launch::async, [&] { return app.state<db::Db>().lock()->raw() != nullptr; });
        EXPECT_EQ(probe.wait_for(testing_support::kHungAfter), std::future_status::ready) << c.sub;
        // Opened before the results are fetched: a command that waits for its tool could not
        // finish while the gate is closed, and fetching its result would block for good.
        fs::remove(fake.dir() / (c.sub + ".gate"));
        EXPECT_TRUE(pending.get()) << c.sub;
        EXPECT_TRUE(probe.get());
    }
    // Creation answers while its tool still runs, so its records are collected before the test
    // ends.
    stream(5);
}

TEST_F(Workspaces, NamedAddressesFromTheToolAreKeptAndNoAddressStoresNull) {
    write_file(repo / ".ws.json", R"({"subdomains": {"admin": "ADMIN_URL"}})");
    json named =
        json::parse(R"([{"name":null,"url":"https://t.test"},{"name":"api","url":"https://api.t.test"}])");
    auto list =
        refresh(json::array({site("t", "t", tmp.path() / "t", {{"url", "https://t.test"}, {"urls", named}}),
                             site("u", "u", tmp.path() / "u")}));
    // Named addresses from the tool are stored as given, and the admin entry of .ws.json is not
    // added to them. The site without an address gets no named ones either, as there is no host to
    // build them from.
    EXPECT_EQ(list[1]["urls"], named);
    EXPECT_EQ(list[2]["urls"], json::array());
    // An empty list of addresses is stored as NULL, here for the main checkout and for u.
    EXPECT_EQ(count("SELECT count(*) FROM workspaces WHERE site IN ('shop', 'u') AND urls IS NULL"), 2);

    // Hiding again moves the time of hiding to the present.
    auto u = list[2]["id"].get<std::int64_t>();
    ok("workspaces_hide", {{"workspaceId", u}, {"hidden", true}});
    {
        auto conn = fx.app().state<db::Db>().lock();
        (void)conn->execute("UPDATE workspaces SET hidden_at = '2000-01-01 00:00:00' WHERE id = ?1", {u});
    }
    ok("workspaces_hide", {{"workspaceId", u}, {"hidden", true}});
    EXPECT_NE(ok("workspaces_list_hidden", {{"projectId", project}})[0]["hidden_at"], "2000-01-01 00:00:00");
}

// Forty refreshes are held at the gate at once. If tool runs shared a small set of threads with
// the short commands, either not all forty would start or the settings commands would wait behind
// them.
TEST_F(Workspaces, FortySlowToolRunsLeaveTheShortCommandsFree) {
    fake.set("status.out", "[]");
    fake.set("status.gate", "");
    // The runs are held past a refresh's own time limit for ws status (a sanitizer on a loaded
    // machine takes long to start forty): only the test's own limit may end them.
    auto& limit = ws::status_time_limit_ms();
    // The limit belongs to the whole process, so its value is remembered here and put back on the
    // last line.
    auto built_in = limit.load();
    limit = std::chrono::duration_cast<std::chrono::milliseconds>(testing_support::kHungAfter).count();
    constexpr int kRuns = 40;
    std::atomic<int> answered{0};
    for (int i = 0; i < kRuns; ++i)
        testing_support::dispatcher().dispatch(fx.app(), "workspaces_refresh", {{"projectId", project}},
                                               [&](command::Outcome) { ++answered; });
    // Counts the runs now at the gate by the waiting file that each one leaves under its own
    // suffix.
    auto waiting = [&] {
        int n = 0;
        for (const auto& e : fs::directory_iterator(fake.dir()))
            n += e.path().filename().string().starts_with("status.waiting.");
        return n;
    };
    ASSERT_TRUE(fx.app().pump_until([&] { return waiting() == kRuns; }, testing_support::kHungAfter))
        << waiting() << " of " << kRuns << " tool runs started";
    // Every tool run is still held: the short commands answer before any of them.
    EXPECT_EQ(fx.call("settings_get_all").json(), json::object());
    ASSERT_TRUE(fx.call("settings_set", {{"key", "notify_level"}, {"value", "all"}}).ok);
    // No refresh has answered yet, so the settings commands did not get their turn from a run that
    // had ended.
    EXPECT_EQ(answered.load(), 0);
    fs::remove(fake.dir() / "status.gate");
    // Waits for all forty answers, not just for the gate to open, because each answer adds to a
    // counter that lives in this function.
    EXPECT_TRUE(fx.app().pump_until([&] { return answered.load() == kRuns; }, testing_support::kHungAfter));
    limit = built_in;
}

} // namespace
