#pragma once
// The agent bridge's fixture: a headless application after set-up (its socket listening in the
// temporary support folder) with two projects, their workspaces and a few tabs, a client that
// speaks to kestrin.sock as kestrin-hook and the stdio server do, and what the sessions' rows say.

#include "db.hpp"
#include "support/socket_peer.hpp"
#include "support/support.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace testing_support {

struct BridgeRows {
    std::int64_t shop = 0, docs = 0;                // projects: Shop (key ZQ) and Docs (no key)
    std::int64_t shop_main = 0, shop_feature = 0;   // Shop's workspaces
    std::int64_t docs_main = 0;                     // Docs' workspace
    std::int64_t agent = 0, shell = 0, notepad = 0; // tabs of shop_feature
    std::int64_t child = 0;                         // an agent of shop_main started by `agent`
    std::int64_t docs_agent = 0;                    // an agent of docs_main
};

inline std::int64_t insert(db::Conn& c, std::string_view sql, std::initializer_list<db::Param> params) {
    auto r = c.execute(sql, params);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return c.last_insert_rowid();
}

inline BridgeRows seed_bridge(db::Conn& c, const std::filesystem::path& root) {
    using namespace std::string_view_literals;
    BridgeRows r;
    auto project =
        "INSERT INTO projects (path, name, default_branch, vantorel_project_key, profile, position) "
        "VALUES (?1, ?2, 'main', ?3, 'plain', ?4)";
    r.shop = insert(c, project, {(root / "shop"sv).string(), "Shop"sv, "ZQ"sv, std::int64_t{0}});
    r.docs = insert(c, project, {(root / "docs"sv).string(), "Docs"sv, db::Null{}, std::int64_t{1}});
    auto workspace = "INSERT INTO workspaces (project_id, site, branch, path, base, is_main) "
                     "VALUES (?1, ?2, ?3, ?4, 'main', ?5)";
    r.shop_main =
        insert(c, workspace, {r.shop, "shop"sv, "main"sv, (root / "shop"sv).string(), std::int64_t{1}});
    r.shop_feature =
        insert(c, workspace,
               {r.shop, "shop-cart"sv, "feat/cart"sv, (root / "shop-cart"sv).string(), std::int64_t{0}});
    r.docs_main =
        insert(c, workspace, {r.docs, "docs"sv, "main"sv, (root / "docs"sv).string(), std::int64_t{1}});
    auto session = "INSERT INTO sessions (workspace_id, kind, cwd, agent, name, ai_title, parent_session_id, "
                   "position) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
    auto cwd = (root / "shop-cart").string();
    r.agent = insert(c, session,
                     {r.shop_feature, "agent"sv, cwd, "claude"sv, db::Null{}, "Cart totals"sv, db::Null{},
                      std::int64_t{0}});
    r.shell = insert(
        c, session,
        {r.shop_feature, "shell"sv, cwd, db::Null{}, "build"sv, db::Null{}, db::Null{}, std::int64_t{1}});
    r.notepad = insert(
        c, session,
        {r.shop_feature, "notepad"sv, cwd, db::Null{}, db::Null{}, db::Null{}, db::Null{}, std::int64_t{2}});
    r.child = insert(c, session,
                     {r.shop_main, "agent"sv, (root / "shop"sv).string(), "codex"sv, db::Null{}, db::Null{},
                      r.agent, std::int64_t{0}});
    r.docs_agent = insert(c, session,
                          {r.docs_main, "agent"sv, (root / "docs"sv).string(), "claude"sv, db::Null{},
                           db::Null{}, db::Null{}, std::int64_t{0}});
    return r;
}

// An application after set-up with the rows above.
class BridgeFixture : public AppFixture {
  public:
    // `support_dir_bytes` as for TempHome.
    explicit BridgeFixture(std::size_t support_dir_bytes = 0) : AppFixture(support_dir_bytes) {
        auto conn = app().state<db::Db>().lock();
        rows = seed_bridge(*conn, home().path());
    }
    std::filesystem::path socket() const { return home().support_dir() / "kestrin.sock"; }

    // Writes `text` on a connection of its own, closes the sending side and answers everything
    // read until the application closes the connection.
    std::string exchange(const std::string& text, std::chrono::milliseconds timeout = kHungAfter) {
        int fd = connect_unix(socket());
        EXPECT_GE(fd, 0) << "nothing listens on " << socket();
        if (fd < 0)
            return {};
        std::string out = exchange_unix(fd, text, timeout, true);
        ::close(fd);
        return out;
    }
    std::string hook(std::int64_t session, const std::string& name, const nlohmann::json& payload = nullptr) {
        return hook_text(std::to_string(session), name, payload);
    }
    std::string hook_text(const std::string& session, const std::string& name,
                          const nlohmann::json& payload) {
        nlohmann::json line = {{"session", session}, {"hook", name}, {"payload", payload}};
        return exchange(line.dump() + "\n");
    }
    // A tool call as the stdio server sends it; answers the parsed response.
    nlohmann::json request(const std::string& session, const std::string& method,
                           const nlohmann::json& params = nlohmann::json::object()) {
        nlohmann::ordered_json line = {
            {"type", "request"}, {"id", 7}, {"session", session}, {"method", method}, {"params", params}};
        auto out = exchange(line.dump() + "\n");
        return nlohmann::json::parse(out, nullptr, false);
    }
    db::Db::Guard db() { return app().state<db::Db>().lock(); }

    BridgeRows rows;
};

// What a UserPromptSubmit is answered with when no notes wait.
inline constexpr const char* kNullContext = R"({"additionalContext":null})";

struct SessionState {
    std::string status;
    std::int64_t turn_pending;
    std::optional<std::string> uuid;
    std::optional<std::string> title;
    bool operator==(const SessionState&) const = default;
};

inline SessionState state_of(BridgeFixture& f, std::int64_t id) {
    auto conn = f.db();
    return conn
        ->row("SELECT agent_status, turn_pending, claude_session_uuid, ai_title FROM sessions WHERE id = ?1",
              {id},
              [](const db::Row& r) {
                  return SessionState{r.text(0), r.int64(1), r.opt_text(2), r.opt_text(3)};
              })
        .value();
}

// The open items of a session as "kind:message" (message "-" when null), oldest first.
inline std::vector<std::string> open_items(BridgeFixture& f, std::int64_t id) {
    auto conn = f.db();
    return conn
        ->rows(
            "SELECT kind, message FROM attention WHERE session_id = ?1 AND resolved_at IS NULL ORDER BY id",
            {id}, [](const db::Row& r) { return r.text(0) + ":" + r.opt_text(1).value_or("-"); })
        .value();
}

inline void set_status(BridgeFixture& f, std::int64_t id, const std::string& status, int turn_pending) {
    auto conn = f.db();
    ASSERT_TRUE(conn->execute("UPDATE sessions SET agent_status = ?1, turn_pending = ?2 WHERE id = ?3",
                              {status, std::int64_t{turn_pending}, id}));
}

} // namespace testing_support
