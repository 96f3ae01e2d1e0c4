/*
 * Finds the running program through /proc/self/exe, giving an empty path when the link cannot be
 * read, and aborts on unregistered shared state.
 */
#include "shell/app.hpp"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace shell {

std::filesystem::path App::executable() const {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : p;
}

void App::missing_state(const char* type) {
    std::fprintf(stderr, "shared state %s used before it was registered\n", type);
    std::abort();
}

} // namespace shell
