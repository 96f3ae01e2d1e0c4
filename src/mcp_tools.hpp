#pragma once
// The application's answers to the agents' tool calls, and the relay of create_workspace to the page.
//
// Threading: handle_request runs on the socket connection's thread; a relayed create_workspace
// keeps that thread waiting for the page, outside the socket's count of working threads (Pending's
// mutex is held only to insert or remove an entry, never while waiting). Db is never held while the relay
// waits or an event is emitted.

#include "db.hpp"
#include "error.hpp"
#include "projects.hpp"
#include "sessions.hpp"
#include "socket_lines.hpp"
#include "text.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace app {
class App;
}

namespace mcp_tools {

using Json = nlohmann::ordered_json;

using Answer = std::expected<Json, std::string>;
inline constexpr std::size_t kNoteLimit = 4000; // characters

// Who asks: loaded afresh for every request.
struct Caller {
    sessions::Session session;
    projects::Workspace workspace;
    projects::Project project;
};

// The answer to one tool call, on the socket connection's thread.
socket_lines::SocketResponse handle_request(app::App& app, const socket_lines::SocketRequest& request);
// The tool's result or its error text. Db is held while the caller and the database are read, and
// released before git runs, the page is waited for or an event is emitted.
Answer answer(app::App& app, const socket_lines::SocketRequest& request);
std::expected<Caller, std::string> load_caller(db::Conn& c, std::int64_t session_id);
Json workspace_json(const projects::Workspace& w);
Json project_json(const projects::Project& p);
// {id, kind, agent_status, title} of every tab but notepads; an empty list when unreadable.
Json sessions_of(db::Conn& c, std::int64_t workspace_id);
// [{path, status}] of the workspace's changes (against HEAD for the main checkout, else its base).
std::expected<Json, std::string> changed_files(const projects::Workspace& w);
// The error's text, or the variant's name for the two that carry none.
std::string describe(const error::AppError& e);

// The relay of create_workspace to the page.

// The payload of `mcp-request`.
struct FrontendRequest {
    std::uint64_t id = 0;
    std::string method;
    Json params;
    std::int64_t session_id = 0;
    std::int64_t workspace_id = 0;
    std::int64_t project_id = 0;
};
RECORD_JSON(FrontendRequest, id, method, params, session_id, workspace_id, project_id)

// Relays waiting for the page's answer, by relay id.
struct Pending {
    std::mutex mutex; // guards waiting
    std::map<std::uint64_t, std::promise<Answer>> waiting;
    // How long a relay waits for the page; tests shorten it.
    std::atomic<std::chrono::milliseconds::rep> timeout_ms{1'200'000};
};

// Hands the request to the page and waits for its answer (at most Pending's timeout).
Answer relay(app::App& app, const FrontendRequest& request);
// The command mcp_respond: the first answer for a waiting id wins; others are dropped.
void respond(app::App& app, std::uint64_t id, std::optional<Json> result, std::optional<std::string> error);
// Ends every waiting relay as unanswered (the application is going away).
void abandon_all(app::App& app);

} // namespace mcp_tools
