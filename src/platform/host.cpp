#include "platform/host.hpp"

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
    char buf[256] = {0};
    ::gethostname(buf, sizeof buf - 1);
    return buf;
}

int process_id() {
    return static_cast<int>(::getpid());
}

} // namespace host
