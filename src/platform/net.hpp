#pragma once
// Sockets: a unix listener whose peers' credentials are checked, a unix connect, a loopback TCP
// listener and connect, and the few socket calls around them. Descriptors are fd::Fd or, where a
// loop hands them on, plain ints closed with fd::close.

#include "platform/fd.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace net {

// A unix socket's address holds a path of at most 107 bytes. A longer one is reached through a short
// name of the same file, /proc/<process>/fd/<descriptor of its folder>/<file name>: the file itself,
// its place and its mode stay as they are, so that a peer that can use the long path finds it too.

// Connects to the unix socket at `path`, of any length; an empty Fd (errno set) when it cannot.
fd::Fd unix_connect(const std::filesystem::path& path);
// Listens, without blocking, at `path` (of any length; it must not exist); the errno text when it
// cannot.
std::expected<fd::Fd, std::string> unix_listen(const std::filesystem::path& path);
// A name of the unix socket at `path` that fits an address, for other processes of this user while
// this one holds `folder` (close-on-exec, so no child inherits it): `path` itself, holding nothing,
// where it fits.
struct SocketName {
    std::filesystem::path name;
    fd::Fd folder;
};
std::expected<SocketName, std::string> unix_name_for_others(const std::filesystem::path& path);
// Whether the peer of a unix connection runs as this user.
bool peer_is_same_user(int fd);

// Listens on 127.0.0.1:`port` (address reuse on); the errno when it cannot.
std::expected<fd::Fd, int> loopback_listen(std::uint16_t port);
// Connects to 127.0.0.1:`port`; an empty Fd when it cannot.
fd::Fd loopback_connect(std::uint16_t port);

enum class Accepted { connection, again, interrupted, out_of_descriptors, failed };
// Takes one connection (close-on-exec; non-blocking when asked); -1 and why when there is none.
int accept(int listener, bool nonblocking, Accepted& why);

// Sets how long a read or a write may wait; false on failure.
bool set_receive_limit(int fd, std::chrono::milliseconds limit);
bool set_send_limit(int fd, std::chrono::milliseconds limit);
// Sends all of `data` without raising SIGPIPE, writing instead where `fd` is no socket (a pipe
// in tests); 0 or the errno of the failed call.
int send_all(int fd, std::string_view data);
// Sends what it can of `data` in one go, giving up on the first failure.
void send_some(int fd, std::string_view data);
// One receive; the byte count, 0 at the end, -1 on an error or a timeout.
long receive(int fd, char* buf, std::size_t size);
// Ends both directions, so that a thread blocked on it returns.
void shutdown(int fd);

// A self-pipe: writing a byte to `write_end` wakes a poll on `read_end`. Both ends non-blocking.
struct Wake {
    fd::Fd read_end;
    fd::Fd write_end;
    void poke() const;
    void drain() const;
};
std::expected<Wake, std::string> make_wake();

// One descriptor for poll; a negative fd is skipped.
struct Watch {
    int fd = -1;
    bool ready = false;    // after wait: bytes, an end or an error
    bool readable = false; // after wait: POLLIN itself
};
// Waits at most `wait_ms` (-1: no limit) for any of `watches` to be readable; false (errno set)
// when poll failed for another reason than a signal.
bool wait_readable(std::vector<Watch>& watches, int wait_ms);

} // namespace net
