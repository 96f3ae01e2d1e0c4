/*
 * Runs the attention commands against a fixture application and checks the database rows, the
 * published events and the badge count against each other. The helper plants rows straight into
 * the database, so a test decides creation times, statuses and resolved marks, and then either
 * sends a command through the fixture or calls the attention functions directly. Events pile up
 * for the life of one application, so the expected counts are running totals within a test.
 * Listing, resolving, waking a waiting agent, rolling statuses up to the workspace, counting for
 * the badge and window focus each have their own test.
 */
#include "attention.hpp"
#include "support/records.hpp"

#include <gtest/gtest.h>

using namespace testing_support;
using nlohmann::json;

namespace {

// GoogleTest builds a new object for each test, so ids, events and settings left by one test never
// reach the next. Every test starts with one project holding one workspace on branch "feature".
class Attention : public ::testing::Test {
  protected:
    Attention() {
        project = rows.project("shop");
        workspace = rows.workspace(project, "feature");
        rows.exec("UPDATE workspaces SET task_ref = 'SHOP-7' WHERE id = ?1", {workspace});
    }
    // Names the command and its answer on failure. The result is a plain nlohmann::json, which
    // sorts its keys, so tests that check key order read the outcome's value instead.
    json ok(const std::string& name, json args = json::object()) {
        auto o = fx.call(name, std::move(args));
        EXPECT_TRUE(o.ok) << name << ": " << o.value.dump();
        return o.json();
    }
    // Keeps the ids in the order the command answered, so comparing with a vector checks the
    // sorting as well as the membership.
    std::vector<std::int64_t> listed() {
        std::vector<std::int64_t> out;
        for (const auto& item : ok("attention_list"))
            out.push_back(item["id"]);
        return out;
    }
    std::size_t count(const std::string& event) { return fx.app().events(event).size(); }
    // ASSERT_TRUE leaves only this helper when it fails; the calling test carries on, already
    // marked as failed.
    void setting(const std::string& key, const std::string& value) {
        ASSERT_TRUE(fx.call("settings_set", {{"key", key}, {"value", value}}).ok);
    }

    // Has to stay ahead of `rows`, which is initialised from this application; members are built
    // in the order they are declared.
    AppFixture fx;
    Records rows{fx.app()};
    std::int64_t project = 0, workspace = 0;
};

TEST_F(Attention, OpenItemsListNewestFirstWithTheirWorkspace) {
    EXPECT_EQ(ok("attention_list"), json::array());
    auto s = rows.session(workspace, "waiting");
    auto older = rows.item(s, "question", "2026-01-01 09:00:00", "Which file?");
    // Shares its creation time with the next item, so only the id can order the two: the higher id
    // is expected first.
    auto tie_low = rows.item(s, "done", "2026-01-01 10:00:00");
    auto tie_high = rows.item(s, "permission", "2026-01-01 10:00:00", "Run ls");
    auto resolved = rows.item(s, "done", "2026-01-01 11:00:00");
    rows.exec("UPDATE attention SET resolved_at = datetime('now') WHERE id = ?1", {resolved});
    // Hidden and archived workspaces are listed too.
    auto hidden = rows.workspace(project, "hidden");
    rows.exec(
        "UPDATE workspaces SET hidden_at = datetime('now'), archived_at = datetime('now') WHERE id = ?1",
        {hidden});
    auto in_hidden = rows.item(rows.session(hidden), "question", "2025-12-31 00:00:00");

    // The resolved item is missing although it is the newest at 11:00. The two from 10:00 come
    // first, then 09:00, then the one from the day before in the hidden workspace.
    EXPECT_EQ(listed(), (std::vector<std::int64_t>{tie_high, tie_low, older, in_hidden}));
    auto first = fx.call("attention_list").value[0];
    nlohmann::ordered_json expected = {
        {"id", tie_high},         {"session_id", s},     {"workspace_id", workspace},
        {"project_name", "shop"}, {"branch", "feature"}, {"task_ref", "SHOP-7"},
        {"kind", "permission"},   {"message", "Run ls"}, {"created_at", "2026-01-01 10:00:00"}};
    // Compared as text, so the order of the keys counts too, not only their values.
    EXPECT_EQ(first.dump(), expected.dump());

    // Items go with their session.
    rows.exec("DELETE FROM sessions WHERE id = ?1", {s});
    EXPECT_EQ(listed(), (std::vector<std::int64_t>{in_hidden}));
}

TEST_F(Attention, ResolvingOneItemPublishesEvenWhenNothingChanged) {
    auto s = rows.session(workspace, "waiting");
    auto a = rows.item(s, "question");
    auto b = rows.item(s, "question");
    // Both items belong to the same session; resolving one by its id must leave its sibling open.
    ok("attention_resolve", {{"attentionId", a}});
    EXPECT_EQ(listed(), (std::vector<std::int64_t>{b}));
    EXPECT_EQ(count("attention-changed"), 1u);
    EXPECT_EQ(fx.app().badge(), 1);
    auto resolved_at = rows.text("SELECT resolved_at FROM attention WHERE id = ?1", {a});

    // Plants a time that cannot be mistaken for now. Had the first resolve's time been kept, a
    // second resolve within the same second could overwrite it unnoticed.
    rows.exec("UPDATE attention SET resolved_at = '2000-01-01 00:00:00' WHERE id = ?1", {a});
    ok("attention_resolve", {{"attentionId", a}});
    // No item has this id, yet the command succeeds and publishes. With the first resolve and the
    // repeated one that makes three events.
    ok("attention_resolve", {{"attentionId", 999}});
    EXPECT_EQ(rows.text("SELECT resolved_at FROM attention WHERE id = ?1", {a}), "2000-01-01 00:00:00");
    EXPECT_FALSE(resolved_at.empty());
    EXPECT_EQ(count("attention-changed"), 3u);
    EXPECT_EQ(fx.app().events("attention-changed")[0].payload, nullptr);
}

TEST_F(Attention, TypingIntoAnAgentResolvesItsItemsAndWakesItOnlyWhenItWaits) {
    // Working with two open items: both resolved, no agent-status, one attention-changed.
    auto working = rows.session(workspace, "working");
    rows.item(working, "question");
    rows.item(working, "permission");
    ok("attention_resolve_session", {{"sessionId", working}});
    EXPECT_EQ(listed(), std::vector<std::int64_t>{});
    EXPECT_EQ(count("agent-status"), 0u);
    EXPECT_EQ(count("attention-changed"), 1u);

    // Waiting without items: woken, agent-status with terminal-input, no attention-changed.
    auto waiting = rows.session(workspace, "waiting");
    rows.exec("UPDATE sessions SET claude_session_uuid = 'c-1', ai_title = 'Fix login' WHERE id = ?1",
              {waiting});
    ok("attention_resolve_session", {{"sessionId", waiting}});
    // Both sessions are working now, so the workspace rolls up to "working"; while this one was
    // still waiting, it would have outranked the other.
    EXPECT_EQ(rows.text("SELECT agent_status FROM sessions WHERE id = ?1", {waiting}), "working");
    EXPECT_EQ(rows.text("SELECT agent_status FROM workspaces WHERE id = ?1", {workspace}), "working");
    ASSERT_EQ(count("agent-status"), 1u);
    // The exact text sent to the page, key order included. `hook` names what caused the change,
    // here typing in the terminal.
    nlohmann::ordered_json expected = {{"session_id", waiting},    {"workspace_id", workspace},
                                       {"status", "working"},      {"workspace_status", "working"},
                                       {"hook", "terminal-input"}, {"claude_session_uuid", "c-1"},
                                       {"ai_title", "Fix login"}};
    EXPECT_EQ(fx.app().events("agent-status")[0].wire, expected.dump());
    EXPECT_EQ(count("attention-changed"), 1u);

    // An unknown session is no error and changes nothing.
    ok("attention_resolve_session", {{"sessionId", 999}});
    EXPECT_EQ(count("agent-status"), 1u);
    EXPECT_EQ(count("attention-changed"), 1u);
}

TEST_F(Attention, WorkspaceStatusRollsUpFromItsSessions) {
    // The statuses of one workspace's sessions and the status the workspace should take from them.
    struct Case {
        std::vector<std::string> sessions;
        std::string rolled;
    } cases[] = {
        {{}, "idle"},
        {{"done", "idle"}, "done"},
        {{"waiting", "working"}, "waiting"},
        {{"idle", "working", "done"}, "working"},
        {{"idle", "Working", "other"}, "idle"},
    };
    // The cases fix the precedence: waiting beats working, working beats done, done beats idle,
    // wherever the session stands in the list. "Working" with a capital is not a known status, so
    // it counts no more than "other" and the result stays "idle".
    for (const auto& c : cases) {
        auto ws =
            rows.workspace(project, "w" + std::to_string(rows.scalar("SELECT COUNT(*) FROM workspaces")));
        for (const auto& status : c.sessions)
            rows.session(ws, status);
        // Taken once the sessions are in place and released at the end of each turn. The sync
        // works on the connection it is handed.
        auto conn = fx.app().state<db::Db>().lock();
        // The function answers the rolled status and also stores it in the workspace's row, so
        // both are checked.
        EXPECT_EQ(attention::sync_workspace_status(*conn, ws).value(), c.rolled) << c.rolled;
        auto stored = conn->row("SELECT agent_status FROM workspaces WHERE id = ?1", {ws},
                                [](const db::Row& r) { return r.text(0); });
        EXPECT_EQ(stored.value(), c.rolled);
    }
}

TEST_F(Attention, TheBadgeCountsWhatWaitsByThePreferences) {
    auto s = rows.session(workspace, "waiting");
    rows.item(s, "permission");
    rows.item(s, "question");
    rows.item(s, "done");
    // The cases build on each other, as settings stay stored between turns: the `dock_badge` cases
    // run with `notify_level` still at "None".
    struct Case {
        std::string key, value;
        // No value means the badge is removed, which is not the same as a badge of zero.
        std::optional<std::int64_t> badge;
    } cases[] = {
        {"notify_level", "all", 3},  {"notify_level", "important", 2},  {"notify_level", "none", 2},
        {"notify_level", "None", 3}, {"dock_badge", "0", std::nullopt}, {"dock_badge", "false", 3},
        {"dock_badge", "1", 3},
    };
    // With one permission, one question and one done item open, "all" counts 3, while "important"
    // and "none" leave out the done item and count 2. An unknown level such as "None" counts like
    // "all". Only the exact text "0" switches the badge off; "false" does not.
    for (const auto& c : cases) {
        setting(c.key, c.value);
        EXPECT_EQ(fx.app().badge(), c.badge) << c.key << "=" << c.value;
    }
    // The count follows publish; nothing open removes the badge.
    rows.exec("UPDATE attention SET resolved_at = datetime('now')");
    // The rows were resolved behind the application's back, so the badge needs this call to catch
    // up. The single event counted below also shows that storing the settings published none.
    attention::publish(fx.app());
    EXPECT_EQ(fx.app().badge(), std::nullopt);
    EXPECT_EQ(count("attention-changed"), 1u);
}

TEST_F(Attention, FocusIsTheWindowsOwn) {
    EXPECT_FALSE(attention::window_focused(fx.app()));
    fx.app().set_window_focused(true);
    EXPECT_TRUE(attention::window_focused(fx.app()));
}

} // namespace
