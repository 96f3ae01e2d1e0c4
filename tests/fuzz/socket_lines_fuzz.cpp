// kestrin.sock's lines: the input through a pipe into the line reader (with a small cap too, so that
// long lines are read through), then each line read as a request or a hook event and the request
// written back the way the answer carries its id.
#include "socket_lines.hpp"
#include "text.hpp"

#include <cstdint>
#include <unistd.h>

namespace {

void read_lines(const std::uint8_t* data, std::size_t size, std::size_t cap) {
    int fds[2];
    if (::pipe(fds) != 0)
        return;
    // Inputs stay below a pipe's buffer, so the whole input is written before anything is read.
    (void)!::write(fds[1], data, size);
    ::close(fds[1]);
    socket_lines::LineReader reader(fds[0], cap);
    std::string raw;
    for (;;) {
        auto status = reader.next(raw);
        if (status == socket_lines::LineReader::Status::End ||
            status == socket_lines::LineReader::Status::Error)
            break;
        if (status != socket_lines::LineReader::Status::Line)
            continue;
        auto line = text::lossy_utf8(raw);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        auto parsed = socket_lines::parse_line(line);
        if (auto* request = std::get_if<socket_lines::SocketRequest>(&parsed)) {
            socket_lines::SocketResponse response{request->id, request->params, std::nullopt};
            (void)socket_lines::Json(response).dump();
        } else if (auto* event = std::get_if<socket_lines::HookEvent>(&parsed)) {
            (void)event->payload.dump();
        }
    }
    ::close(fds[0]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    read_lines(data, size, socket_lines::kLineCap);
    read_lines(data, size, 64);
    return 0;
}
