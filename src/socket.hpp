#pragma once
// The local socket kestrin.sock (namespace socket_server: `socket` is taken by the C library):
// hook events from kestrin-hook and the tool calls of the stdio MCP servers, one JSON line each.
//
// Threading: one poll thread accepts connections and watches the idle ones; a connection with bytes
// to read gets a thread of its own (at most kMaxConnections at once; the rest wait for one), which
// reads and handles its lines until it has nothing more to read, then hands it back to the poll.
// So an idle connection holds no thread and no other connection's answer waits on it. Long lines
// share one memory budget (LongLines). The threads hold the application handle and end with it:
// the managed Server stops accepting, wakes every connection and joins its threads when it is
// destroyed.

#include "db.hpp"
#include "mcp.hpp"
#include "platform/net.hpp"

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

namespace shell {
class App;
}

namespace socket_server {

// A PermissionRequest carries the tool's whole input, so lines may be large; never larger.
inline constexpr std::size_t kLineCap = 16 * 1024 * 1024;
// Connection threads at once: connections with data beyond these wait for a thread, idle ones
// wait in the poll set without one.
inline constexpr std::size_t kMaxConnections = 64;
// Idle connections kept at once; a new one past these closes the one idle the longest.
inline constexpr std::size_t kMaxIdleConnections = 512;
// A line longer than this is a long line: it reserves the whole cap, from a budget shared by
// every connection.
inline constexpr std::size_t kSmallLine = 64 * 1024;
// Long lines held at once across all connections. With what it parses into, a 16 MiB line of text
// takes about 50 MiB, one of small numbers several times more.
inline constexpr std::size_t kLongLinesAtOnce = 2;

// How many long lines may be held at once, across connections: each holds up to kLineCap bytes
// from its reading until it has been handled.
class LongLines {
  public:
    explicit LongLines(std::size_t lines) : free_(lines) {}
    // Takes one, waiting at most `wait` for another line to give its own back; false when none
    // came free in time or the budget is closed.
    bool take(std::chrono::milliseconds wait);
    void give();
    // Wakes every waiter and refuses from now on (the server is stopping).
    void close();

  private:
    std::mutex mutex_; // guards free_ and closed_
    std::condition_variable freed_;
    std::size_t free_;
    bool closed_ = false;
};

// Newline-delimited lines from a descriptor through an 8 KiB buffer. A line longer than the cap
// (its line feed not counted) is read through to its newline without being kept, and reported as
// TooLong. With a budget, a line growing past kSmallLine first takes one of its long lines (waiting
// at most `wait`); without one in time it is read through the same way and reported as Refused.
class LineReader {
  public:
    // WouldBlock: a descriptor in non-blocking mode has nothing more for now (on a blocking one,
    // a read time-out is an Error).
    enum class Status { Line, TooLong, Refused, WouldBlock, End, Error };

    LineReader(int fd, std::size_t cap, LongLines* budget = nullptr,
               std::chrono::milliseconds wait = std::chrono::milliseconds(0))
        : fd_(fd), cap_(cap), budget_(budget), wait_(wait) {}
    LineReader(const LineReader&) = delete;
    ~LineReader();
    // The next line without its line feed; a last piece without one at the end is a line too. The
    // long line returned before, if any, is freed and its budget given back first.
    Status next(std::string& line);
    // errno of the failed read.
    int error() const { return error_; }

  private:
    void give_back();
    // What the end of a discarded line reports.
    Status discarded();

    int fd_;
    std::size_t cap_;
    LongLines* budget_;
    std::chrono::milliseconds wait_;
    std::string buffer_;
    std::size_t scanned_ = 0; // bytes of buffer_ known to hold no line feed
    bool holding_ = false;    // one of the budget's long lines is taken
    bool handed_out_ = false; // by the line returned last
    bool discarding_ = false;
    bool refused_ = false; // the line being discarded found no budget
    bool eof_ = false;
    int error_ = 0;
};

// The payload of `agent-status`: one session's new agent status and its workspace's roll-up.
struct AgentStatusEvent {
    std::int64_t session_id = 0;
    std::int64_t workspace_id = 0;
    std::string status;
    std::string workspace_status;
    std::string hook; // the hook event, or "terminal-input" when the user typed into a waiting agent
    std::optional<std::string> claude_session_uuid;
    std::optional<std::string> ai_title;

    bool operator==(const AgentStatusEvent&) const = default;
};
template <class J> void to_json(J& j, const AgentStatusEvent& e) {
    j = J::object();
    j["session_id"] = e.session_id;
    j["workspace_id"] = e.workspace_id;
    j["status"] = e.status;
    j["workspace_status"] = e.workspace_status;
    j["hook"] = e.hook;
    j["claude_session_uuid"] = e.claude_session_uuid ? J(*e.claude_session_uuid) : J(nullptr);
    j["ai_title"] = e.ai_title ? J(*e.ai_title) : J(nullptr);
}

// A hook program's line: every line that is not a request.
struct HookEvent {
    std::string session;
    std::string hook;
    nlohmann::json payload; // null when absent

    static std::expected<HookEvent, std::string> from_json(nlohmann::json j);
};

// One line, read before anything is done with it: a request, a hook event, or the warning it is
// ignored with (quoting at most a short piece of the line).
struct Ignored {
    std::string warning;
};
using Line = std::variant<mcp::SocketRequest, HookEvent, Ignored>;
Line parse_line(std::string_view line);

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
    friend std::expected<void, std::string> start(shell::App& app);
    struct Connection;
    void poll_loop();
    // Takes the ready connections to threads while there are fewer than kMaxConnections.
    void dispatch(std::vector<std::unique_ptr<Connection>>& ready);
    void work(std::unique_ptr<Connection> connection);
    void wake();

    shell::App* app_ = nullptr;
    fd::Fd listener_;
    net::Wake wake_; // interrupts the poll
    std::thread poll_thread_;
    LongLines long_lines_{kLongLinesAtOnce};
    mutable std::mutex mutex_; // guards everything below
    std::condition_variable changed_;
    bool stopping_ = false;
    std::deque<std::unique_ptr<Connection>> waiting_;   // have bytes, wait for a thread
    std::vector<std::unique_ptr<Connection>> returned_; // drained by their thread, to be polled again
    std::set<int> busy_;                                // descriptors a thread is serving
    std::size_t active_ = 0;                            // connection threads still running
};

// Socket threads (poll and connections) still running in this process.
std::size_t running_threads();
// kestrin.sock in the support folder.
std::expected<std::filesystem::path, std::string> socket_path();
// Binds kestrin.sock in the support folder and starts accepting; returns at once.
std::expected<void, std::string> start(shell::App& app);
// The body of one connection thread on a blocking descriptor: lines until the first reply, the end,
// a read failure or a read time-out.
void handle_connection(shell::App& app, int fd, std::chrono::milliseconds read_timeout);
// What a connection's thread does with the bytes it has: Wait when it has read every line there is
// so far without a reply, Done once a reply is written, at the end or on a read failure.
enum class Served { Wait, Done };
Served serve_lines(shell::App& app, int fd, LineReader& reader);
// One line: the reply to write (without line feed), or nothing.
std::optional<std::string> handle_line(shell::App& app, std::string_view line);
// One hook event: the context reply for UserPromptSubmit, nothing for the others.
std::optional<std::string> handle_hook(shell::App& app, const HookEvent& event);

// What a Stop means: a subagent's stop (ignored), a turn ended with background tasks still
// running, or the end of the turn.
enum class StopKind { Ignored, StillWorking, Done };
StopKind stop_kind(const nlohmann::json& payload);
// The kind of attention item the hook creates ("permission", "question", "done"), if any.
std::optional<std::string> attention_kind(std::string_view hook, const nlohmann::json& payload);
// The item's message: "{tool}: {first line of the description}" for a PermissionRequest, else the
// payload's message.
std::optional<std::string> attention_message(std::string_view hook, const nlohmann::json& payload);

// Resolves the session's open "done" items (the caller holds Db); answers how many.
db::Result<int> resolve_done(db::Conn& c, std::int64_t session_id);

// The item created by one event, carried past the database step.
struct NewAttention {
    std::int64_t session_id = 0;
    std::string kind;
    std::optional<std::string> message;
    std::string label; // the workspace's branch
};

} // namespace socket_server
