// The account client against the local stand-in of the service: sign-in through the loopback
// listener and the deep link, the token set in a real keyring, refreshes, the account record and
// the MCP tool calls. Runs inside tests/support/keyring-session.
#include "crash.hpp"
#include "db.hpp"
#include "logging.hpp"
#include "settings.hpp"
#include "support/account_service.hpp"
#include "support/sanitizer.hpp"
#include "support/support.hpp"
#include "support/tavrick.hpp"
#include "vantorel.hpp"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;
using testing_support::AccountService;
using testing_support::AppFixture;
using testing_support::browse;
using testing_support::ScopedEnv;
using vantorel::Tokens;

namespace {

// Compared with the whole body the listener sends, so a change to the page's text has to be made
// here too.
constexpr const char* kSuccessPage =
    "<!doctype html><meta charset=utf-8><title>Vantorel Tavrick</title><body "
    "style=\"font-family:-apple-system,sans-serif;padding:3rem\"><h1>Vantorel Tavrick is "
    "connected</h1><p>You "
    "can close this window.</p>";
// The listener's answer to whatever does not complete the sign-in: other paths, a wrong or missing
// state, and a callback that carries an error.
constexpr const char* kFailurePage =
    "<!doctype html><meta charset=utf-8><title>Vantorel Tavrick</title><body "
    "style=\"font-family:-apple-system,sans-serif;padding:3rem\"><h1>Login failed</h1><p>Missing code in the "
    "callback.</p>";
const std::string kLoopback = "http://127.0.0.1:7757";

// Whole seconds since the epoch, the unit in which a token set stores its `expires_at`.
std::int64_t now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The keyring item as `secret-tool` finds it, or none.
std::optional<std::string> keyring_item() {
    FILE* p =
        popen("secret-tool lookup service com.vantorel.tavrick.agent.desktop account vantorel-oauth", "r");
    std::string out;
    char buf[512];
    while (auto n = fread(buf, 1, sizeof buf, p))
        out.append(buf, n);
    int rc = pclose(p);
    if (rc != 0)
        return std::nullopt;
    return out;
}

// How many items of the token set's service and account the keyring holds, of any schema.
int keyring_items() {
    FILE* p = popen("secret-tool search --all service com.vantorel.tavrick.agent.desktop account "
                    "vantorel-oauth 2>/dev/null",
                    "r");
    std::string out;
    char buf[512];
    while (auto n = fread(buf, 1, sizeof buf, p))
        out.append(buf, n);
    pclose(p);
    int items = 0;
    // Each listed item begins with its path in brackets. Only a `[/` at the start of the output or
    // right after a line break counts, so the same characters further along a line do not. Moving
    // on by one after each hit keeps the loop from finding it again.
    for (std::size_t at = 0; (at = out.find("[/", at)) != std::string::npos; ++at)
        items += at == 0 || out[at - 1] == '\n';
    return items;
}

// The decoded parameters as a JSON object. Of a repeated name the last value stays, and an address
// that cannot be parsed gives an empty object, in which a missing key reads as null.
Json query_of(const std::string& url) {
    auto parsed = http::parse_url(url);
    Json q = Json::object();
    if (parsed)
        for (auto& [k, v] : http::form_decode(parsed->query))
            q[k] = v;
    return q;
}

// A port-7757 listener of another program: it accepts nothing and never answers.
struct Squatter {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    Squatter() {
        // SO_REUSEADDR lets the bind succeed over connections of the port that are still winding
        // down. On Linux it fails all the same while another socket listens there, which is what
        // port_free relies on.
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(vantorel::kLoopbackPort);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The expectation sits in the constructor, so creating a Squatter is itself the check that
        // the port was free.
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
        EXPECT_EQ(::listen(fd, 8), 0);
    }
    ~Squatter() { ::close(fd); }
};

// The return value is always true. A port still in use shows as the failed bind expectation inside
// the probe, which fails the test; the probe gives the port back when it goes out of scope.
bool port_free() {
    Squatter probe;
    return true;
}

// A headless application whose account service is a fresh stand-in.
class Account : public ::testing::Test {
  protected:
    // The order of these three matters: the override needs the service's address, and it is in the
    // environment before the application is built.
    AccountService service;
    ScopedEnv override_{"TAVRICK_ACCOUNT_SERVICE", service.url()};
    AppFixture f;

    // The keyring and the crash report's user outlive a single test, so both are emptied before
    // each one. Otherwise a test could begin signed in.
    void SetUp() override {
        vantorel::clear_tokens();
        crash::identify(std::nullopt);
    }
    // Cancelling ends a listener that a test left waiting. The next test needs the same fixed
    // port.
    void TearDown() override {
        vantorel::login_cancel(f.app());
        vantorel::clear_tokens();
    }

    shell::Headless& app() { return f.app(); }
    vantorel::Vantorel& state() { return app().state<vantorel::Vantorel>(); }

    command::Outcome call(const std::string& name, Json args = Json::object()) {
        return f.call(name, std::move(args));
    }
    // Records a failure when the command succeeded, but still returns its JSON, so the caller's
    // comparison runs and shows what came instead.
    Json error_of(const command::Outcome& o) {
        EXPECT_FALSE(o.ok) << o.value.dump();
        return o.json();
    }

    // Starts a sign-in and answers the address the browser was asked to open.
    std::string start_login() {
        // Counted first, so that exactly one new address is expected even when the test has signed
        // in before. Without any address an empty string is returned, since back() of an empty
        // list is undefined.
        auto before = app().opened_urls().size();
        auto out = call("vantorel_login");
        EXPECT_TRUE(out.ok) << out.value.dump();
        auto opened = app().opened_urls();
        EXPECT_EQ(opened.size(), before + 1);
        return opened.empty() ? std::string() : opened.back();
    }
    // The browser's way through the authorization page: the address it is sent back to.
    std::string authorize(const std::string& url) {
        // The redirect is returned and not followed. The test decides when the callback reaches
        // the listener, or whether it goes through the deep link instead.
        auto page = browse(url);
        EXPECT_EQ(page.status, 302) << page.body;
        return page.location;
    }
    bool wait_for(const std::function<bool()>& done) {
        return app().pump_until(done, testing_support::kHungAfter);
    }
    std::vector<Json> events(const std::string& name) {
        std::vector<Json> out;
        for (auto& e : app().events(name))
            out.push_back(Json::parse(e.wire));
        return out;
    }
    bool wait_events(const std::string& name, std::size_t n) {
        return wait_for([&] { return app().events(name).size() >= n; });
    }
    // A whole sign-in through the loopback listener.
    void sign_in() {
        // The events of earlier sign-ins stay in the list, so the wait is for one more than there
        // were. A failing ASSERT in here leaves only this helper; the calling test goes on.
        auto n = app().events("vantorel-status").size();
        auto callback = authorize(start_login());
        // The exchange of the code begins only with the callback and is over once the status event
        // has arrived. Readings of the clock just before and just after therefore enclose it.
        signing_from = now();
        auto page = browse(callback);
        EXPECT_EQ(page.body, kSuccessPage);
        ASSERT_TRUE(wait_events("vantorel-status", n + 1));
        signing_until = now();
        ASSERT_TRUE(vantorel::load_tokens());
    }
    // The seconds of the last sign-in's token exchange lie between these two.
    std::int64_t signing_from = 0, signing_until = 0;
    // The exact second of the exchange is unknown. If it lay between 1000 and 1002, a lifetime of
    // 3600 must give an expiry from 4600 to 4602.
    void expect_expiry(std::int64_t expires_at, std::int64_t lifetime) {
        EXPECT_GE(expires_at, signing_from + lifetime);
        EXPECT_LE(expires_at, signing_until + lifetime);
    }
    // Moves the stored token set's expiry to `left` seconds from now.
    void expire_in(std::int64_t left) {
        // Rewrites the stored set in the keyring and keeps both tokens. It takes effect because
        // the client's next call goes by the stored set.
        auto t = vantorel::load_tokens();
        ASSERT_TRUE(t);
        t->expires_at = now() + left;
        ASSERT_TRUE(vantorel::save_tokens(*t));
    }
    std::string log_text() {
        // Written out first, since lines still waiting in the logger would be missing from the
        // file.
        logging::flush();
        std::ifstream in(f.home().log_dir() / "tavrick.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::size_t token_requests() { return service.requests("/oauth/token").size(); }
    // Starts a command without waiting for it; its reply lands in the slot answered.
    std::shared_ptr<std::optional<command::Outcome>> start(const std::string& name,
                                                           Json args = Json::object()) {
        // Shared with the callback, so a reply that comes after the test has given up still finds
        // its slot alive.
        auto slot = std::make_shared<std::optional<command::Outcome>>();
        commands::handle_message(testing_support::dispatcher(), app(), name, std::move(args),
                                 [slot](command::Outcome o) { *slot = std::move(o); });
        return slot;
    }
    bool wait_replies(const std::vector<std::shared_ptr<std::optional<command::Outcome>>>& slots) {
        return wait_for(
            [&] { return std::all_of(slots.begin(), slots.end(), [](auto& s) { return s->has_value(); }); });
    }
    // Holds the next token request at the stand-in until the test releases it.
    void hold_next_refresh() { service.script({{{"path", "/oauth/token"}, {"hold", true}}}); }
    bool wait_held() {
        return wait_for([&] { return service.held() == 1; });
    }
    int refusals() {
        // Counts the 401 answers on all paths since the service started. Callers that want those
        // of one phase have to subtract an earlier count.
        auto log = service.requests();
        return static_cast<int>(
            std::count_if(log.begin(), log.end(), [](auto& e) { return e["status"] == 401; }));
    }
};

TEST(Pkce, ChallengeAndTokensFollowRfc7636) {
    // The example pair printed in RFC 7636 itself, which ties the challenge to the standard and
    // not just to this code.
    EXPECT_EQ(vantorel::pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // These three bytes split into the six-bit values 62, 63, 63 and 62. Ordinary base64 writes
    // them as +//+, the URL alphabet as -__-, so both replaced characters are covered.
    const unsigned char bytes[] = {0xfb, 0xff, 0xfe};
    EXPECT_EQ(vantorel::base64url(bytes), "-__-");
    // Base64 makes four characters of three bytes: 48 bytes give 64 characters and 24 give 32.
    // Both are multiples of three, so no padding arises.
    for (auto [n, length] : {std::pair{48u, 64u}, {24u, 32u}}) {
        auto a = vantorel::random_token(n), b = vantorel::random_token(n);
        EXPECT_EQ(a.size(), length);
        EXPECT_NE(a, b);
        EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
    }
}

TEST(StoredTokens, ReadStrictlyAndWrittenCompactly) {
    struct Case {
        const char* text;
        std::optional<Tokens> want;
    } cases[] = {
        {R"({"access_token":"a","refresh_token":"r","expires_at":5,"extra":1})", Tokens{"a", "r", 5}},
        {R"({"access_token":"a","expires_at":5})", Tokens{"a", std::nullopt, 5}},
        {R"({"access_token":"a","refresh_token":null,"expires_at":-5})", Tokens{"a", std::nullopt, -5}},
        {R"({"access_token":"a","refresh_token":"r"})", std::nullopt},
        {R"({"refresh_token":"r","expires_at":5})", std::nullopt},
        {R"({"access_token":"a","expires_at":5.5})", std::nullopt},
        {R"({"access_token":"a","expires_at":"5"})", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = Tokens::from_json(Json::parse(c.text));
        EXPECT_EQ(got.has_value(), c.want.has_value()) << c.text;
        if (got && c.want) {
            EXPECT_EQ(*got, *c.want) << c.text;
        }
    }
    // A missing refresh token is written as null and not left out. The text has no spaces and
    // keeps this order of keys.
    EXPECT_EQ((Tokens{"a", std::nullopt, 7}).to_text(),
              R"({"access_token":"a","refresh_token":null,"expires_at":7})");
}

TEST(Registration, CountsOnlyForTheLoopbackRedirectAndThisService) {
    const std::string url = "https://account.example";
    struct Case {
        vantorel::Config config;
        std::optional<std::string> want;
    } cases[] = {
        {{url, "id", vantorel::kRedirectUri, url}, "id"},
        {{url, "", vantorel::kRedirectUri, url}, std::nullopt},
        {{url, "id", "http://127.0.0.1:7758/oauth/callback", url}, std::nullopt},
        {{url, "id", vantorel::kRedirectUri, "https://other.example"}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.config.usable_client_id(), c.want) << c.config.client_id << " " << c.config.client_server;
}

TEST(RpcBody, ReadsJsonAndTheLastDataLineOfEventStreams) {
    struct Case {
        const char* type;
        std::string body;
        std::string want; // the result's JSON, or the error's message
        bool ok = true;
    } cases[] = {
        {"application/json; charset=utf-8", R"( {"jsonrpc":"2.0","id":1,"result":{"a":1}} )", R"({"a":1})"},
        {"text/event-stream", "event: message\r\ndata: {\"result\":2}\r\n\r\n", "2"},
        {"text/event-stream; charset=utf-8", "data: {\"result\":1}\n\ndata: {\"result\":2}\n\n", "2"},
        {"text/event-stream", "data: {\"result\":1}\n\ndata:   \n\n", "1"},
        {"text/event-stream", "data:\ndata:  \n\n", "empty event stream", false},
        {"text/event-stream", " data: {\"result\":1}\n", "empty event stream", false},
        {"text/event-stream", "data: {\"result\":\n", "invalid MCP event: ", false},
        {"", R"({"result":null,"error":{"code":1,"message":"boom"}})", "null"},
        {"", R"({"error":{"code":1}})", "invalid MCP response: missing field `message`", false},
        {"", "[1]", "invalid MCP response: ", false},
        {"text/html", "<html>", "invalid MCP response: ", false},
    };
    // An absent result and a null one both show as "null" here. For failures only the beginning is
    // compared, since the JSON parser's own words follow it.
    for (const auto& c : cases) {
        auto r = vantorel::parse_rpc_body(c.type, c.body);
        ASSERT_EQ(r.has_value(), c.ok) << c.body << (r ? "" : r.error().message);
        if (r)
            EXPECT_EQ(r->result ? r->result->dump() : "null", c.want) << c.body;
        else
            EXPECT_TRUE(r.error().message.starts_with(c.want)) << r.error().message;
    }
    // Reading the body does not choose between the two: both are handed on, and a tool call then
    // lets the error win.
    auto both = vantorel::parse_rpc_body("", R"({"result":1,"error":{"message":"boom"}})");
    ASSERT_TRUE(both && both->error);
    EXPECT_EQ(both->error->message, "boom");
}

TEST(ToolText, JoinsTextItemsAndReportsToolErrors) {
    struct Case {
        const char* result;
        std::string want;
        bool ok = true;
    } cases[] = {
        {R"({"content":[{"type":"text","text":"a"},{"type":"image","data":"x"},{"type":"text","text":"b"}]})",
         "a\nb"},
        {R"({"content":[{"type":"resource"},{"text":7},{"type":"image","text":"c"}]})", "c"},
        {R"({})", ""},
        {R"({"content":"text"})", ""},
        {R"({"content":[{"text":"bad"}],"isError":"true"})", "bad"},
        {R"({"content":[{"text":"no such task"}],"isError":true})", "no such task", false},
        {R"({"content":[],"isError":true})", "tool error", false},
    };
    for (const auto& c : cases) {
        auto r = vantorel::tool_text(Json::parse(c.result));
        ASSERT_EQ(r.has_value(), c.ok) << c.result;
        EXPECT_EQ(r ? *r : r.error().message, c.want) << c.result;
        if (!r) {
            EXPECT_EQ(r.error().kind, error::AppError::Kind::Server);
        }
    }
}

TEST_F(Account, SignInThroughTheLoopbackStoresTheTokensAndNamesTheAccount) {
    logging::log_plugin();
    // Before the first sign-in neither a client nor a token set exists. The ordered JSON type
    // keeps the keys as written, so the comparison covers their order as well.
    auto status = call("vantorel_status");
    EXPECT_EQ(status.value.dump(),
              OJson({{"url", service.url()}, {"registered", false}, {"connected", false}}).dump());

    auto url = start_login();
    auto reg = service.requests("/oauth/register");
    ASSERT_EQ(reg.size(), 1u);
    EXPECT_EQ(
        reg[0]["body"],
        R"({"client_name":"Vantorel Tavrick","redirect_uris":["http://127.0.0.1:7757/oauth/callback"]})");
    EXPECT_NE(url.find("scope=mcp%3Ause"), std::string::npos) << url;
    EXPECT_NE(url.find("redirect_uri=http%3A%2F%2F127.0.0.1%3A7757%2Foauth%2Fcallback"), std::string::npos);
    auto q = query_of(url);
    EXPECT_EQ(q["response_type"], "code");
    EXPECT_EQ(q["code_challenge_method"], "S256");
    // The state is 24 random bytes in 32 characters. The challenge is a SHA-256 hash, whose 32
    // bytes take 43 characters in base64url without padding.
    EXPECT_EQ(q["state"].get<std::string>().size(), 32u);
    EXPECT_EQ(q["code_challenge"].get<std::string>().size(), 43u);

    auto callback = authorize(url);
    // Kept for the end of the test, which searches the log for it.
    auto code = query_of(callback)["code"].get<std::string>();
    signing_from = now();
    EXPECT_EQ(browse(callback).body, kSuccessPage);
    ASSERT_TRUE(wait_events("vantorel-status", 1));
    signing_until = now();
    EXPECT_EQ(app().events("vantorel-status")[0].wire,
              OJson({{"url", service.url()}, {"registered", true}, {"connected", true}}).dump());
    EXPECT_TRUE(app().events("vantorel-login-failed").empty());
    EXPECT_TRUE(port_free()); // the listener ended with the callback

    auto item = keyring_item();
    ASSERT_TRUE(item);
    auto stored = Json::parse(*item);
    // The stored text must be compact and hold its keys in the order access token, refresh token,
    // expiry. Parsing alone would not show either.
    EXPECT_EQ(item->find(' '), std::string::npos);
    EXPECT_TRUE(item->starts_with(R"({"access_token":")"));
    EXPECT_LT(item->find("\"refresh_token\""), item->find("\"expires_at\""));
    expect_expiry(stored["expires_at"].get<std::int64_t>(), 3600);

    auto me = call("vantorel_me");
    ASSERT_TRUE(me.ok) << me.value.dump();
    EXPECT_EQ(me.value.dump(), R"({"id":42,"name":"Demo User","email":"demo@example.test","avatar":null})");
    // Asking for the account also names the user for crash reports. The numeric id 42 turns into
    // text on the way.
    EXPECT_EQ(crash::report_user(), (crash::ReportUser{"42", "demo@example.test"}));
    EXPECT_EQ(service.requests("/api/user")[0]["authorization"],
              "Bearer " + stored["access_token"].get<std::string>());

    auto token_request = service.requests("/oauth/token")[0]["body"].get<std::string>();
    // The request's body is a form, so it is made the query of an invented address to be decoded
    // by the same helper.
    auto verifier = query_of("http://x/?" + token_request)["code_verifier"].get<std::string>();
    EXPECT_EQ(verifier.size(), 64u);
    // The sign-in's thread logs it after telling the page.
    std::string log;
    // The log is read anew on each try and the last reading is kept. Searching it only once the
    // sign-in's final line is there matters, as secrets logged later would otherwise be missed.
    EXPECT_TRUE(wait_for([&] { return (log = log_text()).find("signed in") != std::string::npos; }));
    for (const std::string& secret : {code, verifier, stored["access_token"].get<std::string>(),
                                      stored["refresh_token"].get<std::string>()})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(Account, DeepLinkCompletesTheSignInAndOtherLinksAreLeftAlone) {
    // A link to something other than the sign-in callback is answered with false, which leaves it
    // to others. No sign-in is running at this point.
    EXPECT_FALSE(vantorel::handle_deep_link(app(), "kestrin://open/ZQ-T12"));
    auto callback = authorize(start_login());
    auto query = http::parse_url(callback)->query;
    // The same query the browser would have brought to the listener, now under the application's
    // own scheme and through the way by which it receives opened links.
    app().open_urls(Json::array({"kestrin://oauth/callback?" + query}));
    ASSERT_TRUE(wait_events("vantorel-status", 1));
    EXPECT_TRUE(Json::parse(app().events("vantorel-status")[0].wire)["connected"]);
    // The listener keeps waiting until the next sign-in or a cancel releases it.
    EXPECT_EQ(browse(kLoopback + "/favicon.ico").body, kFailurePage);
}

TEST_F(Account, StrayRequestsAndOtherStatesLeaveTheSignInRunning) {
    auto callback = authorize(start_login());
    // The right state is needed to build a nearly right one: with a single character appended it
    // must count as foreign.
    auto q = query_of(callback);
    for (const std::string& stray :
         {std::string("/favicon.ico"), std::string("/oauth/callback?code=abc"),
          "/oauth/callback?code=abc&state=" + q["state"].get<std::string>() + "x", std::string("/")})
        EXPECT_EQ(browse(kLoopback + stray).body, kFailurePage) << stray;
    // While a sign-in is pending, a link with another state is not taken as its callback and
    // returns false. The genuine callback right after it still completes the sign-in.
    EXPECT_FALSE(vantorel::handle_deep_link(app(), "kestrin://oauth/callback?code=abc&state=other"));
    EXPECT_EQ(browse(callback).body, kSuccessPage);
    ASSERT_TRUE(wait_events("vantorel-status", 1));
    EXPECT_TRUE(app().events("vantorel-login-failed").empty());
}

TEST_F(Account, ErrorCallbackWithThePendingStateEndsTheSignIn) {
    service.config({{"authorize_error", "access_denied"}});
    auto callback = authorize(start_login());
    ASSERT_NE(callback.find("error=access_denied"), std::string::npos);
    // The callback carries the pending state, so its error is believed and ends the sign-in. The
    // same error under a foreign state would be just another stray request.
    EXPECT_EQ(browse(callback).body, kFailurePage);
    ASSERT_TRUE(wait_events("vantorel-login-failed", 1));
    auto failed = events("vantorel-login-failed")[0];
    EXPECT_EQ(failed["kind"], "unauthorized");
    EXPECT_EQ(failed["message"], "the sign-in was refused: access_denied");
    EXPECT_TRUE(port_free());
    // The port is checked before this lock is taken. What remains to be seen is that the failed
    // sign-in no longer counts as pending, so a later callback cannot revive it.
    std::lock_guard lock(state().pending_mutex);
    EXPECT_FALSE(state().pending);
}

TEST_F(Account, CancelFreesThePortAndALateCallbackFindsNoSignIn) {
    EXPECT_TRUE(call("vantorel_login_cancel").ok); // nothing pending, nothing listening
    EXPECT_TRUE(port_free());

    // A connection that says nothing holds the listener in its read: the cancel returns only once
    // the listener has let the port go, however long that takes.
    start_login();
    // A bare socket that connects and sends nothing, so the listener accepts it and waits for a
    // request that never comes.
    int stray = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(vantorel::kLoopbackPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(stray, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
    EXPECT_TRUE(call("vantorel_login_cancel").ok);
    EXPECT_TRUE(port_free());
    ::close(stray);

    auto callback = authorize(start_login());
    EXPECT_TRUE(call("vantorel_login_cancel").ok);
    EXPECT_TRUE(port_free());
    // With no sign-in pending the callback link does count as handled, unlike one with a wrong
    // state during a sign-in. The page learns through the failure event that it came too late.
    EXPECT_TRUE(
        vantorel::handle_deep_link(app(), "kestrin://oauth/callback?" + http::parse_url(callback)->query));
    ASSERT_TRUE(wait_events("vantorel-login-failed", 1));
    EXPECT_EQ(events("vantorel-login-failed")[0].dump(),
              R"({"kind":"invalid","message":"no login in progress"})");
    EXPECT_FALSE(vantorel::load_tokens());
}

TEST_F(Account, ASecondSignInReplacesTheFirst) {
    auto first = authorize(start_login());
    auto second = authorize(start_login());
    // Two starts make two registrations: the client of the unfinished sign-in is not reused by the
    // next one.
    EXPECT_EQ(service.requests("/oauth/register").size(), 2u);
    EXPECT_EQ(browse(first).body, kFailurePage); // the first state is no longer the pending one
    EXPECT_EQ(browse(second).body, kSuccessPage);
    ASSERT_TRUE(wait_events("vantorel-status", 1));
    EXPECT_TRUE(app().events("vantorel-login-failed").empty());
}

TEST_F(Account, PortTakenByAnotherProgramIsNamedInTheError) {
    // Holds the port for the whole test, so the application's own bind has to fail.
    Squatter squatter;
    auto out = call("vantorel_login");
    EXPECT_EQ(
        error_of(out).dump(),
        Json({{"kind", "server"},
              {"message", "Port 7757 is used by another program, so the browser cannot hand the sign-in back "
                          "to Vantorel Tavrick. Quit that program (`lsof -i :7757` in a terminal names it) "
                          "and sign in again."}})
            .dump());
    // The port is tried before the browser is opened, so the user is not sent to a page whose
    // callback could not arrive.
    EXPECT_TRUE(app().opened_urls().empty());
}

TEST_F(Account, RegistrationFailuresAreServerOrOfflineErrors) {
    // Two answers used up in turn by the two calls below: a refusal whose body of 300 characters
    // is cut to 200, and a success that lacks the client's id.
    service.script({{{"path", "/oauth/register"}, {"status", 400}, {"body", std::string(300, 'x')}},
                    {{"path", "/oauth/register"}, {"status", 201}, {"body", "{\"id\":1}"}}});
    EXPECT_EQ(error_of(call("vantorel_login"))["message"],
              "client registration refused (400 Bad Request): " + std::string(200, 'x'));
    EXPECT_EQ(error_of(call("vantorel_login"))["message"],
              "invalid registration response: missing field `client_id`");
    // With the service stopped there is no answer at all, and this alone makes the error
    // `offline`.
    service.stop();
    EXPECT_EQ(error_of(call("vantorel_login"))["kind"], "offline");
}

TEST_F(Account, ForgottenClientEmptiesTheRegistration) {
    auto callback = authorize(start_login());
    // Scripted after the registration and before the callback, so that it meets the exchange of
    // the code.
    service.script({{{"path", "/oauth/token"}, {"status", 401}, {"body", R"({"error":"invalid_client"})"}}});
    browse(callback);
    ASSERT_TRUE(wait_events("vantorel-login-failed", 1));
    EXPECT_EQ(events("vantorel-login-failed")[0]["message"],
              "the server no longer knows this app, connect again");
    // The failed sign-in still sends a status event, because `registered` has changed and the page
    // shows it.
    auto status = events("vantorel-status");
    ASSERT_EQ(status.size(), 1u);
    EXPECT_FALSE(status[0]["registered"]);
    auto conn = app().state<db::Db>().lock();
    // All three parts of the registration read as empty afterwards. An empty id is unusable, so
    // the next sign-in has to register anew.
    for (auto key : {"vantorel_client_id", "vantorel_client_redirect", "vantorel_client_server"})
        EXPECT_EQ(settings::read_setting(*conn, key), "") << key;
}

TEST_F(Account, TokensAreRefreshedOnlyWithinTheMargin) {
    sign_in();
    // Not just past the margin: a second could tick between storing and reading.
    for (auto [left, refreshed] : {std::pair{90, false}, {60, true}, {-5, true}}) {
        expire_in(left);
        auto before = token_requests();
        auto stale = vantorel::load_tokens();
        EXPECT_TRUE(call("vantorel_me").ok) << left;
        EXPECT_EQ(token_requests() - before, refreshed ? 1u : 0u) << left;
        // The stored access token must differ exactly when a refresh was due. This also catches a
        // refresh whose answer was never saved.
        EXPECT_EQ(vantorel::load_tokens()->access_token != stale->access_token, refreshed) << left;
    }
}

TEST_F(Account, RefusedTokenIsRefreshedOnceAndTheRequestRepeatedOnce) {
    sign_in();
    auto old = vantorel::load_tokens()->access_token;
    // The token is refused although its stored expiry is still far off, so the client learns of it
    // only from the 401.
    service.revoke();
    auto me = call("vantorel_me");
    ASSERT_TRUE(me.ok) << me.value.dump();
    auto gets = service.requests("/api/user");
    ASSERT_EQ(gets.size(), 2u);
    EXPECT_EQ(gets[0]["authorization"], "Bearer " + old);
    EXPECT_EQ(gets[1]["authorization"], "Bearer " + vantorel::load_tokens()->access_token);
    EXPECT_EQ(token_requests(), 2u); // the code exchange and one refresh

    // Two refusals cover the first request and its one repetition. The client then gives up with
    // an error but keeps the token set, since the refresh itself had succeeded.
    service.script({{{"path", "/api/user"}, {"status", 401}, {"times", 2}}});
    EXPECT_EQ(error_of(call("vantorel_me")).dump(),
              R"({"kind":"unauthorized","message":"Vantorel refused the token"})");
    EXPECT_TRUE(vantorel::load_tokens());
    EXPECT_TRUE(call("vantorel_status").json()["connected"]);
}

TEST_F(Account, RotatingRefreshWithConcurrentCallersKeepsTheUserSignedIn) {
    // Every refresh now replaces the refresh token too. Callers that each sent the old one would
    // be refused from the second on and would sign the user out.
    service.config({{"rotate_refresh", true}});
    sign_in();
    expire_in(10);
    constexpr int kCallers = 6;
    // Given its full size at once, because the callbacks write into the elements by reference and
    // growing the vector would move them.
    std::vector<std::optional<command::Outcome>> replies(kCallers);
    for (int i = 0; i < kCallers; ++i)
        commands::handle_message(testing_support::dispatcher(), app(), "vantorel_call",
                                 {{"tool", "list-projects-tool"}, {"args", {{"format", "json"}}}},
                                 [&replies, i](command::Outcome o) { replies[i] = std::move(o); });
    ASSERT_TRUE(wait_for(
        [&] { return std::all_of(replies.begin(), replies.end(), [](auto& r) { return r.has_value(); }); }));
    for (auto& r : replies)
        EXPECT_TRUE(r->ok) << r->value.dump();
    EXPECT_EQ(token_requests(), 2u); // the code exchange and one shared refresh
    EXPECT_TRUE(call("vantorel_status").json()["connected"]);
    // The single event is that of the sign-in. A successful refresh changes nothing the page shows
    // and sends none.
    EXPECT_TRUE(app().events("vantorel-status").size() == 1u);
}

TEST_F(Account, RefreshFailuresSignOutOnlyWhenRefused) {
    sign_in();
    expire_in(0);
    // libcurl repeats a request once on a fresh connection when a reused one is found closed.
    service.script({{{"path", "/oauth/token"}, {"close", true}, {"times", 2}}});
    // Without an answer nothing is known about the token set, so it is kept and the user can try
    // again later.
    EXPECT_EQ(error_of(call("vantorel_me"))["kind"], "offline");
    EXPECT_TRUE(vantorel::load_tokens());

    // An answer with an error status is different, even a 503: the session ends, the keyring item
    // goes and the page is told. The registration stays, so signing in again needs no new client.
    service.script({{{"path", "/oauth/token"}, {"status", 503}, {"body", "{\"error\":\"down\"}"}}});
    EXPECT_EQ(
        error_of(call("vantorel_call", {{"tool", "x"}, {"args", Json::object()}})).dump(),
        Json({{"kind", "unauthorized"},
              {"message", "session expired, connect again (token endpoint answered 503 Service Unavailable: "
                          "{\"error\":\"down\"})"}})
            .dump());
    EXPECT_FALSE(keyring_item());
    auto status = events("vantorel-status");
    EXPECT_FALSE(status.back()["connected"]);
    EXPECT_TRUE(status.back()["registered"]);
    EXPECT_EQ(error_of(call("vantorel_me")).dump(), R"({"kind":"not_connected"})");
}

TEST_F(Account, SignOutWhileTheServiceAnswersARefreshStaysAcrossARestart) {
    sign_in();
    expire_in(0);
    hold_next_refresh();
    // Started without waiting, since the reply cannot come before the held refresh is released.
    auto me = start("vantorel_me");
    ASSERT_TRUE(wait_held());
    // The sign-out must return while the refresh is still held. If it waited for that refresh,
    // this call would never end, because the release comes only after it.
    EXPECT_TRUE(call("vantorel_logout").ok);
    service.release();
    ASSERT_TRUE(wait_replies({me}));
    EXPECT_EQ(error_of(**me).dump(), R"({"kind":"not_connected"})");
    EXPECT_EQ(token_requests(), 2u); // the refresh was answered, and its set dropped
    EXPECT_FALSE(keyring_item());
    EXPECT_FALSE(crash::report_user());
    EXPECT_FALSE(events("vantorel-status").back()["connected"]);
    {
        // A new home folder, but the same keyring. Had the late answer been stored after the
        // sign-out, this second process would find it and show itself connected.
        testing_support::TempHome home;
        testing_support::Tavrick restarted(home.path(), {}, {"TAVRICK_ACCOUNT_SERVICE=" + service.url()});
        ASSERT_TRUE(restarted.ready());
        auto status = restarted.call("vantorel_status");
        ASSERT_TRUE(status);
        EXPECT_FALSE((*status)["value"]["connected"]) << status->dump();
    }

    // Signed out and in again while the refresh is answered: the new sign-in's set stays.
    sign_in();
    expire_in(0);
    hold_next_refresh();
    // The same race once more, with a new sign-in before the release. An empty keyring is no
    // longer the sign that the answer is outdated, so the client has to notice that the stored set
    // is another one.
    me = start("vantorel_me");
    ASSERT_TRUE(wait_held());
    EXPECT_TRUE(call("vantorel_logout").ok);
    sign_in();
    auto signed_in = vantorel::load_tokens();
    ASSERT_TRUE(signed_in);
    service.release();
    ASSERT_TRUE(wait_replies({me}));
    auto kept = vantorel::load_tokens();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->access_token, signed_in->access_token);
}

TEST_F(Account, SignInOverADamagedItemLeavesOnlyTheApplicationsItem) {
    // Puts unreadable text under the attributes the client uses, but through another program, so
    // the item need not match the client's in other respects.
    testing_support::sh("printf 'this is not json' | secret-tool store --label=x service "
                        "com.vantorel.tavrick.agent.desktop account vantorel-oauth");
    ASSERT_EQ(keyring_items(), 1);
    // Text that is no token set counts as not signed in and does not make the command fail.
    EXPECT_FALSE(call("vantorel_status").json()["connected"]);
    sign_in();
    EXPECT_EQ(keyring_items(), 1);
    EXPECT_TRUE(call("vantorel_status").json()["connected"]);
    auto item = keyring_item();
    ASSERT_TRUE(item);
    // Parsing without exceptions turns damaged text into a discarded value, which from_json
    // answers with none. A leftover item therefore fails the expectation instead of ending the
    // test with an exception.
    EXPECT_TRUE(Tokens::from_json(Json::parse(*item, nullptr, false)));

    // One stored beside it later (with one more attribute, so that the keyring keeps both) is read
    // past, and goes at the next save; a sign-out takes all.
    testing_support::sh("printf 'this is not json' | secret-tool store --label=x service "
                        "com.vantorel.tavrick.agent.desktop account vantorel-oauth note other");
    EXPECT_EQ(keyring_items(), 2);
    // Asked several times, since each reading has to find the good item beside the damaged one.
    for (int read = 0; read < 4; ++read)
        EXPECT_TRUE(call("vantorel_status").json()["connected"]);
    auto stored = vantorel::load_tokens();
    ASSERT_TRUE(stored);
    // Saving the unchanged set is enough to clear away the item beside it.
    ASSERT_TRUE(vantorel::save_tokens(*stored));
    EXPECT_EQ(keyring_items(), 1);
    EXPECT_TRUE(call("vantorel_logout").ok);
    EXPECT_EQ(keyring_items(), 0);
}

TEST_F(Account, HugeRefusalOfTheTokenEndpointIsCut) {
    // The 1024 characters are sent 20 × 1024 times, which makes 20 MiB. Only the first 200
    // characters may reach the message.
    auto huge = Json{{"path", "/oauth/token"},
                     {"status", 400},
                     {"content_type", "text/plain"},
                     {"body", std::string(1024, 'x')},
                     {"repeat", 20 * 1024}};
    const std::string answered = "token endpoint answered 400 Bad Request: " + std::string(200, 'x');
    auto callback = authorize(start_login());
    service.script(Json::array({huge}));
    browse(callback);
    ASSERT_TRUE(wait_events("vantorel-login-failed", 1));
    auto failed = events("vantorel-login-failed")[0]["message"].get<std::string>();
    // EXPECT_TRUE with a shortened text, because EXPECT_EQ would print megabytes if the cut were
    // missing.
    EXPECT_TRUE(failed == answered) << failed.size() << " characters: " << failed.substr(0, 300);

    sign_in();
    expire_in(0);
    service.script(Json::array({huge}));
    auto refused = error_of(call("vantorel_me"))["message"].get<std::string>();
    EXPECT_TRUE(refused == "session expired, connect again (" + answered + ")")
        << refused.size() << " characters: " << refused.substr(0, 300);
    // Two huge answers have passed by now. The log must not have taken them in through another way
    // than the messages.
    EXPECT_LT(log_text().size(), 100'000u);
}

TEST_F(Account, ConcurrentCallsAfterARefusedTokenAllSucceedWithOneRefresh) {
    sign_in();
    // Initialises the MCP session, so that the first case begins with `tools/call`.
    ASSERT_TRUE(call("vantorel_call", {{"tool", "list-projects-tool"}, {"args", Json::object()}}).ok);
    const Json tool = {{"tool", "list-projects-tool"}, {"args", {{"format", "json"}}}};
    struct Case {
        const char* first;  // the call whose refresh the stand-in holds
        bool session_reset; // the MCP session is not initialised when the calls begin
    } cases[] = {{"vantorel_call", false}, {"vantorel_me", true}};
    for (const auto& c : cases) {
        service.revoke();
        if (c.session_reset) {
            std::lock_guard lock(state().mcp_mutex);
            state().mcp_initialized = false;
        }
        auto refreshes = token_requests();
        // `before` is read when the lambda is made, so the 401 answers of the previous case are
        // not counted again.
        auto refused = [&, before = refusals()] { return refusals() - before; };
        // Set before the first call starts. Otherwise its refresh could be answered before the
        // others have used the refused token.
        hold_next_refresh();
        std::vector<std::shared_ptr<std::optional<command::Outcome>>> replies;
        replies.push_back(start(c.first, std::string(c.first) == "vantorel_call" ? tool : Json::object()));
        ASSERT_TRUE(wait_held()) << c.first;
        // The others hold the refused token, and may find the session reset by the first.
        while (replies.size() < 6)
            replies.push_back(start("vantorel_call", tool));
        // The first call, five tool calls and two account calls make eight. The wait below for
        // eight refusals then means that every caller has already met a 401 and depends on the one
        // refresh.
        while (replies.size() < 8)
            replies.push_back(start("vantorel_me"));
        // Each of them has been refused once before the refresh is answered.
        ASSERT_TRUE(wait_for([&] { return refused() >= 8; })) << c.first;
        service.release();
        ASSERT_TRUE(wait_replies(replies));
        for (auto& r : replies)
            EXPECT_TRUE((*r)->ok) << c.first << ": " << (*r)->value.dump();
        EXPECT_EQ(token_requests() - refreshes, 1u) << c.first;
        EXPECT_TRUE(call("vantorel_status").json()["connected"]);
    }
}

TEST_F(Account, RefreshAnswerWithoutRefreshTokenSignsOutAtTheNextRefresh) {
    // The service leaves out the refresh token and gives null as the lifetime. The client then
    // assumes 3600 seconds.
    service.config({{"omit_refresh", true}, {"expires_in", nullptr}});
    sign_in();
    auto t = vantorel::load_tokens();
    EXPECT_FALSE(t->refresh_token);
    expect_expiry(t->expires_at, 3600);
    // Within the margin a refresh is due, but there is no token to ask for one. The client signs
    // out without contacting the service, so the exchange of the code remains the only token
    // request.
    expire_in(30);
    EXPECT_EQ(error_of(call("vantorel_me")).dump(),
              R"({"kind":"unauthorized","message":"session expired, connect again"})");
    EXPECT_FALSE(vantorel::load_tokens());
    EXPECT_EQ(token_requests(), 1u);
}

TEST_F(Account, ToolCallsInitialiseOnceAndReadJsonAndEventStreams) {
    sign_in();
    // The counter's present value is taken as the base, so the expected ids hold whatever number
    // the client starts from.
    auto first_id = state().next_rpc_id.load();
    auto out = call("vantorel_call", {{"tool", "list-milestones-tool"}, {"args", {{"project_key", "DEMO"}}}});
    ASSERT_TRUE(out.ok) << out.value.dump();
    EXPECT_EQ(Json::parse(out.value.get<std::string>())[0]["prefixed_id"], "DEMO-M1");
    // From here on the service answers as an event stream. The second tool's text must come out
    // the same way as from plain JSON.
    service.config({{"mcp_mode", "sse"}});
    out = call("vantorel_call", {{"tool", "get-task-prompt-tool"}, {"args", {{"prefixed_id", "DEMO-T1"}}}});
    ASSERT_TRUE(out.ok) << out.value.dump();
    EXPECT_EQ(out.value, "# DEMO-T1: Add a welcome page\n\nA page that greets new users.");

    auto mcp = service.requests("/mcp/vantorel");
    // One initialize and two tool calls: the second call uses the session the first one opened.
    // Their ids are first_id, first_id + 1 and first_id + 2.
    ASSERT_EQ(mcp.size(), 3u);
    EXPECT_EQ(
        mcp[0]["body"],
        fmt::format(
            R"({{"jsonrpc":"2.0","id":{},"method":"initialize","params":{{"protocolVersion":"2025-03-26","capabilities":{{}},"clientInfo":{{"name":"vantorel-tavrick","version":"1.20.0"}}}}}})",
            first_id));
    EXPECT_EQ(
        mcp[1]["body"],
        fmt::format(
            R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"list-milestones-tool","arguments":{{"project_key":"DEMO"}}}}}})",
            first_id + 1));
    EXPECT_EQ(Json::parse(mcp[2]["body"].get<std::string>())["id"], first_id + 2);
    EXPECT_EQ(mcp[2]["rpc"], "tools/call");
    EXPECT_EQ(mcp[0]["accept"], "application/json, text/event-stream");
    EXPECT_EQ(mcp[0]["content_type"], "application/json");
}

TEST_F(Account, ToolCallFailuresKeepTheirKinds) {
    auto args = Json{{"tool", "list-projects-tool"}, {"args", Json::object()}};
    // Without a token set the call fails before anything is sent, as the empty request list shows.
    EXPECT_EQ(error_of(call("vantorel_call", args)).dump(), R"({"kind":"not_connected"})");
    EXPECT_TRUE(service.requests("/mcp/vantorel").empty());
    sign_in();
    std::string long_body(300, 'e');
    struct Case {
        Json rule;
        std::string tool;
        Json want;
    } cases[] = {
        {nullptr, "nope", {{"kind", "server"}, {"message", "unknown tool: nope"}}},
        {{{"rpc", "tools/call"}, {"status", 500}, {"body", long_body}},
         "list-projects-tool",
         {{"kind", "server"},
          {"message", "MCP server answered 500 Internal Server Error: " + std::string(200, 'e')}}},
        {{{"rpc", "tools/call"}, {"status", 202}, {"body", ""}},
         "list-projects-tool",
         {{"kind", "server"}, {"message", "empty MCP response"}}},
        {{{"rpc", "tools/call"}, {"status", 200}, {"body", R"({"jsonrpc":"2.0","id":1,"result":null})"}},
         "list-projects-tool",
         {{"kind", "server"}, {"message", "MCP response without result"}}},
        {{{"rpc", "tools/call"},
          {"status", 200},
          {"body", R"({"error":{"code":-1,"message":"no board"},"result":{}})"}},
         "list-projects-tool",
         {{"kind", "server"}, {"message", "no board"}}},
        {{{"rpc", "tools/call"},
          {"status", 200},
          {"content_type", "text/event-stream"},
          {"body", "event: x\n\n"}},
         "list-projects-tool",
         {{"kind", "server"}, {"message", "empty event stream"}}},
    };
    for (const auto& c : cases) {
        if (!c.rule.is_null())
            service.script(Json::array({c.rule}));
        auto e = error_of(call("vantorel_call", {{"tool", c.tool}, {"args", Json::object()}}));
        EXPECT_EQ(e, c.want) << c.rule.dump();
    }
    service.script({{{"rpc", "tools/call"}, {"close", true}, {"times", 2}}});
    EXPECT_EQ(error_of(call("vantorel_call", args))["kind"], "offline");
    // Shortened only for this last case, as the calls before it need no limit to end. Running into
    // the limit is reported as `offline`, like a lost connection.
    state().use_request_limit(std::chrono::milliseconds(300));
    // Answers only after the test: only the limit ends the call.
    service.script({{{"rpc", "tools/call"}, {"delay", 3600}, {"status", 200}, {"body", "{}"}}});
    EXPECT_EQ(error_of(call("vantorel_call", args))["kind"], "offline");
}

TEST_F(Account, RefusedToolCallRefreshesAndInitialisesAgain) {
    sign_in();
    ASSERT_TRUE(call("vantorel_call", {{"tool", "list-projects-tool"}, {"args", Json::object()}}).ok);
    // The log's length before the call, so that only the requests the call causes are listed
    // below.
    auto before = service.requests().size();
    service.script({{{"rpc", "tools/call"}, {"status", 401}}});
    auto out = call("vantorel_call", {{"tool", "list-projects-tool"}, {"args", Json::object()}});
    ASSERT_TRUE(out.ok) << out.value.dump();
    auto all = service.requests();
    std::vector<std::string> seen;
    for (std::size_t i = before; i < all.size(); ++i)
        seen.push_back(all[i]["rpc"].is_string() ? all[i]["rpc"].get<std::string>()
                                                 : all[i]["path"].get<std::string>());
    // The order shows the whole recovery: the refused call, the refresh, a new initialize under
    // the new token, then the call again. The session does not outlive the token it was opened
    // with.
    EXPECT_EQ(seen, (std::vector<std::string>{"tools/call", "/oauth/token", "initialize", "tools/call"}));
    EXPECT_EQ(all.back()["authorization"], "Bearer " + vantorel::load_tokens()->access_token);

    // Refused twice: the repeated initialize was accepted, so the next call starts with tools/call.
    service.script({{{"rpc", "tools/call"}, {"status", 401}, {"times", 2}}});
    EXPECT_EQ(
        error_of(call("vantorel_call", {{"tool", "list-projects-tool"}, {"args", Json::object()}})).dump(),
        R"({"kind":"unauthorized","message":"MCP server refused the token"})");
    before = service.requests().size();
    ASSERT_TRUE(call("vantorel_call", {{"tool", "list-projects-tool"}, {"args", Json::object()}}).ok);
    EXPECT_EQ(service.requests()[before]["rpc"], "tools/call");

    // A refused initialize ends the call at once, without a refresh.
    {
        std::lock_guard lock(state().mcp_mutex);
        state().mcp_initialized = false;
    }
    // Taken before the refused initialize, to show that no refresh follows. In contrast to a
    // refused tool call, the error is passed on directly.
    auto tokens_before = token_requests();
    service.script({{{"rpc", "initialize"}, {"status", 401}}});
    EXPECT_EQ(error_of(call("vantorel_call",
                            {{"tool", "list-projects-tool"}, {"args", Json::object()}}))["message"],
              "MCP server refused the token");
    EXPECT_EQ(token_requests(), tokens_before);
    EXPECT_EQ(service.requests().back()["rpc"], "initialize");
}

TEST_F(Account, AccountAnswersAreReadStrictly) {
    sign_in();
    struct Case {
        std::string body;
        long status;
        std::string want; // the record, or the error message's beginning
    } cases[] = {
        {R"({"id":"u-1","name":"N","email":"e@x","team":{"a":1}})", 200,
         R"({"id":"u-1","name":"N","email":"e@x","avatar":null})"},
        {R"({"id":null,"name":"N","email":"e@x","avatar":"https://x/a.png"})", 200,
         R"({"id":null,"name":"N","email":"e@x","avatar":"https://x/a.png"})"},
        {R"({"id":1,"name":"N"})", 200, "invalid account response: missing field `email`"},
        {R"({"id":1,"name":null,"email":"e"})", 200, "invalid account response: invalid type"},
        {"", 200,
         "invalid account response: parse error at line 1, column 1: syntax error while parsing value - "
         "unexpected end of input"},
        {"", 204, "invalid account response: "},
        {std::string(150, 'x') + std::string(100, 'x').replace(0, 2, "\xc3\xa9"), 500,
         "account endpoint answered 500 Internal Server Error: " + std::string(150, 'x') + "\xc3\xa9" +
             std::string(49, 'x')},
    };
    for (const auto& c : cases) {
        service.script({{{"path", "/api/user"}, {"status", c.status}, {"body", c.body}}});
        auto out = call("vantorel_me");
        if (out.ok) {
            EXPECT_EQ(out.value.dump(), c.want);
        } else {
            EXPECT_EQ(out.json()["kind"], "server");
            auto message = out.json()["message"].get<std::string>();
            EXPECT_TRUE(message.starts_with(c.want)) << message;
            // Here the whole text is compared, because a beginning alone would not show where the
            // message was cut.
            if (c.status == 500) {
                EXPECT_EQ(message, c.want);
            }
        }
    }
}

TEST_F(Account, LogoutClearsTheItemAndTheReportUserAndTellsThePage) {
    sign_in();
    ASSERT_TRUE(call("vantorel_me").ok);
    ASSERT_TRUE(crash::report_user());
    // The second round signs out with nothing stored. It succeeds as well and tells the page
    // again, which is why three status events are expected in the end.
    for (int round = 0; round < 2; ++round) {
        auto out = call("vantorel_logout");
        EXPECT_TRUE(out.ok);
        EXPECT_EQ(out.json(), nullptr);
    }
    EXPECT_FALSE(keyring_item());
    EXPECT_FALSE(crash::report_user());
    auto status = events("vantorel-status");
    ASSERT_EQ(status.size(), 3u); // signed in, then each logout
    EXPECT_FALSE(status[1]["connected"]);
    EXPECT_TRUE(status[1]["registered"]);
}

TEST(Executable, SignsInAgainstTheServiceNamedByTheOverride) {
    AccountService service;
    testing_support::TempHome home;
    // The executable uses the keyring of this session, not one in its own home folder, so a set
    // left there would make it start signed in.
    vantorel::clear_tokens();
    testing_support::Tavrick t(home.path(), {}, {"TAVRICK_ACCOUNT_SERVICE=" + service.url()});
    ASSERT_TRUE(t.ready());
    t.send({{"cmd", "vantorel_login"}, {"args", Json::object()}});
    auto opened = t.next([](const Json& j) { return j.contains("open_url"); });
    ASSERT_TRUE(opened);
    auto authorize = browse((*opened)["open_url"]);
    ASSERT_EQ(authorize.status, 302);
    EXPECT_EQ(browse(authorize.location).body, kSuccessPage);
    // value() with a default also accepts lines without an `event` key, such as the replies to
    // commands.
    auto status = t.next([](const Json& j) { return j.value("event", "") == "vantorel-status"; });
    ASSERT_TRUE(status);
    // Parsed values are compared, so the order of the keys does not matter in this test.
    EXPECT_EQ((*status)["payload"],
              Json({{"url", service.url()}, {"registered", true}, {"connected", true}}));
    auto me = t.call("vantorel_me");
    ASSERT_TRUE(me);
    EXPECT_EQ((*me)["value"]["email"], "demo@example.test");

    std::ifstream in(home.log_dir() / "tavrick.log");
    std::string log(std::istreambuf_iterator<char>(in), {});
    EXPECT_NE(log.find("TAVRICK_ACCOUNT_SERVICE overrides the built-in setting: " + service.url()),
              std::string::npos)
        << log;
    // The token set is read by this process from the keyring in which the executable stored it, to
    // search the log for the real token.
    auto tokens = vantorel::load_tokens();
    ASSERT_TRUE(tokens);
    EXPECT_EQ(log.find(tokens->access_token), std::string::npos);
    // Empties the keyring for whatever runs next; this test has no fixture that would do so.
    t.call("vantorel_logout");
}

} // namespace
