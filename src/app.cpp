#include "app.hpp"

#include <cstdio>
#include <cstdlib>

namespace app {

namespace {

// Read once: after an update renamed the installed files over, /proc/self/exe names the old,
// deleted file, while the path recorded at start names the new one.
const std::filesystem::path& recorded_executable() {
    static const std::filesystem::path path = [] {
        std::error_code ec;
        auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
        return ec ? std::filesystem::path() : p;
    }();
    return path;
}

} // namespace

void App::record_executable() {
    (void)recorded_executable();
}

std::filesystem::path App::executable() const {
    return recorded_executable();
}

void App::release_states() {
    for (;;) {
        std::any victim;
        {
            std::lock_guard lock(state_mutex_);
            if (order_.empty())
                return;
            auto it = states_.find(order_.back());
            order_.pop_back();
            if (it == states_.end())
                continue;
            victim = std::move(it->second);
            states_.erase(it);
        }
        // Destroyed without the lock: a destructor may wait for threads that look state up.
        victim.reset();
    }
}

void App::missing_state(const char* type) {
    std::fprintf(stderr, "shared state %s used before it was registered\n", type);
    std::abort();
}

} // namespace app
