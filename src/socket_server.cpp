#include "socket_server.hpp"

#include "app.hpp"
#include "blocking.hpp"
#include "hooks.hpp"
#include "logging.hpp"
#include "mcp_tools.hpp"
#include "paths.hpp"
#include "platform/files.hpp"
#include "platform/memory.hpp"
#include "text.hpp"
#include "try.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>

namespace fs = std::filesystem;

namespace socket_server {

using app::App;
using socket_lines::HookEvent;
using socket_lines::Ignored;
using socket_lines::kLineCap;
using socket_lines::kSmallLine;
using socket_lines::LineReader;
using socket_lines::LongLines;
using socket_lines::parse_line;
using Clock = std::chrono::steady_clock;

// ---- Server ------------------------------------------------------------------------------------

namespace {

void set_timeouts(int fd, std::chrono::milliseconds limit) {
    net::set_receive_limit(fd, limit);
    net::set_send_limit(fd, limit);
}

// Whether an application already listens at `path`: a stale file of a crashed run refuses.
bool answers(const fs::path& path) {
    return static_cast<bool>(net::unix_connect(path));
}

blocking::ThreadCount g_threads{0};
// The server whose connection this thread serves, for AwayFromThePool.
thread_local Server* t_server = nullptr;

// How long the listener rests when the process is out of descriptors, so that the poll does not spin
// on a connection it cannot take.
constexpr auto kOutOfDescriptorsRest = std::chrono::milliseconds(100);

} // namespace

struct Server::Connection {
    Connection(int fd, LongLines* budget, std::chrono::milliseconds wait)
        : fd(fd), reader(fd, kLineCap, budget, wait) {}
    ~Connection() { fd::close(fd); }
    Connection(const Connection&) = delete;

    int fd;
    LineReader reader;
    Clock::time_point idle_until; // closed when no byte came by then
};

Server::~Server() {
    stop();
}

void Server::wake() {
    wake_.poke();
}

void Server::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        stopping_ = true;
        for (int fd : busy_)
            net::shutdown(fd);
    }
    long_lines_.close();
    changed_.notify_all();
    wake();
    if (poll_thread_.joinable())
        poll_thread_.join();
    listener_.reset();
    {
        std::lock_guard lock(mutex_);
        waiting_.clear();
        returned_.clear();
    }
    if (app_)
        mcp_tools::abandon_all(*app_);
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return active_ == 0 && away_ == 0; });
    }
    wake_ = {};
}

std::size_t running_threads() {
    return g_threads.load();
}

void Server::poll_loop() {
    std::vector<std::unique_ptr<Connection>> idle;
    std::vector<net::Watch> fds;
    auto listener_rests_until = Clock::time_point();
    for (;;) {
        auto timeout = std::chrono::milliseconds(read_timeout_ms.load());
        auto now = Clock::now();
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                return;
            for (auto& c : returned_) {
                c->idle_until = now + timeout;
                idle.push_back(std::move(c));
            }
            returned_.clear();
        }
        std::erase_if(idle, [&](const auto& c) { return c->idle_until <= now; });

        bool listening = now >= listener_rests_until;
        auto next = listening ? Clock::time_point::max() : listener_rests_until;
        fds.clear();
        fds.push_back({wake_.read_end.get()});
        // With the idle set full the backlog keeps the next connections until one leaves it.
        bool room = idle.size() < kMaxIdleConnections;
        fds.push_back({listening && room ? listener_.get() : -1});
        for (const auto& c : idle) {
            fds.push_back({c->fd});
            next = std::min(next, c->idle_until);
        }
        int wait_ms = -1;
        if (next != Clock::time_point::max())
            wait_ms = static_cast<int>(
                std::chrono::ceil<std::chrono::milliseconds>(std::max(next - now, Clock::duration(0)))
                    .count());
        if (!net::wait_readable(fds, wait_ms)) {
            logging::logger("socket")->warn("kestrin.sock: poll failed ({})", std::strerror(errno));
            std::this_thread::sleep_for(kOutOfDescriptorsRest);
            continue;
        }
        if (fds[0].ready)
            wake_.drain();
        // Bytes, an end or an error: a thread reads it.
        std::vector<std::unique_ptr<Connection>> ready;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < idle.size(); ++i) {
            if (fds[i + 2].ready)
                ready.push_back(std::move(idle[i]));
            else
                idle[kept++] = std::move(idle[i]);
        }
        idle.resize(kept);

        now = Clock::now();
        // Accepted only while there is room to poll them: a connection closed here would lose its
        // lines unread, where one left in the backlog is read in a later round.
        while (listening && fds[1].readable && idle.size() < kMaxIdleConnections) {
            net::Accepted why;
            int fd = net::accept(listener_.get(), true, why);
            if (fd < 0) {
                if (why == net::Accepted::out_of_descriptors)
                    listener_rests_until = now + kOutOfDescriptorsRest;
                break;
            }
            // The peer runs as this user; anyone else is closed unread.
            if (!net::peer_is_same_user(fd)) {
                fd::close(fd);
                continue;
            }
            timeout = std::chrono::milliseconds(read_timeout_ms.load());
            set_timeouts(fd, timeout);
            auto c = std::make_unique<Connection>(fd, &long_lines_,
                                                  std::chrono::milliseconds(long_line_wait_ms.load()));
            c->idle_until = now + timeout;
            idle.push_back(std::move(c));
        }
        dispatch(ready);
    }
}

void Server::dispatch(std::vector<std::unique_ptr<Connection>>& ready) {
    std::lock_guard lock(mutex_);
    for (auto& c : ready) {
        if (stopping_)
            return;
        if (active_ >= kMaxConnections)
            waiting_.push_back(std::move(c));
        else
            start_worker(c);
    }
}

void Server::start_worker(std::unique_ptr<Connection>& c) {
    int fd = c->fd;
    busy_.insert(fd);
    ++active_;
    // Not blocking::start_thread: the count drops with active_, under the lock, as the thread's
    // last step (see work), so that stop() returns with no connection thread counted.
    g_threads.fetch_add(1);
    try {
        std::thread([this, c = c.get()] { work(std::unique_ptr<Connection>(c)); }).detach();
        (void)c.release();
    } catch (const std::system_error& e) {
        busy_.erase(fd);
        --active_;
        g_threads.fetch_sub(1);
        c.reset();
        logging::logger("socket")->warn("kestrin.sock: no thread for a connection ({})", e.what());
        changed_.notify_all();
    }
}

bool Server::leave_pool() {
    std::lock_guard lock(mutex_);
    if (stopping_ || away_ >= kMaxAwayFromThePool)
        return false;
    --active_;
    ++away_;
    // The place this thread leaves goes to a connection waiting for one.
    while (!waiting_.empty() && active_ < kMaxConnections) {
        auto c = std::move(waiting_.front());
        waiting_.pop_front();
        start_worker(c);
    }
    return true;
}

void Server::rejoin_pool() {
    std::lock_guard lock(mutex_);
    --away_;
    // Past the cap for as long as it writes its answer: the thread takes no waiting connection
    // after it while the count is over (see work).
    ++active_;
}

AwayFromThePool::AwayFromThePool() {
    if (t_server && t_server->leave_pool())
        server_ = t_server;
}

AwayFromThePool::~AwayFromThePool() {
    if (server_)
        server_->rejoin_pool();
}

void Server::work(std::unique_ptr<Connection> c) {
    logging::guard_thread();
    t_server = this;
    for (;;) {
        auto served = Served::Done;
        try {
            served = serve_lines(*app_, c->fd, c->reader);
        } catch (...) {
            logging::log_panic("kestrin.sock connection: " +
                               blocking::describe_panic(std::current_exception()));
        }
        std::lock_guard lock(mutex_);
        busy_.erase(c->fd);
        if (served == Served::Wait && !stopping_) {
            returned_.push_back(std::move(c));
            wake();
        } else {
            c.reset();
        }
        if (!waiting_.empty() && !stopping_ && active_ <= kMaxConnections) {
            c = std::move(waiting_.front());
            waiting_.pop_front();
            busy_.insert(c->fd);
            continue;
        }
        --active_;
        g_threads.fetch_sub(1);
        changed_.notify_all();
        return;
    }
}

std::expected<void, std::string> start(App& app) {
    auto path = TRY(paths::socket_path());
    auto dir = path.parent_path();
    std::error_code ec;
    bool existed = fs::exists(dir, ec);
    fs::create_directories(dir, ec);
    if (ec)
        return std::unexpected(ec.message());
    if (!existed)
        fs::permissions(dir, fs::perms::owner_all, ec);
    if (auto st = files::info(path, false); st && st->kind == files::Kind::socket && answers(path))
        return std::unexpected(
            fmt::format("cannot bind {}: another running instance listens on it", path.string()));
    files::remove(path);
    auto wake = net::make_wake();
    if (!wake)
        return std::unexpected(fmt::format("cannot bind {}: {}", path.string(), wake.error()));
    auto name = net::unix_name_for_others(path);
    if (!name)
        return std::unexpected(fmt::format("cannot bind {}: {}", path.string(), name.error()));
    auto listener = net::unix_listen(path);
    if (!listener)
        return std::unexpected(fmt::format("cannot bind {}: {}", path.string(), listener.error()));
    // The folder is the user's alone already; the file is too, in case the folder is loosened.
    files::set_mode(path, 0600);
    // Blocks of a long line's size are mapped and unmapped by themselves. glibc's sliding threshold
    // would serve them from the arena of each connection thread that once held one and keep them
    // there, so that the long-line budget bounded what is used but not what stays resident.
    memory::map_blocks_from(kSmallLine * 4);
    auto& server = app.manage<Server>();
    server.app_ = &app;
    server.listener_ = std::move(*listener);
    server.wake_ = std::move(*wake);
    server.name_ = std::move(*name);
    auto poll = blocking::start_thread(g_threads, "kestrin.sock poll", [&server] { server.poll_loop(); });
    if (!poll) {
        server.listener_.reset();
        return std::unexpected(fmt::format("cannot listen on {}: {}", path.string(), poll.error()));
    }
    server.poll_thread_ = std::move(*poll);
    return {};
}

std::filesystem::path name_for_peers(App& app, const std::filesystem::path& path) {
    auto* server = app.try_state<Server>();
    return server ? server->name_.name : path;
}

Served serve_lines(App& app, int fd, LineReader& reader) {
    std::string raw;
    for (;;) {
        switch (reader.next(raw)) {
        case LineReader::Status::WouldBlock:
            return Served::Wait;
        case LineReader::Status::End:
        case LineReader::Status::Error:
            return Served::Done;
        case LineReader::Status::TooLong:
            logging::logger("socket")->warn("kestrin.sock: ignoring a line that is not JSON ({})",
                                            fmt::format("longer than {} bytes", kLineCap));
            continue;
        case LineReader::Status::Refused:
            logging::logger("socket")->warn(
                "kestrin.sock: ignoring a line longer than {} bytes: other connections kept the memory "
                "for long lines",
                kSmallLine);
            continue;
        case LineReader::Status::Line:
            break;
        }
        // Valid text is taken as it is: a long line is not copied.
        std::string line = text::valid_prefix(raw) == raw.size() ? std::move(raw) : text::lossy_utf8(raw);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (text::trim(line).empty())
            continue;
        if (auto reply = handle_line(app, line)) {
            fd::set_blocking(fd, true);
            (void)net::send_all(fd, *reply + "\n");
            return Served::Done;
        }
    }
}

namespace {

std::optional<std::string> response_line(const socket_lines::SocketResponse& response) {
    try {
        return mcp_tools::Json(response).dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

} // namespace

std::optional<std::string> handle_line(App& app, std::string_view line) {
    auto parsed = parse_line(line);
    if (const auto* ignored = std::get_if<Ignored>(&parsed)) {
        logging::logger("socket")->warn("{}", ignored->warning);
        if (ignored->response)
            return response_line(*ignored->response);
        if (ignored->prompt)
            return hooks::context_reply(std::nullopt);
        return std::nullopt;
    }
    if (const auto* request = std::get_if<socket_lines::SocketRequest>(&parsed))
        return response_line(mcp_tools::handle_request(app, *request));
    return hooks::handle_hook(app, std::get<HookEvent>(parsed));
}

} // namespace socket_server
