// The stdio MCP server's input: lines from the line reader answered as `tavrick mcp` answers them
// (tool calls find no application at the socket), and each line read as the application's answer.
#include "mcp_rpc.hpp"
#include "socket_lines.hpp"

#include <cstdint>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int fds[2];
    if (::pipe(fds) != 0)
        return 0;
    // Inputs stay below a pipe's buffer, so the whole input is written before anything is read.
    (void)!::write(fds[1], data, size);
    ::close(fds[1]);
    socket_lines::LineReader reader(fds[0], socket_lines::kLineCap);
    const std::filesystem::path socket = "/nonexistent/kestrin.sock";
    std::string line;
    for (;;) {
        auto status = reader.next(line);
        if (status == socket_lines::LineReader::Status::End ||
            status == socket_lines::LineReader::Status::Error)
            break;
        if (status != socket_lines::LineReader::Status::Line)
            continue;
        if (auto reply = mcp_rpc::answer_line(line, socket, "1"))
            (void)reply->dump(-1, ' ', false, mcp_rpc::Json::error_handler_t::replace);
        if (auto response = socket_lines::SocketResponse::parse(line)) {
            if (response->result)
                (void)response->result->dump(2);
        }
    }
    ::close(fds[0]);
    return 0;
}
