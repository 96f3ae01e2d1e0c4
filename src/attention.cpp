/*
 * Keeps the open attention items, the agent status of sessions and workspaces, and the badge in
 * step with each other. The functions taking a db::Conn work on a connection their caller has
 * already locked and announce nothing. Those taking the App lock the database themselves, do the
 * writes in an inner block, and tell the page only after that block has released the lock. That
 * order matters because publish leads to sync_badge, which locks the database again.
 */
#include "attention.hpp"

#include "app.hpp"
#include "notifications.hpp"
#include "settings.hpp"
#include "try.hpp"

namespace attention {

using error::AppError;

db::Result<std::vector<AttentionItem>> list_unresolved(db::Conn& c) {
    return c.rows(
        "SELECT a.id, a.session_id, w.id, p.name, w.branch, w.task_ref, a.kind, a.message, a.created_at "
        "FROM attention a JOIN sessions s ON s.id = a.session_id "
        "JOIN workspaces w ON w.id = s.workspace_id JOIN projects p ON p.id = w.project_id "
        "WHERE a.resolved_at IS NULL ORDER BY a.created_at DESC, a.id DESC",
        {}, [](const db::Row& r) {
            // Filled by position, so the SELECT's columns and the fields of AttentionItem must
            // keep the same order.
            return AttentionItem{r.int64(0),    r.int64(1), r.int64(2),    r.text(3), r.text(4),
                                 r.opt_text(5), r.text(6),  r.opt_text(7), r.text(8)};
        });
}

// Rolls the sessions' states up into one for the workspace, the most pressing first: done, working
// and waiting together give "waiting", done and working give "working". A workspace without
// sessions becomes "idle". It reads the stored rows, so a session's new status must be written
// before the call.
db::Result<std::string> sync_workspace_status(db::Conn& c, std::int64_t workspace_id) {
    bool waiting = false, working = false, done = false;
    TRY(c.each("SELECT agent_status FROM sessions WHERE workspace_id = ?1", {workspace_id},
               [&](const db::Row& row) {
                   auto s = row.text(0);
                   waiting = waiting || s == "waiting";
                   working = working || s == "working";
                   done = done || s == "done";
               }));
    std::string status = waiting ? "waiting" : working ? "working" : done ? "done" : "idle";
    TRY(c.execute("UPDATE workspaces SET agent_status = ?1 WHERE id = ?2", {status, workspace_id}));
    return status;
}

db::Result<void> open_item(db::Conn& c, std::int64_t session_id, std::string_view kind,
                           const std::optional<std::string>& message) {
    // A missing message is stored as NULL, not as an empty text.
    db::Param m = message ? db::Param(*message) : db::Param(db::Null{});
    return c.run("INSERT INTO attention (session_id, kind, message) VALUES (?1, ?2, ?3)",
                 {session_id, kind, m});
}

// Items resolved earlier keep their time. The returned row count tells resolve_session whether
// there is a change to publish.
db::Result<int> resolve_open(db::Conn& c, std::int64_t session_id) {
    return c.execute(
        "UPDATE attention SET resolved_at = datetime('now') WHERE session_id = ?1 AND resolved_at IS NULL",
        {session_id});
}

// Leaves the session's open items of other kinds, such as a permission or a question, as they are.
db::Result<int> resolve_done(db::Conn& c, std::int64_t session_id) {
    return c.execute(
        "UPDATE attention SET resolved_at = datetime('now') WHERE session_id = ?1 AND kind = 'done' "
        "AND resolved_at IS NULL",
        {session_id});
}

db::Result<std::optional<AgentStatusEvent>> wake_workspace(db::Conn& c, std::int64_t session_id) {
    struct Read {
        std::int64_t workspace_id;
        std::string status;
        std::optional<std::string> uuid, title;
    };
    auto read =
        c.row("SELECT workspace_id, agent_status, claude_session_uuid, ai_title FROM sessions WHERE id = ?1",
              {session_id}, [](const db::Row& r) {
                  return Read{r.int64(0), r.text(1), r.opt_text(2), r.opt_text(3)};
              });
    // A session that cannot be read counts as nothing to wake, not as an error; one in any other
    // state than waiting is left unwritten.
    if (!read || read->status != "waiting")
        return std::nullopt;
    TRY(c.execute("UPDATE sessions SET agent_status = 'working' WHERE id = ?1", {session_id}));
    // Has to follow the update above, whose result it reads. The workspace may still come out as
    // "waiting" when another of its sessions waits, which is why the event carries both states.
    auto rolled = TRY(sync_workspace_status(c, read->workspace_id));
    return AgentStatusEvent{session_id,
                            read->workspace_id,
                            "working",
                            rolled,
                            "terminal-input",
                            std::move(read->uuid),
                            std::move(read->title)};
}

void listen(app::App& app) {
    // state aborts when the listeners are not registered, so this may run only after they are. The
    // two keys are the preferences that sync_badge counts by.
    app.state<settings::Listeners>().add([](app::App& app, std::string_view key) {
        if (key == "dock_badge" || key == "notify_level")
            sync_badge(app);
    });
}

void publish(app::App& app) {
    sync_badge(app);
    app.emit("attention-changed", nullptr);
}

void sync_badge(app::App& app) {
    std::int64_t count = 0;
    // Without a database the count stays 0 and the badge is cleared.
    if (auto* db = app.try_state<db::Db>()) {
        auto conn = db->lock();
        auto prefs = notifications::Preferences::read(*conn);
        if (prefs.dock_badge) {
            // Finished conversations count only at level All: one open permission and two open
            // "done" items show 3 there and 1 at other levels.
            bool all = prefs.level == notifications::NotifyLevel::All;
            auto n = conn->row("SELECT COUNT(*) FROM attention WHERE resolved_at IS NULL "
                               "AND (kind IN ('permission', 'question') OR (?1 AND kind = 'done'))",
                               {std::int64_t{all ? 1 : 0}}, [](const db::Row& r) { return r.int64(0); });
            // A failed query counts as 0 and so clears the badge too.
            count = n.value_or(0);
        }
    }
    app.set_badge(count > 0 ? std::optional<std::int64_t>(count) : std::nullopt);
}

bool window_focused(app::App& app) {
    return app.window_focused();
}

error::Result<std::vector<AttentionItem>> list(app::App& app) {
    auto conn = app.state<db::Db>().lock();
    return db::app_result(list_unresolved(*conn));
}

error::Result<void> resolve(app::App& app, std::int64_t attention_id) {
    {
        auto conn = app.state<db::Db>().lock();
        // An id that is unknown or already resolved changes no row and is no error; the page is
        // told all the same.
        auto r = conn->execute(
            "UPDATE attention SET resolved_at = datetime('now') WHERE id = ?1 AND resolved_at IS NULL",
            {attention_id});
        if (!r)
            return std::unexpected(db::app_error(r.error()));
    }
    publish(app);
    return {};
}

error::Result<void> resolve_session(app::App& app, std::int64_t session_id) {
    int resolved = 0;
    std::optional<AgentStatusEvent> woken;
    {
        auto conn = app.state<db::Db>().lock();
        auto r = resolve_open(*conn, session_id);
        if (!r)
            return std::unexpected(db::app_error(r.error()));
        resolved = *r;
        // Done under the same lock as the resolving, so no other user of the connection sees the
        // items closed while the session still waits.
        auto w = wake_workspace(*conn, session_id);
        if (!w)
            return std::unexpected(db::app_error(w.error()));
        woken = std::move(*w);
    }
    // The two announcements are independent: a waiting session without open items sends only the
    // status, and one with open items that was not waiting only publishes.
    if (woken)
        app.emit("agent-status", nlohmann::ordered_json(*woken));
    if (resolved > 0)
        publish(app);
    return {};
}

} // namespace attention
