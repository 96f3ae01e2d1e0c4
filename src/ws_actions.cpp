#include "ws_actions.hpp"

#include "app.hpp"
#include "db.hpp"
#include "pty.hpp"
#include "sessions.hpp"
#include "try.hpp"
#include "ws.hpp"

#include <fmt/format.h>
#include <vector>

namespace ws_actions {

namespace {

// The workspace the tool knows as `site`, in the project folder `folder`.
struct Target {
    std::string folder;
    std::string site;
};

error::AppError unknown_workspace(std::int64_t id) {
    return error::AppError::invalid(fmt::format("unknown workspace {}", id));
}

// The main checkout is the project's own folder: the tool never finishes or destroys it.
error::AppError main_checkout(std::int64_t id, std::string_view what) {
    return error::AppError::invalid(
        fmt::format("workspace {} is the main checkout and cannot be {}", id, what));
}

// The workspace's target, of the project `project_id` when given; unknown as well when the query
// fails. The main checkout is refused with `what` (what would be done to it).
error::Result<Target> find_target(db::Conn& c, std::int64_t workspace_id,
                                  std::optional<std::int64_t> project_id, std::string_view what) {
    constexpr std::string_view kSql =
        "SELECT projects.path, workspaces.site, workspaces.is_main FROM workspaces "
        "JOIN projects ON projects.id = workspaces.project_id WHERE workspaces.id = ?1";
    bool is_main = false;
    auto read = [&](const db::Row& r) {
        is_main = r.flag(2);
        return Target{r.text(0), r.text(1)};
    };
    auto found = project_id ? c.row(fmt::format("{} AND workspaces.project_id = ?2", kSql),
                                    {workspace_id, *project_id}, read)
                            : c.row(kSql, {workspace_id}, read);
    if (!found)
        return std::unexpected(unknown_workspace(workspace_id));
    if (is_main)
        return std::unexpected(main_checkout(workspace_id, what));
    return std::move(*found);
}

constexpr const char* kWorkspaceSessions = "SELECT id FROM sessions WHERE workspace_id = ?1";

} // namespace

error::Result<ws_records::FinishResult> ws_finish(app::App& app, std::int64_t workspace_id,
                                                  const std::string& mode, bool cleanup,
                                                  const std::optional<std::string>& message) {
    Target t;
    {
        auto conn = app.state<db::Db>().lock();
        t = TRY(find_target(*conn, workspace_id, std::nullopt, "finished"));
    }
    auto result = ws::finish(ws::Launcher::from_app(app), t.folder, t.site, mode, cleanup, message);
    if (!result || !result->workspace_removed)
        return result;
    // The folder is gone: its terminals would run on, unseen, in a deleted folder. They end as
    // Destroy ends them, even when the archiving fails; the session rows stay with the row.
    std::vector<std::int64_t> ids;
    db::Result<int> archived = 0;
    {
        auto conn = app.state<db::Db>().lock();
        auto read = sessions::session_ids(*conn, kWorkspaceSessions, workspace_id);
        if (!read)
            return std::unexpected(db::app_error(read.error()));
        ids = std::move(*read);
        archived = conn->execute("UPDATE workspaces SET archived_at = datetime('now') WHERE id = ?1",
                                 {workspace_id});
    }
    pty::forget_sessions(app, ids);
    app::tell<sessions::Listeners>(app, sessions::Change::Removed);
    if (!archived)
        return std::unexpected(db::app_error(archived.error()));
    return result;
}

error::Result<void> ws_destroy(app::App& app, std::int64_t project_id, std::int64_t workspace_id,
                               bool keep_db) {
    Target t;
    std::vector<std::int64_t> before;
    {
        auto conn = app.state<db::Db>().lock();
        t = TRY(find_target(*conn, workspace_id, project_id, "destroyed"));
        auto ids = sessions::session_ids(*conn, kWorkspaceSessions, workspace_id);
        if (!ids)
            return std::unexpected(db::app_error(ids.error()));
        before = std::move(*ids);
    }
    std::vector<std::string> args{"destroy", t.site, "--yes", "--json"};
    if (keep_db)
        args.push_back("--keep-db");
    TRY(ws::run(ws::Launcher::from_app(app), t.folder, args));
    pty::forget_sessions(app, before);
    // A tab opened while the tool ran is found again inside the deleting transaction, so no
    // terminal outlives its session row.
    std::vector<std::int64_t> late;
    db::Result<int> archived = 0;
    {
        auto conn = app.state<db::Db>().lock();
        auto deleted = sessions::erase_with_sessions(
            *conn, kWorkspaceSessions, "DELETE FROM sessions WHERE workspace_id = ?1", workspace_id);
        if (!deleted)
            return std::unexpected(db::app_error(deleted.error()));
        late = sessions::opened_since(before, *deleted);
        archived = conn->execute("UPDATE workspaces SET archived_at = datetime('now') WHERE id = ?1",
                                 {workspace_id});
    }
    pty::forget_sessions(app, late);
    if (!archived)
        return std::unexpected(db::app_error(archived.error()));
    app::tell<sessions::Listeners>(app, sessions::Change::Removed);
    return {};
}

} // namespace ws_actions
