#pragma once
// The line protocol of kestrin.sock, which the socket server and the stdio MCP server share: the
// capped line reader and the budget of long lines, and what one line is (a tool call relayed by
// the stdio server, the answer to it, or a hook program's event).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace socket_lines {

using Json = nlohmann::ordered_json;

// A PermissionRequest carries the tool's whole input, so lines may be large; never larger.
inline constexpr std::size_t kLineCap = 16 * 1024 * 1024;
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

// One JSON value (surrounding JSON white space allowed) within strict::parse_as's limits, or the
// parser's description of the fault with its line and column.
std::expected<Json, std::string> parse_json(std::string_view text);

// A tool call relayed by the stdio server: {"type": "request", id, session, method, params}.
struct SocketRequest {
    Json id;
    std::string session;
    std::string method;
    Json params; // null when absent

    static std::expected<SocketRequest, std::string> from_json(Json j);
};
void to_json(Json& j, const SocketRequest& r);

// The application's answer to one request: `result` on success, `error` on failure.
struct SocketResponse {
    Json id;
    std::optional<Json> result;
    std::optional<std::string> error; // wins over result

    // The stdio server's reader: `type` and `id` required, a key given twice refused, null
    // `result` or `error` counted as absent.
    static std::expected<SocketResponse, std::string> parse(std::string_view line);
};
void to_json(Json& j, const SocketResponse& r);

// A session record id as decimal text: an optional sign, ASCII digits, nothing else, no overflow.
std::optional<std::int64_t> parse_session_id(std::string_view text);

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
    // A line refused for its depth alone is JSON all the same, and its sender waits for the answer
    // it asked for: a request gets an error response, a UserPromptSubmit the context reply with
    // nothing delivered. Nothing of it is carried out.
    std::optional<SocketResponse> response;
    bool prompt = false;
};
using Line = std::variant<SocketRequest, HookEvent, Ignored>;
Line parse_line(std::string_view line);

} // namespace socket_lines
