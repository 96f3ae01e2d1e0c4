#pragma once
// Projects (registered repositories), their workspaces and project files (`.ws.json`, `.env`), and
// the synchronisation of the workspace rows with the workspace tool and the main checkout.
//
// Functions that take a db::Conn expect the caller to hold the Db lock; the commands take it
// themselves and never hold it while the workspace tool or the terminals are called, nor while a
// project file is read (but for `.ws.json` in projects_set_profile, whose rewrite and the row's
// change go together).

#include "db.hpp"
#include "text.hpp"
#include "ws.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {
class App;
}

namespace projects {

struct Project {
    std::int64_t id = 0;
    std::string path;
    std::string name;
    std::string default_branch;
    std::optional<std::string> vantorel_project_key;
    std::optional<std::string> color;
    std::optional<std::string> initials;
    std::string profile;
};
RECORD_JSON(Project, id, path, name, default_branch, vantorel_project_key, color, initials, profile)

struct Workspace {
    std::int64_t id = 0;
    std::int64_t project_id = 0;
    std::string site;
    std::string branch;
    std::string path;
    std::optional<std::string> url;
    std::vector<ws_records::WsUrl> urls;
    std::string base;
    std::optional<std::string> task_ref;
    std::string agent_status;
    bool is_main = false;
    bool dirty = false;
    std::int64_t ahead = 0;
    bool stale = false;
    std::optional<std::string> hidden_at;
    std::optional<std::string> name;
    std::optional<std::string> db;
    std::optional<std::string> test_db;
    std::optional<bool> herd;
};
RECORD_JSON(Workspace, id, project_id, site, branch, path, url, urls, base, task_ref, agent_status, is_main,
            dirty, ahead, stale, hidden_at, name, db, test_db, herd)

// The read failure of a record whose required column holds NULL.
db::Error null_column(int index, std::string_view name);
// A file holding one JSON object, read strictly with its key order; nothing when it cannot be read
// or parsed, or holds anything but an object.
std::optional<nlohmann::ordered_json> read_json_object(const std::filesystem::path& file);

// Project records.
error::Result<Project> get_project(db::Conn& c, std::int64_t id);
db::Result<std::vector<Project>> list_projects(db::Conn& c);
// A row of the project column list (id, path, name, default_branch, vantorel_project_key, color,
// initials, profile).
db::Result<Project> read_project(const db::Row& row);
// origin's HEAD, else main, else master, else "main". Runs git: blocking.
std::string detect_default_branch(const std::filesystem::path& folder);
// git init (branch main), add everything, an initial commit. Runs git: blocking.
error::Result<void> init_repository(const std::filesystem::path& folder);
bool projects_has_gitignore(const std::filesystem::path& folder);

// Profiles and project files.
inline constexpr std::string_view kProfiles[] = {"laravel-herd", "node", "plain"};
// `.ws.json`'s profile, else laravel-herd when there is an `artisan` file, else plain.
std::string detect_profile(const std::filesystem::path& folder);
// Sets `profile` in `.ws.json`, keeping the other entries and their order.
error::Result<void> write_profile(const std::filesystem::path& folder, std::string_view profile);
// The workspace tool's file of a project folder, the one project file the application rewrites.
std::filesystem::path ws_json_file(const std::filesystem::path& folder);
// Stores `detected` (detect_profile's answer, read before Db was taken) when it differs from the
// row's.
db::Result<void> sync_profile(db::Conn& c, const Project& project, const std::string& detected);
// The first non-empty value of `NAME=` in `<folder>/.env`, quotes stripped.
std::optional<std::string> env_value(const std::filesystem::path& folder, std::string_view name);

// Workspace records.
db::Result<std::optional<Workspace>> get_workspace(db::Conn& c, std::int64_t id);
// Live, shown workspaces: the main checkout first, then by branch ignoring ASCII case.
db::Result<std::vector<Workspace>> list_workspaces(db::Conn& c, std::int64_t project_id);
// Live, hidden workspaces, the one hidden last first.
db::Result<std::vector<Workspace>> list_hidden_workspaces(db::Conn& c, std::int64_t project_id);
// A row of the workspace column list (see kWorkspaceColumns in the source).
db::Result<Workspace> read_workspace(const db::Row& row);

// Synchronisation, in two steps so that git and the project files are never waited for with Db
// held: describe_rows asks git about the main checkout and reads the `.env` and `.ws.json` files
// (without Db); sync_workspaces then writes the main checkout and the tool's rows in one
// transaction, archives the rest and answers the visible workspaces.
struct SyncRows {
    ws_records::WsWorkspace main;
    std::vector<ws_records::WsWorkspace> rows; // with their preview addresses; none named like the main one
};
SyncRows describe_rows(const Project& project, const std::vector<ws_records::WsWorkspace>& rows);
db::Result<std::vector<Workspace>> sync_workspaces(db::Conn& c, std::int64_t project_id,
                                                   const SyncRows& rows);
db::Result<void> upsert_workspace(db::Conn& c, std::int64_t project_id, const ws_records::WsWorkspace& row,
                                  bool is_main);
// Fills `urls` from `.ws.json`'s subdomains when the row has a url and no named addresses.
ws_records::WsWorkspace with_preview_urls(const std::filesystem::path& project_dir,
                                          ws_records::WsWorkspace row);

// Commands.
error::Result<std::vector<Project>> list(app::App& app);
error::Result<Project> add(app::App& app, const std::string& path);
error::Result<void> init_git(app::App& app, const std::string& path);
error::Result<void> remove(app::App& app, std::int64_t project_id);
error::Result<void> reorder(app::App& app, const std::vector<std::int64_t>& ids);
error::Result<Project> set_appearance(app::App& app, std::int64_t project_id,
                                      const std::optional<std::string>& color,
                                      const std::optional<std::string>& initials);
error::Result<Project> set_vantorel_key(app::App& app, std::int64_t project_id,
                                        const std::optional<std::string>& key);
error::Result<Project> set_profile(app::App& app, std::int64_t project_id, const std::string& profile);

error::Result<std::vector<Workspace>> workspaces_list(app::App& app, std::int64_t project_id);
error::Result<std::vector<Workspace>> workspaces_list_hidden(app::App& app, std::int64_t project_id);
error::Result<void> workspaces_hide(app::App& app, std::int64_t workspace_id, bool hidden);
error::Result<void> workspaces_rename(app::App& app, std::int64_t workspace_id,
                                      const std::optional<std::string>& name);
error::Result<std::vector<Workspace>> workspaces_refresh(app::App& app, std::int64_t project_id);

} // namespace projects
