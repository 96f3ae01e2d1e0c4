#include "lib.hpp"
#include "mcp.hpp"

#include <cstring>

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "mcp") == 0)
        return mcp::run_shim();
    return lib::run(argc, argv);
}
