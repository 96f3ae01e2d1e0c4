// The process entry: the real executable run as a child with a temporary home, driven through its
// standard input.
#include "db.hpp"
#include "mcp.hpp"
#include "settings.hpp"
#include "support/newer_database.hpp"
#include "support/support.hpp"
#include "support/tavrick.hpp"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing_support::count_of;
using testing_support::file_text;
using testing_support::kNewerText;
using testing_support::Tavrick;
using testing_support::TempHome;

namespace {

// Each test starts the real executable in its own temporary home, writes commands to its standard
// input as JSON lines, and reads replies, events and dialogs back as JSON. A normal run waits for
// ready() before the first command and ends with app_quit followed by wait_exit. The database and
// the log are examined only after the child has ended, so they show what the run left behind.
const Json kQuitRequested = {{"event", "app-quit-requested"}, {"payload", nullptr}};

TEST(Executable, StartsWithAnEmptyHomeAndQuitsThroughAppQuit) {
    TempHome home;
    Tavrick t(home.path());
    ASSERT_TRUE(t.ready());
    // The value is empty although the same table holds schema_version, as read below: that row is
    // not handed to the page.
    EXPECT_EQ(t.call("settings_get_all"), (Json{{"id", nullptr}, {"ok", true}, {"value", Json::object()}}));
    EXPECT_EQ(t.call("app_quit", {{"restart", false}}),
              (Json{{"id", nullptr}, {"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(t.wait_exit(), 0);

    struct stat st {};
    ASSERT_EQ(stat(home.support_dir().c_str(), &st), 0);
    // The mask drops the file type bits; what is left must give access to the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    auto conn = db::Conn::open(home.support_dir() / "kestrin.db");
    ASSERT_TRUE(conn);
    EXPECT_EQ(settings::read_setting(*conn, "schema_version"), "16");
    auto log = file_text(home.log_dir() / "tavrick.log");
    EXPECT_EQ(count_of(log, "[vantorel_tavrick_lib::lib][INFO] Vantorel Tavrick 1.20.0 started\n"), 1) << log;
}

TEST(Executable, ExitSignalsAskThePageAndWaitForAppQuit) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        TempHome home;
        Tavrick t(home.path());
        ASSERT_TRUE(t.ready());
        t.signal(sig);
        ASSERT_TRUE(t.next_equal(kQuitRequested));
        // A repeated signal must be announced again, not end the process as the signal's default
        // action would.
        t.signal(sig);
        ASSERT_TRUE(t.next_equal(kQuitRequested));
        // Still serving commands: the exit was held back.
        auto r = t.call("settings_get_all");
        ASSERT_TRUE(r);
        EXPECT_EQ((*r)["ok"], true);
        EXPECT_TRUE(t.running());
        t.call("app_quit", {{"restart", false}});
        // A plain 0, not a death by signal: the exit came from app_quit.
        EXPECT_EQ(t.wait_exit(), 0);
    }
}

TEST(Executable, EndOfInputMeansThePageIsGoneAndTheAppQuits) {
    TempHome home;
    Tavrick t(home.path());
    ASSERT_TRUE(t.ready());
    // No app_quit is sent; the closed input alone has to end the process, and with success.
    t.close_stdin();
    EXPECT_EQ(t.wait_exit(), 0);
}

TEST(Executable, RestartStartsTheExecutableAnew) {
    TempHome home;
    Tavrick t(home.path());
    ASSERT_TRUE(t.ready());
    ASSERT_TRUE(t.call("app_quit", {{"restart", true}}));
    // This second ready line comes from the new instance, which still talks over the same pipes as
    // the one it replaced.
    ASSERT_TRUE(t.ready());
    EXPECT_EQ(t.call("settings_get_all"), (Json{{"id", nullptr}, {"ok", true}, {"value", Json::object()}}));
    t.call("app_quit", {{"restart", false}});
    EXPECT_EQ(t.wait_exit(), 0);
    // Both instances write to the same log, so there is one start line for each.
    EXPECT_EQ(count_of(file_text(home.log_dir() / "tavrick.log"), "Vantorel Tavrick 1.20.0 started"), 2);
}

TEST(Executable, McpFirstRunsTheStdioEntryPointAndNothingElse) {
    // The code the entry point answers for empty input, asked in a child of our own.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Reading /dev/null gives end of input at once, and what the entry point prints stays out
        // of the test's own output.
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        // _exit skips the exit handlers and the buffered output that the fork copied from the test
        // process.
        _exit(mcp::run_shim());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    int shim_code = WEXITSTATUS(status);

    for (std::vector<std::string> args : {std::vector<std::string>{"mcp"}, {"mcp", "--ignored", "x"}}) {
        TempHome home;
        Tavrick t(home.path(), args);
        // Gives the child the same empty input as the /dev/null run above, so the two exit codes
        // can be compared.
        t.close_stdin();
        // No ready line before the output ends means the application itself was never started; the
        // absent support folder below confirms it.
        EXPECT_FALSE(t.next([](const Json& j) { return j.contains("ready"); }));
        EXPECT_EQ(t.wait_exit(), shim_code);
        EXPECT_FALSE(fs::exists(home.support_dir()));
    }
}

TEST(Executable, McpAsSecondArgumentStartsTheApplication) {
    TempHome home;
    // Only the first argument selects the stdio entry point, so here mcp is an ordinary argument.
    Tavrick t(home.path(), {"foo", "mcp"});
    ASSERT_TRUE(t.ready());
    t.call("app_quit", {{"restart", false}});
    EXPECT_EQ(t.wait_exit(), 0);
    EXPECT_TRUE(fs::exists(home.support_dir() / "kestrin.db"));
}

TEST(Executable, NewerDatabaseShowsTheDialogAndEndsWithFailure) {
    TempHome home;
    newer_database(home);
    Tavrick t(home.path());
    auto dialog = t.next([](const Json& j) { return j.contains("dialog"); });
    ASSERT_TRUE(dialog);
    EXPECT_EQ((*dialog)["dialog"],
              (Json{{"title", "Vantorel Tavrick cannot start"}, {"message", kNewerText}, {"kind", "error"}}));
    EXPECT_NE(t.wait_exit(), 0);
    auto log = file_text(home.log_dir() / "tavrick.log");
    EXPECT_EQ(count_of(log, std::string("[ERROR] panic: Failed to setup app: ") + kNewerText), 1) << log;
    // Set-up fails before the start line is written, so the log holds the panic alone.
    EXPECT_EQ(count_of(log, "started"), 0);
    auto conn = db::Conn::open(home.support_dir() / "kestrin.db");
    // The refused file keeps version 17 and is not rewritten to 16, the version a fresh home gets.
    EXPECT_EQ(settings::read_setting(*conn, "schema_version"), "17");
}

TEST(Executable, BadCommandLinesAreRefusedAndTheAppAndItsDatabaseStayIntact) {
    using testing_support::nested;
    const std::string big(10 << 20, 'x');
    const Json malformed = {{"ok", false}, {"value", "malformed command line"}};
    struct Case {
        std::string label;
        std::string line;
        std::function<bool(const Json&)> check;
    };
    // Compares the whole reply, so an extra key such as an id fails the case. The wanted value is
    // captured by copy because the returned check outlives this call.
    auto is = [](Json want) { return [want](const Json& j) { return j == want; }; };
    // The given text may stand anywhere in the error, which lets the cases with 10 MB inputs name
    // only a recognisable part of the answer.
    auto refused_with = [](std::string start) {
        return [start](const Json& j) {
            auto text = j["value"].is_string() ? j["value"].get<std::string>() : j["value"].dump();
            return j["ok"] == false && text.find(start) != std::string::npos;
        };
    };
    // The nesting is deep enough to exhaust the stack of a parser that recurses once per level.
    // The NUL cases append '\0' to a std::string, since a C string would end there. The over-long
    // line is 65 MiB of spaces, just past the 64 MiB limit, so its length decides and not its
    // content.
    const Case cases[] = {
        {"args deep", R"({"cmd":"settings_get_all","args":)" + nested(100000) + "}", is(malformed)},
        {"args deep in objects", R"({"cmd":"settings_get_all","args":)" + nested(100000, "0", '{') + "}",
         is(malformed)},
        {"id deep", R"({"cmd":"settings_get_all","id":)" + nested(50000) + "}", is(malformed)},
        {"cmd deep", R"({"cmd":)" + nested(100000) + "}", is(malformed)},
        {"elsewhere deep", R"({"cmd":"settings_get_all","other":)" + nested(100000, "0", '{') + "}",
         is(malformed)},
        {"the line itself deep", nested(100000), is(malformed)},
        {"unclosed brackets", std::string(100000, '['), is(malformed)},
        {"NUL inside", std::string(R"({"cmd":"settings_get_all")") + '\0' + R"(,"args":{}})", is(malformed)},
        {"NUL at the end", std::string(R"({"cmd":"settings_get_all"})") + '\0', is(malformed)},
        {"truncated", R"({"cmd":"settings_get_all","ar)", is(malformed)},
        {"truncated string", R"({"cmd":"settings_set","args":{"key":"a","value":")" + big, is(malformed)},
        {"not an object", R"(["settings_get_all"])", is(malformed)},
        {"10 MB command name", R"({"cmd":")" + big + R"("})", refused_with("Command xxxxxxxx")},
        {"10 MB for a number", R"({"cmd":"projects_remove","args":{"projectId":")" + big + R"("}})",
         refused_with("invalid args `projectId` for command `projects_remove`: invalid type: string")},
        {"over 64 MiB", std::string(65 << 20, ' '), is({{"ok", false}, {"value", "command line too long"}})},
        // Well formed but for a text that is not UTF-8: the error names it.
        {"lone surrogate in an argument", R"({"cmd":"pty_write","args":{"id":"1","data":"a\ud800"}})",
         is({{"ok", false},
             {"value",
              "invalid args `data` for command `pty_write`: the text is not valid UTF-8 (an unpaired "
              "surrogate)"}})},
        {"bytes not UTF-8 in the id", "{\"cmd\":\"settings_get_all\",\"id\":\"\xff\"}",
         is({{"ok", false},
             {"value", "the text of `id` in the command is not valid UTF-8 (ill-formed bytes)"}})},
    };
    TempHome home;
    Tavrick t(home.path());
    ASSERT_TRUE(t.ready());
    // Stored before the bad lines, so that the checks at the end can show that none of them
    // changed or lost it.
    ASSERT_EQ(t.call("settings_set", {{"key", "before"}, {"value", "kept"}})->at("ok"), true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        t.send_raw(c.line + "\n");
        auto r = t.reply();
        // Stops at a missing answer, since a late one would be taken for the next case's reply.
        ASSERT_TRUE(r) << "no answer";
        EXPECT_TRUE(c.check(*r)) << r->dump().substr(0, 300);
        // Checked after each line, so that a crash is reported under the case that caused it.
        ASSERT_TRUE(t.running());
    }
    // The key "a" from the truncated settings_set is absent: a line that fails to parse has no
    // partial effect.
    EXPECT_EQ(t.call("settings_get_all"),
              (Json{{"id", nullptr}, {"ok", true}, {"value", {{"before", "kept"}}}}));
    t.call("app_quit", {{"restart", false}});
    EXPECT_EQ(t.wait_exit(), 0);
    auto conn = db::Conn::open(home.support_dir() / "kestrin.db");
    ASSERT_TRUE(conn);
    EXPECT_EQ(settings::read_setting(*conn, "before"), "kept");
    auto check = conn->rows("PRAGMA integrity_check", {}, [](const db::Row& r) { return r.text(0); });
    ASSERT_TRUE(check);
    // SQLite answers with the single row "ok" when it finds no damage, and with one row per
    // problem otherwise.
    EXPECT_EQ(*check, std::vector<std::string>{"ok"});
}

} // namespace
