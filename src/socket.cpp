#include "socket.hpp"

#include "blocking.hpp"
#include "mcp.hpp"
#include "paths.hpp"
#include "shell/app.hpp"
#include "strict.hpp"
#include "telemetry.hpp"
#include "text.hpp"

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace socket_server {

using shell::App;

LineReader::Status LineReader::next(std::string& line) {
    for (;;) {
        if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
            bool dropped = std::exchange(discarding_, false);
            line.assign(buffer_, 0, nl);
            buffer_.erase(0, nl + 1);
            if (dropped) {
                line.clear();
                return Status::TooLong;
            }
            return Status::Line;
        }
        if (buffer_.size() > cap_) {
            discarding_ = true;
            buffer_.clear();
        }
        if (eof_) {
            if (discarding_) {
                discarding_ = false;
                return Status::TooLong;
            }
            if (error_)
                return Status::Error;
            if (buffer_.empty())
                return Status::End;
            line = std::move(buffer_);
            buffer_.clear();
            return Status::Line;
        }
        char chunk[8192];
        auto n = ::read(fd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n < 0)
                error_ = errno;
            eof_ = true;
            continue;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

int write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        auto n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK)
            n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

std::expected<HookEvent, std::string> HookEvent::from_json(const nlohmann::json& j) {
    auto session = strict::field<std::string>(j, "session");
    if (!session)
        return std::unexpected(session.error());
    auto hook = strict::field<std::string>(j, "hook");
    if (!hook)
        return std::unexpected(hook.error());
    auto payload = j.find("payload");
    return HookEvent{std::move(*session), std::move(*hook), payload == j.end() ? nullptr : *payload};
}

// ---- Server ------------------------------------------------------------------------------------

namespace {

void set_timeouts(int fd, std::chrono::milliseconds limit) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// The peer runs as this user; anyone else is closed unread.
bool same_user(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

std::expected<sockaddr_un, std::string> address_of(const fs::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const auto& s = path.native();
    if (s.size() >= sizeof addr.sun_path)
        return std::unexpected(std::string("the path is too long for a socket"));
    std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
    return addr;
}

// Whether an application already listens at `path`: a stale file of a crashed run refuses.
bool answers(const sockaddr_un& addr) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool live = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return live;
}

} // namespace

Server::~Server() {
    stop();
}

void Server::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        stopping_ = true;
    }
    changed_.notify_all();
    if (listener_ >= 0)
        ::shutdown(listener_, SHUT_RDWR);
    if (accept_thread_.joinable())
        accept_thread_.join();
    if (listener_ >= 0)
        ::close(listener_);
    listener_ = -1;
    {
        std::lock_guard lock(mutex_);
        for (int fd : connections_)
            ::shutdown(fd, SHUT_RDWR);
    }
    if (app_)
        mcp::abandon_all(*app_);
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return active_ == 0; });
}

std::size_t Server::running() const {
    std::lock_guard lock(mutex_);
    return active_ + (accept_thread_.joinable() && !stopping_ ? 1 : 0);
}

void Server::accept_loop() {
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stopping_ || active_ < kMaxConnections; });
            if (stopping_)
                return;
        }
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            std::lock_guard lock(mutex_);
            if (stopping_)
                return;
            continue;
        }
        if (!same_user(fd)) {
            ::close(fd);
            continue;
        }
        std::lock_guard lock(mutex_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        try {
            std::thread([this, fd] { serve(fd); }).detach();
        } catch (const std::system_error&) {
            ::close(fd);
            continue;
        }
        connections_.insert(fd);
        ++active_;
    }
}

void Server::serve(int fd) {
    try {
        handle_connection(*app_, fd, std::chrono::milliseconds(read_timeout_ms.load()));
    } catch (...) {
        telemetry::log_panic("kestrin.sock connection: " +
                             blocking::describe_panic(std::current_exception()));
    }
    std::lock_guard lock(mutex_);
    connections_.erase(fd);
    ::close(fd);
    --active_;
    changed_.notify_all();
}

std::expected<fs::path, std::string> socket_path() {
    auto dir = paths::support_dir();
    if (!dir)
        return std::unexpected(dir.error());
    return *dir / "kestrin.sock";
}

std::expected<void, std::string> start(App& app) {
    auto dir = paths::support_dir(app);
    if (!dir)
        return std::unexpected(dir.error());
    auto path = *dir / "kestrin.sock";
    std::error_code ec;
    bool existed = fs::exists(*dir, ec);
    fs::create_directories(*dir, ec);
    if (ec)
        return std::unexpected(ec.message());
    if (!existed)
        fs::permissions(*dir, fs::perms::owner_all, ec);
    auto addr = address_of(path);
    if (!addr)
        return std::unexpected(fmt::format("cannot bind {}: {}", path.string(), addr.error()));
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && answers(*addr))
        return std::unexpected(
            fmt::format("cannot bind {}: another running instance listens on it", path.string()));
    ::unlink(path.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::unexpected(fmt::format("cannot bind {}: {}", path.string(), std::strerror(errno)));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 ||
        ::listen(fd, SOMAXCONN) != 0) {
        auto why = std::strerror(errno);
        ::close(fd);
        return std::unexpected(fmt::format("cannot bind {}: {}", path.string(), why));
    }
    // The folder is the user's alone already; the file is too, in case the folder is loosened.
    ::chmod(path.c_str(), 0600);
    auto& server = app.manage<Server>();
    server.app_ = &app;
    server.listener_ = fd;
    server.accept_thread_ = std::thread([&server] { server.accept_loop(); });
    return {};
}

void handle_connection(App& app, int fd, std::chrono::milliseconds read_timeout) {
    set_timeouts(fd, read_timeout);
    LineReader reader(fd, kLineCap);
    std::string raw;
    for (;;) {
        auto status = reader.next(raw);
        if (status == LineReader::Status::End || status == LineReader::Status::Error)
            return;
        if (status == LineReader::Status::TooLong) {
            telemetry::logger("socket")->warn("kestrin.sock: ignoring a line that is not JSON ({})",
                                              fmt::format("longer than {} bytes", kLineCap));
            continue;
        }
        auto line = text::lossy_utf8(raw);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (text::trim(line).empty())
            continue;
        if (auto reply = handle_line(app, line)) {
            (void)write_all(fd, *reply + "\n");
            return;
        }
    }
}

namespace {

std::optional<std::string> handle_request_line(App& app, const mcp::Json& value) {
    auto request = mcp::SocketRequest::from_json(value);
    if (!request) {
        telemetry::logger("socket")->warn("kestrin.sock: malformed request ({})", request.error());
        return std::nullopt;
    }
    auto response = mcp::handle_request(app, *request);
    try {
        return mcp::Json(response).dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

} // namespace

std::optional<std::string> handle_line(App& app, std::string_view line) {
    auto parsed = mcp::parse_json(line);
    if (!parsed) {
        telemetry::logger("socket")->warn("kestrin.sock: ignoring a line that is not JSON ({})",
                                          parsed.error());
        return std::nullopt;
    }
    const auto& value = *parsed;
    if (value.is_object()) {
        auto type = value.find("type");
        if (type != value.end() && type->is_string() && *type == "request")
            return handle_request_line(app, value);
    }
    auto event = HookEvent::from_json(nlohmann::json(value));
    if (!event) {
        telemetry::logger("socket")->warn("kestrin.sock: ignoring a line that is not a hook event ({})",
                                          event.error());
        return std::nullopt;
    }
    return handle_hook(app, *event);
}

} // namespace socket_server

namespace socket_server {

std::optional<std::string> handle_hook(App&, const HookEvent& event) {
    if (event.hook == "UserPromptSubmit")
        return std::string(R"({"additionalContext":null})");
    return std::nullopt;
}

} // namespace socket_server
