#pragma once
// The fixture of the workspace commands' tests: a project in a real repository, the stand-in
// workspace tool, and what its tests share.

#include "projects.hpp"
#include "support/workspaces.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace testing_support {

inline nlohmann::json site(const std::string& name, const std::string& branch,
                           const std::filesystem::path& path,
                           nlohmann::json extra = nlohmann::json::object()) {
    nlohmann::json j = {{"site", name},   {"branch", branch}, {"path", path.string()},
                        {"base", "main"}, {"dirty", false},   {"ahead", 0}};
    // Merged last, so a key in `extra` replaces the default: {"dirty", true} wins over the false
    // above.
    j.update(extra);
    return j;
}

// Ways for a tool call to fail, with the error each must give.
struct ToolFailure {
    std::string err;
    int code;
    nlohmann::json want;
};

// A JSON line with an error is found even between other lines, and code 2 turns it into
// ws_environment where 9 gives ws_failed. Without one, the last line that is not empty counts,
// freed of its colour codes.
inline std::vector<ToolFailure> tool_failures() {
    return {
        {"", 200, {{"kind", "ws_not_installed"}}},
        {"{\"error\":\"herd is not running\"}\n",
         2,
         {{"kind", "ws_environment"}, {"message", "herd is not running"}}},
        {"x\n{\"error\":\"site is locked\"}\ny\n", 9, {{"kind", "ws_failed"}, {"message", "site is locked"}}},
        {"first\n\x1b[31mlast words\x1b[0m\n\n", 1, {{"kind", "ws_failed"}, {"message", "last words"}}},
        {"", 1, {{"kind", "ws_failed"}, {"message", "ws failed without a message"}}},
    };
}

inline nlohmann::json chan(std::uint64_t id) {
    return {{"__channel", id}};
}

class Workspaces : public ::testing::Test {
  protected:
    Workspaces() {
        repo = make_repo(tmp.path() / "shop");
        project = fx.call("projects_add", {{"path", repo.string()}}).value["id"];
    }
    nlohmann::json ok(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
        auto o = fx.call(name, std::move(args));
        // Does not end the test: a failed call is recorded and its error value goes back to the
        // caller.
        EXPECT_TRUE(o.ok) << name << ": " << o.value.dump();
        return o.value;
    }
    nlohmann::json refresh(const nlohmann::json& listing) {
        fake.set("status.out", listing.dump());
        return ok("workspaces_refresh", {{"projectId", project}});
    }
    std::vector<std::string> branches(const nlohmann::json& list) {
        std::vector<std::string> out;
        for (const auto& w : list)
            out.push_back(w["branch"]);
        return out;
    }
    nlohmann::json workspace(std::int64_t id) {
        auto conn = fx.app().state<db::Db>().lock();
        auto w = projects::get_workspace(*conn, id);
        // Null both when the query fails and when there is no such row.
        return w && *w ? nlohmann::json(**w) : nlohmann::json(nullptr);
    }
    std::string dump_table(const std::string& table) {
        auto conn = fx.app().state<db::Db>().lock();
        // Ordered by the first column, so dumps taken before and after a command can be compared
        // as text.
        nlohmann::json rows = nlohmann::json::array();
        (void)conn->each("SELECT * FROM " + table + " ORDER BY 1", {}, [&](const db::Row& r) {
            nlohmann::json row = nlohmann::json::array();
            // A fixed count for whatever table is named: columns past the 22nd would not show.
            for (int i = 0; i < 22; ++i)
                row.push_back(r.opt_text(i) ? nlohmann::json(*r.opt_text(i)) : nlohmann::json(nullptr));
            rows.push_back(row);
        });
        return rows.dump();
    }
    std::int64_t count(const std::string& sql) {
        auto conn = fx.app().state<db::Db>().lock();
        return *conn->row(sql, {}, [](const db::Row& r) { return r.int64(0); });
    }
    std::int64_t add_session(std::int64_t workspace_id) {
        auto conn = fx.app().state<db::Db>().lock();
        (void)conn->execute("INSERT INTO sessions (workspace_id, kind, cwd) VALUES (?1, 'shell', '/')",
                            {workspace_id});
        // Read before the next insert, which would replace it with the attention row's id.
        auto id = conn->last_insert_rowid();
        (void)conn->execute("INSERT INTO attention (session_id, kind) VALUES (?1, 'done')", {id});
        return id;
    }
    // Waits for the creation's exit record and answers every record sent.
    std::vector<nlohmann::json> stream(std::uint64_t channel) {
        std::vector<nlohmann::json> got;
        fx.app().pump_until(
            [&] {
                // The list is fetched whole on each turn, and the exit record must be the last in
                // it. At the time limit the caller gets what has come so far.
                got = fx.app().channel_messages(channel);
                return !got.empty() && got.back()["type"] == "exit";
            },
            testing_support::kHungAfter);
        return got;
    }

    AppFixture fx;
    // Declared after fx, whose application it needs when it is built.
    FakeWs fake{fx.app()};
    TempDir tmp;
    std::filesystem::path repo;
    std::int64_t project = 0;
};

} // namespace testing_support
