/*
 * Each helper runs one SQL statement and holds the database lock for that call. The inserting
 * helpers build on one another: the id from project() goes to workspace(), that one's id to
 * session(), and that one's to item(). They get the id from last(), which locks a second time, so
 * nothing else may insert on that connection in between.
 */
#pragma once
// Rows for the tests of sessions, attention and keep-awake: a project with workspaces and tabs
// written straight into the application's database.

#include "db.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>
#include <string>

namespace testing_support {

class Records {
  public:
    explicit Records(shell::Headless& app) : app_(app) {}

    // ASSERT_TRUE needs a void function and returns from this one alone: after a failed insert the
    // calling helper still goes on to last(), and the id it gives is not that of a new row.
    void exec(const std::string& sql, std::initializer_list<db::Param> params = {}) {
        auto conn = app_.state<db::Db>().lock();
        auto r = conn->execute(sql, params);
        ASSERT_TRUE(r.has_value()) << sql << ": " << r.error().message;
    }
    // A failed read is recorded without ending the test, and the answer is then -1.
    std::int64_t scalar(const std::string& sql, std::initializer_list<db::Param> params = {}) {
        auto conn = app_.state<db::Db>().lock();
        auto r = conn->row(sql, params, [](const db::Row& row) { return row.int64(0); });
        EXPECT_TRUE(r.has_value()) << sql;
        return r.value_or(-1);
    }
    std::string text(const std::string& sql, std::initializer_list<db::Param> params = {}) {
        auto conn = app_.state<db::Db>().lock();
        auto r = conn->row(sql, params, [](const db::Row& row) { return row.text(0); });
        EXPECT_TRUE(r.has_value()) << sql;
        return r.value_or("");
    }
    std::int64_t project(const std::string& name = "shop", const std::string& path = "/tmp/shop") {
        exec("INSERT INTO projects (path, name, default_branch) VALUES (?1, ?2, 'main')", {path, name});
        return last();
    }
    std::int64_t workspace(std::int64_t project, const std::string& branch,
                           std::optional<std::string> name = {}) {
        // ?2 is bound once and used twice, so site equals branch. A missing name goes in as SQL
        // NULL, not as empty text.
        exec("INSERT INTO workspaces (project_id, site, branch, path, base, name) VALUES (?1, ?2, ?2, "
             "'/tmp/w', "
             "'main', ?3)",
             {project, branch, name ? db::Param(*name) : db::Param(db::Null{})});
        return last();
    }
    std::int64_t session(std::int64_t workspace, const std::string& status = "idle",
                         const std::string& kind = "agent") {
        exec("INSERT INTO sessions (workspace_id, kind, cwd, agent_status) VALUES (?1, ?2, '/tmp/w', ?3)",
             {workspace, kind, status});
        return last();
    }
    // Items made with the default created_at share one time; a test that depends on their order by
    // time passes its own.
    std::int64_t item(std::int64_t session, const std::string& kind,
                      const std::string& created_at = "2026-01-01 10:00:00",
                      std::optional<std::string> message = {}) {
        exec("INSERT INTO attention (session_id, kind, message, created_at) VALUES (?1, ?2, ?3, ?4)",
             {session, kind, message ? db::Param(*message) : db::Param(db::Null{}), created_at});
        return last();
    }
    std::int64_t last() {
        auto conn = app_.state<db::Db>().lock();
        return conn->last_insert_rowid();
    }

  private:
    shell::Headless& app_;
};

} // namespace testing_support
