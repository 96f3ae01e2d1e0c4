// Claude Code's settings file: our worktree hook entries written, recognised, removed and reported,
// with the user's own keys and layout kept.
#include "claude_hooks.hpp"
#include "db.hpp"
#include "lifecycle.hpp"
#include "paths.hpp"
#include "platform/files.hpp"
#include "settings.hpp"
#include "support/support.hpp"

#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing_support::AppFixture;
using testing_support::nested;
using testing_support::TempHome;
using testing_support::write_killed_midway;

namespace {

// Holds no character that needs quoting, so it appears in the commands exactly as written here.
constexpr const char* kWs = "/opt/tavrick/ws";

// The place where the code under test is expected to look through HOME, built here from the
// temporary home itself.
fs::path settings_file(const TempHome& home) {
    return home.path() / ".claude" / "settings.json";
}

// Returns the raw bytes so that layouts can be compared exactly. A missing file gives an empty
// string, just like an empty one.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Truncates an existing file in place, so it keeps its inode and mode, and follows a link to its
// target. The stream is closed at the end of the statement, before a test reads the file back.
void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Tells whether a file was replaced: a new file renamed over the old one brings another inode
// number, even when the bytes are the same.
ino_t inode(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_ino;
}

// The form the settings are written in: two spaces of indent and a newline at the end.
std::string layout(const Json& j) {
    return j.dump(2) + "\n";
}

// One entry of an event's array, holding the given commands in order. An empty list gives a group
// whose `hooks` array is empty.
Json group(std::initializer_list<const char*> commands) {
    Json hooks = Json::array();
    for (const char* c : commands)
        hooks.push_back(Json{{"type", "command"}, {"command", c}});
    return Json{{"hooks", hooks}};
}

TEST(ClaudeHooks, SwitchingOnWithoutAFileWritesOnlyOurEntriesAndOffWritesNothing) {
    TempHome home;
    // There is nothing to remove, so this succeeds and does not even create the directory.
    auto off = claude_hooks::sync(kWs, false);
    ASSERT_TRUE(off.has_value());
    EXPECT_FALSE(off->installed);
    EXPECT_FALSE(fs::exists(home.path() / ".claude"));

    auto on = claude_hooks::sync(kWs, true);
    ASSERT_TRUE(on.has_value());
    EXPECT_TRUE(on->enabled);
    EXPECT_TRUE(on->installed);
    EXPECT_EQ(on->command, "/opt/tavrick/ws hook create");
    EXPECT_EQ(on->file, settings_file(home).string());
    // The whole text is compared, which fixes the indent, the order of the two events and the
    // final newline.
    EXPECT_EQ(read(settings_file(home)), R"({
  "hooks": {
    "WorktreeCreate": [
      {
        "hooks": [
          {
            "type": "command",
            "command": "/opt/tavrick/ws hook create"
          }
        ]
      }
    ],
    "WorktreeRemove": [
      {
        "hooks": [
          {
            "type": "command",
            "command": "/opt/tavrick/ws hook remove"
          }
        ]
      }
    ]
  }
}
)");
    auto first = inode(settings_file(home));
    ASSERT_TRUE(claude_hooks::sync(kWs, true).has_value());
    EXPECT_EQ(inode(settings_file(home)), first) << "an unchanged file is not rewritten";
}

TEST(ClaudeHooks, SynchronisingKeepsForeignEntriesAndReplacesOursWherever) {
    TempHome home;
    const char* own_create = "/opt/tavrick/ws hook create";
    const char* own_remove = "/opt/tavrick/ws hook remove";
    // One settings file before and after a single sync with the switch in the given position.
    struct Case {
        const char* name;
        Json before;
        bool enabled;
        Json after; // null: the file is left as it was
    };
    // In these literals a braced list of pairs that each begin with a string becomes a JSON
    // object, and other braced lists become arrays. An entry is recognised by its program name and
    // action together: "/bin/news hook create" ends in the same letters as ours but runs `news`,
    // so it stays. Likewise "/opt/old/ws hook create" under WorktreeRemove stays, because it has
    // the wrong action for that event.
    const Case cases[] = {
        {"user group ahead of ours stays as it is",
         Json{{"hooks",
               {{"WorktreeCreate", {group({"make wt"}), group({own_create})}},
                {"WorktreeRemove", {group({own_remove})}}}}},
         true, nullptr},
        {"our group ahead of the user's moves behind it",
         Json{{"hooks",
               {{"WorktreeCreate", {group({own_create}), group({"make wt"})}},
                {"WorktreeRemove", {group({own_remove})}}}}},
         true,
         Json{{"hooks",
               {{"WorktreeCreate", {group({"make wt"}), group({own_create})}},
                {"WorktreeRemove", {group({own_remove})}}}}}},
        {"off keeps the user's entry of a shared group and drops our lone group; empty groups go",
         Json{{"hooks",
               {{"WorktreeCreate", {group({own_create, "echo mine"}), group({})}},
                {"WorktreeRemove", {group({own_remove}), Json{{"matcher", "x"}}}}}}},
         false,
         Json{{"hooks",
               {{"WorktreeCreate", {group({"echo mine"})}}, {"WorktreeRemove", {Json{{"matcher", "x"}}}}}}}},
        {"entries for other locations, quoted or not, are ours; the other action's and look-alikes are not",
         Json{{"hooks",
               {{"WorktreeCreate",
                 {group({"'/old place/ws' hook create", "  \"/usr/bin/ws\"  hook create ", "ws hook create",
                         "/bin/news hook create"})}},
                {"WorktreeRemove", {group({"/opt/old/ws hook create"})}}}}},
         true,
         Json{{"hooks",
               {{"WorktreeCreate", {group({"/bin/news hook create"}), group({own_create})}},
                {"WorktreeRemove", {group({"/opt/old/ws hook create"}), group({own_remove})}}}}}},
        {"switching off removes an emptied hooks object and keeps the order of the user's keys",
         Json{{"model", "opus"},
              {"hooks",
               {{"WorktreeCreate", {group({own_create})}}, {"WorktreeRemove", {group({own_remove})}}}},
              {"env", {{"A", "1"}}},
              {"theme", "dark"}},
         false, Json{{"model", "opus"}, {"env", {{"A", "1"}}}, {"theme", "dark"}}},
        {"removing one event keeps the others in place",
         Json{{"hooks",
               {{"WorktreeCreate", {group({own_create})}},
                {"Stop", {group({"say done"})}},
                {"WorktreeRemove", {group({own_remove})}},
                {"PreToolUse", Json::array()}}}},
         false, Json{{"hooks", {{"Stop", {group({"say done"})}}, {"PreToolUse", Json::array()}}}}},
        {"an empty hooks object is dropped when switching off", Json{{"hooks", Json::object()}, {"a", 1}},
         false, Json{{"a", 1}}},
        {"hooks that are not an object, or events that are not arrays, are replaced",
         Json{{"hooks", {{"WorktreeCreate", "nonsense"}, {"WorktreeRemove", 3}}}}, false, Json::object()},
        {"a top value that is not an object becomes one (on)", Json::array({1, 2}), true,
         Json{{"hooks",
               {{"WorktreeCreate", {group({own_create})}}, {"WorktreeRemove", {group({own_remove})}}}}}},
        {"a top value that is not an object becomes one (off)", Json::array({1, 2}), false, Json::object()},
        {"hooks that are not an object at all", Json{{"hooks", "x"}}, true,
         Json{{"hooks",
               {{"WorktreeCreate", {group({own_create})}}, {"WorktreeRemove", {group({own_remove})}}}}}},
    };
    for (const auto& c : cases) {
        // All cases share one home, so each turn overwrites what the previous one left.
        write(settings_file(home), layout(c.before));
        // Read after the case's own write, so that any difference later comes from the sync.
        auto before = inode(settings_file(home));
        auto s = claude_hooks::sync(kWs, c.enabled);
        ASSERT_TRUE(s.has_value()) << c.name << ": " << s.error().message;
        EXPECT_EQ(s->installed, c.enabled) << c.name;
        // Both checks are needed: the bytes alone would miss a replacement with identical content,
        // and the inode alone would miss a rewrite in place.
        if (c.after.is_null()) {
            EXPECT_EQ(inode(settings_file(home)), before) << c.name;
            EXPECT_EQ(read(settings_file(home)), layout(c.before)) << c.name;
        } else {
            EXPECT_EQ(read(settings_file(home)), layout(c.after)) << c.name;
        }
    }
}

TEST(ClaudeHooks, OnThenOffLeavesATwoSpaceFileByteForByteAndAnotherLayoutKeepsItsValues) {
    TempHome home;
    // Filled with values that a careless round trip would alter: keys out of alphabetical order,
    // letters outside ASCII, escaped quotes, an empty array, a null, and 12345678901234567890,
    // which is above the signed 64-bit limit of 9223372036854775807 but still fits an unsigned
    // one.
    const std::string two_spaces = R"json({
  "zeta": 1.5,
  "permissions": {
    "allow": [
      "Bash(git *)"
    ],
    "deny": []
  },
  "hooks": {
    "Stop": [
      {
        "matcher": "",
        "hooks": [
          {
            "type": "command",
            "command": "notify-send done"
          }
        ]
      }
    ]
  },
  "greeting": "héllo \"quoted\" ✓",
  "big": 12345678901234567890,
  "alpha": null
}
)json";
    write(settings_file(home), two_spaces);
    ASSERT_TRUE(claude_hooks::sync(kWs, true).has_value());
    // Makes sure the first sync really wrote, as otherwise the comparison after switching off
    // would pass with nothing done.
    EXPECT_NE(read(settings_file(home)), two_spaces);
    ASSERT_TRUE(claude_hooks::sync(kWs, false).has_value());
    EXPECT_EQ(read(settings_file(home)), two_spaces);

    // Differs from the written layout in its indent, its inline arrays and the missing final
    // newline. Switching on rewrites it, so after switching off only the values and the key order
    // are as before, now in the two-space layout.
    const std::string four_spaces = "{\n    \"b\": [1,2],\n    \"a\": {\"y\": true, \"x\": false}\n}";
    write(settings_file(home), four_spaces);
    ASSERT_TRUE(claude_hooks::sync(kWs, true).has_value());
    ASSERT_TRUE(claude_hooks::sync(kWs, false).has_value());
    EXPECT_EQ(read(settings_file(home)), layout(Json::parse(four_spaces)));
}

TEST(ClaudeHooks, TheWriteReplacesTheFileInOneStepKeepingModeAndLink) {
    TempHome home;
    auto real = home.path() / "dotfiles" / "claude-settings.json";
    // Lies outside the settings directory and is reached only through the link, as with a user who
    // keeps such files elsewhere.
    write(real, "{\"keep\": true}\n");
    ::chmod(real.c_str(), 0640);
    fs::create_directories(settings_file(home).parent_path());
    fs::create_symlink(real, settings_file(home));

    ASSERT_TRUE(claude_hooks::sync(kWs, true).has_value());
    // Renaming a new file over the link itself would turn it into a regular file and leave the
    // target stale, so the replacement has to happen at the link's target.
    EXPECT_TRUE(fs::is_symlink(settings_file(home)));
    EXPECT_EQ(fs::read_symlink(settings_file(home)), real);
    auto written = Json::parse(read(real));
    EXPECT_EQ(written["keep"], true);
    EXPECT_TRUE(written.contains("hooks"));
    struct stat st {};
    ::stat(real.c_str(), &st);
    // The mask drops the file type bits and keeps the permissions. A replacement is a new file, so
    // the old mode has to be carried over to it.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    std::vector<std::string> left;
    // Lists the directory of the link's target, where the replaced file lies.
    for (const auto& e : fs::directory_iterator(real.parent_path()))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"claude-settings.json"}) << "no temporary file is left";
}

TEST(ClaudeHooks, BlankFilesReadAsEmptySettings) {
    TempHome home;
    for (const char* blank : {"", " \n\t "}) {
        write(settings_file(home), blank);
        auto st = claude_hooks::status(kWs, true);
        ASSERT_TRUE(st.has_value());
        EXPECT_FALSE(st->installed);
    }
}

// What the settings path holds, as far as a refused file must keep it: the kind of entry, where a
// link points, the file's identity, mode and bytes.
std::string fingerprint(const fs::path& p) {
    struct stat st {};
    // lstat looks at the entry itself, so a link is described as a link and not as whatever it
    // points to.
    if (::lstat(p.c_str(), &st) != 0)
        return "absent";
    auto out = fmt::format("{:o} {}", st.st_mode, st.st_ino);
    // A link is recorded by its target's name and never opened; reading through one to /dev/zero
    // would not end.
    if (S_ISLNK(st.st_mode))
        return out + " -> " + fs::read_symlink(p).string();
    // Only regular files are read, because opening a FIFO for reading waits until someone writes
    // to it.
    if (S_ISREG(st.st_mode))
        return out + " " + read(p);
    return out;
}

// For each kind of file that cannot be used, both directions of the switch and the status must
// fail with a message that starts with the path, and the entry must be the same afterwards.
TEST(ClaudeHooks, RefusedFilesFailWithAClearErrorAndStayAsTheyWere) {
    TempHome home;
    auto file = settings_file(home);
    auto shown = file.string();
    // Returns a function that creates the file later, when its case comes up. The returned
    // function copies the text and mode, because these parameters are gone by the time it runs.
    auto regular = [&](std::string text, mode_t mode = 0644) {
        return [=] {
            write(file, text);
            ::chmod(file.c_str(), mode);
        };
    };
    // Kept outside the settings directory, so clearing the settings path between cases removes
    // only the link to it.
    auto fifo = home.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    auto link_to = [&](fs::path target) { return [=] { fs::create_symlink(target, file); }; };
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string message_start; // for reading; empty: the file reads, but is not written
    };
    // The byte 0xFF never occurs in UTF-8. The NUL is appended as a single character because a C
    // string literal would end there. The oversized text is the cap plus the nine characters
    // around it. A parser that recursed once per level could run out of stack on the deep nesting,
    // so that must come back as an ordinary parse error.
    const Case cases[] = {
        {"invalid JSON", regular("{\"a\": 1,,}"), shown + " is not valid JSON: "},
        {"invalid UTF-8", regular("{\"a\": \"\xff\"}"), shown + ": stream did not contain valid UTF-8"},
        {"a NUL after the JSON", regular(std::string("{\"a\": 1}") + '\0' + "{\"b\": 2}"),
         shown + " is not valid JSON: "},
        {"objects nested 100,000 deep", regular(nested(100000, "0", '{')), shown + " is not valid JSON: "},
        {"arrays nested 100,000 deep", regular(nested(100000)), shown + " is not valid JSON: "},
        {"larger than the cap", regular("{\"a\": \"" + std::string(files::kReadCap, 'x') + "\"}"),
         shown + ": larger than 4 MiB"},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0); }, shown + ": not a regular file"},
        {"a link to a FIFO", link_to(fifo), shown + ": not a regular file"},
        {"a link to /dev/zero", link_to("/dev/zero"), shown + ": not a regular file"},
        {"read-only", regular("{\"model\": \"opus\"}\n", 0444), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed first because the earlier entry may be a FIFO, a link or a read-only file, none
        // of which can simply be written over. Removing a link leaves its target alone, and a path
        // that does not exist is no error.
        fs::remove(file);
        fs::create_directories(file.parent_path());
        c.make();
        auto before = fingerprint(file);
        for (bool enabled : {true, false}) {
            auto s = claude_hooks::sync(kWs, enabled);
            // The read-only file holds none of our entries, so switching off has nothing to write
            // and succeeds; switching on would have to write and is refused.
            if (c.message_start.empty() && !enabled) {
                ASSERT_TRUE(s.has_value()) << "nothing to remove, so nothing is written";
                continue;
            }
            ASSERT_FALSE(s.has_value());
            EXPECT_EQ(s.error().kind, error::AppError::Kind::Invalid);
            // A rename needs write permission on the directory, not on the file it replaces, so
            // the file's mode would not prevent it. The refusal has to be a check of its own.
            auto want = c.message_start.empty() ? shown + ": the file is read-only" : c.message_start;
            EXPECT_TRUE(s.error().message.starts_with(want)) << s.error().message;
        }
        // Status only reads, so the read-only file passes here while the others fail with the same
        // message as the sync.
        auto st = claude_hooks::status(kWs, true);
        EXPECT_EQ(st.has_value(), c.message_start.empty());
        if (!st) {
            EXPECT_TRUE(st.error().message.starts_with(c.message_start)) << st.error().message;
        }
        EXPECT_EQ(fingerprint(file), before);
    }
}

TEST(ClaudeHooks, WithoutHomeEveryOperationFails) {
    TempHome home;
    // There is no fallback location: both functions must answer with an error and not work on some
    // other path.
    unsetenv("HOME");
    for (auto r : {claude_hooks::status(kWs, true), claude_hooks::sync(kWs, true)}) {
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), error::AppError::invalid("HOME is not set"));
    }
}

TEST(ClaudeHooks, QuotedPathsAreInstalledAndRecognisedAsOurs) {
    TempHome home;
    const char* spaced = "/opt/My App/ws";
    ASSERT_TRUE(claude_hooks::sync(spaced, true).has_value());
    EXPECT_TRUE(claude_hooks::status(spaced, true)->installed);
    // `installed` asks for exactly the command of the given path. The sync is wider and treats an
    // entry for another location as ours, so the next one replaces it.
    EXPECT_FALSE(claude_hooks::status(kWs, true)->installed) << "an earlier location does not count";
    ASSERT_TRUE(claude_hooks::sync(kWs, true).has_value());
    auto j = Json::parse(read(settings_file(home)));
    // One entry means the quoted command was replaced; had it been taken for a foreign one, there
    // would be two.
    EXPECT_EQ(j["hooks"]["WorktreeCreate"].size(), 1u);
    EXPECT_TRUE(claude_hooks::status(kWs, true)->installed);
}

// Reads the row itself, past the commands. No value means the switch was never stored, which is
// different from a stored "0". The connection is released on return.
std::optional<std::string> stored(AppFixture& f) {
    auto conn = f.app().state<db::Db>().lock();
    return settings::read_setting(*conn, claude_hooks::kSettingKey);
}

TEST(ClaudeHooksCommands, TheSwitchIsStoredAndTheFileFollows) {
    AppFixture f;
    auto file = settings_file(f.home());
    EXPECT_TRUE(fs::exists(file)) << "the first start installs the entries";

    auto off = f.call("worktree_hooks_set", {{"enabled", false}});
    ASSERT_TRUE(off.ok) << off.value.dump();
    // Compared as text to fix the key order the page receives. The fixture's application goes by
    // the plain program name `ws`.
    EXPECT_EQ(off.value.dump(), R"({"enabled":false,"installed":false,"command":"ws hook create","file":")" +
                                    file.string() + "\"}");
    EXPECT_EQ(stored(f), "0");
    // The file stays with an empty object in it; it is not deleted when its last key goes.
    EXPECT_EQ(read(file), "{}\n");

    auto status = f.call("worktree_hooks_status");
    EXPECT_EQ(status.json()["enabled"], false);
    // Called directly to repeat what a start does, without building another application.
    claude_hooks::sync_at_startup(f.app());
    EXPECT_EQ(read(file), "{}\n") << "a start with the switch off leaves the file alone";

    auto on = f.call("worktree_hooks_set", {{"enabled", true}});
    EXPECT_EQ(on.json()["installed"], true);
    EXPECT_EQ(stored(f), "1");

    // Here only "0" is off: an empty or unknown text reads as on, just as a switch that was never
    // stored does.
    for (const char* value : {"", "yes", "1"}) {
        {
            // The inner block gives the connection back before the command below, which has to
            // read the stored value itself.
            auto conn = f.app().state<db::Db>().lock();
            ASSERT_TRUE(settings::upsert(*conn, claude_hooks::kSettingKey, value).has_value());
        }
        EXPECT_EQ(f.call("worktree_hooks_status").json()["enabled"], true) << value;
    }
}

TEST(ClaudeHooksCommands, ABrokenFileFailsBothCommandsAndSwitchingOffStoresNothing) {
    AppFixture f;
    auto file = settings_file(f.home());
    write(file, "{oops");
    // Status is tried second, so it also shows that the failed set left the file unreadable as it
    // was.
    for (auto [name, args] : {std::pair{"worktree_hooks_set", nlohmann::json{{"enabled", false}}},
                              std::pair{"worktree_hooks_status", nlohmann::json::object()}}) {
        auto out = f.call(name, args);
        ASSERT_FALSE(out.ok) << name;
        EXPECT_EQ(out.json()["kind"], "invalid");
        EXPECT_TRUE(
            out.json()["message"].get<std::string>().starts_with(file.string() + " is not valid JSON: "));
    }
    // Switching off clears the file before it stores the switch, so a refused file stops it before
    // anything is stored.
    EXPECT_EQ(stored(f), std::nullopt) << "the hooks may still be in a file the core cannot read";
    EXPECT_EQ(read(file), "{oops");
}

// A start of the application in `home`, for as long as the object lives.
std::unique_ptr<shell::Headless> start_app() {
    // The state must be registered before setup runs. The check is an EXPECT because an ASSERT can
    // only be used in a function that returns nothing.
    auto app = std::make_unique<shell::Headless>();
    lifecycle::register_state(*app);
    EXPECT_TRUE(lifecycle::setup(*app));
    return app;
}

// For applications made by `start_app`, which have no fixture to call through.
command::Outcome call(shell::Headless& app, const std::string& name, nlohmann::json args = {}) {
    return testing_support::call(testing_support::dispatcher(), app, name, std::move(args));
}

// The switch is stored in one step and the file written in another; a kill between them must
// leave what the next start mends. Each step's failure stands in for the kill: the switch flipped
// with one of them made to fail, the failure lifted, the application started again.
TEST(ClaudeHooksCommands, AFailureBetweenTheSwitchsStepsLeavesAStateTheNextStartMends) {
    // Storing the switch inserts a row the first time and updates it later, so both ways are
    // refused. Triggers are kept in the database file and therefore survive the restart between
    // arming and the command. Their condition names this one key, so other settings can still be
    // stored.
    const std::string refuse_switch =
        "CREATE TRIGGER refuse_insert BEFORE INSERT ON settings WHEN NEW.key = 'claude_worktree_hooks' "
        "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END;"
        "CREATE TRIGGER refuse_update BEFORE UPDATE ON settings WHEN NEW.key = 'claude_worktree_hooks' "
        "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END;";
    const std::string allow_switch = "DROP TRIGGER refuse_insert; DROP TRIGGER refuse_update;";
    struct Case {
        const char* name;
        bool from;           // the switch before
        bool failing_file;   // else the database fails
        const char* kind;    // of the command's error
        bool installed_then; // right after the failure
        bool after;          // the switch, and the hooks, after the next start
    };
    // The order of the steps depends on the direction. Off clears the file and then stores the
    // switch: if storing fails, the hooks are gone but the switch is still on, and the next start
    // puts them back. On stores first: if the file is refused, the switch is on without hooks, and
    // the next start installs them. When the first step fails, nothing has changed.
    const Case cases[] = {
        {"off, the file refused", true, true, "invalid", true, true},
        {"off, the switch refused", true, false, "db", false, true},
        {"on, the file refused", false, true, "invalid", false, true},
        {"on, the switch refused", false, false, "db", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new home for each case, shared by its three starts, so the database and the settings
        // file carry over from one start to the next.
        TempHome home;
        auto file = settings_file(home);
        // Arms or lifts the case's failure: a read-only settings file, or the triggers on the
        // settings table.
        auto failing = [&](shell::Headless& app, bool on) {
            if (c.failing_file) {
                ::chmod(file.c_str(), on ? 0444 : 0644);
                return;
            }
            auto conn = app.state<db::Db>().lock();
            ASSERT_TRUE(conn->batch(on ? refuse_switch : allow_switch).has_value());
        };
        {
            // Each block ends its application before the next one starts on the same home.
            auto app = start_app();
            ASSERT_TRUE(call(*app, "worktree_hooks_set", {{"enabled", c.from}}).ok);
            // Armed before the second start, so that start has to get through with the failure in
            // place. It can, because the file already agrees with the switch and needs no write.
            failing(*app, true);
        }
        {
            auto app = start_app();
            auto out = call(*app, "worktree_hooks_set", {{"enabled", !c.from}});
            ASSERT_FALSE(out.ok) << out.value.dump();
            EXPECT_EQ(out.json()["kind"], c.kind) << out.value.dump();
            // Asks about the file alone: `installed` comes from its entries, whatever the database
            // says about the switch.
            EXPECT_EQ(claude_hooks::status("ws", true)->installed, c.installed_then);
            // Lifted before the last start, which then has to bring the file in line with the
            // stored switch.
            failing(*app, false);
        }
        auto app = start_app();
        auto status = call(*app, "worktree_hooks_status").json();
        EXPECT_EQ(status["enabled"], c.after) << status;
        EXPECT_EQ(status["installed"], c.after) << status;
    }
}

TEST(ClaudeHooksCommands, AWriteOfTheSettingsKilledMidwayLeavesNothingAfterTheNextStart) {
    TempHome home;
    auto file = settings_file(home);
    auto names = [&] {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(file.parent_path()))
            out.push_back(e.path().filename().string());
        return out;
    };
    // The returned application is not kept, so it ends with this statement and leaves behind a
    // finished settings file.
    start_app();
    write_killed_midway(file);
    ASSERT_EQ(names().size(), 2u) << "the kill left its temporary file";
    // Kept in a variable so that the application is still running while the directory is checked.
    // Its start has to clear the leftover temporary file.
    auto app = start_app();
    EXPECT_EQ(names(), std::vector<std::string>{"settings.json"});
    EXPECT_TRUE(claude_hooks::status("ws", true)->installed) << "the settings as they were";
}

// Here the bad file is in place before the application first starts, so the start itself must cope
// with it, and not only the commands.
TEST(ClaudeHooksCommands, ARefusedFileNeitherHoldsTheStartNorTheCommands) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string message_start; // after the file's path
    };
    const Case cases[] = {
        {"a FIFO", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0644), 0); },
         ": not a regular file"},
        {"a link to /dev/zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); },
         ": not a regular file"},
        {"nested 100,000 deep", [](const fs::path& f) { write(f, nested(100000, "0", '{')); },
         " is not valid JSON: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        auto file = settings_file(home);
        fs::create_directories(file.parent_path());
        c.make(file);
        auto before = fingerprint(file);
        shell::Headless app;
        lifecycle::register_state(app);
        // Setup has to return and succeed although the hooks cannot be synchronised. An open that
        // waited on the FIFO, or a read of /dev/zero without a limit, would hang the start here.
        ASSERT_TRUE(lifecycle::setup(app));
        // Switching off fails as well: an unreadable file may still hold our entries, so it cannot
        // be reported as done.
        for (bool enabled : {true, false}) {
            auto out = testing_support::call(testing_support::dispatcher(), app, "worktree_hooks_set",
                                             {{"enabled", enabled}});
            ASSERT_FALSE(out.ok);
            EXPECT_TRUE(out.json()["message"].get<std::string>().starts_with(file.string() + c.message_start))
                << out.json();
        }
        EXPECT_TRUE(testing_support::call(testing_support::dispatcher(), app, "settings_get_all").ok)
            << "the application still answers";
        // Covers the start and both commands together: none of them may replace, follow or rewrite
        // the entry.
        EXPECT_EQ(fingerprint(file), before);
    }
}

} // namespace
