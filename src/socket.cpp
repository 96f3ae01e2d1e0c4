#include "socket.hpp"

namespace socket_server {

std::expected<void, std::string> start(shell::App&) {
    return std::unexpected(std::string("the local socket is not built yet"));
}

} // namespace socket_server
