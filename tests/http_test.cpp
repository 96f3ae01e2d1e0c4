// The HTTP client: its requests against a scripted server on a real socket (chunks, redirects,
// time limits), and its text helpers: form encoding both ways, status lines, URLs.
#include "platform/http.hpp"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <new>
#include <regex>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

using namespace std::chrono_literals;

// Answers each connection on 127.0.0.1 by the path of its request line with a scripted writer,
// then closes it.
class ScriptedServer {
  public:
    // Writes the raw answer; `pause` sleeps, ending early when the server stops.
    using Script = std::function<void(ScriptedServer& s, int conn)>;

    // Sets up the socket fully before the acceptor starts, since that thread reads `listener_`.
    // Once listen has returned, the system queues connections, so a client may connect before the
    // first accept.
    explicit ScriptedServer(std::map<std::string, Script> scripts) : scripts_(std::move(scripts)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroed, so the port is 0 and the system picks a free one; getsockname then reads it back
        // for url(). Servers of tests running at the same time cannot collide.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(listener_, 8), 0);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        acceptor_ = std::thread([this] { accept_all(); });
    }
    // The order matters. The flag ends any script in pause, and the shutdown wakes the blocked
    // accept. With the acceptor joined, the list of workers no longer changes and can be walked.
    // The listening socket is closed last, when no thread uses it.
    ~ScriptedServer() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        for (auto& w : workers_)
            w.join();
        ::close(listener_);
    }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::vector<std::string> paths() const {
        // Returns a copy made under the lock, as workers may still be adding paths.
        std::lock_guard lock(mutex_);
        return paths_;
    }
    // Repeats because send may take only part of the bytes. MSG_NOSIGNAL turns a client that has
    // hung up into an error result instead of a signal that would end the test program; the rest
    // is then dropped quietly, as a client that gives up early is part of some tests.
    static void write(int conn, std::string_view bytes) {
        while (!bytes.empty()) {
            auto n = ::send(conn, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    // Sleeps in steps of 10 ms and looks at the flag between them, so a script that pauses for an
    // hour delays the destructor by about one step.
    void pause(std::chrono::milliseconds d) {
        for (auto end = std::chrono::steady_clock::now() + d;
             !stopping_ && std::chrono::steady_clock::now() < end;)
            std::this_thread::sleep_for(10ms);
    }

  private:
    void accept_all() {
        for (;;) {
            int conn = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            // Accept fails once the destructor has shut the socket down, and that is how this loop
            // ends.
            if (conn < 0)
                return;
            // One thread for each connection, so a script that stalls does not keep others from
            // being answered.
            workers_.emplace_back([this, conn] {
                answer(conn);
                ::close(conn);
            });
        }
    }
    void answer(int conn) {
        std::string head;
        char buf[1024];
        // The head may come in pieces. The search covers all the text gathered so far, so an empty
        // line split between two reads is still found.
        while (head.find("\r\n\r\n") == std::string::npos) {
            auto n = ::recv(conn, buf, sizeof buf, 0);
            if (n <= 0)
                return;
            head.append(buf, static_cast<std::size_t>(n));
        }
        // Takes the text between the first two spaces. In "GET /file HTTP/1.1" they are at 3 and
        // 9, so start is 4 and the five characters from there are "/file".
        auto start = head.find(' ') + 1;
        auto path = head.substr(start, head.find(' ', start) - start);
        {
            // The lock is let go before the script runs, so a long pause never blocks paths().
            std::lock_guard lock(mutex_);
            paths_.push_back(path);
        }
        if (auto it = scripts_.find(path); it != scripts_.end())
            it->second(*this, conn);
        else
            write(conn, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }

    std::map<std::string, Script> scripts_;
    int listener_ = -1;
    int port_ = 0;
    // Atomic because the destructor sets it while workers read it in pause.
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::vector<std::thread> workers_; // only the acceptor adds, and it is joined first
    mutable std::mutex mutex_;         // guards paths_
    std::vector<std::string> paths_;
};

// The head must end with the line end of its last field, since the closing field and the empty
// line are added right behind it. Content-Length is the caller's to give and to match with the
// body.
ScriptedServer::Script answer(std::string head, std::string body) {
    return [head = std::move(head), body = std::move(body)](ScriptedServer&, int conn) {
        ScriptedServer::write(conn, head + "Connection: close\r\n\r\n" + body);
    };
}

// "status reason length" of an answer's head.
std::string fmt_head(const http::Response& r) {
    return std::to_string(r.status) + " " + r.reason + " " +
           (r.content_length ? std::to_string(*r.content_length) : "-");
}

// The limit keeps a test from hanging if an answer never comes. A client that cannot be made is
// reported here, with its reason.
std::unique_ptr<http::Client> client(std::chrono::milliseconds total = 5s) {
    auto c = http::Client::create(total);
    EXPECT_TRUE(c) << c.error();
    return c ? std::move(*c) : nullptr;
}

TEST(Client, HandsOutTheHeadBeforeTheChunksOrCollectsTheBody) {
    ScriptedServer server({
        {"/file",
         [](ScriptedServer& s, int conn) {
             ScriptedServer::write(conn,
                                   "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\n01234");
             // The gap lets the body come in two parts. How many chunks the client makes of it is
             // not fixed, so the test joins them instead of counting.
             s.pause(50ms);
             ScriptedServer::write(conn, "56789");
         }},
        {"/bare", answer("HTTP/1.1 404 \r\nContent-Type: text/plain\r\nContent-Length: 4\r\n", "gone")},
    });
    auto c = client();
    std::vector<std::string> events;
    http::Request streamed{"GET", server.url("/file"), {}, {}};
    // Both callbacks add to the same list, so its order shows that the head was handed out before
    // any chunk.
    streamed.on_head = [&](const http::Response& r) { events.push_back(fmt_head(r)); };
    streamed.on_chunk = [&](std::string_view chunk) { events.emplace_back(chunk); };
    auto r = c->send(streamed);
    ASSERT_TRUE(r) << r.error();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), "200 OK 10");
    std::string joined;
    for (std::size_t i = 1; i < events.size(); ++i)
        joined += events[i];
    EXPECT_EQ(joined, "0123456789");
    // With a chunk callback the bytes go there and are not collected a second time. The next
    // request has no callback and finds them in `body`.
    EXPECT_EQ(r->body, "");

    auto bare = c->send({"GET", server.url("/bare"), {}, {}});
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_EQ(fmt_head(*bare), "404 Not Found 4") << "a missing phrase is the standard one";
    EXPECT_EQ(bare->content_type, "text/plain");
    EXPECT_EQ(bare->body, "gone");
}

TEST(Client, FollowsRedirectsOnlyWhenAskedAndOnlyToHttp) {
    ScriptedServer server({
        {"/moved", answer("HTTP/1.1 302 Found\r\nLocation: /file\r\nContent-Length: 0\r\n", "")},
        {"/to-disk",
         answer("HTTP/1.1 302 Found\r\nLocation: file:///etc/hostname\r\nContent-Length: 0\r\n", "")},
        {"/file", answer("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n", "here")},
    });
    auto c = client();
    struct Case {
        std::string path;
        bool follow;
        long status; // 0: the request fails
        std::string body;
    };
    // The same address gives 200 and "here" when followed, but the bare 302 when not. The redirect
    // to a file address must fail as a whole, not return the 302 or the file's text.
    const Case cases[] = {
        {"/moved", true, 200, "here"},
        {"/moved", false, 302, ""},
        {"/to-disk", true, 0, ""},
    };
    for (const auto& k : cases) {
        http::Request request{"GET", server.url(k.path), {}, {}};
        request.follow_redirects = k.follow;
        auto r = c->send(request);
        ASSERT_EQ(r.has_value(), k.status != 0) << k.path << " " << k.follow;
        if (r) {
            EXPECT_EQ(r->status, k.status) << k.path;
            EXPECT_EQ(r->body, k.body) << k.path;
        }
    }
}

TEST(Client, TimeLimitsAndAbandonEndTheRequest) {
    ScriptedServer server({
        // Both hold on until the server stops: only the client's limit ends the request.
        {"/silent", [](ScriptedServer& s, int) { s.pause(std::chrono::hours(1)); }},
        {"/stalls",
         [](ScriptedServer& s, int conn) {
             ScriptedServer::write(conn,
                                   "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\n01");
             s.pause(std::chrono::hours(1));
         }},
    });
    // Each case sets the one limit it is about, so the helper's five seconds are not used here.
    auto c = client(0ms);
    struct Case {
        std::string path;
        std::function<void(http::Request&)> limit;
        std::string why; // in libcurl's words, as a pattern
    };
    const Case cases[] = {
        // libcurl names the time it measured, a little off the limit either way on a busy machine.
        {"/silent", [](http::Request& r) { r.total_limit = 200ms; }, "timed out after [0-9]+ milliseconds"},
        {"/stalls", [](http::Request& r) { r.stall_limit = 1s; }, "too slow"},
        {"/silent", [](http::Request& r) { r.abandon = [] { return true; }; }, "aborted"},
    };
    for (const auto& k : cases) {
        http::Request request{"GET", server.url(k.path), {}, {}};
        k.limit(request);
        auto r = c->send(request);
        ASSERT_FALSE(r) << k.why;
        // The pattern only has to occur somewhere in the error, as libcurl's message has more text
        // around it.
        EXPECT_TRUE(std::regex_search(r.error(), std::regex(k.why))) << r.error();
    }
}

// An exception must not travel through libcurl, which is C code, so it has to be held back in the
// callback and returned as the error of send. Running out of memory gets a fixed sentence; other
// exceptions give their own text. One client serves all cases, so it must stay usable after each
// failure.
TEST(Client, ACallbackThatThrowsEndsTheRequestAsAFailure) {
    ScriptedServer server({{"/file", answer("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n", "here")}});
    auto c = client();
    struct Case {
        std::function<void(http::Request&)> arrange;
        std::string why;
    };
    const Case cases[] = {
        {[](http::Request& r) { r.on_head = [](const http::Response&) { throw std::bad_alloc(); }; },
         "not enough memory to hold the answer"},
        {[](http::Request& r) { r.on_chunk = [](std::string_view) { throw std::runtime_error("refused"); }; },
         "refused"},
        {[](http::Request& r) { r.abandon = []() -> bool { throw std::runtime_error("asked"); }; }, "asked"},
    };
    for (const auto& k : cases) {
        http::Request request{"GET", server.url("/file"), {}, {}};
        k.arrange(request);
        auto r = c->send(request);
        ASSERT_FALSE(r) << k.why;
        EXPECT_EQ(r.error(), k.why);
    }
}

TEST(Form, EncodesComponentsAndDecodesQueries) {
    // This is form encoding, not plain percent encoding: a space becomes "+", a real plus becomes
    // %2B, and "~" is escaped while "*", "-", "." and "_" stay.
    EXPECT_EQ(http::form_encode({{"scope", "mcp:use"},
                                 {"redirect_uri", "http://127.0.0.1:7757/oauth/callback"},
                                 {"a b", "*-._~+"}}),
              "scope=mcp%3Ause&redirect_uri=http%3A%2F%2F127.0.0.1%3A7757%2Foauth%2Fcallback&a+b=*-._%7E%2B");
    // Pairs keep their order and repeated names. An empty part between two "&" is skipped, and a
    // name without "=" has an empty value. "+" is a space but %2B is a plus. A malformed escape
    // such as %zz or a cut-off %4 stays as written, and hex digits count in either case.
    struct Case {
        const char* query;
        Pairs want;
    } cases[] = {
        {"state=1&code=a&state=2", {{"state", "1"}, {"code", "a"}, {"state", "2"}}},
        {"a+b=c%2Bd&&e&f=", {{"a b", "c+d"}, {"e", ""}, {"f", ""}}},
        {"x=%zz%4", {{"x", "%zz%4"}}},
        {"x=%c3%A9", {{"x", "\xc3\xa9"}}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(http::form_decode(c.query), c.want) << c.query;
}

TEST(Status, NamesTheReasonPhrase) {
    EXPECT_EQ(http::status_text(400), "400 Bad Request");
    EXPECT_EQ(http::status_text(503), "503 Service Unavailable");
    // A code without a known phrase still gives a full text, so callers need no special case for
    // it.
    EXPECT_EQ(http::status_text(599), "599 <unknown status code>");
}

TEST(Urls, ParseAndAppendQueries) {
    // The scheme is made lower case. What follows "//" is the host even for a scheme of the
    // program's own, so "oauth" is not part of the path. The query comes without its "?".
    auto u = http::parse_url("KESTRIN://oauth/callback?code=a&state=b");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->scheme, "kestrin");
    EXPECT_EQ(u->host, "oauth");
    EXPECT_EQ(u->path, "/callback");
    EXPECT_EQ(u->query, "code=a&state=b");
    EXPECT_FALSE(http::parse_url("not a url"));
    // The query is added as it is: %3A does not become %253A, so it must be encoded beforehand.
    EXPECT_EQ(http::with_query("https://a.example/oauth/authorize", "x=%3A"),
              "https://a.example/oauth/authorize?x=%3A");
    // An address that already has a query is joined with "&", and the new part goes before the
    // fragment, since anything after "#" would not be sent to the server.
    EXPECT_EQ(http::with_query("https://a.example/p?k=1#f", "x=2"), "https://a.example/p?k=1&x=2#f");
    // Without a scheme the address cannot be parsed, and the result is empty instead of a text
    // with the query stuck on.
    EXPECT_FALSE(http::with_query("://nothing", "x=1"));
}

} // namespace
