#pragma once
// The server of the local socket kestrin.sock: hook events from kestrin-hook and the tool calls of the
// stdio MCP servers, one JSON line each.
//
// Threading: one poll thread accepts connections and watches the idle ones; a connection with bytes
// to read gets a thread of its own (at most kMaxConnections at once; the rest wait for one), which
// reads and handles its lines until it has nothing more to read, then hands it back to the poll.
// So an idle connection holds no thread and no other connection's answer waits on it. A thread that
// waits on the page (a relayed tool call, see AwayFromThePool) leaves the count while it waits, so
// that waiting agents never keep the other connections from a thread. While kMaxIdleConnections
// wait, the poll accepts nothing: the rest wait in the listen backlog, unread but never closed. Long lines
// share one memory budget (LongLines). The threads hold the application handle and end with it:
// the managed Server stops accepting, wakes every connection and joins its threads when it is
// destroyed.

#include "db.hpp"
#include "platform/net.hpp"
#include "socket_lines.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

namespace app {
class App;
}

namespace socket_server {

// Connection threads at once: connections with data beyond these wait for a thread, idle ones
// wait in the poll set without one.
inline constexpr std::size_t kMaxConnections = 64;
// Idle connections polled at once; past these the next connections wait in the listen backlog.
inline constexpr std::size_t kMaxIdleConnections = 512;
// Connection threads waiting on the page at once outside kMaxConnections; a later wait keeps its
// place in the count.
inline constexpr std::size_t kMaxAwayFromThePool = 512;
// The listener and its threads, registered as managed state by start().
class Server {
  public:
    Server() = default;
    Server(const Server&) = delete;
    ~Server();

    // How long a connection may wait for its next bytes; tests shorten it.
    std::atomic<std::chrono::milliseconds::rep> read_timeout_ms{10'000};
    // How long a long line waits for the others to give their memory back before it is refused.
    std::atomic<std::chrono::milliseconds::rep> long_line_wait_ms{30'000};

    // Stops accepting, shuts every connection down and joins the threads.
    void stop();

  private:
    friend std::expected<void, std::string> start(app::App& app);
    friend std::filesystem::path name_for_peers(app::App& app, const std::filesystem::path& path);
    friend class AwayFromThePool;
    struct Connection;
    void poll_loop();
    // Takes the ready connections to threads while there are fewer than kMaxConnections.
    void dispatch(std::vector<std::unique_ptr<Connection>>& ready);
    // Under mutex_: a thread of its own for the connection; closed when none starts.
    void start_worker(std::unique_ptr<Connection>& connection);
    bool leave_pool();
    void rejoin_pool();
    void work(std::unique_ptr<Connection> connection);
    void wake();

    app::App* app_ = nullptr;
    fd::Fd listener_;
    net::SocketName name_; // what terminals are given to reach the socket
    net::Wake wake_;       // interrupts the poll
    std::thread poll_thread_;
    socket_lines::LongLines long_lines_{socket_lines::kLongLinesAtOnce};
    mutable std::mutex mutex_; // guards everything below
    std::condition_variable changed_;
    bool stopping_ = false;
    std::deque<std::unique_ptr<Connection>> waiting_;   // have bytes, wait for a thread
    std::vector<std::unique_ptr<Connection>> returned_; // drained by their thread, to be polled again
    std::set<int> busy_;                                // descriptors a thread is serving
    std::size_t active_ = 0;                            // connection threads counted against the cap
    std::size_t away_ = 0;                              // connection threads waiting on the page
};

// Held by a connection thread while it waits on the page: the thread leaves the count of
// kMaxConnections (a connection waiting for a thread gets one) and rejoins it when the wait ends.
// Does nothing on other threads or past kMaxAwayFromThePool.
class AwayFromThePool {
  public:
    AwayFromThePool();
    ~AwayFromThePool();
    AwayFromThePool(const AwayFromThePool&) = delete;
    AwayFromThePool& operator=(const AwayFromThePool&) = delete;

  private:
    Server* server_ = nullptr;
};

// Socket threads (poll and connections) still running in this process.
std::size_t running_threads();
// Binds kestrin.sock in the support folder and starts accepting; returns at once.
std::expected<void, std::string> start(app::App& app);
// The name the programs started in terminals connect to: `path` (the socket's), or where it is too
// long for them a short name of it that holds while the server runs.
std::filesystem::path name_for_peers(app::App& app, const std::filesystem::path& path);
// What a connection's thread does with the bytes it has: Wait when it has read every line there is
// so far without a reply, Done once a reply is written, at the end or on a read failure.
enum class Served { Wait, Done };
Served serve_lines(app::App& app, int fd, socket_lines::LineReader& reader);
// One line: the reply to write (without line feed), or nothing.
std::optional<std::string> handle_line(app::App& app, std::string_view line);
} // namespace socket_server
