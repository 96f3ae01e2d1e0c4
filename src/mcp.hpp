#pragma once
// The agents' MCP server (stdio mode) and the relay of its requests to the page.

namespace mcp {

// Relayed requests waiting for the page's answer.
struct Pending {};

// Runs the stdio MCP server until its input ends; answers the process exit code.
int run_shim();

} // namespace mcp
