#pragma once
// The agents' stdio MCP server (`tavrick mcp`): its loop, limits and socket, and how agents start it.
//
// Threading: the stdio server is one thread.

#include "error.hpp"
#include "mcp_rpc.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace app {
class App;
}

namespace mcp {

using Json = nlohmann::ordered_json;

// The stdio server's limits: the defaults, shortened in tests by TAVRICK_MCP_*_MS variables.
mcp_rpc::Limits shim_limits();

// The socket the stdio server talks to: KESTRIN_SOCKET when set and not empty, else kestrin.sock
// in the support folder.
std::filesystem::path shim_socket_path();

// Runs the stdio server until its input ends; answers the process exit code (always 0).
int run_shim();

// How agents start the stdio server.
struct McpServerCommand {
    std::string command;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env; // in order
};
void to_json(Json& j, const McpServerCommand& c);
error::Result<McpServerCommand> mcp_server_command(app::App& app);

} // namespace mcp
