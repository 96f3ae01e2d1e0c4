#include "mcp.hpp"

#include <cstdio>

namespace mcp {

int run_shim() {
    std::fputs("the MCP server is not available in this build\n", stderr);
    return 1;
}

} // namespace mcp
