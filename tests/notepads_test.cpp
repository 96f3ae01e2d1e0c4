/*
 * Tests the notepad commands by calling them by name through the app, as JSON in and JSON out. The
 * fixture gives each test a project to hang notepads on. Next to the commands, exec and count go
 * straight to the database, to set up rows and times the tests need and to see what a command left
 * in the tables.
 */
#include "db.hpp"
#include "support/workspaces.hpp"

#include <gtest/gtest.h>

using namespace testing_support;
using nlohmann::json;

namespace {

class Notepads : public ::testing::Test {
  protected:
    Notepads() {
        project = fx.call("projects_add", {{"path", make_repo(tmp.path() / "r").string()}}).value["id"];
    }
    // The check is not fatal, since a fatal one cannot be used in a function that returns a value.
    // After a failure the test goes on with the error's value.
    json ok(const std::string& name, json args) {
        auto o = fx.call(name, std::move(args));
        EXPECT_TRUE(o.ok) << name << ": " << o.value.dump();
        return o.value;
    }
    std::vector<std::int64_t> ids() {
        std::vector<std::int64_t> out;
        for (const auto& n : ok("notepads_list", {{"projectId", project}}))
            out.push_back(n["id"]);
        return out;
    }
    // A failed ASSERT here ends only this helper, not the test that called it. conn goes out of
    // scope on return, before the next command runs.
    void exec(const std::string& sql, std::initializer_list<db::Param> params = {}) {
        auto conn = fx.app().state<db::Db>().lock();
        ASSERT_TRUE(conn->execute(sql, params).has_value()) << sql;
    }
    // The result is dereferenced unchecked, so the query must yield a row, as count(*) does even
    // on an empty table.
    std::int64_t count(const std::string& sql) {
        auto conn = fx.app().state<db::Db>().lock();
        return *conn->row(sql, {}, [](const db::Row& r) { return r.int64(0); });
    }

    AppFixture fx;
    TempDir tmp;
    std::int64_t project = 0;
};

TEST_F(Notepads, CreateListSaveKeepNewestChangeFirst) {
    auto a = ok("notepads_create", {{"projectId", project}});
    // The id and the creation time cannot be known beforehand and are taken from the answer; what
    // is checked is that updated_at starts out equal to created_at.
    EXPECT_EQ(a, json({{"id", a["id"]},
                       {"project_id", project},
                       {"name", nullptr},
                       {"body", ""},
                       {"created_at", a["created_at"]},
                       {"updated_at", a["created_at"]}}));
    auto b = ok("notepads_create", {{"projectId", project}});
    EXPECT_EQ(ids(), (std::vector<std::int64_t>{b["id"], a["id"]}));

    // Dating both rows back makes a changed time visible without waiting. It also makes them tie,
    // and the list then puts the later notepad first.
    exec("UPDATE notepads SET updated_at = '2000-01-01 00:00:00'");
    // The body is already empty, so this save changes nothing: it answers the old time and the
    // order stays.
    EXPECT_EQ(ok("notepads_save", {{"notepadId", a["id"]}, {"body", ""}}), "2000-01-01 00:00:00");
    EXPECT_EQ(ids(), (std::vector<std::int64_t>{b["id"], a["id"]}));
    // A real change answers the new time and moves the notepad to the front. Line break and quotes
    // must come back as they were sent.
    auto changed = ok("notepads_save", {{"notepadId", a["id"]}, {"body", "$ ls\nout 'x' \"y\""}});
    EXPECT_NE(changed, "2000-01-01 00:00:00");
    EXPECT_EQ(ids(), (std::vector<std::int64_t>{a["id"], b["id"]}));
    EXPECT_EQ(ok("notepads_list", {{"projectId", project}})[0]["body"], "$ ls\nout 'x' \"y\"");
    EXPECT_EQ(ok("notepads_save", {{"notepadId", a["id"]}, {"body", "$ ls\nout 'x' \"y\""}}), changed);

    EXPECT_EQ(fx.call("notepads_save", {{"notepadId", 999}, {"body", "x"}}).json(),
              json({{"kind", "invalid"}, {"message", "unknown notepad 999"}}));
    EXPECT_TRUE(ok("notepads_list", {{"projectId", 999}}).empty());
    // Listing an unknown project gives an empty list, but creating in one fails with a database
    // error and adds no row.
    auto bad = fx.call("notepads_create", {{"projectId", 999}});
    EXPECT_EQ(bad.value["kind"], "db");
    EXPECT_EQ(count("SELECT count(*) FROM notepads"), 2);
}

TEST_F(Notepads, RenameCleansTheNameAndNeverTouchesTheTime) {
    auto n = ok("notepads_create", {{"projectId", project}});
    exec("UPDATE notepads SET updated_at = '2000-01-01 00:00:00'");
    struct Case {
        json name, want;
    };
    for (const auto& c :
         std::vector<Case>{{"  Todo\u00a0", "Todo"}, {" \t ", nullptr}, {"", nullptr}, {nullptr, nullptr}}) {
        // Resets the name in each round; otherwise the null left by one case would let the next
        // pass without any effect.
        ok("notepads_rename", {{"notepadId", n["id"]}, {"name", "before"}});
        EXPECT_EQ(ok("notepads_rename", {{"notepadId", n["id"]}, {"name", c.name}}), nullptr);
        auto got = ok("notepads_list", {{"projectId", project}})[0];
        EXPECT_EQ(got["name"], c.want) << c.name.dump();
        EXPECT_EQ(got["updated_at"], "2000-01-01 00:00:00");
    }
    // Unlike saving, renaming an unknown notepad is not an error.
    EXPECT_EQ(ok("notepads_rename", {{"notepadId", 999}, {"name", "x"}}), nullptr);
}

TEST_F(Notepads, DeleteAnswersTheTabsThatShowedIt) {
    auto n = ok("notepads_create", {{"projectId", project}});
    auto other = ok("notepads_create", {{"projectId", project}});
    exec("INSERT INTO workspaces (project_id, site, branch, path, base) VALUES (?1, 'a', 'a', '/a', 'main'), "
         "(?1, 'b', 'b', '/b', 'main')",
         {project});
    // Sessions 1 and 2 show the notepad to be deleted, 3 shows the other one, and the shell added
    // below becomes 4. The fixed ids rely on both tables being empty before.
    for (auto [ws, pad] :
         {std::pair{1, n["id"].get<std::int64_t>()}, std::pair{2, n["id"].get<std::int64_t>()},
          std::pair{2, other["id"].get<std::int64_t>()}})
        exec("INSERT INTO sessions (workspace_id, kind, cwd, notepad_id) VALUES (?1, 'notepad', '/', ?2)",
             {std::int64_t{ws}, pad});
    exec("INSERT INTO sessions (workspace_id, kind, cwd) VALUES (1, 'shell', '/')");
    exec("INSERT INTO attention (session_id, kind) VALUES (1, 'done'), (4, 'done')");

    // Sessions 1 and 2 go and their ids are the answer; 3 and 4 stay. Of the two attention rows,
    // the one for session 1 goes with it.
    EXPECT_EQ(ok("notepads_delete", {{"notepadId", n["id"]}}), json({1, 2}));
    EXPECT_EQ(count("SELECT count(*) FROM sessions"), 2);
    EXPECT_EQ(count("SELECT count(*) FROM attention"), 1);
    EXPECT_EQ(ok("notepads_delete", {{"notepadId", 999}}), json::array());

    // Removing the project takes the remaining notepad and all sessions in its workspaces, the
    // shell included.
    ok("projects_remove", {{"projectId", project}});
    EXPECT_EQ(count("SELECT count(*) FROM notepads"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM sessions"), 0);
}

} // namespace
