// The lines of kestrin.sock: the cap and the budget of long lines, and the bad lines that are
// warned about and answered, through a real socket and on real pipes.
#include "logging.hpp"
#include "socket_lines.hpp"
#include "support/bridge.hpp"

#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using Json = nlohmann::json;
using testing_support::BridgeFixture;
using testing_support::connect_unix;
using testing_support::exchange_unix;
using testing_support::kHungAfter;
using testing_support::kNullContext;

namespace {

TEST(SocketLines, ALineOfTwiceTheCapIsDroppedWithoutKeepingIt) {
    BridgeFixture f;
    int fd = connect_unix(f.socket());
    ASSERT_GE(fd, 0);
    std::ofstream("/proc/self/clear_refs") << "5"; // resets the peak resident size
    auto rss = [](const char* field) {
        std::ifstream in("/proc/self/status");
        std::string line;
        while (std::getline(in, line))
            if (line.starts_with(field))
                return std::stol(line.substr(std::strlen(field))) * 1024;
        return 0L;
    };
    auto before = rss("VmRSS:");
    std::string chunk(1 << 20, 'x');
    for (std::size_t sent = 0; sent < 2 * socket_lines::kLineCap; sent += chunk.size())
        ASSERT_EQ(::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL), static_cast<ssize_t>(chunk.size()));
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

std::string log_text(BridgeFixture& f) {
    logging::flush();
    std::ifstream in(f.home().log_dir() / "tavrick.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each bad line is warned about in a short log line and changes nothing; the same connection then
// answers a prompt.
TEST(SocketLines, BadLinesAreWarnedAboutBrieflyAndTheConnectionAnswersOn) {
    using testing_support::nested;
    BridgeFixture f;
    logging::log_plugin(); // this process's log, in the fixture's log folder from now on
    const auto session = "\"" + std::to_string(f.rows.docs_agent) + "\"";
    const auto deep = nested(100000);
    const auto deep_objects = nested(100000, "0", '{');
    const std::string not_json = "kestrin.sock: ignoring a line that is not JSON (";
    const std::string too_deep = not_json + "nested deeper than 512 levels)";
    const std::string overflow = "number overflow parsing '1e999')";
    const std::string long_text(1 << 20, 'x');
    const std::string refused = R"x(,"error":"malformed request (nested deeper than 512 levels)"})x";
    struct Case {
        const char* name;
        std::string line;
        std::string warning;
        std::string reply = kNullContext; // a request is answered itself; the prompt after it is never read
    };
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
        EXPECT_EQ(f.exchange(c.line + "\n" + prompt), c.reply + "\n");
    }
    EXPECT_EQ(state_of(f, f.rows.docs_agent), before);
    EXPECT_EQ(open_items(f, f.rows.docs_agent), std::vector<std::string>{});
    auto log = log_text(f);
    EXPECT_EQ(log.find("panic"), std::string::npos);
    for (const auto& c : cases)
        EXPECT_NE(log.find(c.warning), std::string::npos) << c.name;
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
    const auto refused = [](std::string_view id) {
        return R"({"type":"response","id":)" + std::string(id) +
               R"x(,"error":"malformed request (nested deeper than 512 levels)"})x" + "\n";
    };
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
    auto stop = R"({"session":)" + session + R"(,"hook":"Stop","payload":)" + nested(513) + "}\n";
    EXPECT_EQ(exchange_unix(fd, stop + cases[0].line + "\n", testing_support::kHungAfter),
              std::string(kNullContext) + "\n");
    ::close(fd);
    EXPECT_EQ(state_of(f, f.rows.agent), before);
    EXPECT_EQ(open_items(f, f.rows.agent), std::vector<std::string>{});
}

TEST(SocketLines, TheCapIsExact) {
    BridgeFixture f;
    logging::log_plugin(); // this process's log, in the fixture's log folder from now on
    // A Stop whose payload pads the line to the given length.
    auto stop = [&](std::size_t length) {
        auto head = R"({"session":")" + std::to_string(f.rows.agent) + R"(","hook":"Stop","payload":")";
        std::string tail = "\"}";
        return head + std::string(length - head.size() - tail.size(), 'x') + tail;
    };
    auto prompt = Json{{"session", std::to_string(f.rows.agent)}, {"hook", "UserPromptSubmit"}}.dump() + "\n";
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
        void write(const std::string& s) {
            ASSERT_EQ(::write(fds[1], s.data(), s.size()), static_cast<ssize_t>(s.size()));
        }
    };
    using Status = socket_lines::LineReader::Status;
    const std::string long_line(socket_lines::kSmallLine + 1, 'x');
    socket_lines::LongLines budget(1);
    Pipe a, b;
    socket_lines::LineReader first(a.fds[0], socket_lines::kLineCap, &budget, std::chrono::milliseconds(50));
    socket_lines::LineReader second(b.fds[0], socket_lines::kLineCap, &budget, std::chrono::milliseconds(50));
    std::string line;
    // The first takes the budget with half a long line, the second finds none.
    a.write(long_line);
    EXPECT_EQ(first.next(line), Status::WouldBlock);
    b.write(long_line + "\nshort\n");
    EXPECT_EQ(second.next(line), Status::Refused);
    EXPECT_EQ(second.next(line), Status::Line);
    EXPECT_EQ(line, "short");
    // Finished, the first line holds the budget until its reader reads on.
    a.write("\n");
    EXPECT_EQ(first.next(line), Status::Line);
    EXPECT_EQ(line, long_line);
    b.write(long_line + "\n");
    EXPECT_EQ(second.next(line), Status::Refused);
    EXPECT_EQ(first.next(line), Status::WouldBlock);
    b.write(long_line + "\n");
    EXPECT_EQ(second.next(line), Status::Line);
    EXPECT_EQ(line, long_line);
    // Closing the budget wakes a waiter that would wait for minutes.
    Pipe c;
    socket_lines::LineReader third(c.fds[0], socket_lines::kLineCap, &budget, std::chrono::minutes(10));
    c.write(long_line + "\n");
    std::thread closer([&] { budget.close(); });
    EXPECT_EQ(third.next(line), Status::Refused);
    closer.join();
}

} // namespace
