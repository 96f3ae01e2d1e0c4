// Crash and error reports: the report user, the scrubbing of the home folder, and what a local
// ingestion stand-in receives.
#include "commands.hpp"
#include "crash.hpp"
#include "logging.hpp"
#include "platform/process.hpp"
#include "support/support.hpp"
#include "support/workspaces.hpp"

#include <csignal>
#include <gtest/gtest.h>
#include <regex>
#include <thread>

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing_support::TempHome;

namespace {

// Each case gives identify() an account as JSON and reads back what reports will carry. An id that
// is a string is taken as it is; anything else becomes its JSON text, so 42 gives "42", null gives
// "null" and an object gives {"org":1}. Other fields, such as the name, are dropped.
TEST(ReportUser, TakesTheAccountsIdAsTextAndItsEmail) {
    struct Case {
        Json account;
        crash::ReportUser want;
    } cases[] = {
        {{{"id", 42}, {"name", "N"}, {"email", "a@b"}}, {"42", "a@b"}},
        {{{"id", "u-1"}, {"email", "a@b"}}, {"u-1", "a@b"}},
        {{{"id", nullptr}, {"email", "a@b"}}, {"null", "a@b"}},
        {{{"id", {{"org", 1}}}, {"email", "a@b"}}, {R"({"org":1})", "a@b"}},
    };
    for (const auto& c : cases) {
        crash::identify(c.account);
        EXPECT_EQ(crash::report_user(), c.want) << c.account.dump();
    }
    // Passing no account clears the user. The user is state of the whole process, so this also
    // keeps later tests from seeing it.
    crash::identify(std::nullopt);
    EXPECT_EQ(crash::report_user(), std::nullopt);
}

const fs::path kFixtures = TAVRICK_FIXTURES;

// The ingestion stand-in on a free port, with TAVRICK_CRASH_DSN pointing at it.
class CrashServer {
  public:
    // The variables are set last, once the port is known. A test therefore declares its
    // CrashServer before its AppFixture, so that the fixture is built with them in place and is
    // destroyed before they are removed.
    CrashServer() {
        process::Spec spec;
        spec.program = "python3";
        spec.args = {(kFixtures / "crash_reports/server.py").string(), "--root", root_.path().string()};
        auto child = process::spawn(spec);
        EXPECT_TRUE(child) << child.error();
        child_ = std::move(*child);
        // The port is known only after the child process has written its file, so the DSN cannot
        // be put together earlier.
        testing_support::eventually([&] { return fs::exists(root_.path() / "port"); });
        // The part before the @ is the key that must come back in the auth file of each report.
        auto dsn = "http://0123456789abcdef0123456789abcdef@127.0.0.1:" +
                   testing_support::read_text(root_.path() / "port") + "/42";
        setenv("TAVRICK_CRASH_DSN", dsn.c_str(), 1);
        setenv("TAVRICK_AUTOMATION", "1", 1);
    }
    ~CrashServer() {
        unsetenv("TAVRICK_CRASH_DSN");
        unsetenv("TAVRICK_AUTOMATION");
        child_.kill(SIGTERM);
    }
    // Counts upwards from envelope-1 and stops at the first number without a file, so envelope-1
    // and envelope-2 give 2.
    std::size_t received() const {
        std::size_t n = 0;
        while (fs::exists(root_.path() / ("envelope-" + std::to_string(n + 1))))
            ++n;
        return n;
    }
    // Satisfied by n or more. A test that wants exactly n must also compare received() afterwards.
    bool wait_for(std::size_t n) const {
        return testing_support::eventually([&] { return received() >= n; });
    }
    // The envelope unparsed, for checks that a text occurs nowhere in it, whichever field might
    // have held it.
    std::string raw(std::size_t n) const {
        return testing_support::read_text(root_.path() / ("envelope-" + std::to_string(n)));
    }
    std::string auth(std::size_t n) const {
        return testing_support::read_text(root_.path() / ("auth-" + std::to_string(n)));
    }
    // The envelope as the ingestion SDK's own parser reads it: {header, items: [[header, event]]}.
    Json parsed(std::size_t n) const {
        auto script = kFixtures / "crash_reports/envelope-parser/parse.mjs";
        auto path = root_.path() / ("envelope-" + std::to_string(n));
        // The single quotes keep a path with spaces together as one word of the shell command.
        return Json::parse(testing_support::sh("node '" + script.string() + "' '" + path.string() + "'"));
    }
    // An item is a pair of its header and its payload: [0][0] is the first item's header, [0][1]
    // the event itself.
    Json event(std::size_t n) const { return parsed(n)["items"][0][1]; }

  private:
    // Declared before the child so that it is destroyed after it: the server's folder outlives the
    // Child object.
    testing_support::TempDir root_;
    process::Child child_;
};

TEST(Reports, APanicAndAPageErrorArriveOnceEachScrubbedWithTheReportUser) {
    CrashServer server;
    testing_support::AppFixture f;
    auto home = f.home().path().string();
    crash::identify(Json{{"id", 42}, {"email", "dev@example.com"}});

    // The home folder stands in both the message and the stack, so both fields have to come out
    // with ~ in its place.
    auto reported = f.call("report_frontend_error", {{"message", "cannot read " + home + "/notes.md"},
                                                     {"stack", "at " + home + "/app.js:1"}});
    ASSERT_TRUE(reported.ok);
    ASSERT_TRUE(server.wait_for(1));
    const commands::Dispatcher with_trigger(commands::all_commands()); // built with TAVRICK_AUTOMATION=1
    auto panicked = testing_support::call(with_trigger, f.app(), "test_panic");
    EXPECT_FALSE(panicked.ok);
    ASSERT_TRUE(server.wait_for(2));
    // wait_for(2) would also pass with a third report still on its way; the pause gives a
    // duplicate time to arrive before the exact count.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(server.received(), 2u);

    // The page error had arrived before the panic was set off, so it is envelope 1 and the panic
    // is envelope 2.
    auto page = server.event(1);
    EXPECT_EQ(page["level"], "error");
    EXPECT_EQ(page["logger"], "frontend");
    EXPECT_EQ(page["message"]["formatted"], "cannot read ~/notes.md");
    EXPECT_EQ(page["extra"]["stack"], "at ~/app.js:1");
    EXPECT_EQ(page["release"], "vantorel-tavrick@1.20.0");
    EXPECT_EQ(server.parsed(1)["items"][0][0]["type"], "event");

    auto panic = server.event(2);
    EXPECT_EQ(panic["level"], "fatal");
    EXPECT_EQ(panic["exception"]["values"][0]["value"], "command test_panic: task panicked: test panic in ~");
    EXPECT_FALSE(panic["exception"]["values"][0]["stacktrace"]["frames"].empty());
    for (std::size_t n : {1u, 2u}) {
        auto e = server.event(n);
        EXPECT_FALSE(e.contains("server_name"));
        EXPECT_EQ(e["user"], (Json{{"id", "42"}, {"email", "dev@example.com"}}));
        EXPECT_EQ(server.raw(n).find(home), std::string::npos);
        EXPECT_NE(server.auth(n).find("sentry_key=0123456789abcdef0123456789abcdef"), std::string::npos);
    }
    // The next test expects a report without a user, so the account must not outlive this one.
    crash::identify(std::nullopt);
}

TEST(Reports, SwitchedOffNothingIsSentAndSwitchedOnAgainReportsStart) {
    CrashServer server;
    testing_support::AppFixture f;
    ASSERT_TRUE(f.call("settings_set", {{"key", "crash_reports"}, {"value", "0"}}).ok);
    f.call("report_frontend_error", {{"message", "while off"}, {"stack", nullptr}});
    const commands::Dispatcher with_trigger(commands::all_commands());
    testing_support::call(with_trigger, f.app(), "test_panic");
    // That nothing arrives cannot be waited for, so the test allows a fixed time and then counts.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(server.received(), 0u);

    ASSERT_TRUE(f.call("settings_set", {{"key", "crash_reports"}, {"value", "1"}}).ok);
    f.call("report_frontend_error", {{"message", "back on"}, {"stack", nullptr}});
    ASSERT_TRUE(server.wait_for(1));
    // Envelope 1 is the report made after switching on again, which shows that the two made while
    // off were dropped, not kept for later.
    auto e = server.event(1);
    EXPECT_EQ(e["message"]["formatted"], "back on");
    EXPECT_FALSE(e.contains("extra"));
    EXPECT_FALSE(e.contains("user")); // no account fetched
}

TEST(Reports, CarryTheLastHundredLogLinesOldestFirstScrubbed) {
    CrashServer server;
    testing_support::AppFixture f;
    auto home = f.home().path().string();
    auto lg = logging::logger("breadcrumbs_test");
    // Below the level that is recorded; it must not appear anywhere in the envelope, which the raw
    // search near the end checks.
    lg->debug("below info");
    for (int i = 0; i < 103; ++i)
        lg->info("line {}", i);
    // The byte \xff is not valid UTF-8 and could not stand in JSON; it must arrive as the
    // replacement character U+FFFD.
    lg->warn("saved {}/notes.md \xff", home);
    f.call("report_frontend_error", {{"message", "boom"}, {"stack", nullptr}});
    ASSERT_TRUE(server.wait_for(1));

    auto crumbs = server.event(1)["breadcrumbs"]["values"];
    ASSERT_EQ(crumbs.size(), logging::kMaxBreadcrumbs);
    // 103 numbered lines, the warning and the page error's own line: the first five are gone.
    EXPECT_EQ(crumbs[0]["message"], "line 5");
    EXPECT_EQ(crumbs[97]["message"], "line 102");
    // The timestamp is copied from the crumb itself, so this compares the other fields and rules
    // out extra ones; the pattern below checks the timestamp's form.
    EXPECT_EQ(crumbs[98], (Json{{"timestamp", crumbs[98]["timestamp"]},
                                {"category", "vantorel_tavrick_lib::breadcrumbs_test"},
                                {"level", "warning"},
                                {"message", "saved ~/notes.md \uFFFD"}}));
    EXPECT_TRUE(std::regex_match(crumbs[98]["timestamp"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
    EXPECT_EQ(crumbs[99]["message"], "frontend: boom");
    EXPECT_EQ(crumbs[99]["level"], "error");
    EXPECT_EQ(server.raw(1).find("below info"), std::string::npos);
    EXPECT_EQ(server.raw(1).find(home), std::string::npos);

    // A line longer than a breadcrumb holds is cut.
    lg->info("{}", std::string(logging::kMaxBreadcrumbBytes + 10, 'x'));
    // Ten bytes over the limit go in and exactly the limit remains. The buffer is read directly,
    // without sending a report.
    EXPECT_EQ(logging::breadcrumbs().back()["message"], std::string(logging::kMaxBreadcrumbBytes, 'x'));
}

TEST(Reports, TheHomeFolderIsMatchedInItsJsonEscapedForm) {
    struct Case {
        std::optional<std::string> home;
        std::string text;
        std::string scrubbed;
    };
    // In JSON text the second home's quote and backslash are written \" and \\, so a search for
    // the plain path would miss it. Without a home the text stays as it was.
    std::vector<Case> cases = {
        {"/home/dev", "open /home/dev/a and /home/dev/b", "open ~/a and ~/b"},
        {"/home/d\"e\\v", "at /home/d\"e\\v/x", "at ~/x"},
        {std::nullopt, "open /home/dev/a", "open /home/dev/a"},
    };
    for (const auto& c : cases) {
        // Called directly, with the home passed in, so neither a server nor HOME plays a part
        // here. The event's own server_name and user must not survive.
        auto out = crash::before_send(
            Json{{"message", c.text}, {"server_name", "box"}, {"user", {{"id", "x"}}}}, c.home);
        ASSERT_TRUE(out);
        EXPECT_EQ((*out)["message"], c.scrubbed);
        EXPECT_FALSE(out->contains("server_name"));
        EXPECT_FALSE(out->contains("user"));
    }
    TempHome h;
    EXPECT_EQ(crash::report_home(), h.path().string());
    // Homes that cannot be used for scrubbing: replacing "/" would turn each slash of a report
    // into ~. They count as no home, like an unset HOME below.
    for (const char* home : {"", "/", "/home/\xff"}) {
        setenv("HOME", home, 1);
        EXPECT_EQ(crash::report_home(), std::nullopt) << home;
    }
    unsetenv("HOME");
    EXPECT_EQ(crash::report_home(), std::nullopt);
}

} // namespace
