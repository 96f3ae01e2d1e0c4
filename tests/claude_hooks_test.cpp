// Claude Code's settings file: our worktree hook entries written, recognised, removed and reported,
// with the user's own keys and layout kept.
#include "claude_hooks.hpp"
#include "db.hpp"
#include "settings.hpp"
#include "support/support.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing_support::AppFixture;
using testing_support::TempHome;

namespace {

constexpr const char* kWs = "/opt/tavrick/ws";

fs::path settings_file(const TempHome& home) {
    return home.path() / ".claude" / "settings.json";
}

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

ino_t inode(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_ino;
}

std::string layout(const Json& j) {
    return j.dump(2) + "\n";
}

Json group(std::initializer_list<const char*> commands) {
    Json hooks = Json::array();
    for (const char* c : commands)
        hooks.push_back(Json{{"type", "command"}, {"command", c}});
    return Json{{"hooks", hooks}};
}

TEST(ClaudeHooks, SwitchingOnWithoutAFileWritesOnlyOurEntriesAndOffWritesNothing) {
    TempHome home;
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
    struct Case {
        const char* name;
        Json before;
        bool enabled;
        Json after; // null: the file is left as it was
    };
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
        write(settings_file(home), layout(c.before));
        auto before = inode(settings_file(home));
        auto s = claude_hooks::sync(kWs, c.enabled);
        ASSERT_TRUE(s.has_value()) << c.name << ": " << s.error().message;
        EXPECT_EQ(s->installed, c.enabled) << c.name;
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
    EXPECT_NE(read(settings_file(home)), two_spaces);
    ASSERT_TRUE(claude_hooks::sync(kWs, false).has_value());
    EXPECT_EQ(read(settings_file(home)), two_spaces);

    const std::string four_spaces = "{\n    \"b\": [1,2],\n    \"a\": {\"y\": true, \"x\": false}\n}";
    write(settings_file(home), four_spaces);
    ASSERT_TRUE(claude_hooks::sync(kWs, true).has_value());
    ASSERT_TRUE(claude_hooks::sync(kWs, false).has_value());
    EXPECT_EQ(read(settings_file(home)), layout(Json::parse(four_spaces)));
}

TEST(ClaudeHooks, TheWriteReplacesTheFileInOneStepKeepingModeAndLink) {
    TempHome home;
    auto real = home.path() / "dotfiles" / "claude-settings.json";
    write(real, "{\"keep\": true}\n");
    ::chmod(real.c_str(), 0640);
    fs::create_directories(settings_file(home).parent_path());
    fs::create_symlink(real, settings_file(home));

    ASSERT_TRUE(claude_hooks::sync(kWs, true).has_value());
    EXPECT_TRUE(fs::is_symlink(settings_file(home)));
    EXPECT_EQ(fs::read_symlink(settings_file(home)), real);
    auto written = Json::parse(read(real));
    EXPECT_EQ(written["keep"], true);
    EXPECT_TRUE(written.contains("hooks"));
    struct stat st {};
    ::stat(real.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(real.parent_path()))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"claude-settings.json"}) << "no temporary file is left";
}

TEST(ClaudeHooks, UnreadableFilesAreReportedAndLeftUntouched) {
    TempHome home;
    auto file = settings_file(home).string();
    struct Case {
        std::string text;
        std::string message_start;
    };
    const Case cases[] = {
        {"{\"a\": 1,,}", file + " is not valid JSON: "},
        {"{\"a\": \"\xff\"}", file + ": stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        write(settings_file(home), c.text);
        for (bool enabled : {true, false}) {
            auto s = claude_hooks::sync(kWs, enabled);
            ASSERT_FALSE(s.has_value());
            EXPECT_EQ(s.error().kind, ws::AppError::Kind::Invalid);
            EXPECT_TRUE(s.error().message.starts_with(c.message_start)) << s.error().message;
            EXPECT_EQ(read(settings_file(home)), c.text);
        }
        auto st = claude_hooks::status(kWs, true);
        ASSERT_FALSE(st.has_value());
        EXPECT_TRUE(st.error().message.starts_with(c.message_start)) << st.error().message;
    }
    for (const char* blank : {"", " \n\t "}) {
        write(settings_file(home), blank);
        auto st = claude_hooks::status(kWs, true);
        ASSERT_TRUE(st.has_value());
        EXPECT_FALSE(st->installed);
    }
}

TEST(ClaudeHooks, WithoutHomeEveryOperationFails) {
    TempHome home;
    unsetenv("HOME");
    for (auto r : {claude_hooks::status(kWs, true), claude_hooks::sync(kWs, true)}) {
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), ws::AppError::invalid("HOME is not set"));
    }
}

TEST(ClaudeHooks, TheCommandQuotesOnlyPathsThatNeedIt) {
    struct Case {
        const char* path;
        const char* action;
        const char* command;
    };
    const Case cases[] = {
        {"/usr/local/bin/ws", "create", "/usr/local/bin/ws hook create"},
        {"ws", "remove", "ws hook remove"},
        {"/opt/My App/ws", "create", "'/opt/My App/ws' hook create"},
        {"/opt/it's/ws", "remove", "'/opt/it'\\''s/ws' hook remove"},
        {"/opt/café/ws", "create", "'/opt/café/ws' hook create"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(claude_hooks::hook_command(c.path, c.action), c.command) << c.path;
}

TEST(ClaudeHooks, QuotedPathsAreInstalledAndRecognisedAsOurs) {
    TempHome home;
    const char* spaced = "/opt/My App/ws";
    ASSERT_TRUE(claude_hooks::sync(spaced, true).has_value());
    EXPECT_TRUE(claude_hooks::status(spaced, true)->installed);
    EXPECT_FALSE(claude_hooks::status(kWs, true)->installed) << "an earlier location does not count";
    ASSERT_TRUE(claude_hooks::sync(kWs, true).has_value());
    auto j = Json::parse(read(settings_file(home)));
    EXPECT_EQ(j["hooks"]["WorktreeCreate"].size(), 1u);
    EXPECT_TRUE(claude_hooks::status(kWs, true)->installed);
}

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
    EXPECT_EQ(off.value.dump(), R"({"enabled":false,"installed":false,"command":"ws hook create","file":")" +
                                    file.string() + "\"}");
    EXPECT_EQ(stored(f), "0");
    EXPECT_EQ(read(file), "{}\n");

    auto status = f.call("worktree_hooks_status");
    EXPECT_EQ(status.json()["enabled"], false);
    claude_hooks::sync_at_startup(f.app());
    EXPECT_EQ(read(file), "{}\n") << "a start with the switch off leaves the file alone";

    auto on = f.call("worktree_hooks_set", {{"enabled", true}});
    EXPECT_EQ(on.json()["installed"], true);
    EXPECT_EQ(stored(f), "1");

    for (const char* value : {"", "yes", "1"}) {
        {
            auto conn = f.app().state<db::Db>().lock();
            ASSERT_TRUE(settings::upsert(*conn, claude_hooks::kSettingKey, value).has_value());
        }
        EXPECT_EQ(f.call("worktree_hooks_status").json()["enabled"], true) << value;
    }
}

TEST(ClaudeHooksCommands, ABrokenFileFailsBothCommandsButTheSwitchIsStored) {
    AppFixture f;
    auto file = settings_file(f.home());
    write(file, "{oops");
    for (auto [name, args] : {std::pair{"worktree_hooks_set", nlohmann::json{{"enabled", false}}},
                              std::pair{"worktree_hooks_status", nlohmann::json::object()}}) {
        auto out = f.call(name, args);
        ASSERT_FALSE(out.ok) << name;
        EXPECT_EQ(out.json()["kind"], "invalid");
        EXPECT_TRUE(
            out.json()["message"].get<std::string>().starts_with(file.string() + " is not valid JSON: "));
    }
    EXPECT_EQ(stored(f), "0");
    EXPECT_EQ(read(file), "{oops");
}

} // namespace
