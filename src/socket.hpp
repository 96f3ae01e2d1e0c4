#pragma once
// The local socket server of the agents (namespace socket_server: `socket` is taken by the C library).

#include <expected>
#include <string>

namespace shell {
class App;
}

namespace socket_server {

// Binds kestrin.sock in the support folder and starts accepting.
std::expected<void, std::string> start(shell::App& app);

} // namespace socket_server
