/*
 * Wraps POSIX descriptor calls so that callers need not handle interrupted or partial transfers.
 * Failures show in the return value, with the reason in errno. The open functions hand back an
 * owning Fd, while the others take raw descriptors.
 */
#include "platform/fd.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace fd {

// The old descriptor is closed first, so the new one must be a different descriptor.
void Fd::reset(int fd) {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

ssize_t read_some(int fd, char* buf, std::size_t size) {
    for (;;) {
        auto n = ::read(fd, buf, size);
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

bool write_all(int fd, std::string_view data) {
    for (std::size_t done = 0; done < data.size();) {
        auto n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        // A zero count sets no errno and could repeat forever, so it is reported as EIO.
        if (n == 0) {
            errno = EIO;
            return false;
        }
        // After a write takes 4 of 10 bytes, the next starts at offset 4 with 6 left.
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void close(int fd) {
    if (fd >= 0)
        ::close(fd);
}

bool set_blocking(int fd, bool blocking) {
    // Starting from the current flags preserves others, such as O_APPEND.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return false;
    return ::fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}

bool is_nonblocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_NONBLOCK) != 0;
}

Fd open_read_nofollow(const std::filesystem::path& file) {
    // A link fails with ELOOP. O_NONBLOCK stays on until set_blocking clears it.
    return Fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

Fd open_read(const std::filesystem::path& file) {
    return Fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
}

} // namespace fd
