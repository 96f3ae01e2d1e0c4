/*
 * Checks the layer that turns requests into runs of the workspace tool and its output back into
 * values or errors. The first tests cover pure functions: branch names, task references, terminal
 * escapes and the arguments for a new workspace. The rest go through a fixture that launches a
 * fake tool by way of a real login shell, sets the fake's output and exit code beforehand, and
 * reads back the arguments it received. A launcher is built from the app's current settings and
 * resource folder, so a test changes those first and launches afterwards.
 */
#include "projects.hpp"
#include "settings.hpp"
#include "support/workspaces.hpp"
#include "ws.hpp"

#include <gtest/gtest.h>

using namespace testing_support;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The .lock ending is refused only at the end of the name: x.lock fails while x.lock/y passes. A
// leading dot is allowed, a trailing one is not, and bytes outside ASCII are refused.
TEST(WsNames, ValidBranch) {
    for (auto good : {"feature/login", "fix_2.1", ".x", "x.lock/y", "_a", "AB-T12"})
        EXPECT_TRUE(ws::valid_branch(good)) << good;
    for (auto bad : {"", "-x", "/x", "x/", "x.", "x.lock", "a..b", "a//b", "a@{b", "a b", "caf\xc3\xa9",
                     "x$(touch pwned)", "a;b", "a\nb"})
        EXPECT_FALSE(ws::valid_branch(bad)) << bad;
}

// A reference is two to five capitals, then -T or -M and digits, with no letter, digit or
// underscore touching either end. So ABCDE-M99 matches, ABCDEF-T1 and A-T1 don't, and the first of
// several wins.
TEST(WsNames, TaskRef) {
    // The accented case is split into two literals because A and B are hex digits and would
    // otherwise be read as part of the \xa9 escape. Its bytes before the reference count as a
    // boundary, unlike the x in xAB-T12.
    std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"feature/AB-T12-login", "AB-T12"},
        {"AB-M3", "AB-M3"},
        {"AB-T1/CD-M2", "AB-T1"},
        {"x.AB-T7.fix", "AB-T7"},
        {"\xc3\xa9"
         "AB-T4",
         "AB-T4"},
        {"xAB-T12", {}},
        {"AB-T12a", {}},
        {"AB-T12_b", {}},
        {"ABCDEF-T1", {}},
        {"A-T1", {}},
        {"AB-X1", {}},
        {"ab-T1", {}},
        {"AB-T", {}},
        {"ABCDE-M99", "ABCDE-M99"},
    };
    for (const auto& [branch, want] : cases)
        EXPECT_EQ(ws::task_ref(branch), want) << branch;
}

TEST(WsNames, StripAnsi) {
    EXPECT_EQ(ws::strip_ansi("\x1b[31mred\x1b[0m"), "red");
    // A sequence cut off by the end of the text is dropped as a whole, not left as stray digits.
    EXPECT_EQ(ws::strip_ansi("a\x1b[12;3"), "a");
    // Only sequences that open with ESC and a bracket are removed; a window title sequence stays
    // as it is.
    EXPECT_EQ(ws::strip_ansi("\x1b]0;title\x07x"), "\x1b]0;title\x07x");
    // The first ESC doesn't start a sequence and is kept, while the second one does and goes. The
    // expected literal is split because b is a hex digit.
    EXPECT_EQ(ws::strip_ansi("\x1b\x1b[1mb"), "\x1b"
                                              "b");
}

TEST(WsCreate, ArgumentsFollowTheOptionsAndTheProfile) {
    struct Case {
        json options;
        std::string profile;
        std::vector<std::string> want; // empty: refused with `error`
        std::string error = {};
    };
    // The flags come in a fixed order whatever the order of the options, and a false flag or null
    // base adds nothing. The laravel-herd profile is left implicit, others are passed by name.
    // When branch and base are both bad, the error names the branch.
    std::vector<Case> cases = {
        {{{"branch", "feat"}, {"base", "dev"}, {"secure", true}, {"noBuild", true}, {"fresh", false}},
         "node",
         {"create", "feat", "--json", "--from", "dev", "--secure", "--no-build", "--profile", "node"}},
        {{{"branch", "feat"}, {"base", "dev"}, {"secure", true}, {"fresh", true}, {"noBuild", true}},
         "laravel-herd",
         {"create", "feat", "--json", "--from", "dev", "--secure", "--fresh", "--no-build"}},
        {{{"branch", "pr:123"}, {"base", nullptr}}, "laravel-herd", {"create", "pr:123", "--json"}},
        {{{"branch", "feat"}}, "plain", {"create", "feat", "--json", "--profile", "plain"}},
        {{{"branch", "pr:"}}, "plain", {}, "invalid branch name `pr:`"},
        {{{"branch", "pr:1 2"}}, "plain", {}, "invalid branch name `pr:1 2`"},
        {{{"branch", "x$(touch pwned)"}, {"base", "-x"}},
         "plain",
         {},
         "invalid branch name `x$(touch pwned)`"},
        {{{"branch", "feat"}, {"base", "a..b"}}, "plain", {}, "invalid base branch `a..b`"},
        {{{"branch", "feat"}, {"fresh", true}}, "node", {}, "a node workspace has no database to seed"},
    };
    for (const auto& c : cases) {
        auto options = ws_records::CreateOptions::from_json(c.options);
        ASSERT_TRUE(options.has_value()) << c.options.dump() << options.error();
        // The profile is not part of the request's options and is filled in separately, before the
        // arguments are built.
        options->profile = c.profile;
        auto args = ws::create_args(*options);
        if (c.want.empty())
            EXPECT_EQ(args.error(), error::AppError::invalid(c.error)) << c.options.dump();
        else
            EXPECT_EQ(args.value(), c.want) << c.options.dump();
    }
    // Only booleans are flags: null is as unreadable as a string.
    for (auto bad : {json{{"branch", "a"}, {"secure", nullptr}}, json{{"branch", "a"}, {"noBuild", "yes"}},
                     json{{"branch", "a"}, {"fresh", 1}}, json{{"branch", "a"}, {"base", 3}},
                     json{{"base", "a"}}, json::array()})
        EXPECT_FALSE(ws_records::CreateOptions::from_json(bad).has_value()) << bad.dump();
}

// Fixture for the tests that start the fake tool. Its helpers build a new launcher for each call,
// so a setting or resource folder changed in mid-test applies to the next run.
class WsTool : public ::testing::Test {
  protected:
    ws::Launcher launcher() { return ws::Launcher::from_app(fx.app()); }
    error::Result<std::string> run(std::vector<std::string> args) {
        return ws::run(launcher(), tmp.path(), args);
    }
    void set_setting(const std::string& key, const std::string& value) {
        auto conn = fx.app().state<db::Db>().lock();
        ASSERT_TRUE(settings::upsert(*conn, key, value).has_value());
    }

    // The fake is built from this app, so the app has to be declared before it, and is then also
    // destroyed after it.
    AppFixture fx;
    FakeWs fake{fx.app()};
    TempDir tmp;
};

// The script gets the tool's path as $0, the number of startup files as $1, then those files and
// the tool's arguments. Here n is 1: the count is shifted off, .zshrc is sourced and shifted off,
// and finish s --pr remains for the exec.
TEST_F(WsTool, LaunchesTheFixedScriptThroughALoginZsh) {
    // The file has to exist, since startup files that are missing are left out of the arguments.
    write_file(fx.home().path() / ".zshrc", "");
    auto spec = launcher().shell(tmp.path(), {"finish", "s", "--pr"});
    const std::string script =
        R"(n=$1; shift; while [ "$n" -gt 0 ]; do source "$1" >/dev/null 2>&1; shift; n=$((n - 1)); done; )"
        R"(command -v "$0" >/dev/null 2>&1 || exit 200; exec "$0" "$@")";
    ASSERT_EQ(script.size(), 153u);
    EXPECT_EQ(spec.program, "/bin/zsh");
    EXPECT_EQ(spec.args,
              (std::vector<std::string>{"-lc", script, std::string(TAVRICK_FIXTURES) + "/ws", "1",
                                        (fx.home().path() / ".zshrc").string(), "finish", "s", "--pr"}));
    EXPECT_EQ(spec.cwd, tmp.path());
    EXPECT_TRUE(spec.env.empty());
}

TEST_F(WsTool, AToolPathWithShellSyntaxIsRunAsItIs) {
    // The folder name holds a space, both quote kinds, a semicolon and a substitution, so a path
    // pasted into script text would break or run something.
    auto resources = tmp.path() / "res $(touch pwned) \"q\" 'x' ;";
    fs::create_directories(resources);
    fs::copy_file(fs::path(TAVRICK_FIXTURES) / "ws", resources / "ws");
    fx.app().set_resource_dir(resources);
    ASSERT_TRUE(run({"status", "--json"}).has_value());
    EXPECT_EQ(fake.last_args(), (std::vector<std::string>{"status", "--json"}));
    EXPECT_EQ(fx.call("ws_version").value["version"], "1.4.2-test");
    // A substitution could run in the folder given to the tool or in that of the test process, so
    // both are checked.
    EXPECT_FALSE(fs::exists(tmp.path() / "pwned"));
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

TEST_F(WsTool, FailuresBecomeTheirKindsWithTheToolsMessage) {
    struct Case {
        std::string err;
        int code;
        error::AppError want;
    };
    // The number in the code field plays no part: the process exit code picks the kind, 2 giving
    // the environment error and 1 the plain failure.
    std::string branch_exists =
        "warning: slow disk\n{\"error\": \"branch feature/x exists\", \"code\": 4}\n\n";
    // The message is the last error string found in a JSON line. Without one it is the last line
    // that isn't blank, stripped of colours and outer spaces, and with no output at all a fixed
    // text. Exit 200 is the launch script's own sign that the tool wasn't found.
    std::vector<Case> cases = {
        {branch_exists, 1, error::AppError::ws_failed("branch feature/x exists")},
        {branch_exists, 2, error::AppError::ws_environment("branch feature/x exists")},
        {"{\"error\":\"first\"}\n{\"error\":\"second\"}\n", 1, error::AppError::ws_failed("second")},
        {"plain words\n{\"error\": 3}\n{\"other\":\"x\"}\n", 1,
         error::AppError::ws_failed("{\"other\":\"x\"}")},
        {"\x1b[31m  broken  \x1b[0m\r\n", 5, error::AppError::ws_failed("broken")},
        {"", 3, error::AppError::ws_failed("ws failed without a message")},
        {"", 200, error::AppError::ws_not_installed()},
    };
    for (const auto& c : cases) {
        fake.set("status.err", c.err);
        fake.set("status.code", std::to_string(c.code));
        auto r = run({"status", "--json"});
        ASSERT_FALSE(r.has_value()) << c.err;
        EXPECT_EQ(r.error(), c.want) << c.err;
    }
    fake.set("status.code", "0");
    // Error text counts only when the run fails; after exit 0 the result is standard output alone.
    fake.set("status.err", "{\"error\":\"ignored on success\"}\n");
    EXPECT_EQ(run({"status", "--json"}).value(), "[]\n");
}

TEST_F(WsTool, ReadsBothStreamsAtOnce) {
    // Each stream alone holds far more than a pipe, so reading one to its end before the other
    // would leave the tool blocked.
    std::string err;
    // These lines come to about 147,000 bytes, and the flood set below puts 400,000 on the other
    // stream.
    for (int i = 0; i < 4000; ++i)
        err += "progress line " + std::to_string(i) + " on standard error\n";
    fake.set("status.flood", "400000");
    fake.set("status.err", err);
    fake.set("status.code", "1");
    fake.set("status.out", "");
    EXPECT_EQ(run({"status"}).error(), error::AppError::ws_failed("progress line 3999 on standard error"));
    fake.set("status.code", "0");
    auto out = run({"status"});
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(std::count(out->begin(), out->end(), 'x'), 400000);
}

TEST_F(WsTool, SignalAndMissingToolAndMissingFolder) {
    // A tool killed by a signal has no exit code of its own, yet its last words still become the
    // message.
    fake.set("status.signal", "KILL");
    fake.set("status.err", "dying\n");
    EXPECT_EQ(run({"status"}).error(), error::AppError::ws_failed("dying"));

    fx.app().set_resource_dir(tmp.path());
    EXPECT_EQ(run({"status"}).error(), error::AppError::ws_not_installed());
    int before = fake.calls();
    // The tool is missing at this point too, so the error for the missing folder takes precedence.
    EXPECT_EQ(ws::run(launcher(), tmp.path() / "gone", {"status"}).error(),
              error::AppError::project_missing((tmp.path() / "gone").string()));
    EXPECT_EQ(fake.calls(), before);
}

TEST_F(WsTool, ArgumentsReachTheToolUnchangedAndNothingIsExpanded) {
    // The empty string and the bare star would vanish or turn into file names if the arguments
    // were joined into a command line.
    std::vector<std::string> args = {"finish", "x$(touch pwned)", "it's \"quoted\"\nsecond line `id` $HOME",
                                     "", "*"};
    ASSERT_TRUE(run(args).has_value());
    EXPECT_EQ(fake.last_args(), args);
    EXPECT_FALSE(fs::exists(tmp.path() / "pwned"));
}

TEST_F(WsTool, SourcesOnlyExistingStartupFilesInOrder) {
    // A file named to break a spliced command line, sourced before the tool.
    auto odd = fx.home().path() / "rc $(touch pwned) 'x'";
    write_file(odd, "export WS_FAKE_MARK=\"${WS_FAKE_MARK}odd\"\n");
    // The noise and the failing last command check that a startup file can neither mix into the
    // tool's output nor stop the run.
    write_file(fx.home().path() / ".zshrc",
               "export WS_FAKE_MARK=\"${WS_FAKE_MARK}zshrc;\"\necho noise\nfalse\n");

    ASSERT_TRUE(run({"status"}).has_value()); // never written: ~/.zshrc alone
    EXPECT_EQ(read_text(fake.dir() / "mark-1"), "zshrc;");
    EXPECT_EQ(launcher().startup_files, std::vector<fs::path>{fx.home().path() / ".zshrc"});

    // The tilde is expanded to the home folder and the missing file is dropped, which is why the
    // count below is 2 and not 3.
    set_setting("shell_startup_files", json({"~/.zshrc", "~/missing", odd.string()}).dump());
    auto spec = launcher().shell(tmp.path(), {"status"});
    EXPECT_EQ(spec.args[3], "2");
    ASSERT_TRUE(run({"status"}).has_value());
    // Each run has a new shell, so the mark starts empty again, and its text shows .zshrc was
    // sourced before the other file.
    EXPECT_EQ(read_text(fake.dir() / "mark-2"), "zshrc;odd");
    EXPECT_FALSE(fs::exists(fx.home().path() / "pwned"));
    EXPECT_FALSE(fs::exists(tmp.path() / "pwned"));

    // An empty list is a choice and means no startup files, unlike a setting that was never
    // written, which falls back to .zshrc.
    set_setting("shell_startup_files", "[]");
    EXPECT_EQ(launcher().shell(tmp.path(), {"status"}).args[3], "0");
    // Unreadable text gives no startup files at all, not the .zshrc default.
    set_setting("shell_startup_files", "garbage");
    EXPECT_TRUE(launcher().startup_files.empty());
}

TEST_F(WsTool, StatusReadsTheListingStrictly) {
    // The first row has just the required fields and an unknown one, which is ignored; the second
    // adds the optional fields, with a null test_db and one URL without a name.
    auto good = R"([{"site":"a","branch":"b","path":"/p","base":"main","dirty":true,"ahead":2,"extra":1},
                    {"site":"c","branch":"d","path":"/q","base":"main","dirty":false,"ahead":-1,"url":"http://c.test",
                     "urls":[{"url":"http://x"},{"name":"api","url":"http://api"}],"db":"d","test_db":null,
                     "herd":false,"stale":true}])";
    fake.set("status.out", good);
    auto rows = ws::status(launcher(), tmp.path());
    ASSERT_TRUE(rows.has_value()) << rows.error().message;
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].site, "a");
    EXPECT_TRUE((*rows)[0].urls.empty());
    // A missing herd stays distinct from false, which the second row has.
    EXPECT_EQ((*rows)[0].herd, std::nullopt);
    EXPECT_EQ((*rows)[1].ahead, -1);
    EXPECT_EQ((*rows)[1].urls,
              (std::vector<ws_records::WsUrl>{{std::nullopt, "http://x"}, {"api", "http://api"}}));
    EXPECT_EQ((*rows)[1].herd, false);
    EXPECT_EQ((*rows)[1].stale, true);

    fake.set("status.out", " [ ] \n");
    EXPECT_TRUE(ws::status(launcher(), tmp.path())->empty());

    // The row lacks base and ahead, so each case below supplies them as needed and breaks one rule
    // at a time.
    auto row = [](const std::string& extra) {
        return R"([{"site":"a","branch":"b","path":"/p","dirty":true)" + extra + "}]";
    };
    // Refused are text after the array, a missing base, a fraction, 9223372036854775808, which is
    // one more than a signed 64-bit integer holds, a null urls although leaving it out is fine,
    // and a repeated key. One bad row fails the whole listing.
    for (auto bad :
         {std::string("[] trailing"), std::string(""), std::string("{\"site\":\"a\"}"), std::string("nope"),
          row(R"(,"ahead":1)"), row(R"(,"base":"m","ahead":1.5)"),
          row(R"(,"base":"m","ahead":9223372036854775808)"), row(R"(,"base":"m","ahead":1,"urls":null)"),
          row(R"(,"base":"m","ahead":1,"base":"n")")}) {
        fake.set("status.out", bad);
        auto r = ws::status(launcher(), tmp.path());
        ASSERT_FALSE(r.has_value()) << bad;
        EXPECT_EQ(r.error().kind, error::AppError::Kind::WsFailed);
        EXPECT_TRUE(r.error().message.starts_with("invalid ws output: ")) << r.error().message;
    }
}

TEST_F(WsTool, VersionComesFromTheToolsFile) {
    auto v = fx.call("ws_version");
    EXPECT_EQ(v.json(), json({{"path", std::string(TAVRICK_FIXTURES) + "/ws"}, {"version", "1.4.2-test"}}));
    EXPECT_EQ(fx.call("ws_command").json(), std::string(TAVRICK_FIXTURES) + "/ws");

    fx.app().set_resource_dir(tmp.path());
    struct Case {
        std::string file;
        json want;
    };
    std::string forty(40, '\n');
    // An empty version is still a version and differs from null, which means none was found. The
    // line must start with VERSION= and end after the double-quoted value, apart from a carriage
    // return; a byte that isn't valid UTF-8 also gives null.
    std::vector<Case> cases = {
        {"VERSION=\"\"\n", ""},
        {"#!/bin/sh\r\nVERSION=\"2.0\"\r\n", "2.0"},
        {forty + "VERSION=\"late\"\n", nullptr},
        {"VERSION=\"1\" # comment\n", nullptr},
        {"export VERSION=\"1\"\n VERSION=\"1\"\nVERSION='1'\n", nullptr},
        {"\xff\nVERSION=\"1\"\n", nullptr},
    };
    for (const auto& c : cases) {
        write_file(tmp.path() / "ws", c.file);
        EXPECT_EQ(fx.call("ws_version").value["version"], c.want) << c.file;
    }
    // With no file in the resource folder the path falls back to the bare command name.
    fs::remove(tmp.path() / "ws");
    auto bare = fx.call("ws_version").value;
    EXPECT_EQ(bare["path"], "ws");
}

} // namespace
