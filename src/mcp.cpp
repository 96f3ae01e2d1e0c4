/*
 * Serves MCP over standard input and output, and tells agents how to start that server. run_shim
 * settles the socket, session and limits once, then handles one input line at a time, leaving the
 * replies to mcp_rpc. mcp_server_command builds the matching start command.
 */
#include "mcp.hpp"

#include "app.hpp"
#include "overrides.hpp"
#include "paths.hpp"
#include "platform/net.hpp"
#include "platform/signals.hpp"
#include "socket_lines.hpp"
#include "text.hpp"

#include <cstdlib>
#include <fmt/format.h>

namespace fs = std::filesystem;

namespace mcp {

using app::App;

namespace {

std::chrono::milliseconds env_ms(const char* name, std::chrono::milliseconds fallback) {
    auto text = overrides::value(name, std::to_string(fallback.count()));
    char* end = nullptr;
    long long ms = std::strtoll(text.c_str(), &end, 10);
    // Anything but a whole positive number gives the fallback: "250" is taken, while "250ms" stops
    // at the m and an empty text reads as 0.
    if (*end || ms <= 0)
        return fallback;
    return std::chrono::milliseconds(ms);
}

} // namespace

mcp_rpc::Limits shim_limits() {
    mcp_rpc::Limits l;
    l.write = env_ms("TAVRICK_MCP_WRITE_MS", l.write);
    l.read = env_ms("TAVRICK_MCP_READ_MS", l.read);
    l.create_read = env_ms("TAVRICK_MCP_CREATE_READ_MS", l.create_read);
    return l;
}

fs::path shim_socket_path() {
    if (const char* s = std::getenv("KESTRIN_SOCKET"); s && *s)
        return fs::path(s);
    if (auto path = paths::socket_path())
        return *path;
    // No home folder: the same components under the working folder.
    return fs::path(".local/share") / paths::kSupportName / paths::kSocketName;
}

int run_shim() {
    signals::ignore_broken_pipes();
    auto socket = shim_socket_path();
    std::string session;
    // A session that is not valid UTF-8 is left out whole, not sent in altered form.
    if (const char* s = std::getenv("KESTRIN_SESSION"); s && text::lossy_utf8(s) == s)
        session = s;
    auto limits = shim_limits();
    socket_lines::LineReader in(0, socket_lines::kLineCap);
    std::string line;
    for (;;) {
        auto status = in.next(line);
        if (status == socket_lines::LineReader::Status::End ||
            status == socket_lines::LineReader::Status::Error)
            break;
        std::optional<Json> reply;
        // The overlong line was never parsed, so its id is unknown and the error carries null; the
        // loop then goes on.
        if (status == socket_lines::LineReader::Status::TooLong) {
            reply = mcp_rpc::rpc_error(
                nullptr, -32700,
                fmt::format("parse error: the line is longer than {} bytes", socket_lines::kLineCap));
        } else {
            reply = mcp_rpc::answer_line(line, socket, session, limits);
        }
        // No reply means nothing is written. Invalid UTF-8 is replaced because dump would
        // otherwise throw, and dumping without indentation keeps each reply on one line.
        if (reply &&
            net::send_all(1, reply->dump(-1, ' ', false, Json::error_handler_t::replace) + "\n") != 0)
            break;
    }
    return 0;
}

void to_json(Json& j, const McpServerCommand& c) {
    Json env = Json::object();
    for (const auto& [k, v] : c.env)
        env[k] = v;
    j = Json::object();
    j["command"] = c.command;
    j["args"] = c.args;
    j["env"] = std::move(env);
}

error::Result<McpServerCommand> mcp_server_command(App& app) {
    auto exe = app.executable();
    if (exe.empty()) {
        // Read only for its error, to explain the empty path; the link's target is discarded.
        std::error_code ec;
        (void)fs::read_symlink("/proc/self/exe", ec);
        auto why = ec ? ec.message() : std::string("the system did not name it");
        return std::unexpected(error::AppError::invalid("cannot locate the app executable: " + why));
    }
    McpServerCommand c{text::lossy_utf8(exe.string()), {"mcp"}, {}};
    // Handed over so that shim_socket_path in the started server picks this same socket.
    if (auto socket = paths::socket_path())
        c.env.emplace_back("KESTRIN_SOCKET", text::lossy_utf8(socket->string()));
    return c;
}

} // namespace mcp
