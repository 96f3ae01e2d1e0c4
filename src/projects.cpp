/*
 * Keeps the stored projects and workspaces in step with the folders on disk and carries out the
 * commands that change them. In a refresh the ws tool reports its sites, describe_rows adds the
 * main checkout and preview addresses from git, .env and .ws.json, and sync_workspaces stores the
 * result in one transaction and archives what has gone. The commands reach the database through a
 * lock; adding, removing and refreshing do their slow work, such as running git or closing
 * terminals, outside it. Rows are read by column position, so column lists and row readers must
 * change together.
 */
#include "projects.hpp"

#include "app.hpp"
#include "error.hpp"
#include "git.hpp"
#include "logging.hpp"
#include "paths.hpp"
#include "platform/files.hpp"
#include "pty.hpp"
#include "sessions.hpp"
#include "strict.hpp"
#include "text.hpp"
#include "try.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <cwctype>
#include <fmt/format.h>
#include <locale.h>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace projects {

using error::AppError;

namespace {

// read_project takes these by index, id being 0 and profile 7; a column put in the middle shifts
// those after it.
constexpr const char* kProjectColumns =
    "id, path, name, default_branch, vantorel_project_key, color, initials, profile";
// read_workspace takes these by index, from id at 0 to urls at 18.
constexpr const char* kWorkspaceColumns =
    "id, project_id, site, branch, path, url, base, task_ref, agent_status, "
    "is_main, dirty, ahead, stale, hidden_at, name, db, test_db, herd, urls";

// Input is lowercased before it is compared with these, so an entry with a capital letter could
// never match.
constexpr std::string_view kColors[] = {"red",   "cyan",   "pink",   "zinc",  "green",
                                        "amber", "signal", "purple", "orange"};

// Character classes and case of the whole of Unicode, independent of the process's own locale.
locale_t unicode_locale() {
    // Created on first use and kept for the life of the process. It is null where the system lacks
    // this locale, and the helpers below then handle ASCII only.
    static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return loc;
}

char32_t to_upper(char32_t c) {
    // The mapping is one code point to one code point, so changing case never changes the number
    // of characters that callers check.
    if (auto loc = unicode_locale())
        return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), loc));
    return c >= 'a' && c <= 'z' ? c - 32 : c;
}

char32_t to_lower(char32_t c) {
    if (auto loc = unicode_locale())
        return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc));
    return c >= 'A' && c <= 'Z' ? c + 32 : c;
}

bool is_alnum(char32_t c) {
    if (auto loc = unicode_locale())
        return iswalnum_l(static_cast<wint_t>(c), loc) != 0;
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::vector<char32_t> upper(const std::string& s) {
    // Code points and not bytes are returned, so that a caller can count characters: "é" is two
    // bytes in UTF-8 but counts as one.
    auto cps = text::code_points(s);
    for (auto& c : cps)
        c = to_upper(c);
    return cps;
}

std::string lower(const std::string& s) {
    auto cps = text::code_points(s);
    for (auto& c : cps)
        c = to_lower(c);
    return text::from_code_points(cps);
}

bool is_file(const fs::path& p) {
    // With an error code, a path that cannot be examined counts as no file instead of throwing.
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

std::optional<std::string> read_file(const fs::path& p) {
    // The reason for a failure is dropped here, so missing and unreadable look the same;
    // read_existing is for callers that must tell them apart.
    auto text = files::read_all(p);
    if (!text)
        return std::nullopt;
    return std::move(*text);
}

// The whole file; nothing when it does not exist (a dangling link included); the reason for any
// other failure, a folder or a FIFO in its place among them.
std::expected<std::optional<std::string>, std::string> read_existing(const fs::path& p) {
    auto text = files::read_all(p);
    if (!text) {
        // Only a missing file may pass as nothing: write_profile then starts a new one, which
        // would destroy the contents of a file that merely could not be read.
        if (text.error().code == ENOENT)
            return std::nullopt;
        return std::unexpected(std::move(text.error().message));
    }
    return std::move(*text);
}

std::optional<nlohmann::ordered_json> read_ws_json(const fs::path& folder) {
    return read_json_object(ws_json_file(folder));
}

// An unsigned 16-bit decimal: optional "+", digits only.
std::optional<std::uint16_t> parse_port(std::string_view s) {
    return text::plain_u16(s);
}

std::uint16_t main_checkout_port(const fs::path& folder) {
    // The order is PORT in .env, then "port" in .ws.json as a number or a string, then 3000. A
    // value that is no valid port falls through to the next source instead of failing.
    if (auto env = env_value(folder, "PORT"))
        if (auto p = parse_port(*env))
            return *p;
    auto j = read_ws_json(folder);
    if (j && j->contains("port")) {
        const auto& port = (*j)["port"];
        // Compared at 64 bits before narrowing: cut to 16 bits, 70000 would turn into 4464.
        if (port.is_number_unsigned() && port.get<std::uint64_t>() <= 65535)
            return static_cast<std::uint16_t>(port.get<std::uint64_t>());
        if (port.is_number_integer() && !port.is_number_unsigned()) {
            auto v = port.get<std::int64_t>();
            if (v >= 0 && v <= 65535)
                return static_cast<std::uint16_t>(v);
        }
        if (port.is_string())
            if (auto p = parse_port(port.get<std::string>()))
                return *p;
    }
    return 3000;
}

std::string main_checkout_branch(const Project& project) {
    // The first command prints nothing when HEAD is detached, so the short commit id is shown in
    // its place. If neither gives an answer, for instance because the folder is gone, the stored
    // default branch is used.
    for (auto args : {std::vector<std::string>{"branch", "--show-current"},
                      std::vector<std::string>{"rev-parse", "--short", "HEAD"}}) {
        auto out = git::read(project.path, args);
        if (out && !out->empty())
            return *out;
    }
    return project.default_branch;
}

ws_records::WsWorkspace describe_main_checkout(const Project& project) {
    ws_records::WsWorkspace row;
    row.site = project.name;
    row.branch = main_checkout_branch(project);
    row.path = project.path;
    row.base = project.default_branch;
    auto status = git::read(project.path, {"status", "--porcelain"});
    // If the status cannot be read, the checkout is shown as not dirty.
    row.dirty = status && !status->empty();
    if (project.profile == "node") {
        auto url = fmt::format("http://localhost:{}", main_checkout_port(project.path));
        row.url = url;
        // Filling urls here makes with_preview_urls return the row unchanged, so a node project
        // gets no subdomain addresses for its main checkout.
        row.urls.push_back(ws_records::WsUrl{std::nullopt, url});
    } else {
        row.url = env_value(project.path, "APP_URL");
        row.db = env_value(project.path, "DB_DATABASE");
    }
    return with_preview_urls(project.path, std::move(row));
}

std::optional<std::int64_t> opt_bool_column(const std::optional<bool>& b) {
    // Unknown stays NULL in the database, distinct from a stored 0.
    if (!b)
        return std::nullopt;
    return *b ? 1 : 0;
}

db::Param nullable(const std::optional<std::string>& s) {
    return s ? db::Param(*s) : db::Param(db::Null{});
}

constexpr const char* kProjectSessions =
    "SELECT sessions.id FROM sessions JOIN workspaces ON workspaces.id = sessions.workspace_id "
    "WHERE workspaces.project_id = ?1";

error::Result<Project> read_back(app::App& app, std::int64_t id, std::string_view sql,
                                 std::initializer_list<db::Param> params) {
    // The update and the read share one lock, so the caller gets the row as this update left it.
    // An unknown id changes no row and is then reported by get_project.
    auto conn = app.state<db::Db>().lock();
    if (auto r = conn->execute(sql, params); !r)
        return std::unexpected(db::app_error(r.error()));
    return get_project(*conn, id);
}

} // namespace

std::optional<nlohmann::ordered_json> read_json_object(const fs::path& file) {
    // A missing file, an unreadable one, invalid JSON and JSON that is not an object all give
    // nothing, so callers treat the settings as absent.
    auto text = read_file(file);
    if (!text)
        return std::nullopt;
    auto j = strict::parse_ordered(*text);
    if (!j || !j->is_object())
        return std::nullopt;
    return std::move(*j);
}

db::Error null_column(int index, std::string_view name) {
    return db::Error{fmt::format("Invalid column type Null at index: {}, name: {}", index, name)};
}

db::Result<Project> read_project(const db::Row& row) {
    // These columns have no optional form in Project, so a NULL fails the read with the column's
    // name instead of passing as a value.
    for (auto [col, name] : {std::pair{1, "path"}, std::pair{2, "name"}, std::pair{3, "default_branch"},
                             std::pair{7, "profile"}})
        if (row.is_null(col))
            return std::unexpected(null_column(col, name));
    // The values follow the order of both kProjectColumns and the fields of Project.
    return Project{row.int64(0),    row.text(1),     row.text(2),     row.text(3),
                   row.opt_text(4), row.opt_text(5), row.opt_text(6), row.text(7)};
}

error::Result<Project> get_project(db::Conn& c, std::int64_t id) {
    auto found =
        c.collect(fmt::format("SELECT {} FROM projects WHERE id = ?1", kProjectColumns), {id}, read_project);
    if (!found)
        return std::unexpected(db::app_error(found.error()));
    // An unknown id is an error here, whereas get_workspace answers it with an empty optional.
    if (found->empty())
        return std::unexpected(AppError::invalid(fmt::format("unknown project {}", id)));
    return std::move(found->front());
}

db::Result<std::vector<Project>> list_projects(db::Conn& c) {
    // The id settles the order of projects that have the same position.
    return c.collect(fmt::format("SELECT {} FROM projects ORDER BY position, id", kProjectColumns), {},
                     read_project);
}

std::string detect_default_branch(const fs::path& folder) {
    // The branch the remote calls its default wins. Without one, a local main is preferred to a
    // local master, and "main" is the answer when neither exists.
    if (auto head = git::run(folder, {"symbolic-ref", "refs/remotes/origin/HEAD"}); head && !head->empty()) {
        std::string_view b = *head;
        // Only the prefix goes, so slashes in a branch name survive: refs/remotes/origin/release/2
        // gives release/2.
        while (b.starts_with("refs/remotes/origin/"))
            b.remove_prefix(std::string_view("refs/remotes/origin/").size());
        return std::string(b);
    }
    for (const char* name : {"main", "master"})
        if (git::run(folder, {"show-ref", "--verify", "--quiet", std::string("refs/heads/") + name}))
            return name;
    return "main";
}

error::Result<void> init_repository(const fs::path& folder) {
    // A relative path would be taken from the application's own working folder.
    if (folder.empty())
        return std::unexpected(AppError::invalid("no folder given: the path is empty"));
    if (!folder.is_absolute())
        return std::unexpected(AppError::invalid(fmt::format("not an absolute path: {}", folder.string())));
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return std::unexpected(AppError::project_missing(folder.string()));
    // The link itself is examined, so a dangling .git link counts as present, as does the .git
    // file of a linked worktree.
    if (fs::exists(fs::symlink_status(folder / ".git", ec)))
        return std::unexpected(
            AppError::invalid(fmt::format("{} is already a git repository", folder.string())));
    // The steps depend on one another and stop at the first failure, with git's text as the error.
    // --allow-empty gives even an empty folder a first commit, so that the branch main really
    // exists.
    for (const auto& step :
         {std::vector<std::string>{"init", "--initial-branch=main"}, std::vector<std::string>{"add", "--all"},
          std::vector<std::string>{"commit", "--allow-empty", "--message", "Initial commit"}})
        if (auto r = git::run(folder, step); !r)
            return std::unexpected(AppError::invalid(r.error()));
    return {};
}

bool projects_has_gitignore(const fs::path& folder) {
    return is_file(folder / ".gitignore");
}

std::string detect_profile(const fs::path& folder) {
    // A known profile named in .ws.json wins over what the folder looks like; an unknown name is
    // passed over and the folder decides.
    if (auto j = read_ws_json(folder)) {
        auto it = j->find("profile");
        if (it != j->end() && it->is_string()) {
            auto p = it->get<std::string>();
            if (std::find(std::begin(kProfiles), std::end(kProfiles), p) != std::end(kProfiles))
                return p;
        }
    }
    if (is_file(folder / "artisan"))
        return "laravel-herd";
    return "plain";
}

fs::path ws_json_file(const fs::path& folder) {
    return folder / ".ws.json";
}

error::Result<void> write_profile(const fs::path& folder, std::string_view profile) {
    auto file = ws_json_file(folder);
    auto shown = file.string();
    // Starts as an empty object for a project without the file. Otherwise the existing content
    // replaces it, so that keys other than the profile are kept.
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    auto text = read_existing(file);
    if (!text)
        return std::unexpected(AppError::invalid(fmt::format("cannot read {}: {}", shown, text.error())));
    if (*text) {
        // Invalid content is refused and left on disk, because writing over it would lose what the
        // user put there.
        auto parsed = strict::parse_ordered(**text);
        if (!parsed)
            return std::unexpected(
                AppError::invalid(fmt::format("{} is not valid JSON: {}", shown, parsed.error())));
        j = std::move(*parsed);
        if (!j.is_object())
            return std::unexpected(AppError::invalid(fmt::format("{} is not a JSON object", shown)));
    }
    // The ordered object keeps an existing key in its place and adds a new one at the end, so the
    // user's file changes little.
    j["profile"] = std::string(profile);
    if (auto w = files::replace_file(file, j.dump(4) + "\n", files::kUserFile); !w)
        return std::unexpected(AppError::invalid(fmt::format("cannot write {}: {}", shown, w.error())));
    return {};
}

db::Result<void> sync_profile(db::Conn& c, const Project& project, const std::string& detected) {
    // An unchanged profile costs no write.
    if (detected != project.profile)
        TRY(c.execute("UPDATE projects SET profile = ?1 WHERE id = ?2", {detected, project.id}));
    return {};
}

std::optional<std::string> env_value(const fs::path& folder, std::string_view name) {
    auto text = read_file(folder / ".env");
    // A file that is not valid UTF-8 is ignored as a whole.
    if (!text || text::lossy_utf8(*text) != *text)
        return std::nullopt;
    std::istringstream in(*text);
    std::string line;
    // The name must open the line and be followed directly by the equals sign: with PORT, neither
    // "export PORT=1" nor "PORT =1" matches.
    auto prefix = std::string(name) + "=";
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.starts_with(prefix))
            continue;
        auto value = text::trim_space(std::string_view(line).substr(prefix.size()));
        // Double quotes are stripped from both ends first, then single ones. So "'x'" becomes x,
        // while '"x"' loses only its outer single quotes and keeps the double ones.
        for (char q : {'"', '\''}) {
            auto first = value.find_first_not_of(q);
            // The value consists of nothing but quotes and counts as empty.
            if (first == std::string::npos) {
                value.clear();
                break;
            }
            value = value.substr(first, value.find_last_not_of(q) - first + 1);
        }
        // An empty value does not end the search; a later line with the same name can still supply
        // one.
        if (!value.empty())
            return value;
    }
    return std::nullopt;
}

db::Result<Workspace> read_workspace(const db::Row& row) {
    // A NULL in one of these is an error; the other optional columns below are read as absent.
    for (auto [col, name] : {std::pair{2, "site"}, std::pair{3, "branch"}, std::pair{4, "path"},
                             std::pair{6, "base"}, std::pair{8, "agent_status"}, std::pair{9, "is_main"},
                             std::pair{10, "dirty"}, std::pair{11, "ahead"}, std::pair{12, "stale"}})
        if (row.is_null(col))
            return std::unexpected(null_column(col, name));
    Workspace w;
    w.id = row.int64(0);
    w.project_id = row.int64(1);
    w.site = row.text(2);
    w.branch = row.text(3);
    w.path = row.text(4);
    w.url = row.opt_text(5);
    w.base = row.text(6);
    w.task_ref = row.opt_text(7);
    w.agent_status = row.text(8);
    w.is_main = row.flag(9);
    w.dirty = row.flag(10);
    w.ahead = row.int64(11);
    w.stale = row.flag(12);
    w.hidden_at = row.opt_text(13);
    w.name = row.opt_text(14);
    w.db = row.opt_text(15);
    w.test_db = row.opt_text(16);
    // NULL leaves herd unset, which is not the same as false.
    if (auto h = row.opt_int64(17))
        w.herd = *h != 0;
    if (auto urls = row.opt_text(18)) {
        // Stored text that no longer parses leaves the list empty, so one bad value does not make
        // the whole workspace unreadable.
        if (auto j = strict::parse(*urls))
            if (auto list = strict::read<std::vector<ws_records::WsUrl>>(*j))
                w.urls = std::move(*list);
    }
    return w;
}

db::Result<std::optional<Workspace>> get_workspace(db::Conn& c, std::int64_t id) {
    auto found = TRY(c.collect(fmt::format("SELECT {} FROM workspaces WHERE id = ?1", kWorkspaceColumns),
                               {id}, read_workspace));
    if (found.empty())
        return std::nullopt;
    return std::move(found.front());
}

db::Result<std::vector<Workspace>> list_workspaces(db::Conn& c, std::int64_t project_id) {
    // The main checkout comes first, then the branches by name without regard to ASCII case.
    return c.collect(fmt::format("SELECT {} FROM workspaces WHERE project_id = ?1 AND archived_at IS NULL "
                                 "AND hidden_at IS NULL ORDER BY is_main DESC, branch COLLATE NOCASE",
                                 kWorkspaceColumns),
                     {project_id}, read_workspace);
}

db::Result<std::vector<Workspace>> list_hidden_workspaces(db::Conn& c, std::int64_t project_id) {
    // The workspace hidden last comes first.
    return c.collect(fmt::format("SELECT {} FROM workspaces WHERE project_id = ?1 AND archived_at IS NULL "
                                 "AND hidden_at IS NOT NULL ORDER BY hidden_at DESC",
                                 kWorkspaceColumns),
                     {project_id}, read_workspace);
}

db::Result<void> upsert_workspace(db::Conn& c, std::int64_t project_id, const ws_records::WsWorkspace& row,
                                  bool is_main) {
    std::optional<std::string> urls;
    // An empty list is stored as NULL, which read_workspace turns back into an empty list.
    if (!row.urls.empty())
        urls = nlohmann::ordered_json(row.urls).dump();
    auto task = ws::task_ref(row.branch);
    auto herd = opt_bool_column(row.herd);
    // A project and a site together identify a workspace. On a conflict the row keeps its id and
    // what the update does not list, such as its given name, hidden_at and agent_status. Clearing
    // archived_at brings back a workspace whose site had gone and is reported again.
    TRY(c.execute(
        "INSERT INTO workspaces (project_id, site, branch, path, url, base, task_ref, is_main, dirty, ahead, "
        "db, "
        "test_db, herd, stale, urls, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, datetime('now')) "
        "ON CONFLICT (project_id, site) DO UPDATE SET branch = excluded.branch, path = excluded.path, "
        "url = excluded.url, base = excluded.base, task_ref = excluded.task_ref, is_main = excluded.is_main, "
        "dirty = excluded.dirty, ahead = excluded.ahead, db = excluded.db, test_db = excluded.test_db, "
        "herd = excluded.herd, stale = excluded.stale, urls = excluded.urls, archived_at = NULL, "
        "updated_at = datetime('now')",
        {project_id, row.site, row.branch, row.path, nullable(row.url), row.base, nullable(task),
         std::int64_t{is_main ? 1 : 0}, std::int64_t{row.dirty ? 1 : 0}, row.ahead, nullable(row.db),
         nullable(row.test_db), herd ? db::Param(*herd) : db::Param(db::Null{}),
         std::int64_t{row.stale.value_or(false) ? 1 : 0}, nullable(urls)}));
    return {};
}

ws_records::WsWorkspace with_preview_urls(const fs::path& project_dir, ws_records::WsWorkspace row) {
    // Addresses already in the row are taken as they are, and without a main address there is
    // nothing to derive others from.
    if (!row.urls.empty() || !row.url)
        return row;
    const std::string& url = *row.url;
    std::string scheme = "http", host = url;
    if (auto sep = url.find("://"); sep != std::string::npos) {
        scheme = url.substr(0, sep);
        auto rest = url.substr(sep + 3);
        host = rest.substr(0, rest.find('/'));
    }
    // The main address comes first and has no name; the subdomains follow under their keys.
    row.urls.push_back(ws_records::WsUrl{std::nullopt, url});
    auto j = read_ws_json(project_dir);
    if (!j)
        return row;
    auto subdomains = j->find("subdomains");
    if (subdomains == j->end() || !subdomains->is_object())
        return row;
    for (const auto& [key, value] : subdomains->items()) {
        if (key.empty() || !value.is_string() || value.get<std::string>().empty())
            continue;
        auto address = env_value(row.path, value.get<std::string>()).value_or(key + "." + host);
        if (address.find("://") == std::string::npos)
            address = scheme + "://" + address;
        row.urls.push_back(ws_records::WsUrl{key, address});
    }
    return row;
}

SyncRows describe_rows(const Project& project, const std::vector<ws_records::WsWorkspace>& rows) {
    // Git and the project's files are read here, apart from sync_workspaces, so that a caller can
    // do this part before it takes the database.
    SyncRows out{describe_main_checkout(project), {}};
    out.rows.reserve(rows.size());
    for (const auto& row : rows) {
        // The main checkout stays the main checkout: a tool site of the same name must not
        // turn it into an ordinary workspace that could be hidden, finished or destroyed.
        if (row.site == out.main.site) {
            logging::logger("projects")
                ->warn("ws reports a site named like project {}; keeping the main checkout", project.id);
            continue;
        }
        out.rows.push_back(with_preview_urls(project.path, row));
    }
    return out;
}

db::Result<std::vector<Workspace>> sync_workspaces(db::Conn& c, std::int64_t project_id,
                                                   const SyncRows& rows) {
    // The sites travel as one JSON array in one parameter, so the statement stays the same however
    // many there are.
    nlohmann::json sites = nlohmann::json::array();
    for (const auto& r : rows.rows)
        sites.push_back(r.site);
    // Without its own site in the list, the main checkout would be archived right after it was
    // written.
    sites.push_back(rows.main.site);
    // One transaction, so a row that fails leaves the earlier list intact and no half-updated
    // state is stored.
    auto done = c.transaction<void>([&]() -> db::Result<void> {
        TRY(upsert_workspace(c, project_id, rows.main, true));
        for (const auto& row : rows.rows)
            TRY(upsert_workspace(c, project_id, row, false));
        // Workspaces no longer reported are archived, not deleted, so their row and its name are
        // still there if the site returns.
        TRY(c.execute("UPDATE workspaces SET archived_at = datetime('now') WHERE project_id = ?1 "
                      "AND archived_at IS NULL AND site NOT IN (SELECT value FROM json_each(?2))",
                      {project_id, sites.dump()}));
        return {};
    });
    if (!done)
        return std::unexpected(done.error());
    return list_workspaces(c, project_id);
}

error::Result<std::vector<Project>> list(app::App& app) {
    auto conn = app.state<db::Db>().lock();
    return db::app_result(list_projects(*conn));
}

error::Result<Project> add(app::App& app, const std::string& path) {
    std::error_code ec;
    // .git has to be a folder, so a linked worktree, where it is a file, cannot be added as a
    // project.
    if (!fs::is_directory(fs::path(path) / ".git", ec))
        return std::unexpected(AppError::not_git_repository(fmt::format("{} is not a git repository", path)));
    std::string trimmed = path;
    // Trailing slashes and "/." can alternate, so both are stripped until neither is left:
    // /srv/shop/./ becomes /srv/shop/. and then /srv/shop. A lone / is kept here and refused
    // below.
    while (true) {
        while (trimmed.size() > 1 && trimmed.back() == '/')
            trimmed.pop_back();
        if (trimmed.ends_with("/."))
            trimmed.resize(trimmed.size() - 2);
        else
            break;
    }
    auto last = fs::path(trimmed).filename().string();
    if (last.empty() || last == "." || last == ".." || trimmed == "/")
        return std::unexpected(AppError::invalid("invalid path"));
    // A folder name on Linux can hold bytes that are not UTF-8, but the stored name is text.
    auto name = text::lossy_utf8(last);
    auto branch = detect_default_branch(path);
    auto profile = detect_profile(path);
    auto conn = app.state<db::Db>().lock();
    // A new project goes to the end of the list, the first one at position 1. Adding a path again
    // refreshes its name, branch and profile, while its id, position, color, initials and key
    // stay.
    auto r = conn->execute("INSERT INTO projects (path, name, default_branch, profile, position) "
                           "VALUES (?1, ?2, ?3, ?4, (SELECT COALESCE(MAX(position), 0) + 1 FROM projects)) "
                           "ON CONFLICT (path) DO UPDATE SET name = excluded.name, default_branch = "
                           "excluded.default_branch, "
                           "profile = excluded.profile",
                           {path, name, branch, profile});
    if (!r)
        return std::unexpected(db::app_error(r.error()));
    // Looked up by path because the statement may have updated an existing row instead of
    // inserting one.
    auto stored = conn->collect(fmt::format("SELECT {} FROM projects WHERE path = ?1", kProjectColumns),
                                {path}, read_project);
    if (!stored)
        return std::unexpected(db::app_error(stored.error()));
    if (stored->empty())
        return std::unexpected(AppError::db("Query returned no rows"));
    return std::move(stored->front());
}

error::Result<void> init_git(app::App&, const std::string& path) {
    return init_repository(path);
}

error::Result<void> remove(app::App& app, std::int64_t project_id) {
    std::vector<std::int64_t> before;
    {
        // The lock ends with this block, so the database is free while the terminals are closed.
        auto conn = app.state<db::Db>().lock();
        auto ids = sessions::session_ids(*conn, kProjectSessions, project_id);
        if (!ids)
            return std::unexpected(db::app_error(ids.error()));
        before = std::move(*ids);
    }
    pty::forget_sessions(app, before);
    // Sessions opened while the terminals were being closed are collected again inside the
    // deleting transaction, so none keeps a terminal after its row is gone.
    std::vector<std::int64_t> late;
    {
        auto conn = app.state<db::Db>().lock();
        auto done = sessions::erase_with_sessions(*conn, kProjectSessions,
                                                  "DELETE FROM projects WHERE id = ?1", project_id);
        if (!done)
            return std::unexpected(db::app_error(done.error()));
        late = sessions::opened_since(before, *done);
    }
    pty::forget_sessions(app, late);
    // Listeners are told once the rows are gone and both rounds of terminals have been dealt with,
    // and not at all if the deletion failed.
    app::tell<sessions::Listeners>(app, sessions::Change::Removed);
    return {};
}

error::Result<void> reorder(app::App& app, const std::vector<std::int64_t>& ids) {
    auto conn = app.state<db::Db>().lock();
    if (auto r = db::write_positions(*conn, "UPDATE projects SET position = ?1 WHERE id = ?2", ids); !r)
        return std::unexpected(db::app_error(r.error()));
    return {};
}

error::Result<Project> set_appearance(app::App& app, std::int64_t project_id,
                                      const std::optional<std::string>& color,
                                      const std::optional<std::string>& initials) {
    // Both columns are written on each call: a value that is absent or blank clears what was
    // stored, so a caller that changes one has to pass the other as well.
    std::optional<std::string> stored_color, stored_initials;
    if (color) {
        auto c = lower(text::trim_space(*color));
        if (!c.empty()) {
            if (std::find(std::begin(kColors), std::end(kColors), c) == std::end(kColors))
                return std::unexpected(AppError::invalid(fmt::format("unknown project color `{}`", c)));
            stored_color = c;
        }
    }
    if (initials) {
        auto cps = upper(text::trim_space(*initials));
        if (!cps.empty()) {
            // The limit counts characters after uppercasing, and letters of other scripts are
            // allowed: "äb1" is stored as "ÄB1", while four characters or a space between two are
            // refused.
            if (cps.size() > 3 || !std::all_of(cps.begin(), cps.end(), is_alnum))
                return std::unexpected(AppError::invalid(
                    fmt::format("invalid project initials `{}`", text::from_code_points(cps))));
            stored_initials = text::from_code_points(cps);
        }
    }
    return read_back(app, project_id, "UPDATE projects SET color = ?1, initials = ?2 WHERE id = ?3",
                     {nullable(stored_color), nullable(stored_initials), project_id});
}

error::Result<Project> set_vantorel_key(app::App& app, std::int64_t project_id,
                                        const std::optional<std::string>& key) {
    std::optional<std::string> stored;
    if (key) {
        auto k = text::from_code_points(upper(text::trim_space(*key)));
        if (!k.empty()) {
            // Here bytes are tested, so a letter outside ASCII fails the ranges and the limit of
            // 10 is also one of characters. " shop " passes and is stored as SHOP.
            bool ok = k.size() <= 10 && std::all_of(k.begin(), k.end(), [](char c) {
                          return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
                      });
            if (!ok)
                return std::unexpected(AppError::invalid(fmt::format("invalid project key `{}`", k)));
            stored = k;
        }
    }
    return read_back(app, project_id, "UPDATE projects SET vantorel_project_key = ?1 WHERE id = ?2",
                     {nullable(stored), project_id});
}

error::Result<Project> set_profile(app::App& app, std::int64_t project_id, const std::string& profile) {
    if (std::find(std::begin(kProfiles), std::end(kProfiles), profile) == std::end(kProfiles))
        return std::unexpected(AppError::invalid(fmt::format("unknown project profile `{}`", profile)));
    auto conn = app.state<db::Db>().lock();
    auto project = TRY(get_project(*conn, project_id));
    // The file is written before the row, so a .ws.json that cannot be read or written leaves the
    // stored profile as it was. detect_profile finds the new value there later.
    TRY(write_profile(project.path, profile));
    if (auto r = conn->execute("UPDATE projects SET profile = ?1 WHERE id = ?2", {profile, project_id}); !r)
        return std::unexpected(db::app_error(r.error()));
    return get_project(*conn, project_id);
}

error::Result<std::vector<Workspace>> workspaces_list(app::App& app, std::int64_t project_id) {
    auto conn = app.state<db::Db>().lock();
    return db::app_result(list_workspaces(*conn, project_id));
}

error::Result<std::vector<Workspace>> workspaces_list_hidden(app::App& app, std::int64_t project_id) {
    auto conn = app.state<db::Db>().lock();
    return db::app_result(list_hidden_workspaces(*conn, project_id));
}

error::Result<void> workspaces_hide(app::App& app, std::int64_t workspace_id, bool hidden) {
    auto conn = app.state<db::Db>().lock();
    // The condition on is_main keeps the main checkout visible: asking to hide it changes no row
    // and still succeeds. Showing needs no such condition.
    auto r =
        hidden
            ? conn->execute("UPDATE workspaces SET hidden_at = datetime('now') WHERE id = ?1 AND is_main = 0",
                            {workspace_id})
            : conn->execute("UPDATE workspaces SET hidden_at = NULL WHERE id = ?1", {workspace_id});
    if (!r)
        return std::unexpected(db::app_error(r.error()));
    return {};
}

error::Result<void> workspaces_rename(app::App& app, std::int64_t workspace_id,
                                      const std::optional<std::string>& name) {
    std::optional<std::string> stored;
    // No name, or a blank one, clears the stored name.
    if (name)
        if (auto t = text::trim_space(*name); !t.empty())
            stored = t;
    auto conn = app.state<db::Db>().lock();
    if (auto r =
            conn->execute("UPDATE workspaces SET name = ?1 WHERE id = ?2", {nullable(stored), workspace_id});
        !r)
        return std::unexpected(db::app_error(r.error()));
    return {};
}

error::Result<std::vector<Workspace>> workspaces_refresh(app::App& app, std::int64_t project_id) {
    Project project;
    {
        // Only the project is read under this lock. The ws tool and git then run without it, and
        // it is taken again for the write.
        auto conn = app.state<db::Db>().lock();
        project = TRY(get_project(*conn, project_id));
    }
    // If the tool fails the refresh ends here, before any write, so its workspaces are not
    // mistaken for ones that have gone.
    auto rows = TRY(ws::status(ws::Launcher::from_app(app), project.path));
    auto described = describe_rows(project, rows);
    auto conn = app.state<db::Db>().lock();
    return db::app_result(sync_workspaces(*conn, project.id, described));
}

} // namespace projects
