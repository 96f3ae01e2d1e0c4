#include "actions.hpp"

#include "blocking.hpp"
#include "db.hpp"
#include "keep_awake.hpp"
#include "pty.hpp"
#include "settings.hpp"
#include "shell/app.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace actions {

void app_quit(shell::App& app, bool restart) {
    app.state<QuitState>().confirmed.store(true, std::memory_order_release);
    if (restart)
        app.restart();
    else
        app.exit(0);
}

namespace {

// The workspace the tool knows as `site`, in the project folder `folder`.
struct Target {
    std::string folder;
    std::string site;
};

ws::AppError unknown_workspace(std::int64_t id) {
    return ws::AppError::invalid(fmt::format("unknown workspace {}", id));
}

// The main checkout is the project's own folder: the tool never finishes or destroys it.
ws::AppError main_checkout(std::int64_t id, std::string_view what) {
    return ws::AppError::invalid(fmt::format("workspace {} is the main checkout and cannot be {}", id, what));
}

ws::Result<std::vector<std::int64_t>> session_ids(db::Conn& c, std::int64_t workspace_id) {
    auto ids = c.rows("SELECT id FROM sessions WHERE workspace_id = ?1", {workspace_id},
                      [](const db::Row& r) { return r.int64(0); });
    if (!ids)
        return std::unexpected(ws::AppError::from(ids.error()));
    return std::move(*ids);
}

} // namespace

ws::Result<ws::FinishResult> ws_finish(shell::App& app, std::int64_t workspace_id, const std::string& mode,
                                       bool cleanup, const std::optional<std::string>& message) {
    return blocking::run([&]() -> ws::Result<ws::FinishResult> {
        Target t;
        {
            auto conn = app.state<db::Db>().lock();
            bool is_main = false;
            auto found =
                conn->row("SELECT projects.path, workspaces.site, workspaces.is_main FROM workspaces "
                          "JOIN projects ON projects.id = workspaces.project_id WHERE workspaces.id = ?1",
                          {workspace_id}, [&](const db::Row& r) {
                              is_main = r.flag(2);
                              return Target{r.text(0), r.text(1)};
                          });
            if (!found)
                return std::unexpected(unknown_workspace(workspace_id));
            if (is_main)
                return std::unexpected(main_checkout(workspace_id, "finished"));
            t = std::move(*found);
        }
        auto result = ws::finish(ws::Launcher::from_app(app), t.folder, t.site, mode, cleanup, message);
        if (!result || !result->workspace_removed)
            return result;
        auto conn = app.state<db::Db>().lock();
        if (auto r = conn->execute("UPDATE workspaces SET archived_at = datetime('now') WHERE id = ?1",
                                   {workspace_id});
            !r)
            return std::unexpected(ws::AppError::from(r.error()));
        return result;
    });
}

ws::Result<void> ws_destroy(shell::App& app, std::int64_t project_id, std::int64_t workspace_id,
                            bool keep_db) {
    return blocking::run([&]() -> ws::Result<void> {
        Target t;
        std::vector<std::int64_t> before;
        {
            auto conn = app.state<db::Db>().lock();
            bool is_main = false;
            auto found =
                conn->row("SELECT projects.path, workspaces.site, workspaces.is_main FROM workspaces "
                          "JOIN projects ON projects.id = workspaces.project_id "
                          "WHERE workspaces.id = ?1 AND workspaces.project_id = ?2",
                          {workspace_id, project_id}, [&](const db::Row& r) {
                              is_main = r.flag(2);
                              return Target{r.text(0), r.text(1)};
                          });
            if (!found)
                return std::unexpected(unknown_workspace(workspace_id));
            if (is_main)
                return std::unexpected(main_checkout(workspace_id, "destroyed"));
            t = std::move(*found);
            auto ids = session_ids(*conn, workspace_id);
            if (!ids)
                return std::unexpected(ids.error());
            before = std::move(*ids);
        }
        std::vector<std::string> args{"destroy", t.site, "--yes", "--json"};
        if (keep_db)
            args.push_back("--keep-db");
        if (auto r = ws::run(ws::Launcher::from_app(app), t.folder, args); !r)
            return std::unexpected(r.error());
        pty::forget_sessions(app, before);
        // A tab opened while the tool ran is found again inside the deleting transaction, so no
        // terminal outlives its session row.
        std::vector<std::int64_t> late;
        db::Result<int> archived = 0;
        {
            auto conn = app.state<db::Db>().lock();
            auto deleted = conn->transaction<void>([&]() -> db::Result<void> {
                auto ids = session_ids(*conn, workspace_id);
                if (!ids)
                    return std::unexpected(db::Error{ids.error().message});
                for (auto id : *ids)
                    if (std::find(before.begin(), before.end(), id) == before.end())
                        late.push_back(id);
                auto r = conn->execute("DELETE FROM sessions WHERE workspace_id = ?1", {workspace_id});
                if (!r)
                    return std::unexpected(r.error());
                return {};
            });
            if (!deleted)
                return std::unexpected(ws::AppError::from(deleted.error()));
            archived = conn->execute("UPDATE workspaces SET archived_at = datetime('now') WHERE id = ?1",
                                     {workspace_id});
        }
        pty::forget_sessions(app, late);
        if (!archived)
            return std::unexpected(ws::AppError::from(archived.error()));
        keep_awake::run(app, keep_awake::Grace::None);
        return {};
    });
}

ws::Result<void> open_in_app(shell::App& app, const std::string& app_path, const std::string& path) {
    return blocking::run([&]() -> ws::Result<void> {
        if (!settings::valid_opener_path(app_path))
            return std::unexpected(
                ws::AppError::invalid(fmt::format("`{}` is not an application bundle", app_path)));
        if (auto r = app.open_with_application(app_path, path); !r)
            return std::unexpected(ws::AppError::invalid(
                fmt::format("{} could not open {}", settings::opener_name(app_path), path)));
        return {};
    });
}

ws::Result<void> copy_text(shell::App& app, const std::string& text) {
    return blocking::run([&]() -> ws::Result<void> {
        if (auto r = app.set_clipboard(text); !r)
            return std::unexpected(ws::AppError::invalid(r.error()));
        return {};
    });
}

ws::Result<void> open_third_party_licenses(shell::App& app) {
    auto dir = app.resource_dir();
    std::error_code ec;
    if (!dir || !std::filesystem::is_regular_file(*dir / kLicensesFile, ec))
        return std::unexpected(
            ws::AppError::invalid("The list of third-party licences is missing from this build"));
    auto file = *dir / kLicensesFile;
    return blocking::run([&]() -> ws::Result<void> {
        if (auto r = app.open_default(file); !r)
            return std::unexpected(ws::AppError::invalid(fmt::format("cannot open {}", file.string())));
        return {};
    });
}

} // namespace actions
