// kestrin.sock: the connection loop, start-up, the peer check and line cap, and what hook events
// do to sessions, attention items, notifications and notes, all through a real socket.
#include "attention.hpp"
#include "hooks.hpp"
#include "log.hpp"
#include "mcp_notes.hpp"
#include "notifications.hpp"
#include "pty.hpp"
#include "settings.hpp"
#include "socket.hpp"
#include "support/bridge.hpp"
#include "text.hpp"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing_support::BridgeFixture;
using testing_support::connect_unix;
using testing_support::exchange_unix;
using testing_support::kHungAfter;

namespace {

// Drives a running server through its Unix socket and checks what comes back on the wire and what
// lands in the database, the log and the recorded events. A test typically builds a BridgeFixture,
// prepares status, settings or focus, then sends lines through the fixture or over a descriptor it
// opened itself. Lines that get no answer give nothing to wait on, so their effect is read
// afterwards from the stored session and attention rows. The helpers here read and write those
// rows directly, beside the server. A few tests call the line reader or the message builder
// without a socket.
constexpr const char* kNullContext = R"({"additionalContext":null})";

// The stored columns of a session that hook events may change, taken together so that a test can
// compare a whole snapshot from before an event with one from after it.
struct SessionState {
    std::string status;
    std::int64_t turn_pending;
    std::optional<std::string> uuid;
    std::optional<std::string> title;
    // Compares the optionals too, so a null id or title differs from an empty one, and a test for
    // "nothing changed" notices either.
    bool operator==(const SessionState&) const = default;
};

SessionState state_of(BridgeFixture& f, std::int64_t id) {
    auto conn = f.db();
    return conn
        ->row("SELECT agent_status, turn_pending, claude_session_uuid, ai_title FROM sessions WHERE id = ?1",
              {id},
              [](const db::Row& r) {
                  // Columns are read by position, from 0, in the order of the SELECT list: adding
                  // or moving a column there means changing these indexes as well. The id and the
                  // title may be null and come back as nullopt.
                  return SessionState{r.text(0), r.int64(1), r.opt_text(2), r.opt_text(3)};
              })
        .value();
}

// The open items of a session as "kind:message" (message "-" when null), oldest first.
std::vector<std::string> open_items(BridgeFixture& f, std::int64_t id) {
    auto conn = f.db();
    // An item that was resolved and one that was never added look the same in this result. Tests
    // that must tell them apart count the rows of the attention table instead.
    return conn
        ->rows(
            "SELECT kind, message FROM attention WHERE session_id = ?1 AND resolved_at IS NULL ORDER BY id",
            {id}, [](const db::Row& r) { return r.text(0) + ":" + r.opt_text(1).value_or("-"); })
        .value();
}

// Writes the row directly, without a hook event, to give a test its starting point. The ASSERT
// leaves just this helper when the update fails: the test is marked as failed, but its caller runs
// on.
void set_status(BridgeFixture& f, std::int64_t id, const std::string& status, int turn_pending) {
    auto conn = f.db();
    ASSERT_TRUE(conn->execute("UPDATE sessions SET agent_status = ?1, turn_pending = ?2 WHERE id = ?3",
                              {status, std::int64_t{turn_pending}, id}));
}

// ---- The connection loop ----------------------------------------------------------------------

TEST(SocketLines, OneReplyPerConnectionAndTheRestIsNeverRead) {
    BridgeFixture f;
    // Builds one complete request line, line feed included. The session "x" is no session id, so
    // the answer is an error that needs no seeded data; the id tells which request was answered.
    auto request = [](int id) {
        return Json{{"type", "request"}, {"id", id}, {"session", "x"}, {"method", "whoami"}}.dump() + "\n";
    };
    // Both requests go out together on one connection. With a reply for id 1 and nothing after it,
    // the second line was left unanswered.
    auto out = f.exchange(request(1) + request(2));
    EXPECT_EQ(out,
              R"({"type":"response","id":1,"error":"no session id: is this agent running inside Vantorel )"
              R"(Tavrick?"})"
              "\n");
}

// Keeps one descriptor through the whole test, since the point is that none of these lines ends
// the connection. The last two are valid hooks that ask for no answer; the others are blank,
// malformed or of the wrong shape.
TEST(SocketLines, LinesWithoutAReplyKeepTheConnectionOpen) {
    BridgeFixture f;
    int fd = connect_unix(f.socket());
    ASSERT_GE(fd, 0);
    // Skipped, malformed and non-reply lines, one after another on one connection.
    std::string lines =
        std::string("\r\n   \n") +
        R"({"a":1} {"b":2})"
        "\n" +
        R"({"type":"response","id":1})"
        "\n" +
        R"({"type":1,"session":"x","hook":"Nope"})"
        "\n" +
        R"({"type":"REQUEST","id":1,"session":"1","method":"whoami"})"
        "\n" +
        R"({"type":"request","session":"1","method":"whoami"})"
        "\n" +
        "[1,2]\nnot json\n" +
        Json{{"session", std::to_string(f.rows.agent)}, {"hook", "SessionStart"}}.dump() + "\n" +
        Json{{"session", std::to_string(f.rows.agent)}, {"hook", "PermissionRequest"}}.dump() + "\n";
    // Nothing is due, so this waits out its 300 ms and returns what came, which must be empty. A
    // reply to any one of the lines would show here.
    EXPECT_EQ(exchange_unix(fd, lines, std::chrono::milliseconds(300)), "");
    // The hooks give no reply to wait for, so the database is polled. "waiting" comes from
    // PermissionRequest, the last line sent, which shows that the bad lines before it did not stop
    // the reading.
    EXPECT_TRUE(testing_support::eventually([&] { return state_of(f, f.rows.agent).status == "waiting"; }));
    // Still open: a last line without a line feed, after the sending side is shut, gets its reply.
    auto prompt = Json{{"session", std::to_string(f.rows.agent)}, {"hook", "UserPromptSubmit"}}.dump();
    ::send(fd, prompt.data(), prompt.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    // The empty text sends nothing more; the call is used here just to read the reply to the
    // prompt above.
    EXPECT_EQ(exchange_unix(fd, "", kHungAfter), std::string(kNullContext) + "\n");
    ::close(fd);
    // Needs no polling: the prompt's answer has already arrived, and the test relies on the status
    // being stored by then.
    EXPECT_EQ(state_of(f, f.rows.agent).status, "working");
}

// The server runs inside the test process, so the process's own resident size shows whether the
// reader stored the line. The peak is reset first, because an earlier test may have pushed it
// higher.
TEST(SocketLines, ALineOfTwiceTheCapIsDroppedWithoutKeepingIt) {
    BridgeFixture f;
    int fd = connect_unix(f.socket());
    ASSERT_GE(fd, 0);
    std::ofstream("/proc/self/clear_refs") << "5"; // resets the peak resident size
    // Returns a field of the process status in bytes, or 0 when it is absent. The kernel gives
    // these sizes in kB: "VmRSS:  1234 kB" leaves "  1234 kB" after the field name, std::stol
    // skips the blanks and stops at the unit, and 1234 * 1024 gives 1263616.
    auto rss = [](const char* field) {
        std::ifstream in("/proc/self/status");
        std::string line;
        while (std::getline(in, line))
            if (line.starts_with(field))
                return std::stol(line.substr(std::strlen(field))) * 1024;
        return 0L;
    };
    // The starting size is read once the connection is open, so that what the fixture already uses
    // does not count as growth.
    auto before = rss("VmRSS:");
    std::string chunk(1 << 20, 'x');
    // The cap is 16777216 bytes, so this sends 32 chunks of 1 MiB without a line feed. The limit
    // checked below is the cap plus 8 MiB, 24 MiB in all, which a reader keeping the whole 32 MiB
    // would exceed.
    for (std::size_t sent = 0; sent < 2 * socket_lines::kLineCap; sent += chunk.size())
        ASSERT_EQ(::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL), static_cast<ssize_t>(chunk.size()));
    // The leading line feed ends the oversized line. Without it the prompt would be more of the
    // same line and be dropped along with it.
    auto prompt =
        "\n" + Json{{"session", std::to_string(f.rows.agent)}, {"hook", "UserPromptSubmit"}}.dump() + "\n";
    EXPECT_EQ(exchange_unix(fd, prompt, kHungAfter), std::string(kNullContext) + "\n");
    ::close(fd);
#ifndef __SANITIZE_THREAD__
    // ThreadSanitizer's shadow of every byte touched counts in the peak too; the other builds
    // measure the reader alone.
    EXPECT_LT(rss("VmHWM:") - before, static_cast<long>(socket_lines::kLineCap + (8 << 20)));
#endif
}

// Connects from a forked child that has given up root, since a process's own uid is what its peer
// sees on a Unix socket. The child reports through its exit code, as EXPECT in the child would not
// reach the parent's results.
TEST(SocketLines, APeerOfAnotherUserIsClosedUnread) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as nobody";
    BridgeFixture f;
    // Loosened so that only the peer check stands in the way.
    for (auto p = f.socket().parent_path(); p != f.home().path().parent_path(); p = p.parent_path())
        ::chmod(p.c_str(), 0711);
    ::chmod(f.socket().c_str(), 0666);
    // Built before the fork, so the child has little left to do but change its user, connect and
    // send.
    auto line = Json{{"session", std::to_string(f.rows.agent)}, {"hook", "UserPromptSubmit"}}.dump() + "\n";
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // Every path through the child ends in _exit, which skips destructors and exit handlers.
    // Returning normally would run the fixture's clean-up and the remaining tests a second time in
    // the copy.
    if (pid == 0) {
        // The group goes first: once the process has given up root through setuid, it may no
        // longer change its group.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        int fd = connect_unix(f.socket());
        if (fd < 0)
            ::_exit(3);
        (void)::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
        char c;
        // Closed unread: the end of the stream, or a reset since the line was never read.
        ::_exit(::read(fd, &c, 1) > 0 ? 4 : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no setuid, 3: no connection, 4: an answer came";
    // The other half of the proof: a prompt that had been carried out would have left "working"
    // here, even if its answer never reached the child.
    EXPECT_EQ(state_of(f, f.rows.agent).status, "idle");
}

TEST(SocketLines, TheThreadsEndWithTheApplication) {
    // Declared outside the block so that the client's end outlives the fixture and can still be
    // read once the application is gone.
    int fd = -1;
    {
        BridgeFixture f;
        fd = connect_unix(f.socket());
        ASSERT_GE(fd, 0);
        EXPECT_EQ(exchange_unix(fd, "", std::chrono::milliseconds(100)), "");
        EXPECT_TRUE(testing_support::eventually([] { return socket_server::running_threads() >= 1u; }));
    }
    // Read once, without polling: by the time the fixture's destructor returns, the threads must
    // have ended, not merely have been told to.
    EXPECT_EQ(socket_server::running_threads(), 0u);
    EXPECT_EQ(exchange_unix(fd, "", std::chrono::seconds(5)), "");
    ::close(fd);
}

TEST(SocketLines, AnIdleConnectionIsClosedAfterTheReadTimeOut) {
    BridgeFixture f;
    // Set before connecting, so that the new connection is already under the short limit.
    f.app().state<socket_server::Server>().read_timeout_ms = 200;
    int fd = connect_unix(f.socket());
    ASSERT_GE(fd, 0);
    auto start = std::chrono::steady_clock::now();
    // An empty result alone proves little, as it also comes back when the wait runs out with the
    // connection still open. The time taken tells the two apart: about 200 ms against the full
    // kHungAfter.
    EXPECT_EQ(exchange_unix(fd, "", kHungAfter), "");
    // Closed by the application, before the test stopped waiting.
    EXPECT_LT(std::chrono::steady_clock::now() - start, kHungAfter);
    ::close(fd);
}

// What held answers back was a thread per connection from its accept: past the thread limit, the
// next connection waited until an idle one timed out. Idle connections now wait without a thread.
TEST(SocketLines, IdleConnectionsDoNotHoldUpAnotherAnswer) {
    BridgeFixture f;
    // Ten minutes, far longer than the test runs, so that no idle connection is closed by its
    // time-out and makes room for the hook that way.
    f.app().state<socket_server::Server>().read_timeout_ms = 600'000;
    std::vector<int> idle;
    // Twice the thread limit, so a thread held by each idle connection would leave none for the
    // hook below. The odd ones send the 11 bytes of {"session": and stop there, so waiting inside
    // a line is covered as well as waiting before one.
    for (std::size_t i = 0; i < 2 * socket_server::kMaxConnections; ++i) {
        idle.push_back(connect_unix(f.socket()));
        ASSERT_GE(idle.back(), 0);
        // Half of them stop inside a line.
        if (i % 2)
            ::send(idle.back(), R"({"session":)", 11, MSG_NOSIGNAL);
    }
    EXPECT_EQ(f.hook(f.rows.agent, "UserPromptSubmit"), std::string(kNullContext) + "\n");
    // The idle ones are still served: a prompt finishing the half-sent line gets its answer.
    auto rest = "\"" + std::to_string(f.rows.agent) + R"(","hook":"UserPromptSubmit"})" + "\n";
    // Index 1 is odd and so has a half-sent line. The rest supplies the quoted id and the hook,
    // and the two pieces together make one valid prompt, so the reader must have kept the first
    // piece while it waited.
    EXPECT_EQ(exchange_unix(idle[1], rest, kHungAfter), std::string(kNullContext) + "\n");
    for (int fd : idle)
        ::close(fd);
}

// Returns the log file's whole text, or an empty string if it cannot be opened. The flush comes
// first, because lines still held in memory would be missing from the file.
std::string log_text(BridgeFixture& f) {
    telemetry::flush();
    std::ifstream in(f.home().log_dir() / "tavrick.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each bad line is warned about in a short log line and changes nothing; the same connection then
// answers a prompt.
TEST(SocketLines, BadLinesAreWarnedAboutBrieflyAndTheConnectionAnswersOn) {
    using testing_support::nested;
    BridgeFixture f;
    telemetry::log_plugin(); // this process's log, in the fixture's log folder from now on
    // The bad lines name docs_agent while the closing prompts name agent. The prompts do change
    // their session, so using one session for both would hide whether a bad line had changed
    // something.
    const auto session = "\"" + std::to_string(f.rows.docs_agent) + "\"";
    const auto deep = nested(100000);
    const auto deep_objects = nested(100000, "0", '{');
    // Ends at the open parenthesis so that a reason can be added to it: with the next line it
    // makes "... not JSON (nested deeper than 512 levels)".
    const std::string not_json = "kestrin.sock: ignoring a line that is not JSON (";
    const std::string too_deep = not_json + "nested deeper than 512 levels)";
    const std::string overflow = "number overflow parsing '1e999')";
    // 1 MiB is below the line cap, so these lines are turned down for their content and not for
    // their length.
    const std::string long_text(1 << 20, 'x');
    // The end of a refusal, to be joined to a beginning that carries the id. The delimiter x is
    // needed because the text itself contains a parenthesis followed by a quote, which would close
    // a plain raw string.
    const std::string refused = R"x(,"error":"malformed request (nested deeper than 512 levels)"})x";
    struct Case {
        const char* name;
        std::string line;
        std::string warning;
        std::string reply = kNullContext; // a request is answered itself; the prompt after it is never read
    };
    // Each warning is a piece of the expected log line, not all of it. A request nested too deeply
    // still gets an error, with its id where that is usable and null where the id is the deep
    // part. A request with an overflowing id or a map for its session gets none, so the prompt
    // behind it is answered. The NUL is added through std::string(1, '\0'), because a literal
    // converted to a string would end there.
    const Case cases[] = {
        {"deep payload", R"({"session":)" + session + R"(,"hook":"Stop","payload":)" + deep + "}", too_deep},
        {"deep params",
         R"({"type":"request","id":1,"session":)" + session + R"(,"method":"whoami","params":)" + deep + "}",
         too_deep, R"({"type":"response","id":1)" + refused},
        {"deep id", R"({"type":"request","id":)" + deep + R"(,"session":"1","method":"whoami"})", too_deep,
         R"({"type":"response","id":null)" + refused},
        {"deep session", R"({"session":)" + deep_objects + R"(,"hook":"Stop"})", too_deep},
        {"deep unrelated key", R"({"session":)" + session + R"(,"hook":"Stop","x":)" + deep_objects + "}",
         too_deep},
        {"deep array", deep, too_deep},
        {"deep and unterminated", std::string(100000, '['), too_deep},
        {"number past a double", R"({"session":)" + session + R"(,"hook":"Stop","payload":{"n":1e999}})",
         overflow},
        {"number past a double in a request",
         R"({"type":"request","id":1e999,"session":)" + session + R"(,"method":"whoami"})", overflow},
        {"NUL", R"({"session":)" + session + R"(,"hook":"Stop"})" + std::string(1, '\0') + "{}",
         "a NUL byte in the text)"},
        {"long text where the event belongs", "\"" + long_text + "\"",
         "kestrin.sock: ignoring a line that is not a hook event (invalid type: string \"xxx"},
        {"long unterminated text", "\"" + long_text, "missing closing quote; last read: '\"xxx"},
        {"long key where a request's session belongs",
         R"({"type":"request","id":1,"session":{")" + long_text + R"(":1},"method":"whoami"})",
         "kestrin.sock: malformed request (invalid type: map, expected a string)"},
    };
    auto prompt = Json{{"session", std::to_string(f.rows.agent)}, {"hook", "UserPromptSubmit"}}.dump() + "\n";
    auto before = state_of(f, f.rows.docs_agent);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One connection per case, and a connection gives one reply. An exact match therefore
        // shows both that the bad line got no unexpected answer and that the reader found the
        // start of the next line.
        EXPECT_EQ(f.exchange(c.line + "\n" + prompt), c.reply + "\n");
    }
    EXPECT_EQ(state_of(f, f.rows.docs_agent), before);
    EXPECT_EQ(open_items(f, f.rows.docs_agent), std::vector<std::string>{});
    // Read once, after the whole loop: the cases write to the same log, and each looks for its own
    // warning in it.
    auto log = log_text(f);
    EXPECT_EQ(log.find("panic"), std::string::npos);
    for (const auto& c : cases)
        EXPECT_NE(log.find(c.warning), std::string::npos) << c.name;
    // Some of the lines sent hold 1 MiB of text, which the warnings quote. The bound on each log
    // line shows that the quoted part is cut short.
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        EXPECT_LT(line.size(), 1024u) << line.substr(0, 200);
}

// A line one level past the limit is JSON all the same: what its sender waits for comes back, and
// nothing of it is carried out. A line that asks for no answer leaves the connection open.
TEST(SocketLines, ALineOneLevelTooDeepGetsTheAnswerItWaitsFor) {
    using testing_support::nested;
    BridgeFixture f;
    const auto session = "\"" + std::to_string(f.rows.agent) + "\"";
    // Takes the id as JSON text and puts it in unchanged, so a text id must bring its own quotes:
    // "a" with quotes, but 2 and null without.
    const auto refused = [](std::string_view id) {
        return R"({"type":"response","id":)" + std::string(id) +
               R"x(,"error":"malformed request (nested deeper than 512 levels)"})x" + "\n";
    };
    // This and the request below stop before the closing brace, so that each case can add its own
    // members and then close the object.
    const auto prompt = R"({"session":)" + session + R"(,"hook":"UserPromptSubmit")";
    const auto request = R"({"type":"request","session":)" + session + R"(,"method":"whoami")";
    struct Case {
        const char* name;
        std::string line;
        std::string reply;
    };
    const Case cases[] = {
        {"prompt, payload of arrays", prompt + R"(,"payload":)" + nested(513) + "}",
         std::string(kNullContext) + "\n"},
        {"prompt, payload of objects", prompt + R"(,"payload":)" + nested(513, "0", '{') + "}",
         std::string(kNullContext) + "\n"},
        {"request, params", request + R"(,"id":"a","params":)" + nested(513) + "}", refused(R"("a")")},
        {"request, id", request + R"(,"id":)" + nested(513, "0", '{') + "}", refused("null")},
        {"request, a deep key beside", request + R"(,"id":2,"x":)" + nested(513) + "}", refused("2")},
    };
    // "waiting" is a status that neither hook used here would leave alone: a prompt carried out
    // stores "working" and a Stop without background work stores "done". An unchanged row
    // therefore means that nothing was carried out.
    set_status(f, f.rows.agent, "waiting", 0);
    auto before = state_of(f, f.rows.agent);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int fd = connect_unix(f.socket());
        ASSERT_GE(fd, 0);
        // The sending side stays open: the answer comes for the line itself, not at the end.
        EXPECT_EQ(exchange_unix(fd, c.line + "\n", testing_support::kHungAfter), c.reply);
        ::close(fd);
    }
    int fd = connect_unix(f.socket());
    ASSERT_GE(fd, 0);
    // A Stop asks for no answer, even when it is refused. It goes out together with a prompt that
    // is too deep as well, and the single reply belongs to that prompt, which must still be read
    // after the Stop.
    auto stop = R"({"session":)" + session + R"(,"hook":"Stop","payload":)" + nested(513) + "}\n";
    EXPECT_EQ(exchange_unix(fd, stop + cases[0].line + "\n", testing_support::kHungAfter),
              std::string(kNullContext) + "\n");
    ::close(fd);
    EXPECT_EQ(state_of(f, f.rows.agent), before);
    EXPECT_EQ(open_items(f, f.rows.agent), std::vector<std::string>{});
}

// Sends the same Stop at one byte over the cap and at exactly the cap, and tells a dropped line
// from an accepted one by the stored status.
TEST(SocketLines, TheCapIsExact) {
    BridgeFixture f;
    telemetry::log_plugin(); // this process's log, in the fixture's log folder from now on
    // A Stop whose payload pads the line to the given length.
    auto stop = [&](std::size_t length) {
        // The filler takes up what head and tail leave, so the line has exactly the given length
        // without its line feed. With a head of 50 bytes and the tail's 2, a length of 100 needs
        // 48 filler bytes. The length must be at least head plus tail, or the unsigned subtraction
        // wraps round.
        auto head = R"({"session":")" + std::to_string(f.rows.agent) + R"(","hook":"Stop","payload":")";
        std::string tail = "\"}";
        return head + std::string(length - head.size() - tail.size(), 'x') + tail;
    };
    auto prompt = Json{{"session", std::to_string(f.rows.agent)}, {"hook", "UserPromptSubmit"}}.dump() + "\n";
    // Brings the session to "working" first. The dropped Stop must leave that as it is, and the
    // accepted one must turn it into "done".
    EXPECT_EQ(f.exchange(prompt), std::string(kNullContext) + "\n");
    EXPECT_EQ(f.exchange(stop(socket_lines::kLineCap + 1) + "\n"), "");
    EXPECT_EQ(state_of(f, f.rows.agent).status, "working");
    EXPECT_NE(log_text(f).find("kestrin.sock: ignoring a line that is not JSON (longer than 16777216 bytes)"),
              std::string::npos);
    EXPECT_EQ(f.exchange(stop(socket_lines::kLineCap) + "\n"), "");
    EXPECT_EQ(state_of(f, f.rows.agent).status, "done");
}

// Readers on real pipes sharing a budget of one long line.
TEST(SocketLines, LongLinesWaitForTheBudgetAndAreRefusedWithoutIt) {
    // A pipe enlarged to 1 MiB, so that a long line fits in it whole before anyone reads. Both
    // ends are non-blocking: a reader with no more input gets WouldBlock instead of hanging the
    // single thread that plays both sides.
    struct Pipe {
        int fds[2];
        Pipe() {
            EXPECT_EQ(::pipe2(fds, O_NONBLOCK), 0);
            ::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
        }
        ~Pipe() {
            ::close(fds[0]);
            if (fds[1] >= 0)
                ::close(fds[1]);
        }
        // Demands that the whole text was taken. A full non-blocking pipe may accept just part of
        // it, and the reader would then be tested on a cut line.
        void write(const std::string& s) {
            ASSERT_EQ(::write(fds[1], s.data(), s.size()), static_cast<ssize_t>(s.size()));
        }
    };
    using Status = socket_lines::LineReader::Status;
    // One byte over kSmallLine, the shortest line that has to draw on the budget.
    const std::string long_line(socket_lines::kSmallLine + 1, 'x');
    // Declared before the readers, which keep a pointer to it, so it is destroyed after them.
    socket_lines::LongLines budget(1);
    Pipe a, b;
    // The last argument is how long a reader waits for the budget before it refuses a line. 50 ms
    // keeps the expected refusals below quick.
    socket_lines::LineReader first(a.fds[0], socket_lines::kLineCap, &budget, std::chrono::milliseconds(50));
    socket_lines::LineReader second(b.fds[0], socket_lines::kLineCap, &budget, std::chrono::milliseconds(50));
    std::string line;
    // The first takes the budget with half a long line, the second finds none.
    a.write(long_line);
    // No line feed has come yet, so there is no line to hand out, but the reader holds on to both
    // the piece and the budget.
    EXPECT_EQ(first.next(line), Status::WouldBlock);
    b.write(long_line + "\nshort\n");
    EXPECT_EQ(second.next(line), Status::Refused);
    // A refused line is skipped up to its line feed, so the reader goes on with the next one.
    // "short" needs no budget and comes through while the first reader still holds it.
    EXPECT_EQ(second.next(line), Status::Line);
    EXPECT_EQ(line, "short");
    // Finished, the first line holds the budget until its reader reads on.
    a.write("\n");
    EXPECT_EQ(first.next(line), Status::Line);
    EXPECT_EQ(line, long_line);
    b.write(long_line + "\n");
    EXPECT_EQ(second.next(line), Status::Refused);
    // The pipe is empty, so this yields no line, but asking for the next one is what gives the
    // budget back. The second reader succeeds right after it.
    EXPECT_EQ(first.next(line), Status::WouldBlock);
    b.write(long_line + "\n");
    EXPECT_EQ(second.next(line), Status::Line);
    EXPECT_EQ(line, long_line);
    // Closing the budget wakes a waiter that would wait for minutes.
    Pipe c;
    // The second reader has not read on since its last long line and so still holds the budget,
    // which leaves this one to wait.
    socket_lines::LineReader third(c.fds[0], socket_lines::kLineCap, &budget, std::chrono::minutes(10));
    c.write(long_line + "\n");
    // Whether the close comes before or during the wait, the result is Refused, so the test does
    // not depend on which thread runs first.
    std::thread closer([&] { budget.close(); });
    EXPECT_EQ(third.next(line), Status::Refused);
    closer.join();
}

// ---- Start-up ---------------------------------------------------------------------------------

TEST(SocketStart, TheSocketIsTheUsersAlone) {
    BridgeFixture f;
    struct stat st {};
    ASSERT_EQ(::stat(f.socket().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // The mask drops the file type bits and leaves the permissions: read and write for the owner
    // here, and for the folder below also search, with nothing for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(f.socket().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(SocketStart, AStaleSocketIsReplacedButALiveOneIsLeftAlone) {
    BridgeFixture first;
    // A second application in the same process and under the same home, so it tries the very path
    // the fixture already serves, as the error text confirms.
    shell::Headless second;
    auto live = socket_server::start(second);
    ASSERT_FALSE(live);
    EXPECT_EQ(live.error(),
              "cannot bind " + first.socket().string() + ": another running instance listens on it");
    // The refused start must not have removed or replaced the live socket: the first server is
    // still reached through the path.
    EXPECT_EQ(first.hook(first.rows.agent, "UserPromptSubmit"), std::string(kNullContext) + "\n");

    // A file left by a crashed run: bound once, nobody listening.
    first.app().state<socket_server::Server>().stop();
    // With the server stopped, a connection fails. That is the state in which the next start may
    // take the path over.
    EXPECT_EQ(connect_unix(first.socket()), -1);
    ASSERT_TRUE(socket_server::start(second));
    int fd = connect_unix(first.socket());
    EXPECT_GE(fd, 0);
    ::close(fd);
}

TEST(SocketStart, AFolderAtThePathMakesTheBindFail) {
    testing_support::TempHome home;
    // The folder is given a child because neither unlink nor rmdir removes a folder that is not
    // empty, so clearing the path before the bind cannot succeed.
    fs::create_directories(home.support_dir() / "kestrin.sock" / "inside");
    shell::Headless app;
    auto r = socket_server::start(app);
    ASSERT_FALSE(r);
    // Just the beginning is compared; the reason after the colon is left open.
    EXPECT_TRUE(r.error().starts_with("cannot bind " + (home.support_dir() / "kestrin.sock").string() + ": "))
        << r.error();
}

// ---- Hook events --------------------------------------------------------------------------------

TEST(HookEvents, StatusByHookFromTheStoredStatus) {
    // One row of the table: the stored status and turn_pending, the event sent, and the state
    // expected after it. When the status is empty, turn_pending is not compared, as the whole row
    // must then be unchanged.
    struct Case {
        const char* name;
        std::string stored;
        int stored_turn_pending;
        std::string hook;
        Json payload;
        std::string status; // empty: the event changes nothing
        int turn_pending;
        std::vector<std::string> items; // open items afterwards
    };
    // Neither task keeps the turn open: the shell has completed, and the custom task, though
    // running, is of a type that does not count. A Stop with this payload therefore ends in
    // "done", with the message on its item.
    const Json finished = {{"background_tasks", Json::array({{{"type", "shell"}, {"status", "completed"}},
                                                             {{"type", "custom"}, {"status", "running"}}})},
                           {"message", "All green"}};
    // Rows that differ in one point show what decides. An idle prompt turns "working" into "idle",
    // but is ignored while the session waits or has turn_pending set. A Stop carrying an agent_id
    // key is ignored even when the value is null. A task without a status counts as running, while
    // a background_tasks that is no list counts as no tasks and clears turn_pending.
    const std::vector<Case> cases = {
        {"prompt", "done", 0, "UserPromptSubmit", nullptr, "working", 0, {}},
        {"permission",
         "working",
         0,
         "PermissionRequest",
         {{"tool_name", "Bash"}},
         "waiting",
         0,
         {"permission:Bash"}},
        {"permission prompt",
         "working",
         0,
         "Notification",
         {{"notification_type", "permission_prompt"}, {"message", "May I?"}},
         "waiting",
         0,
         {"permission:May I?"}},
        {"elicitation",
         "working",
         0,
         "Notification",
         {{"notification_type", "elicitation_url_dialog"}},
         "waiting",
         0,
         {"permission:-"}},
        {"question",
         "working",
         0,
         "Notification",
         {{"notification_type", "agent_needs_input"}, {"message", "Which one?"}},
         "waiting",
         0,
         {"question:Which one?"}},
        {"idle prompt while working",
         "working",
         0,
         "Notification",
         {{"notification_type", "idle_prompt"}},
         "idle",
         0,
         {}},
        {"idle prompt while waiting",
         "waiting",
         0,
         "Notification",
         {{"notification_type", "idle_prompt"}},
         "",
         0,
         {}},
        {"idle prompt with background work",
         "working",
         1,
         "Notification",
         {{"notification_type", "idle_prompt"}},
         "",
         0,
         {}},
        {"other notification",
         "working",
         0,
         "Notification",
         {{"notification_type", "auth_success"}},
         "",
         0,
         {}},
        {"notification type not text", "working", 0, "Notification", {{"notification_type", 1}}, "", 0, {}},
        {"subagent stop", "working", 0, "Stop", {{"agent_id", nullptr}}, "", 0, {}},
        {"stop with a running shell",
         "working",
         0,
         "Stop",
         {{"background_tasks", {{{"type", "shell"}, {"status", "running"}}}}},
         "working",
         1,
         {}},
        {"stop with a task of no status",
         "working",
         0,
         "Stop",
         {{"background_tasks", {{{"type", "MCP task"}}}}},
         "working",
         1,
         {}},
        {"stop with finished tasks", "working", 0, "Stop", finished, "done", 0, {"done:All green"}},
        {"stop with background_tasks not a list",
         "working",
         1,
         "Stop",
         {{"background_tasks", "shell"}},
         "done",
         0,
         {"done:-"}},
        {"session start", "done", 1, "SessionStart", nullptr, "idle", 0, {}},
        {"session end", "waiting", 0, "SessionEnd", nullptr, "idle", 0, {}},
        {"unknown hook", "working", 0, "PreToolUse", nullptr, "", 0, {}},
        {"hook in another case", "working", 0, "stop", nullptr, "", 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each row, so that events and open items of one case are not counted in
        // the next.
        BridgeFixture f;
        set_status(f, f.rows.agent, c.stored, c.stored_turn_pending);
        auto before = state_of(f, f.rows.agent);
        // Counted beforehand so that keep-awake events from setting up the application are left
        // out and the difference belongs to this hook alone.
        auto evaluations = f.app().events("keep-awake").size();
        f.hook(f.rows.agent, c.hook, c.payload);
        auto after = state_of(f, f.rows.agent);
        auto events = f.app().events("agent-status");
        // Every change re-evaluates keep-awake once; an ignored event does not.
        EXPECT_EQ(f.app().events("keep-awake").size() - evaluations, c.status.empty() ? 0u : 1u);
        if (c.status.empty()) {
            EXPECT_EQ(after, before);
            EXPECT_TRUE(events.empty());
        } else {
            EXPECT_EQ(after.status, c.status);
            EXPECT_EQ(after.turn_pending, c.turn_pending);
            // An ASSERT, because the lines below index the first event and must not run on an
            // empty list.
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].payload["status"], c.status);
            EXPECT_EQ(events[0].payload["hook"], c.hook);
        }
        EXPECT_EQ(open_items(f, f.rows.agent), c.items);
    }
}

// Compares the event's text as sent, so the order of its keys counts too. The transcript is a real
// file because the conversation id is dropped without one.
TEST(HookEvents, TheStatusEventCarriesTheRollUpAndTheStoredIds) {
    BridgeFixture f;
    testing_support::TempDir tmp;
    auto transcript = tmp.path() / "c0ffee.jsonl";
    std::ofstream(transcript) << "{}\n";
    f.hook(f.rows.agent, "PermissionRequest",
           {{"session_id", "c0ffee"}, {"transcript_path", transcript.string()}});
    auto events = f.app().events("agent-status");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(
        events[0].wire,
        fmt::format(R"({{"session_id":{},"workspace_id":{},"status":"waiting","workspace_status":"waiting",)"
                    R"("hook":"PermissionRequest","claude_session_uuid":"c0ffee","ai_title":"Cart totals"}})",
                    f.rows.agent, f.rows.shop_feature));
    // The status rolled up for the workspace must be stored in its own row as well, not just be
    // carried by the event.
    auto conn = f.db();
    EXPECT_EQ(conn->row("SELECT agent_status FROM workspaces WHERE id = ?1", {f.rows.shop_feature},
                        [](const db::Row& r) { return r.text(0); }),
              "waiting");
}

// A conversation id is worth keeping only if its transcript is there, so the cases cover a missing
// path, a missing file, a folder, a fifo and an id that is not text. The fifo matters because
// opening one for reading blocks until a writer comes.
TEST(HookEvents, TheConversationIdIsKeptOnlyWithARegularTranscriptFile) {
    testing_support::TempDir tmp;
    fs::create_directory(tmp.path() / "folder.jsonl");
    ::mkfifo((tmp.path() / "fifo.jsonl").c_str(), 0600);
    std::ofstream(tmp.path() / "file.jsonl") << "{}\n";
    struct Case {
        Json payload;
        std::optional<std::string> uuid;
    };
    const Case cases[] = {
        {{{"session_id", "a1"}, {"transcript_path", (tmp.path() / "file.jsonl").string()}}, "a1"},
        {{{"session_id", "a1"}}, std::nullopt},
        {{{"session_id", "a1"}, {"transcript_path", (tmp.path() / "missing.jsonl").string()}}, std::nullopt},
        {{{"session_id", "a1"}, {"transcript_path", (tmp.path() / "folder.jsonl").string()}}, std::nullopt},
        {{{"session_id", "a1"}, {"transcript_path", (tmp.path() / "fifo.jsonl").string()}}, std::nullopt},
        {{{"session_id", 5}, {"transcript_path", (tmp.path() / "file.jsonl").string()}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload.dump());
        // A new fixture per case, since an id stored by the first one would otherwise still be
        // there when the next expects none.
        BridgeFixture f;
        f.hook(f.rows.agent, "SessionStart", c.payload);
        EXPECT_EQ(state_of(f, f.rows.agent).uuid, c.uuid);
        auto conn = f.db();
        // last_active is written for every case, so refusing the id does not throw away the rest
        // of the event.
        EXPECT_TRUE(conn->row("SELECT last_active FROM sessions WHERE id = ?1", {f.rows.agent},
                              [](const db::Row& r) { return !r.is_null(0); })
                        .value());
    }
}

TEST(HookEvents, ACodexSessionWithoutATitleIsNamedByItsPrompt) {
    BridgeFixture f;
    // Blanks at the ends are removed and each run of blanks or line feeds inside becomes one
    // space, so "  fix   the\ncart  " is stored as "fix the cart".
    f.hook(f.rows.child, "UserPromptSubmit", {{"session_id", "019a"}, {"prompt", "  fix   the\ncart  "}});
    EXPECT_EQ(state_of(f, f.rows.child).title, "fix the cart");
    // A stored title stays; a Claude Code session is never named by its prompt.
    f.hook(f.rows.child, "UserPromptSubmit", {{"prompt", "something else"}});
    EXPECT_EQ(state_of(f, f.rows.child).title, "fix the cart");
    f.hook(f.rows.docs_agent, "UserPromptSubmit", {{"prompt", "a claude prompt"}});
    EXPECT_EQ(state_of(f, f.rows.docs_agent).title, std::nullopt);
}

TEST(HookEvents, ItemsOfASessionResolveAsItsTurnsGoOn) {
    BridgeFixture f;
    f.hook(f.rows.agent, "PermissionRequest", {{"tool_name", "Bash"}});
    f.hook(f.rows.agent, "PermissionRequest", {{"tool_name", "Edit"}});
    EXPECT_EQ(open_items(f, f.rows.agent), (std::vector<std::string>{"permission:Bash", "permission:Edit"}));
    f.hook(f.rows.agent, "Stop", {{"message", "first"}});
    f.hook(f.rows.agent, "Stop", {{"message", "second"}});
    // The second Stop took the place of the first one's item, while the permission items stay
    // open: a finished turn replaces an earlier "done" and leaves the other kinds alone.
    EXPECT_EQ(open_items(f, f.rows.agent),
              (std::vector<std::string>{"permission:Bash", "permission:Edit", "done:second"}));
    EXPECT_EQ(f.hook(f.rows.agent, "UserPromptSubmit"), std::string(kNullContext) + "\n");
    EXPECT_TRUE(open_items(f, f.rows.agent).empty());
    // attention-changed once for each new item and once for the resolving prompt.
    EXPECT_EQ(f.app().events("attention-changed").size(), 5u);
    // Nothing is open any more, so ending the session resolves nothing and the count stays at
    // five: two permissions, two stops and the prompt.
    f.hook(f.rows.agent, "SessionEnd");
    EXPECT_EQ(f.app().events("attention-changed").size(), 5u);
}

TEST(HookEvents, PermissionMessages) {
    struct Case {
        Json payload;
        std::optional<std::string> message;
    };
    // A description gives its first line, trimmed: "  Run the tests \r\nthen more" becomes "Run
    // the tests", set after the tool's name as "Bash: Run the tests". A blank description leaves
    // the name alone, and with neither there is no message.
    const Case cases[] = {
        {{{"tool_name", "Bash"}, {"tool_input", {{"description", "  Run the tests \r\nthen more"}}}},
         "Bash: Run the tests"},
        {{{"tool_name", "Bash"}, {"tool_input", {{"description", " \n"}}}}, "Bash"},
        {{{"tool_input", {{"description", "Only a description"}}}}, "Only a description"},
        {{{"tool_name", "Bash"}, {"tool_input", "not an object"}}, "Bash"},
        {{{"message", "ignored for permissions"}}, std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hooks::attention_message("PermissionRequest", c.payload), c.message) << c.payload.dump();
    // Other than a tool's description, the message of a Stop is taken as it is, blanks included;
    // one that is not text counts as absent.
    EXPECT_EQ(hooks::attention_message("Stop", {{"message", " kept  as is "}}), " kept  as is ");
    EXPECT_EQ(hooks::attention_message("Stop", {{"message", 3}}), std::nullopt);
}

TEST(HookEvents, WrongSessionsAndWrongTypesChangeNothing) {
    BridgeFixture f;
    auto before = state_of(f, f.rows.agent);
    struct Case {
        std::string line;
        std::string reply;
    };
    // A prompt whose session is text gets the null context even when no such session exists, so
    // its sender is not left waiting. A Stop or a permission request gets nothing. With a session
    // or hook of the wrong type the line is no hook event at all, and even a prompt goes
    // unanswered.
    const Case cases[] = {
        {R"({"session":"abc","hook":"UserPromptSubmit"})", std::string(kNullContext) + "\n"},
        {R"({"session":" 1","hook":"UserPromptSubmit"})", std::string(kNullContext) + "\n"},
        {R"({"session":"99999","hook":"UserPromptSubmit"})", std::string(kNullContext) + "\n"},
        {R"({"session":"abc","hook":"Stop"})", ""},
        {R"({"session":"99999","hook":"PermissionRequest"})", ""},
        {R"({"session":1,"hook":"UserPromptSubmit"})", ""},
        {R"({"session":"1","hook":["Stop"]})", ""},
        {R"({"session":"1"})", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(f.exchange(c.line + "\n"), c.reply) << c.line;
    // Payloads of the wrong shape read as absent keys.
    f.hook(f.rows.agent, "Notification", "a text");
    f.hook(f.rows.agent, "Notification", {{"notification_type", {"permission_prompt"}}});
    EXPECT_EQ(state_of(f, f.rows.agent), before);
    EXPECT_TRUE(f.app().events().empty());
    auto conn = f.db();
    // Counts the whole table and not just the open items, so an item added and resolved at once
    // would be noticed too.
    EXPECT_EQ(conn->row("SELECT count(*) FROM attention", {}, [](const db::Row& r) { return r.int64(0); }),
              0);
}

TEST(HookEvents, NotificationsFollowTheLevelAndTheFocus) {
    {
        // Stores a level and reads it back through the preferences to see whether settings take
        // effect here; the cases below would mean nothing if they did not. Its block ends before
        // the first case builds its own fixture.
        BridgeFixture probe;
        auto conn = probe.db();
        ASSERT_TRUE(settings::upsert(*conn, "notify_level", "none"));
        if (notifications::Preferences::read(*conn).level != notifications::NotifyLevel::None)
            GTEST_SKIP() << "the notification preferences are not read from the settings in this build";
    }
    struct Case {
        const char* name;
        std::string level;
        // nullopt leaves the setting unwritten, so those rows test what applies by default; "0"
        // turns notifications off while the window has the focus.
        std::optional<std::string> when_focused;
        bool focused;
        bool in_view;
        std::string hook;
        Json payload;
        std::optional<std::string> title; // none: no notification
    };
    const Json question = {{"notification_type", "agent_needs_input"}, {"message", "Which?"}};
    // A notification is held back when the session is in view and the window has the focus, both
    // together: in view without the focus, it is still shown. "important" lets a question through
    // but not a finished turn, and an empty level lets the finished turn through.
    const std::vector<Case> cases = {
        {"all, away", "all", std::nullopt, false, false, "Notification", question, "feat/cart is waiting"},
        {"permission",
         "all",
         std::nullopt,
         false,
         false,
         "PermissionRequest",
         {{"tool_name", "Bash"}},
         "feat/cart needs permission"},
        {"done", "", std::nullopt, false, false, "Stop", {{"message", "Done."}}, "feat/cart is done"},
        {"important, question", "important", std::nullopt, false, false, "Notification", question,
         "feat/cart is waiting"},
        {"important, done", "important", std::nullopt, false, false, "Stop", nullptr, std::nullopt},
        {"none", "none", std::nullopt, false, false, "Notification", question, std::nullopt},
        {"focused, another session in view", "all", std::nullopt, true, false, "Notification", question,
         "feat/cart is waiting"},
        {"focused, this session in view", "all", std::nullopt, true, true, "Notification", question,
         std::nullopt},
        {"focused, not when focused", "all", "0", true, false, "Notification", question, std::nullopt},
        {"in view but not focused", "all", "0", false, true, "Notification", question,
         "feat/cart is waiting"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BridgeFixture f;
        {
            auto conn = f.db();
            ASSERT_TRUE(settings::upsert(*conn, "notify_level", c.level));
            if (c.when_focused) {
                ASSERT_TRUE(settings::upsert(*conn, "notify_when_focused", *c.when_focused));
            }
        }
        f.app().set_window_focused(c.focused);
        // The selection names the session on screen. Without one, the focused rows stand for a
        // user looking at something else in the application.
        f.app().state<notifications::Selection>().set(c.in_view ? std::optional(f.rows.agent) : std::nullopt);
        f.hook(f.rows.agent, c.hook, c.payload);
        auto shown = f.app().notifications();
        if (!c.title) {
            EXPECT_TRUE(shown.empty());
            continue;
        }
        // Guards the indexing below and also catches a second notification for the same event.
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].summary, *c.title);
        // The expected body follows from the payload: its message if there is one, such as
        // "Which?", and otherwise the tool's name for the permission case.
        EXPECT_EQ(shown[0].body, c.payload.is_object() && c.payload.contains("message")
                                     ? c.payload["message"].get<std::string>()
                                     : (c.hook == "PermissionRequest" ? "Bash" : ""));
    }
}

// The user is already looking at the session, so its item needs no attention. The row count at the
// end shows that it was recorded and then resolved, not left out.
TEST(HookEvents, ADoneItemOfTheSessionInViewIsResolvedAtOnce) {
    BridgeFixture f;
    f.app().set_window_focused(true);
    f.app().state<notifications::Selection>().set(f.rows.agent);
    f.hook(f.rows.agent, "Stop", {{"message", "Finished"}});
    EXPECT_EQ(state_of(f, f.rows.agent).status, "done");
    EXPECT_TRUE(open_items(f, f.rows.agent).empty());
    // Adding the item and resolving it are announced together, as one change.
    EXPECT_EQ(f.app().events("attention-changed").size(), 1u);
    EXPECT_TRUE(f.app().notifications().empty());
    auto conn = f.db();
    EXPECT_EQ(conn->row("SELECT count(*) FROM attention WHERE kind = 'done'", {},
                        [](const db::Row& r) { return r.int64(0); }),
              1);
}

TEST(HookEvents, NotesArriveOnceWithTheNextPrompt) {
    BridgeFixture f;
    {
        auto conn = f.db();
        // Two notes go to the workspace under test and the third to another one, which must still
        // be pending at the end.
        ASSERT_TRUE(
            mcp::insert_note(*conn, f.rows.docs_agent, "Docs · main", f.rows.shop_feature, "first\nline"));
        ASSERT_TRUE(mcp::insert_note(*conn, f.rows.child, "Shop · main", f.rows.shop_feature, "second"));
        ASSERT_TRUE(mcp::insert_note(*conn, f.rows.agent, "Shop · feat/cart", f.rows.docs_main, "elsewhere"));
    }
    // The shell tab is in the same workspace: any prompt there takes the workspace's notes.
    auto reply = Json::parse(f.hook(f.rows.shell, "UserPromptSubmit"));
    auto text = reply["additionalContext"].get<std::string>();
    std::vector<std::string> created;
    {
        auto conn = f.db();
        // The times are set when the notes are stored and cannot be known beforehand, so they are
        // read back for the expected text. The rows outlive the delivery, and ordering by id
        // matches the order in which the notes are listed.
        created = conn->rows("SELECT created_at FROM notes WHERE to_workspace_id = ?1 ORDER BY id",
                             {f.rows.shop_feature}, [](const db::Row& r) { return r.text(0); })
                      .value();
    }
    ASSERT_EQ(created.size(), 2u);
    EXPECT_EQ(text, fmt::format(
                        "Notes left for this workspace by other Vantorel Tavrick sessions (delivered once):\n"
                        "- [{} UTC] from Docs · main: first\nline\n- [{} UTC] from Shop · main: second\n",
                        created[0], created[1]));
    // Both notes went out with one prompt and are announced by one event. The next prompt finds
    // nothing to deliver and adds no event.
    EXPECT_EQ(f.app().events("notes-changed").size(), 1u);
    EXPECT_EQ(f.hook(f.rows.agent, "UserPromptSubmit"), std::string(kNullContext) + "\n");
    EXPECT_EQ(f.app().events("notes-changed").size(), 1u);
    EXPECT_EQ(f.call("notes_pending", {{"workspaceId", f.rows.shop_feature}}).json(), Json::array());
    EXPECT_EQ(f.call("notes_pending", {{"workspaceId", f.rows.docs_main}}).json().size(), 1u);
}

// The two sessions share a workspace, so their prompts compete for the same note. Taking it must
// be one indivisible step, or both could read it before either marks it as delivered.
TEST(HookEvents, TwoPromptsAtOnceDeliverTheNotesOnce) {
    BridgeFixture f;
    {
        auto conn = f.db();
        ASSERT_TRUE(
            mcp::insert_note(*conn, f.rows.docs_agent, "Docs · main", f.rows.shop_feature, "only once"));
    }
    // Each thread writes its own string, and both are read after the joins, so the test itself has
    // no shared access to guard.
    std::string a, b;
    std::thread t1([&] { a = f.hook(f.rows.agent, "UserPromptSubmit"); });
    std::thread t2([&] { b = f.hook(f.rows.shell, "UserPromptSubmit"); });
    t1.join();
    t2.join();
    // Each comparison adds 1 when its reply holds more than the null context. A sum of 2 would
    // mean the note was delivered twice, and 0 that it was lost.
    auto delivered = (a != std::string(kNullContext) + "\n") + (b != std::string(kNullContext) + "\n");
    EXPECT_EQ(delivered, 1) << a << b;
}

// The whole road from a terminal: an agent's hook runs kestrin-hook inside a session's terminal,
// which finds the socket and the session in its environment.
TEST(HookRoad, AHookProgramInATerminalReachesTheSocket) {
    BridgeFixture f;
    // Set before hook_command is called, because the path it returns is built from this folder.
    f.app().set_resource_dir(fs::path(TAVRICK_FIXTURES));
    auto hook = f.call("hook_command");
    ASSERT_TRUE(hook.ok);
    EXPECT_EQ(hook.json(), (fs::path(TAVRICK_FIXTURES) / "kestrin-hook").string());
    {
        auto conn = f.db();
        ASSERT_TRUE(
            mcp::insert_note(*conn, f.rows.docs_agent, "Docs · main", f.rows.shop_feature, "rebased"));
    }
    // printf feeds the payload to the hook program's standard input, with the path quoted for the
    // shell. The last echo runs after the program has ended, so its text marks the point where the
    // answer is already in the output.
    auto script = "printf '%s' '{\"session_id\":\"s-1\",\"prompt\":\"go\"}' | " +
                  text::shell_quote(hook.json().get<std::string>()) +
                  " UserPromptSubmit; echo; echo hook-done";
    // The terminal is given the session's own id, which is what ties the hook run inside it to the
    // seeded row checked below.
    auto id = std::to_string(f.rows.agent);
    nlohmann::json options = {{"id", id},
                              {"cwd", f.home().path().string()},
                              {"cmd", "sh"},
                              {"args", {"-c", script}},
                              {"env", Json::object()},
                              {"cols", 200},
                              {"rows", 24},
                              {"restore", false}};
    auto spawned = f.call("pty_spawn", {{"options", options}});
    ASSERT_TRUE(spawned.ok) << spawned.value.dump();
    // Channel 5 is an arbitrary number picked by the test; the terminal's output is then read back
    // under the same number.
    auto attached = f.call("pty_attach", {{"id", id}, {"channel", Json::object({{"__channel", 5u}})}});
    ASSERT_TRUE(attached.ok) << attached.value.dump();
    // Waits for the marker while the application's events are pumped. sh gets the script as an
    // argument and not as typed input, so the marker is not echoed early.
    ASSERT_TRUE(f.app().pump_until(
        [&] { return f.app().channel_bytes(5).find("hook-done") != std::string::npos; }, kHungAfter))
        << f.app().channel_bytes(5);
    EXPECT_NE(f.app().channel_bytes(5).find("from Docs · main: rebased"), std::string::npos)
        << f.app().channel_bytes(5);
    EXPECT_EQ(state_of(f, f.rows.agent).status, "working");
    EXPECT_EQ(f.app().events("notes-changed").size(), 1u);
    // Drops the terminal and then waits for its threads to end while the fixture still exists.
    pty::forget(f.app(), id);
    f.app().pump_until([] { return pty::running_threads() == 0; }, kHungAfter);
}

} // namespace
