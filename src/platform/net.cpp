/*
 * Opens unix and loopback sockets, moves bytes through them and waits on them with poll. Both unix
 * openers and the name given to other processes go through one helper, which shortens a path too
 * long for a socket address by way of an open folder descriptor; that descriptor has to outlive
 * each use of the short name. Failures travel through errno, so it is read right after the failing
 * call. No state is kept here: descriptors belong to the caller or to the returned Fd.
 */
#include "platform/net.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace net {

namespace {

constexpr std::size_t kAddressBytes = sizeof(sockaddr_un::sun_path); // with the NUL

// A name of the socket at `path` that fits an address, as process `process` sees it: the path
// itself, or where that is too long the same file through a descriptor of its folder, which
// `folder` is given (opened only to be named: O_PATH asks for no right but the search). Nothing,
// errno set, when neither fits.
std::optional<std::string> fitting_name(const std::filesystem::path& path, const std::string& process,
                                        fd::Fd& folder) {
    // Strictly less, to leave room for the NUL: a path of 107 bytes is used as it is, one of 108
    // goes through its folder.
    if (path.native().size() < kAddressBytes)
        return path.native();
    auto parent = path.parent_path();
    folder = fd::Fd(::open(parent.empty() ? "." : parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        return std::nullopt;
    // The kernel follows the descriptor's link to the folder, so only the file name's own length
    // still counts.
    auto name = "/proc/" + process + "/fd/" + std::to_string(folder.get()) + "/" + path.filename().native();
    if (name.size() < kAddressBytes)
        return name;
    // No system call failed here, so errno is set by hand for callers that report it.
    errno = ENAMETOOLONG;
    return std::nullopt;
}

// The address of the socket at `path`, of any length; `folder` must stay open until the bind or
// the connect is done.
bool unix_address(const std::filesystem::path& path, sockaddr_un& addr, fd::Fd& folder) {
    auto name = fitting_name(path, "self", folder);
    if (!name)
        return false;
    // Clears what the caller left uninitialised.
    addr = {};
    addr.sun_family = AF_UNIX;
    // The extra byte is the NUL; fitting_name has made sure that it fits.
    std::memcpy(addr.sun_path, name->c_str(), name->size() + 1);
    return true;
}

sockaddr_in loopback_address(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

bool set_limit(int fd, int option, std::chrono::milliseconds limit) {
    auto ms = limit.count();
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    // The remainder goes in microseconds: 1500 ms becomes 1 s and 500000 us. A limit of 0 means
    // waiting without end.
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    return ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

} // namespace

fd::Fd unix_connect(const std::filesystem::path& path) {
    sockaddr_un addr;
    // Lives to the end of the function, so a name through /proc still resolves when connect runs.
    fd::Fd folder;
    if (!unix_address(path, addr, folder))
        return {};
    fd::Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s || ::connect(s.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        return {};
    return s;
}

std::expected<fd::Fd, std::string> unix_listen(const std::filesystem::path& path) {
    sockaddr_un addr;
    fd::Fd folder;
    if (!unix_address(path, addr, folder))
        return std::unexpected(std::string(std::strerror(errno)));
    fd::Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    // The short circuit stops at the first failing call, whose errno then becomes the text.
    if (!s || ::bind(s.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(s.get(), SOMAXCONN) != 0)
        return std::unexpected(std::string(std::strerror(errno)));
    return s;
}

std::expected<SocketName, std::string> unix_name_for_others(const std::filesystem::path& path) {
    SocketName out;
    // "self" would lead another process to its own descriptors, hence the number of this one.
    auto name = fitting_name(path, std::to_string(::getpid()), out.folder);
    if (!name)
        return std::unexpected(std::string(std::strerror(errno)));
    out.name = std::move(*name);
    return out;
}

bool peer_is_same_user(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    // The kernel supplies these credentials, so the peer cannot choose them; when they cannot be
    // read, the answer is no.
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

std::expected<fd::Fd, int> loopback_listen(std::uint16_t port) {
    fd::Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s)
        return std::unexpected(errno);
    // Lets the port be bound again while old connections on it linger in TIME_WAIT.
    int one = 1;
    ::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    auto addr = loopback_address(port);
    if (::bind(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s.get(), 8) != 0)
        return std::unexpected(errno);
    return s;
}

fd::Fd loopback_connect(std::uint16_t port) {
    fd::Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s)
        return {};
    auto addr = loopback_address(port);
    if (::connect(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return {};
    return s;
}

int accept(int listener, bool nonblocking, Accepted& why) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0));
    if (fd >= 0) {
        why = Accepted::connection;
        return fd;
    }
    switch (errno) {
    case EAGAIN:
        why = Accepted::again;
        break;
    // A signal, or a peer that left before it was accepted: the listener itself is still good.
    case EINTR:
    case ECONNABORTED:
        why = Accepted::interrupted;
        break;
    // Descriptors, or the memory for sockets, have run out; the listener stays usable once some
    // are freed.
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        why = Accepted::out_of_descriptors;
        break;
    default:
        why = Accepted::failed;
    }
    return -1;
}

bool set_receive_limit(int fd, std::chrono::milliseconds limit) {
    return set_limit(fd, SO_RCVTIMEO, limit);
}

bool set_send_limit(int fd, std::chrono::milliseconds limit) {
    return set_limit(fd, SO_SNDTIMEO, limit);
}

int send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        auto n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK)
            n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            // Nothing was taken by the interrupted call, so the same bytes are tried again.
            if (errno == EINTR)
                continue;
            // Bytes of earlier rounds may already be out. A send limit that runs out also ends
            // here, as EAGAIN.
            return errno;
        }
        // A call may take only part: if 4 of 10 bytes went, the next round sends the other 6.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

void send_some(int fd, std::string_view data) {
    while (!data.empty()) {
        auto n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        // Unlike send_all, a signal or a full buffer ends it too, and the caller isn't told how
        // much went.
        if (n <= 0)
            return;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

long receive(int fd, char* buf, std::size_t size) {
    return static_cast<long>(::recv(fd, buf, size, 0));
}

void shutdown(int fd) {
    ::shutdown(fd, SHUT_RDWR);
}

void Wake::poke() const {
    char c = 0;
    // A full pipe refuses the byte, which does no harm: the unread ones already keep the read end
    // readable.
    if (write_end)
        (void)!::write(write_end.get(), &c, 1);
}

void Wake::drain() const {
    char drain[64];
    // Several pokes collapse into one wake. The loop ends because the empty non-blocking pipe
    // gives -1; a blocking one would hang here.
    while (::read(read_end.get(), drain, sizeof drain) > 0) {
    }
}

std::expected<Wake, std::string> make_wake() {
    int p[2];
    if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0)
        return std::unexpected(std::string(std::strerror(errno)));
    return Wake{fd::Fd(p[0]), fd::Fd(p[1])};
}

bool wait_readable(std::vector<Watch>& watches, int wait_ms) {
    std::vector<pollfd> fds;
    fds.reserve(watches.size());
    for (const auto& w : watches)
        fds.push_back({w.fd, POLLIN, 0});
    // The entries of fds and watches share their indexes, which the loop below relies on.
    int n = ::poll(fds.data(), fds.size(), wait_ms);
    for (std::size_t i = 0; i < watches.size(); ++i) {
        // An end or error without data sets ready alone, as POLLHUP and POLLERR are reported
        // unasked. After a timeout or failure both flags are cleared.
        watches[i].ready = n > 0 && fds[i].revents != 0;
        watches[i].readable = n > 0 && (fds[i].revents & POLLIN) != 0;
    }
    // A signal counts as success with nothing ready, so the caller sees it as a timeout.
    return n >= 0 || errno == EINTR;
}

} // namespace net
