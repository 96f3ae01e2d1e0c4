/*
 * Turns one line of JSON-RPC input into at most one reply. A line goes from answer_line, which
 * parses it, to handle_rpc, which picks the method; pings, the handshake and the tool list are
 * answered on the spot, so they work while the app is not running. A tool call goes on through
 * call_tool and call_socket to exchange, which sends one request line over a fresh Unix socket
 * connection and reads one line back. Faults in the message become JSON-RPC errors, while a failed
 * call becomes a tool result flagged as an error.
 */
#include "mcp_rpc.hpp"

#include "build_config.hpp"
#include "platform/net.hpp"
#include "socket_lines.hpp"
#include "strict.hpp"
#include "text.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>

namespace fs = std::filesystem;

namespace mcp_rpc {

namespace {

// The tool names in this text repeat those in tool_definitions, so a rename has to be made in
// both.
constexpr const char* kInstructions =
    "Vantorel Tavrick runs this agent in a git worktree (workspace). Call whoami to learn your workspace, "
    "your "
    "project and the other projects of the app; list_workspaces to see what sibling workspaces are changing; "
    "create_workspace to start an isolated agent session in another project with a prompt; leave_note to "
    "hand a "
    "short message to another workspace.";

Json argument(std::string_view type, std::string_view description) {
    Json a = Json::object();
    a["type"] = type;
    a["description"] = description;
    return a;
}

Json tool(std::string_view name, std::string_view description, Json properties,
          std::vector<std::string> required) {
    Json schema = Json::object();
    schema["type"] = "object";
    schema["properties"] = std::move(properties);
    // A tool without required arguments, such as whoami, gets no `required` key at all instead of
    // an empty list.
    if (!required.empty())
        schema["required"] = required;
    schema["additionalProperties"] = false;
    Json t = Json::object();
    t["name"] = name;
    t["description"] = description;
    t["inputSchema"] = std::move(schema);
    return t;
}

// Echoes the client's protocol version if it is a string, whatever it says: "2024-11-05" comes
// back as "2024-11-05". With absent params, or a number as the version, the date below is the
// answer.
Json initialize_result(const Json& params) {
    Json version = "2025-06-18";
    if (params.is_object())
        if (auto v = params.find("protocolVersion"); v != params.end() && v->is_string())
            version = *v;
    Json tools = Json::object();
    tools["tools"] = Json::object();
    Json info = Json::object();
    info["name"] = "vantorel-tavrick";
    info["version"] = build::kVersion;
    Json r = Json::object();
    r["protocolVersion"] = version;
    r["capabilities"] = std::move(tools);
    r["serverInfo"] = std::move(info);
    r["instructions"] = kInstructions;
    return r;
}

Json call_tool(const Json& id, const Json& params, const fs::path& socket, const std::string& session,
               const Limits& limits) {
    std::string name;
    Json arguments = Json::object();
    if (params.is_object()) {
        if (auto n = params.find("name"); n != params.end() && n->is_string())
            name = n->get<std::string>();
        if (auto a = params.find("arguments"); a != params.end())
            arguments = *a;
    }
    // The list sent for tools/list also decides which names are accepted, so the two cannot drift
    // apart. A missing or non-string name is still empty here and is refused as unknown.
    auto tools = tool_definitions();
    bool known = std::any_of(tools.begin(), tools.end(), [&](const Json& t) { return t["name"] == name; });
    if (!known)
        return rpc_error(id, -32602, fmt::format("unknown tool `{}`", name));
    // create_workspace has a read limit of its own because its answer comes only once the
    // workspace exists, which can take minutes. The name is compared as text, so renaming the tool
    // means changing it here too.
    auto read_limit = name == "create_workspace" ? limits.create_read : limits.read;
    auto answer = call_socket(socket, session, name, arguments, read_limit, limits.write);
    // A failed call is still a JSON-RPC result, not an error: the reason travels as the tool's
    // text with isError set, where the agent can read it.
    if (!answer)
        return rpc_result(id, tool_result(answer.error(), true));
    return rpc_result(id, tool_result(answer->dump(2), false));
}

// The id of a message refused for its depth alone, so that its sender, waiting for that id, gets
// the error; null for any other fault, as the id is then unknown.
Json readable_id(std::string_view line) {
    auto envelope = strict::shallow_object<Json>(line);
    if (!envelope)
        return nullptr;
    auto id = envelope->find("id");
    return id == envelope->end() ? Json(nullptr) : std::move(*id);
}

bool blank(std::string_view line) {
    return text::trim_space(line).empty();
}

} // namespace

std::optional<Json> handle_rpc(const Json& message, const fs::path& socket, const std::string& session,
                               const Limits& limits) {
    // A batch array or a bare value such as 5 is dropped without a reply.
    if (!message.is_object())
        return std::nullopt;
    // Without an id the message is a notification, which JSON-RPC leaves unanswered; a tools/call
    // without one therefore never reaches the socket. An id that is present but null does get an
    // answer.
    auto id_it = message.find("id");
    if (id_it == message.end())
        return std::nullopt;
    const Json& id = *id_it;
    std::string method;
    if (auto m = message.find("method"); m != message.end() && m->is_string())
        method = m->get<std::string>();
    // Used when params are absent: a null value fails the is_object tests further on, so the
    // defaults apply. Being static, it lets params be a reference in both cases, without copying
    // the message's own.
    static const Json kNoParams;
    auto p = message.find("params");
    const Json& params = p == message.end() ? kNoParams : *p;
    if (method == "ping")
        return rpc_result(id, Json::object());
    if (method == "initialize")
        return rpc_result(id, initialize_result(params));
    if (method == "tools/list") {
        Json r = Json::object();
        r["tools"] = tool_definitions();
        return rpc_result(id, std::move(r));
    }
    if (method == "tools/call")
        return call_tool(id, params, socket, session, limits);
    // A missing or non-string method leaves the name empty and ends up here as well.
    return rpc_error(id, -32601, fmt::format("method not found: {}", method));
}

std::optional<Json> answer_line(std::string_view line, const fs::path& socket, const std::string& session,
                                const Limits& limits) {
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    if (blank(line))
        return std::nullopt;
    auto message = socket_lines::parse_json(line);
    // A line that does not parse gets an error even if it was meant as a notification, since that
    // can no longer be told.
    if (!message)
        return rpc_error(readable_id(line), -32700, "parse error: " + message.error());
    return handle_rpc(*message, socket, session, limits);
}

Json rpc_result(const Json& id, Json result) {
    Json j = Json::object();
    j["jsonrpc"] = "2.0";
    j["id"] = id;
    j["result"] = std::move(result);
    return j;
}

// Carries `error` in place of `result`, as a JSON-RPC response has one or the other. The id goes
// back as given, since the client matches replies by it.
Json rpc_error(const Json& id, std::int64_t code, std::string_view message) {
    Json error = Json::object();
    error["code"] = code;
    error["message"] = message;
    Json j = Json::object();
    j["jsonrpc"] = "2.0";
    j["id"] = id;
    j["error"] = std::move(error);
    return j;
}

Json tool_result(std::string_view text, bool is_error) {
    Json item = Json::object();
    item["type"] = "text";
    item["text"] = text;
    Json j = Json::object();
    j["content"] = Json::array({std::move(item)});
    j["isError"] = is_error;
    return j;
}

namespace {

// Sends one request and waits for one answer line on a connected socket, which stays the caller's
// to close. Faults come back as text that call_tool passes to the agent.
std::expected<Json, std::string> exchange(int fd, const std::string& session, const std::string& tool,
                                          const Json& arguments, std::chrono::milliseconds read_limit,
                                          std::chrono::milliseconds write_limit) {
    // A limit of 0 would mean none at all.
    auto at_least = [](std::chrono::milliseconds limit) {
        return std::max(limit, std::chrono::milliseconds(1));
    };
    // Both limits are set before the first write; without them, an app that stops reading or
    // answering could hold up the single-threaded server for good.
    if (!net::set_send_limit(fd, at_least(write_limit)) || !net::set_receive_limit(fd, at_least(read_limit)))
        return std::unexpected(std::string(std::strerror(errno)));
    // fetch_add yields the value before the addition, so successive requests in this process get
    // successive ids.
    socket_lines::SocketRequest request{REQUEST_IDS.fetch_add(1), session, tool, arguments};
    if (int err = net::send_all(fd, Json(request).dump() + "\n"))
        return std::unexpected(fmt::format("cannot write to Vantorel Tavrick: {}", std::strerror(err)));
    socket_lines::LineReader reader(fd, socket_lines::kLineCap);
    std::string line;
    auto status = reader.next(line);
    if (status == socket_lines::LineReader::Status::Error)
        return std::unexpected(
            fmt::format("no answer from Vantorel Tavrick: {}", std::strerror(reader.error())));
    if (status == socket_lines::LineReader::Status::TooLong)
        return std::unexpected(fmt::format("unreadable answer from Vantorel Tavrick: longer than {} bytes",
                                           socket_lines::kLineCap));
    // The end of the connection has no branch of its own above: if it leaves the line empty or
    // blank, it is reported here.
    auto stripped = text::trim(line);
    if (stripped.empty())
        return std::unexpected(std::string("Vantorel Tavrick closed the connection without answering"));
    auto response = socket_lines::SocketResponse::parse(stripped);
    if (!response)
        return std::unexpected("unreadable answer from Vantorel Tavrick: " + response.error());
    if (response->error)
        return std::unexpected(*response->error);
    // An answer with neither error nor result counts as a success with null, which call_tool shows
    // as the text `null`.
    return response->result.value_or(Json(nullptr));
}

} // namespace

std::expected<Json, std::string> call_socket(const fs::path& socket, const std::string& session,
                                             const std::string& tool, const Json& arguments,
                                             std::chrono::milliseconds read_limit,
                                             std::chrono::milliseconds write_limit) {
    // fd keeps the connection open while exchange borrows the descriptor. A failed connect gives
    // this one message, whatever the cause.
    auto fd = net::unix_connect(socket);
    if (!fd)
        return std::unexpected(std::string("Vantorel Tavrick is not running (no socket)"));
    return exchange(fd.get(), session, tool, arguments, read_limit, write_limit);
}

// Built anew on each call, for tools/list and for the name check in call_tool. A tool added here
// is at once accepted and forwarded there, so the app at the socket has to know it too.
Json tool_definitions() {
    Json list_args = Json::object();
    list_args["project"] = argument(
        "string", "Vantorel project key (e.g. ZQ) or project name; the current project when omitted");

    Json agent = Json::object();
    agent["type"] = "string";
    agent["enum"] = Json::array({"claude", "codex"});
    agent["description"] = "Coding agent to start in the new workspace; the app default when omitted";
    // The schema requires only the project. That a prompt or a ref is needed as well is said in
    // the tool's description, not in `required`.
    Json create_args = Json::object();
    create_args["project"] =
        argument("string", "Target project: Vantorel key (e.g. ZQ) or project name, as listed by whoami");
    create_args["branch"] =
        argument("string", "Branch name such as feat/add-thing-ZQ-T12; proposed from ref when omitted");
    create_args["ref"] =
        argument("string", "Vantorel task (XX-T12) or milestone (XX-M3) the workspace is for");
    create_args["prompt"] =
        argument("string", "First message of the new session; the Vantorel prompt of ref when omitted");
    create_args["agent"] = std::move(agent);

    Json note_args = Json::object();
    note_args["workspace_id"] = argument("integer", "Id of the workspace the note is for");
    note_args["text"] = argument("string", "The note, up to 4000 characters");

    return Json::array({
        tool("whoami",
             "Where this agent runs inside Vantorel Tavrick: its session, its workspace (git worktree), its "
             "project, the sibling workspaces of the same project and every project the app knows, with the "
             "key "
             "or name to pass to list_workspaces and create_workspace.",
             Json::object(), {}),
        tool("list_workspaces",
             "Workspaces (git worktrees) of a project managed by Vantorel Tavrick: branch, task reference, "
             "agent "
             "status, open sessions and the files each one changed against its base branch. Use it before "
             "touching files another workspace is already changing. Defaults to the project of the calling "
             "session.",
             std::move(list_args), {}),
        tool("create_workspace",
             "Create a workspace (git worktree, provisioned by ws) in any project known to Vantorel Tavrick "
             "and "
             "start an agent session in it, in the background, with a first prompt. Use it when a request "
             "touches another project: the new session works in its own worktree and shares nothing with "
             "yours. Give `prompt` (free text, the first message of the new session) or `ref` (a Vantorel "
             "task "
             "like XX-T12 or milestone like XX-M3, whose Vantorel prompt is used), or both. Returns once the "
             "workspace exists and the session is started, which can take a few minutes for a Laravel "
             "project. "
             "A session that was itself started this way cannot call it.",
             std::move(create_args), {"project"}),
        tool("leave_note",
             "Leave a short note for the agent of another workspace of Vantorel Tavrick. It is delivered "
             "once, "
             "as extra context, with the next prompt submitted in that workspace. Use it to warn about files "
             "you are changing or to hand over a result. Workspace ids come from whoami or list_workspaces.",
             std::move(note_args), {"workspace_id", "text"}),
    });
}

} // namespace mcp_rpc
