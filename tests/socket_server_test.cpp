// kestrin.sock's server: the connection loop, its threads, the peer check and start-up, all through
// a real socket.
#include "mcp_tools.hpp"
#include "platform/process.hpp"
#include "socket_server.hpp"
#include "support/bridge.hpp"
#include "support/tavrick.hpp"

#include <atomic>
#include <csignal>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing_support::BridgeFixture;
using testing_support::connect_unix;
using testing_support::exchange_unix;
using testing_support::kHungAfter;
using testing_support::kNullContext;

namespace {

// ---- The connection loop ----------------------------------------------------------------------

TEST(SocketLines, OneReplyPerConnectionAndTheRestIsNeverRead) {
    BridgeFixture f;
    auto request = [](int id) {
        return Json{{"type", "request"}, {"id", id}, {"session", "x"}, {"method", "whoami"}}.dump() + "\n";
    };
    auto out = f.exchange(request(1) + request(2));
    EXPECT_EQ(out,
              R"({"type":"response","id":1,"error":"no session id: is this agent running inside Vantorel )"
              R"(Tavrick?"})"
              "\n");
}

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
    EXPECT_EQ(exchange_unix(fd, lines, std::chrono::milliseconds(300)), "");
    EXPECT_TRUE(testing_support::eventually([&] { return state_of(f, f.rows.agent).status == "waiting"; }));
    // Still open: a last line without a line feed, after the sending side is shut, gets its reply.
    auto prompt = Json{{"session", std::to_string(f.rows.agent)}, {"hook", "UserPromptSubmit"}}.dump();
    ::send(fd, prompt.data(), prompt.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    EXPECT_EQ(exchange_unix(fd, "", kHungAfter), std::string(kNullContext) + "\n");
    ::close(fd);
    EXPECT_EQ(state_of(f, f.rows.agent).status, "working");
}

TEST(SocketLines, APeerOfAnotherUserIsClosedUnread) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as nobody";
    BridgeFixture f;
    // Loosened so that only the peer check stands in the way.
    for (auto p = f.socket().parent_path(); p != f.home().path().parent_path(); p = p.parent_path())
        ::chmod(p.c_str(), 0711);
    ::chmod(f.socket().c_str(), 0666);
    auto line = Json{{"session", std::to_string(f.rows.agent)}, {"hook", "UserPromptSubmit"}}.dump() + "\n";
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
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
    EXPECT_EQ(state_of(f, f.rows.agent).status, "idle");
}

TEST(SocketLines, TheThreadsEndWithTheApplication) {
    int fd = -1;
    {
        BridgeFixture f;
        fd = connect_unix(f.socket());
        ASSERT_GE(fd, 0);
        EXPECT_EQ(exchange_unix(fd, "", std::chrono::milliseconds(100)), "");
        EXPECT_TRUE(testing_support::eventually([] { return socket_server::running_threads() >= 1u; }));
    }
    EXPECT_EQ(socket_server::running_threads(), 0u);
    EXPECT_EQ(exchange_unix(fd, "", std::chrono::seconds(5)), "");
    ::close(fd);
}

TEST(SocketLines, AnIdleConnectionIsClosedAfterTheReadTimeOut) {
    BridgeFixture f;
    f.app().state<socket_server::Server>().read_timeout_ms = 200;
    int fd = connect_unix(f.socket());
    ASSERT_GE(fd, 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(exchange_unix(fd, "", kHungAfter), "");
    // Closed by the application, before the test stopped waiting.
    EXPECT_LT(std::chrono::steady_clock::now() - start, kHungAfter);
    ::close(fd);
}

// What held answers back was a thread per connection from its accept: past the thread limit, the
// next connection waited until an idle one timed out. Idle connections now wait without a thread.
TEST(SocketLines, IdleConnectionsDoNotHoldUpAnotherAnswer) {
    BridgeFixture f;
    f.app().state<socket_server::Server>().read_timeout_ms = 600'000;
    std::vector<int> idle;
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
    EXPECT_EQ(exchange_unix(idle[1], rest, kHungAfter), std::string(kNullContext) + "\n");
    for (int fd : idle)
        ::close(fd);
}

// A stopped core finds every connection of a burst waiting at once: more than it polls at once. Each
// is read and answered; none is closed unread to make room for the next.
TEST(SocketLines, EveryConnectionOfABurstIsReadWhateverItsSize) {
    testing_support::TempHome home;
    testing_support::Tavrick core(home.path());
    ASSERT_TRUE(core.ready());
    auto socket = home.support_dir() / "kestrin.sock";
    ASSERT_TRUE(testing_support::eventually([&] {
        int fd = connect_unix(socket);
        ::close(fd);
        return fd >= 0;
    }));
    std::int64_t agent = 0;
    {
        auto conn = db::Conn::open(home.support_dir() / "kestrin.db");
        ASSERT_TRUE(conn);
        agent = testing_support::seed_bridge(*conn, home.path()).agent;
    }
    // Its events are read all along, so that the core never waits on its output.
    std::thread events([&] { core.next([](const Json&) { return false; }); });
    auto prompt = Json{{"session", std::to_string(agent)}, {"hook", "UserPromptSubmit"}}.dump() + "\n";
    core.signal(SIGSTOP);
    constexpr std::size_t kBurst = 1000;
    static_assert(kBurst > socket_server::kMaxIdleConnections);
    std::vector<int> clients;
    for (std::size_t i = 0; i < kBurst; ++i) {
        clients.push_back(connect_unix(socket));
        ASSERT_GE(clients.back(), 0) << i;
        ASSERT_EQ(::send(clients.back(), prompt.data(), prompt.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(prompt.size()));
    }
    core.signal(SIGCONT);
    std::size_t answered = 0;
    for (int fd : clients) {
        answered += exchange_unix(fd, "", kHungAfter) == std::string(kNullContext) + "\n";
        ::close(fd);
    }
    EXPECT_EQ(answered, kBurst);
    core.signal(SIGKILL);
    events.join();
}

// A relayed tool call waits for the page as long as the page takes; more of them than there are
// working threads leave the other connections answered, and are each announced to the page.
TEST(SocketLines, RelaysWaitingOnThePageLeaveTheSocketServed) {
    BridgeFixture f;
    auto agent = std::to_string(f.rows.agent);
    constexpr std::size_t kRelays = socket_server::kMaxConnections + 6;
    std::vector<int> relays;
    for (std::size_t i = 0; i < kRelays; ++i) {
        relays.push_back(connect_unix(f.socket()));
        ASSERT_GE(relays.back(), 0);
        auto line = Json{{"type", "request"},
                         {"id", i},
                         {"session", agent},
                         {"method", "create_workspace"},
                         {"params", {{"project", "Docs"}, {"prompt", "go"}}}}
                        .dump() +
                    "\n";
        ::send(relays.back(), line.data(), line.size(), MSG_NOSIGNAL);
    }
    ASSERT_TRUE(testing_support::eventually([&] { return f.app().events("mcp-request").size() == kRelays; }));
    EXPECT_EQ(f.hook(f.rows.agent, "UserPromptSubmit"), std::string(kNullContext) + "\n");
    EXPECT_TRUE(f.request(agent, "whoami").contains("result"));

    // Each relay still gets the page's answer.
    for (const auto& e : f.app().events("mcp-request"))
        ASSERT_TRUE(f.call("mcp_respond", {{"id", e.payload["id"]}, {"result", e.payload["id"]}}).ok);
    for (int fd : relays) {
        auto reply = Json::parse(exchange_unix(fd, "", kHungAfter), nullptr, false);
        EXPECT_TRUE(reply.contains("result")) << reply.dump();
        ::close(fd);
    }
    EXPECT_TRUE(testing_support::eventually([] { return socket_server::running_threads() == 1u; }));
}

// ---- Start-up ---------------------------------------------------------------------------------

// Support folders whose socket path fits an address (107 bytes and the NUL: a folder of 94 bytes)
// and those whose does not, by one byte or by far.
constexpr std::size_t kSupportDirs[] = {0, 94, 95, 200};

// The name the server bound, as a connection's peer reports it.
std::string bound_name(int fd) {
    sockaddr_un addr{};
    socklen_t len = sizeof addr;
    EXPECT_EQ(::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    return addr.sun_path;
}

TEST(SocketStart, TheSocketIsTheUsersAloneAtItsPathOfAnyLength) {
    for (auto size : kSupportDirs) {
        SCOPED_TRACE(size);
        BridgeFixture f(size);
        if (size != 0)
            ASSERT_EQ(f.socket().parent_path().native().size(), size);
        struct stat st {};
        ASSERT_EQ(::stat(f.socket().c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        ASSERT_EQ(::stat(f.socket().parent_path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(f.hook(f.rows.agent, "UserPromptSubmit"), std::string(kNullContext) + "\n");

        // A path that fits is bound and handed to terminals as it is.
        int fd = connect_unix(f.socket());
        ASSERT_GE(fd, 0);
        auto bound = bound_name(fd);
        ::close(fd);
        auto peers = socket_server::name_for_peers(f.app(), f.socket());
        if (f.socket().native().size() <= 107) {
            EXPECT_EQ(bound, f.socket());
            EXPECT_EQ(peers, f.socket());
            continue;
        }
        EXPECT_TRUE(bound.starts_with("/proc/self/fd/")) << bound;
        EXPECT_TRUE(peers.native().starts_with(fmt::format("/proc/{}/fd/", ::getpid()))) << peers;
        EXPECT_LE(peers.native().size(), 107u);
        fd = connect_unix(peers);
        EXPECT_GE(fd, 0);
        ::close(fd);
        // The descriptor that short name goes through stays out of children.
        auto child = process::run(
            {.program = "sh", .args = {"-c", R"(for d in /proc/$$/fd/*; do readlink "$d"; done; exit 0)"}});
        ASSERT_TRUE(child && child->exit.success());
        EXPECT_EQ(child->out.find(f.home().support_dir().string() + "\n"), std::string::npos) << child->out;
    }
}

TEST(SocketStart, AStaleSocketIsReplacedButALiveOneIsLeftAlone) {
    for (auto size : kSupportDirs) {
        SCOPED_TRACE(size);
        BridgeFixture first(size);
        shell::Headless second;
        auto live = socket_server::start(second);
        ASSERT_FALSE(live);
        EXPECT_EQ(live.error(),
                  "cannot bind " + first.socket().string() + ": another running instance listens on it");
        EXPECT_EQ(first.hook(first.rows.agent, "UserPromptSubmit"), std::string(kNullContext) + "\n");

        // A file left by a crashed run: bound once, nobody listening.
        first.app().state<socket_server::Server>().stop();
        EXPECT_EQ(connect_unix(first.socket()), -1);
        ASSERT_TRUE(socket_server::start(second));
        int fd = connect_unix(first.socket());
        EXPECT_GE(fd, 0);
        ::close(fd);
    }
}

TEST(SocketStart, AFolderAtThePathMakesTheBindFail) {
    testing_support::TempHome home;
    fs::create_directories(home.support_dir() / "kestrin.sock" / "inside");
    shell::Headless app;
    auto r = socket_server::start(app);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("cannot bind " + (home.support_dir() / "kestrin.sock").string() + ": "))
        << r.error();
}

} // namespace
