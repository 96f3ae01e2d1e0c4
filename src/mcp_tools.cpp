/*
 * Answers one tool call from an agent: the caller's session, workspace and project are read from
 * the database, then the method name picks a handler that returns JSON or an error text. The
 * database guard travels as an optional, so a handler can drop it before slow work such as running
 * git or waiting for the page. Creating a workspace is passed on to the page: a promise is stored
 * in Pending under a fresh id, and the thread sleeps until respond() fulfils it, the timeout
 * passes or abandon_all() destroys it.
 */
#include "mcp_tools.hpp"

#include "app.hpp"
#include "blocking.hpp"
#include "diff.hpp"
#include "mcp_notes.hpp"
#include "mcp_rpc.hpp"
#include "socket_server.hpp"
#include "strict.hpp"
#include "text.hpp"
#include "try.hpp"

#include <algorithm>
#include <cctype>
#include <fmt/format.h>

namespace mcp_tools {

using socket_lines::parse_session_id;
using socket_lines::SocketRequest;
using socket_lines::SocketResponse;

using app::App;

Answer relay(App& app, const FrontendRequest& request) {
    // The shell cannot tell whether an event reached a page; with none loaded nobody would answer.
    if (!app.page_reachable())
        return std::unexpected(std::string("Vantorel Tavrick could not take the request: no window is open"));
    auto& pending = app.state<Pending>();
    std::future<Answer> answer;
    {
        std::lock_guard lock(pending.mutex);
        // The entry must exist before the event goes out: respond() drops ids it does not find, so
        // a page that answered at once would be lost. The id has to be unused, because a second
        // get_future() on the same promise throws.
        answer = pending.waiting[request.id].get_future();
    }
    app.emit("mcp-request", Json(request));
    std::future_status status;
    {
        // The page may take minutes: meanwhile the thread is not counted as working.
        socket_server::AwayFromThePool away;
        // The default of 1,200,000 ms is 20 minutes, less than the 1500 seconds (25 minutes) that
        // Limits::create_read allows, so with these defaults the relay gives up before the stdio
        // server does.
        status = answer.wait_for(std::chrono::milliseconds(pending.timeout_ms.load()));
    }
    {
        std::lock_guard lock(pending.mutex);
        // After a timeout this makes a late respond() find nothing. When respond() or
        // abandon_all() has already taken the entry, erasing does nothing.
        pending.waiting.erase(request.id);
    }
    // The status from the wait decides: an answer that lands between the timeout and the erase
    // above is still reported as a timeout.
    if (status != std::future_status::ready)
        return std::unexpected(std::string("Vantorel Tavrick did not answer in time"));
    // A promise destroyed without a value also makes the future ready, and get() then throws
    // future_error. That is how a relay ended by abandon_all() gets here, and it reports the same
    // text as a timeout.
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return std::unexpected(std::string("Vantorel Tavrick did not answer in time"));
    }
}

void respond(App& app, std::uint64_t id, std::optional<Json> result, std::optional<std::string> error) {
    auto& pending = app.state<Pending>();
    // The promise is moved out under the mutex and fulfilled after its release, since the woken
    // relay() locks the same mutex next. Removing the entry in the same step is what lets just one
    // of two answers win.
    std::optional<std::promise<Answer>> waiting;
    {
        std::lock_guard lock(pending.mutex);
        auto it = pending.waiting.find(id);
        if (it == pending.waiting.end())
            return;
        waiting.emplace(std::move(it->second));
        pending.waiting.erase(it);
    }
    // An error takes precedence when both are given. With neither, the relay succeeds with a JSON
    // null.
    if (error)
        waiting->set_value(std::unexpected(std::move(*error)));
    else
        waiting->set_value(result ? std::move(*result) : Json(nullptr));
}

void abandon_all(App& app) {
    auto* pending = app.try_state<Pending>();
    if (!pending)
        return;
    // Declared before the lock so that it is destroyed after it: the promises break once the mutex
    // is free, and the relays they wake can take it to erase their ids.
    std::map<std::uint64_t, std::promise<Answer>> dropped;
    std::lock_guard lock(pending->mutex);
    dropped.swap(pending->waiting);
}

namespace {

// Workspaces whose changes one list_workspaces asks git for at once.
constexpr std::size_t kChangeListsAtOnce = 8;

constexpr const char* kNoSession = "no session id: is this agent running inside Vantorel Tavrick?";

std::string trimmed(std::string_view s) {
    return text::trim_space(s);
}

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx). For "é", bytes C3 A9, the C3
// counts and the A9 does not, which gives 1.
std::size_t characters(std::string_view utf8) {
    return static_cast<std::size_t>(std::count_if(
        utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The casts to unsigned char matter: std::tolower is undefined for the negative values that
// non-ASCII bytes have where char is signed.
bool ascii_iequal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// A missing key, or params that are not an object, read as JSON null, so the handlers need just
// one type check for absent and wrongly typed values.
Json param(const Json& params, const char* key) {
    if (!params.is_object())
        return Json();
    auto it = params.find(key);
    return it == params.end() ? Json() : *it;
}

Answer whoami(db::Conn& c, const Caller& caller) {
    auto workspaces = projects::list_workspaces(c, caller.project.id);
    if (!workspaces)
        return std::unexpected(workspaces.error().message);
    auto all = projects::list_projects(c);
    if (!all)
        return std::unexpected(all.error().message);
    Json siblings = Json::array();
    for (const auto& w : *workspaces)
        if (w.id != caller.workspace.id)
            siblings.push_back(workspace_json(w));
    Json projects = Json::array();
    for (const auto& p : *all)
        projects.push_back(project_json(p));
    Json session = Json::object();
    session["id"] = caller.session.id;
    session["kind"] = caller.session.kind;
    session["parent_session_id"] =
        caller.session.parent_session_id ? Json(*caller.session.parent_session_id) : Json(nullptr);
    Json r = Json::object();
    r["session"] = std::move(session);
    r["workspace"] = workspace_json(caller.workspace);
    r["project"] = project_json(caller.project);
    r["sibling_workspaces"] = std::move(siblings);
    r["projects"] = std::move(projects);
    // The same condition that create_workspace() enforces, told in advance; change the two
    // together.
    r["can_create_workspaces"] = !caller.session.parent_session_id.has_value();
    return r;
}

// The project a list_workspaces text names: board key, else name (both ignoring ASCII case), else
// exact path; the first in position order within a pass.
std::expected<projects::Project, std::string> resolve_project(db::Conn& c, const std::string& text) {
    auto all = projects::list_projects(c);
    if (!all)
        return std::unexpected(all.error().message);
    using Match = bool (*)(const projects::Project&, const std::string&);
    const Match passes[] = {
        [](const projects::Project& p, const std::string& t) {
            return p.vantorel_project_key && ascii_iequal(*p.vantorel_project_key, t);
        },
        [](const projects::Project& p, const std::string& t) { return ascii_iequal(p.name, t); },
        [](const projects::Project& p, const std::string& t) { return p.path == t; },
    };
    // The passes form the outer loop, so a better kind of match beats an earlier position. With a
    // first project named "web" and a second whose key is "WEB", the text "web" finds the second.
    for (auto match : passes)
        for (const auto& p : *all)
            if (match(p, text))
                return p;
    // The error lists what could have been asked for, such as "Shop (SH), Tools", so that the
    // agent can correct its next call.
    std::string known;
    for (const auto& p : *all) {
        if (!known.empty())
            known += ", ";
        known += p.vantorel_project_key ? fmt::format("{} ({})", p.name, *p.vantorel_project_key) : p.name;
    }
    return std::unexpected(fmt::format("unknown project `{}`; known projects: {}", text, known));
}

Answer list_workspaces(std::optional<db::Db::Guard>& lock, const Caller& caller, const Json& params) {
    // This reference goes through the guard and must not be used after lock.reset() below.
    auto& c = **lock;
    // The caller's own project is the default; an absent, non-string or blank "project" keeps it.
    auto project = caller.project;
    auto wanted = param(params, "project");
    if (wanted.is_string()) {
        auto text = trimmed(wanted.get<std::string>());
        if (!text.empty()) {
            project = TRY(resolve_project(c, text));
        }
    }
    auto workspaces = projects::list_workspaces(c, project.id);
    if (!workspaces)
        return std::unexpected(workspaces.error().message);
    std::vector<Json> entries;
    for (const auto& w : *workspaces) {
        auto entry = workspace_json(w);
        // False for every entry when another project was asked for, since the caller's workspace
        // is not among its rows.
        entry["is_current"] = w.id == caller.workspace.id;
        entry["sessions"] = sessions_of(c, w.id);
        entries.push_back(std::move(entry));
    }
    // git runs without the database: the rows are already read. The workspaces are listed side by
    // side, each answer in its own place, so that their order is the rows' order.
    lock.reset();
    // The calls share the vectors without a lock. That holds because call i writes just entries[i]
    // and neither vector changes size meanwhile.
    blocking::each("list_workspaces", entries.size(), kChangeListsAtOnce, [&](std::size_t i) {
        auto files = changed_files((*workspaces)[i]);
        // A failure of git stays with its workspace: that entry carries changed_files_error in
        // place of changed_files, and the rest of the list is still returned.
        if (files)
            entries[i]["changed_files"] = std::move(*files);
        else
            entries[i]["changed_files_error"] = files.error();
    });
    Json r = Json::object();
    r["project"] = project_json(project);
    r["workspaces"] = entries;
    return r;
}

Answer leave_note(App& app, std::optional<db::Db::Guard>& lock, const Caller& caller, const Json& params) {
    auto target = param(params, "workspace_id");
    // The value is an ordered_json and is converted to plain nlohmann::json for the strict reader.
    // An absent id arrives there as null.
    auto id = strict::read<std::int64_t>(nlohmann::json(target));
    if (!id)
        return std::unexpected(std::string("workspace_id is required"));
    auto raw = param(params, "text");
    auto text = raw.is_string() ? trimmed(raw.get<std::string>()) : std::string();
    if (text.empty())
        return std::unexpected(std::string("text is required"));
    // Measured after trimming and in code points, not bytes; a text of exactly kNoteLimit
    // characters is accepted.
    if (characters(text) > kNoteLimit)
        return std::unexpected(fmt::format("text is longer than {} characters", kNoteLimit));
    auto& c = **lock;
    auto workspace = projects::get_workspace(c, *id);
    if (!workspace)
        return std::unexpected(workspace.error().message);
    // Two levels: the outer value tells whether the query worked, the inner one whether the
    // workspace exists.
    if (!*workspace)
        return std::unexpected(fmt::format("unknown workspace {}", *id));
    if (*id == caller.workspace.id)
        return std::unexpected(std::string("that is your own workspace"));
    // The label is stored from the caller's project and branch as they are at the time of sending.
    auto note = mcp_notes::insert_note(c, caller.session.id,
                                       mcp_notes::sender_label(caller.project.name, caller.workspace.branch),
                                       *id, text);
    if (!note)
        return std::unexpected(note.error().message);
    Json to = Json::object();
    to["workspace_id"] = *id;
    to["site"] = (*workspace)->site;
    to["branch"] = (*workspace)->branch;
    Json r = Json::object();
    r["note_id"] = *note;
    r["to"] = std::move(to);
    r["delivery"] = "with the next prompt submitted in that workspace";
    // The note is already stored, so the database can be let go before the event; a listener that
    // reads notes in response need not wait for this thread.
    lock.reset();
    app.emit("notes-changed", nullptr);
    return r;
}

Answer create_workspace(App& app, std::optional<db::Db::Guard>& lock, const Caller& caller,
                        const SocketRequest& request) {
    // Keeps agents from starting workspaces in a chain: a session with a parent is turned away
    // before anything reaches the page.
    if (caller.session.parent_session_id)
        return std::unexpected(std::string("this session was started by another agent and cannot create "
                                           "workspaces itself; ask the user to do it"));
    // The relay gets a number from this process's own counter instead of request.id. Each stdio
    // server process counts from 1, so two agents can send the same id, and Pending's map needs
    // distinct keys. The reply still carries request.id, which handle_request() puts back.
    FrontendRequest relayed{mcp_rpc::REQUEST_IDS.fetch_add(1),
                            request.method,
                            request.params,
                            caller.session.id,
                            caller.workspace.id,
                            caller.project.id};
    // The wait for the page can last minutes, and other threads need the database during it.
    lock.reset();
    return relay(app, relayed);
}

} // namespace

std::string describe(const error::AppError& e) {
    return e.carries_text() ? e.message : e.log_form();
}

Json project_json(const projects::Project& p) {
    Json j = Json::object();
    j["id"] = p.id;
    j["key"] = text::or_null<Json>(p.vantorel_project_key);
    j["name"] = p.name;
    j["path"] = p.path;
    j["default_branch"] = p.default_branch;
    return j;
}

Json workspace_json(const projects::Workspace& w) {
    Json j = Json::object();
    j["id"] = w.id;
    j["site"] = w.site;
    j["branch"] = w.branch;
    j["path"] = w.path;
    j["base"] = w.base;
    j["task_ref"] = text::or_null<Json>(w.task_ref);
    j["agent_status"] = w.agent_status;
    j["is_main"] = w.is_main;
    j["dirty"] = w.dirty;
    j["name"] = text::or_null<Json>(w.name);
    return j;
}

Json sessions_of(db::Conn& c, std::int64_t workspace_id) {
    Json list = Json::array();
    auto rows = sessions::list_sessions(c, workspace_id);
    if (!rows)
        return list;
    for (const auto& s : *rows) {
        if (s.kind == "notepad")
            continue;
        Json e = Json::object();
        e["id"] = s.id;
        e["kind"] = s.kind;
        e["agent_status"] = s.agent_status;
        // A name that is set wins over the generated title, even when it is empty text; with
        // neither, the title is null.
        e["title"] = s.name ? Json(*s.name) : text::or_null<Json>(s.ai_title);
        list.push_back(std::move(e));
    }
    return list;
}

std::expected<Json, std::string> changed_files(const projects::Workspace& w) {
    diff::DiffScope scope;
    // The main checkout keeps DiffScope's default; the others are compared with the base they
    // record.
    if (!w.is_main) {
        scope.kind = diff::DiffScope::Kind::Base;
        scope.base = w.base;
    }
    auto entries = diff::list(w.path, scope);
    if (!entries)
        return std::unexpected(describe(entries.error()));
    Json list = Json::array();
    for (const auto& e : *entries) {
        Json item = Json::object();
        item["path"] = e.path;
        item["status"] = e.status;
        list.push_back(std::move(item));
    }
    return list;
}

// Follows the ids from session to workspace to project and stops at the first that fails, so a
// Caller is returned complete or not at all.
std::expected<Caller, std::string> load_caller(db::Conn& c, std::int64_t session_id) {
    auto session = sessions::get_session(c, session_id);
    if (!session)
        return std::unexpected(session.error().message);
    if (!*session)
        return std::unexpected(
            fmt::format("unknown session {}: is this agent running inside Vantorel Tavrick?", session_id));
    auto workspace = projects::get_workspace(c, (*session)->workspace_id);
    if (!workspace)
        return std::unexpected(workspace.error().message);
    if (!*workspace)
        return std::unexpected(fmt::format("workspace {} of the session is gone", (*session)->workspace_id));
    auto project = projects::get_project(c, (*workspace)->project_id);
    if (!project)
        return std::unexpected(describe(project.error()));
    return Caller{std::move(**session), std::move(**workspace), std::move(*project)};
}

Answer answer(App& app, const SocketRequest& request) {
    // Taken before the session id is parsed and held in an optional, so that the handlers given
    // the optional can end it early. whoami() gets just the connection and keeps the database
    // until it returns.
    std::optional<db::Db::Guard> lock(app.state<db::Db>().lock());
    auto session_id = parse_session_id(request.session);
    if (!session_id)
        return std::unexpected(std::string(kNoSession));
    auto caller = TRY(load_caller(**lock, *session_id));
    if (request.method == "whoami")
        return whoami(**lock, caller);
    if (request.method == "list_workspaces")
        return list_workspaces(lock, caller, request.params);
    if (request.method == "leave_note")
        return leave_note(app, lock, caller, request.params);
    if (request.method == "create_workspace")
        return create_workspace(app, lock, caller, request);
    // Reached after the caller was loaded, so a bad session is reported ahead of an unknown tool.
    return std::unexpected(fmt::format("unknown tool `{}`", request.method));
}

// Exactly one of result and error is filled, and the request's id is echoed so that the client can
// match the reply.
SocketResponse handle_request(App& app, const SocketRequest& request) {
    auto a = answer(app, request);
    if (a)
        return SocketResponse{request.id, std::move(*a), std::nullopt};
    return SocketResponse{request.id, std::nullopt, std::move(a.error())};
}

} // namespace mcp_tools
