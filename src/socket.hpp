#pragma once
// The local socket kestrin.sock (namespace socket_server: `socket` is taken by the C library):
// hook events from kestrin-hook and the tool calls of the stdio MCP servers, one JSON line each.
//
// Threading: one accept thread and one thread per connection (at most kMaxConnections at once; the
// rest wait in the listen backlog). They hold the application handle and end with it: the managed
// Server stops accepting, wakes every connection and joins its threads when it is destroyed.

#include "db.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

namespace shell {
class App;
}

namespace socket_server {

// A PermissionRequest carries the tool's whole input, so lines may be large; never larger.
inline constexpr std::size_t kLineCap = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxConnections = 64;

// Newline-delimited lines from a descriptor through an 8 KiB buffer. A line longer than the cap is
// read through to its newline without being kept, and reported as TooLong.
class LineReader {
  public:
    enum class Status { Line, TooLong, End, Error };

    LineReader(int fd, std::size_t cap) : fd_(fd), cap_(cap) {}
    // The next line without its line feed; a last piece without one at the end is a line too.
    Status next(std::string& line);
    // errno of the failed read.
    int error() const { return error_; }

  private:
    int fd_;
    std::size_t cap_;
    std::string buffer_;
    bool discarding_ = false;
    bool eof_ = false;
    int error_ = 0;
};

// Writes all of `data`; the errno of a failed write, else 0.
int write_all(int fd, std::string_view data);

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

    static std::expected<HookEvent, std::string> from_json(const nlohmann::json& j);
};

// The listener and its threads, registered as managed state by start().
class Server {
  public:
    Server() = default;
    Server(const Server&) = delete;
    ~Server();

    // Read time-out of a connection waiting for its next line; tests shorten it.
    std::atomic<std::chrono::milliseconds::rep> read_timeout_ms{10'000};

    // Stops accepting, shuts every connection down and joins the threads.
    void stop();

  private:
    friend std::expected<void, std::string> start(shell::App& app);
    void accept_loop();
    void serve(int fd);

    shell::App* app_ = nullptr;
    int listener_ = -1;
    std::thread accept_thread_;
    mutable std::mutex mutex_; // guards stopping_, connections_ and active_
    std::condition_variable changed_;
    bool stopping_ = false;
    std::set<int> connections_; // descriptors of the connections being served
    std::size_t active_ = 0;    // connection threads still running
};

// Socket threads (accept and connections) still running in this process.
std::size_t running_threads();
// kestrin.sock in the support folder.
std::expected<std::filesystem::path, std::string> socket_path();
// Binds kestrin.sock in the support folder and starts accepting; returns at once.
std::expected<void, std::string> start(shell::App& app);
// The body of one connection thread: lines until the first reply, the end or a read failure.
void handle_connection(shell::App& app, int fd, std::chrono::milliseconds read_timeout);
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
