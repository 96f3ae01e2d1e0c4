/*
 * Answers questions about the kernel, the host and this process, and runs work on a thread with a
 * chosen stack, through direct system, pthread and glibc calls that keep no state here. A failed
 * question gives an empty value, while a thread that cannot be made gives its error number.
 */
#include "platform/host.hpp"

#include <cstdlib>
#include <execinfo.h>
#include <pthread.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace host {

Kernel kernel() {
    utsname u{};
    if (::uname(&u) != 0)
        return {};
    return {u.release, u.version, u.machine};
}

std::string name() {
    // The zeroed buffer and the byte held back keep the text terminated even when the name is cut
    // to fit.
    char buf[256] = {0};
    ::gethostname(buf, sizeof buf - 1);
    return buf;
}

int process_id() {
    return static_cast<int>(::getpid());
}

std::expected<void, int> run_with_stack(std::size_t stack_bytes, const std::function<void()>& job) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            (*static_cast<const std::function<void()>*>(p))();
            return nullptr;
        },
        const_cast<std::function<void()>*>(&job));
    pthread_attr_destroy(&attr);
    if (rc != 0)
        return std::unexpected(rc);
    // The thread reads `job` through a pointer into the caller's storage, so returning before it
    // ends would leave that pointer dangling.
    pthread_join(thread, nullptr);
    return {};
}

std::vector<Frame> backtrace(std::size_t limit) {
    // One more than asked: the first frame is this function's own.
    std::vector<void*> addresses(limit + 1);
    int n = ::backtrace(addresses.data(), static_cast<int>(addresses.size()));
    char** names = ::backtrace_symbols(addresses.data(), n);
    std::vector<Frame> frames;
    for (int i = 1; i < n; ++i)
        frames.push_back({addresses[i], names ? std::optional<std::string>(names[i]) : std::nullopt});
    // backtrace_symbols allocates the pointers and their texts as one block, so one free releases
    // it, after the texts were copied into the frames.
    std::free(names);
    return frames;
}

} // namespace host
