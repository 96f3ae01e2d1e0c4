#pragma once
// The agents' MCP tools: the stdio server (`tavrick mcp`), the lines it exchanges with the running
// application over kestrin.sock, the application's answers, notes between workspaces and the relay
// of workspace creation to the page.
//
// Threading: the stdio server is one thread. In the desktop process handle_request runs on the
// socket connection's thread; a relayed create_workspace keeps that thread waiting for the page
// (Pending's mutex is held only to insert or remove an entry, never while waiting). Db is never
// held while the relay waits or an event is emitted.

#include "db.hpp"
#include "projects.hpp"
#include "sessions.hpp"
#include "socket_lines.hpp"
#include "ws.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shell {
class App;
}

namespace mcp {

using Json = nlohmann::ordered_json;

// Numbers the stdio server's socket requests and, in the desktop process, the relayed requests.
inline std::atomic<std::uint64_t> REQUEST_IDS{1};

// ---- The application's answers -----------------------------------------------------------------

using Answer = std::expected<Json, std::string>;
inline constexpr std::size_t kNoteLimit = 4000; // characters

// Who asks: loaded afresh for every request.
struct Caller {
    sessions::Session session;
    projects::Workspace workspace;
    projects::Project project;
};

// The answer to one tool call, on the socket connection's thread.
socket_lines::SocketResponse handle_request(shell::App& app, const socket_lines::SocketRequest& request);
// The tool's result or its error text. Db is held while the caller and the database are read, and
// released before git runs, the page is waited for or an event is emitted.
Answer answer(shell::App& app, const socket_lines::SocketRequest& request);
std::expected<Caller, std::string> load_caller(db::Conn& c, std::int64_t session_id);
Json workspace_json(const projects::Workspace& w);
Json project_json(const projects::Project& p);
// {id, kind, agent_status, title} of every tab but notepads; an empty list when unreadable.
Json sessions_of(db::Conn& c, std::int64_t workspace_id);
// [{path, status}] of the workspace's changes (against HEAD for the main checkout, else its base).
std::expected<Json, std::string> changed_files(const projects::Workspace& w);
// The error's text, or the variant's name for the two that carry none.
std::string describe(const error::AppError& e);

// ---- The stdio server --------------------------------------------------------------------------

struct Limits {
    std::chrono::milliseconds write{std::chrono::seconds(5)};
    std::chrono::milliseconds read{std::chrono::seconds(60)};
    std::chrono::milliseconds create_read{std::chrono::seconds(1500)}; // create_workspace
};
// The stdio server's limits: the defaults, shortened in tests by TAVRICK_MCP_*_MS variables.
Limits shim_limits();

// The socket the stdio server talks to: KESTRIN_SOCKET when set and not empty, else kestrin.sock
// in the support folder.
std::filesystem::path shim_socket_path();

// Runs the stdio server until its input ends; answers the process exit code (always 0).
int run_shim();
// The reply to one line of standard input (a carriage return at its end dropped), or nothing: a
// blank line, or a message that handle_rpc leaves unanswered.
std::optional<Json> answer_line(std::string_view line, const std::filesystem::path& socket,
                                const std::string& session, const Limits& limits = {});
// The reply to one parsed JSON-RPC message, or nothing (no id: notifications, batches, …).
std::optional<Json> handle_rpc(const Json& message, const std::filesystem::path& socket,
                               const std::string& session, const Limits& limits = {});
Json rpc_result(const Json& id, Json result);
Json rpc_error(const Json& id, std::int64_t code, std::string_view message);
Json tool_result(std::string_view text, bool is_error);
// One request line on a connection of its own, and its answer's result (or the failure text).
std::expected<Json, std::string> call_socket(const std::filesystem::path& socket, const std::string& session,
                                             const std::string& tool, const Json& arguments,
                                             std::chrono::milliseconds read_limit,
                                             std::chrono::milliseconds write_limit = std::chrono::seconds(5));
// The four tools as tools/list shows them.
Json tool_definitions();

// How agents start the stdio server.
struct McpServerCommand {
    std::string command;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env; // in order
};
void to_json(Json& j, const McpServerCommand& c);
error::Result<McpServerCommand> mcp_server_command(shell::App& app);

// ---- Notes between workspaces ------------------------------------------------------------------

struct Note {
    std::int64_t id = 0;
    std::optional<std::int64_t> from_session_id;
    std::string from_label;
    std::int64_t to_workspace_id = 0;
    std::string text;
    std::string created_at;
    std::optional<std::string> delivered_at;
};
void to_json(Json& j, const Note& n);

// Every function taking a db::Conn expects the caller to hold the Db lock.
db::Result<Note> read_note(const db::Row& row);
db::Result<std::int64_t> insert_note(db::Conn& c, std::optional<std::int64_t> from_session_id,
                                     std::string_view from_label, std::int64_t to_workspace_id,
                                     std::string_view text);
// Undelivered notes of a workspace, oldest first.
db::Result<std::vector<Note>> pending_notes(db::Conn& c, std::int64_t workspace_id);
// The same, marked delivered (the records keep a null delivered_at).
db::Result<std::vector<Note>> take_pending_notes(db::Conn& c, std::int64_t workspace_id);
std::optional<std::int64_t> workspace_of_session(db::Conn& c, std::int64_t session_id);
// The text delivered with a prompt; nothing for no notes.
std::optional<std::string> notes_context(const std::vector<Note>& notes);
// "{project} · {branch}".
std::string sender_label(std::string_view project_name, std::string_view branch);
// The command notes_pending.
error::Result<std::vector<Note>> notes_pending(shell::App& app, std::int64_t workspace_id);

// ---- The relay of create_workspace to the page -------------------------------------------------

// The payload of `mcp-request`.
struct FrontendRequest {
    std::uint64_t id = 0;
    std::string method;
    Json params;
    std::int64_t session_id = 0;
    std::int64_t workspace_id = 0;
    std::int64_t project_id = 0;
};
void to_json(Json& j, const FrontendRequest& r);

// Relays waiting for the page's answer, by relay id.
struct Pending {
    std::mutex mutex; // guards waiting
    std::map<std::uint64_t, std::promise<Answer>> waiting;
    // How long a relay waits for the page; tests shorten it.
    std::atomic<std::chrono::milliseconds::rep> timeout_ms{1'200'000};
};

// Hands the request to the page and waits for its answer (at most Pending's timeout).
Answer relay(shell::App& app, const FrontendRequest& request);
// The command mcp_respond: the first answer for a waiting id wins; others are dropped.
void respond(shell::App& app, std::uint64_t id, std::optional<Json> result, std::optional<std::string> error);
// Ends every waiting relay as unanswered (the application is going away).
void abandon_all(shell::App& app);

} // namespace mcp
