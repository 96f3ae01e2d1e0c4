#pragma once
// Open descriptors: one owner that closes, reads and writes that ride out interrupted calls, and
// opening a file without following a link in its place.

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <sys/types.h>
#include <utility>

namespace fd {

// An open descriptor that closes itself; -1 holds nothing.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other)
            reset(std::exchange(other.fd_, -1));
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1);

  private:
    int fd_ = -1;
};

// One read, repeated while a signal interrupts it: the byte count, 0 at the end, -1 with errno.
ssize_t read_some(int fd, char* buf, std::size_t size);
// Writes all of `data`; false with errno set when a write fails.
bool write_all(int fd, std::string_view data);
// Closes a raw descriptor (one handed over by a library or kept in a signal-safe slot).
void close(int fd);
// Sets or clears O_NONBLOCK; false when the flags cannot be changed.
bool set_blocking(int fd, bool blocking);
// Whether O_NONBLOCK is set.
bool is_nonblocking(int fd);

// Opens `file` for reading without blocking (a FIFO does not wait for a writer) and without
// following a symbolic link in its last component; an empty Fd with errno set when it fails.
Fd open_read_nofollow(const std::filesystem::path& file);
// Opens `file` for reading, following links; an empty Fd with errno set when it fails.
Fd open_read(const std::filesystem::path& file);

} // namespace fd
