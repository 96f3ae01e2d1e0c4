// The tool lookup through the login shell: fake tools on a search path that a start-up file sets,
// the rules for what counts as a path, and the time limit.
#include "prerequisites.hpp"
#include "support/support.hpp"
#include "support/workspaces.hpp"

#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing_support::AppFixture;
using testing_support::write_file;

namespace {

// The file needs the execute bit as well as its shebang line, because a shell's path search passes
// over files that cannot be run.
void fake_tool(const fs::path& p) {
    write_file(p, "#!/bin/sh\n");
    fs::permissions(p, fs::perms::owner_all);
}

// A tool that was not found keeps its JSON null here. Looking up an id that is absent altogether
// also yields null, so the null checks below mean something only after the list of ids has been
// checked.
Json paths_by_id(const Json& tools) {
    Json out = Json::object();
    for (const auto& t : tools)
        out[t["id"].get<std::string>()] = t["path"];
    return out;
}

TEST(Prerequisites, LooksToolsUpAsTheLoginShellFindsThemAfterTheStartupFiles) {
    AppFixture f;
    auto home = f.home().path();
    fake_tool(home / "bin/claude");
    fake_tool(home / "bin/jq");
    fake_tool(home / "rel/gh"); // found through a relative search-path entry: "rel/gh"
    // The start-up file writes to both output streams before it sets PATH, so its noise must not
    // be taken for a tool's entry. The relative entry comes before /usr/bin.
    write_file(home / ".zshrc",
               "echo noise; echo more >&2; PATH=" + (home / "bin").string() + ":rel:/usr/bin\n");
    ASSERT_TRUE(f.call("startup_files_set", {{"files", {"~/.zshrc"}}}).ok);

    auto out = f.call("prerequisites_check");
    ASSERT_TRUE(out.ok) << out.value.dump();
    ASSERT_EQ(out.value.size(), 9u);
    std::vector<std::string> ids;
    for (const auto& t : out.value)
        ids.push_back(t["id"]);
    // The order is part of the contract: the parser test below picks git by index 2 and python3 by
    // index 4.
    EXPECT_EQ(ids, (std::vector<std::string>{"claude", "codex", "git", "jq", "python3", "herd", "mysql",
                                             "psql", "gh"}));
    // Comparing the dumped text also pins the key order, id before path, and rules out further
    // keys.
    EXPECT_EQ(out.value[0].dump(), R"({"id":"claude","path":")" + (home / "bin/claude").string() + "\"}");
    auto paths = paths_by_id(Json(out.value));
    EXPECT_EQ(paths["jq"], (home / "bin/jq").string());
    EXPECT_EQ(paths["git"], "/usr/bin/git"); // the real program on Linux
    EXPECT_TRUE(paths["codex"].is_null());
    EXPECT_TRUE(paths["herd"].is_null());
    EXPECT_TRUE(paths["gh"].is_null());
}

TEST(Prerequisites, EveryToolMissingStillGivesNineEntries) {
    testing_support::TempDir d;
    // The search path names a folder that is not created, so no tool can be found on it.
    write_file(d.path() / "rc", "PATH=" + (d.path() / "empty").string() + "\n");
    auto tools = prerequisites::lookup({d.path() / "rc"});
    ASSERT_TRUE(tools) << tools.error().message;
    ASSERT_EQ(tools->size(), 9u);
    for (const auto& t : *tools)
        EXPECT_EQ(t.path, std::nullopt) << t.id;
}

TEST(Prerequisites, AHangingStartupFileEndsAtTheTimeLimit) {
    testing_support::TempDir d;
    write_file(d.path() / "rc", "sleep 30\n");
    auto started = std::chrono::steady_clock::now();
    // The limit of 500 ms is far below the 30 s sleep, so a return before 30 s shows that the
    // limit cut the start-up file short.
    auto tools = prerequisites::lookup({d.path() / "rc"}, std::chrono::milliseconds(500));
    // Ended by the limit, before the startup file's own end.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    ASSERT_FALSE(tools);
    EXPECT_EQ(tools.error().kind, error::AppError::Kind::Invalid);
    // The message gives the limit in whole seconds, and 500 ms appears as 1 s, not as 0 s.
    EXPECT_EQ(tools.error().message, "/bin/zsh did not finish the tool lookup within 1 s");
}

TEST(Prerequisites, OnlyTheFirstLineOfANameWithAnAbsolutePathCounts) {
    struct Case {
        std::string output;
        bool command_line_tools;
        std::optional<std::string> git;
    };
    // A name and its path are separated by a tab, and blanks and a carriage return around the path
    // are trimmed. The first git line decides even when its path is empty, so a later good line
    // does not help. Without the command line tools /usr/bin/git does not count, while the one
    // under /opt/homebrew still does.
    std::vector<Case> cases = {
        {"git\t/opt/bin/git\n", true, "/opt/bin/git"},
        {"git\t  /opt/bin/git \r\n", true, "/opt/bin/git"},
        {"git\t\n", true, std::nullopt},
        {"git\tbin/git\n", true, std::nullopt},
        {"git /usr/bin/git\ngitx\t/x\n", true, std::nullopt},
        {"git\t\ngit\t/opt/bin/git\n", true, std::nullopt},
        {"git\t/usr/bin/git\n", false, std::nullopt},
        {"git\t/usr/bin/git\n", true, "/usr/bin/git"},
        {"git\t/opt/homebrew/bin/git\n", false, "/opt/homebrew/bin/git"},
    };
    for (const auto& c : cases) {
        auto tools = prerequisites::parse_lookup(c.output, c.command_line_tools);
        EXPECT_EQ(tools[2].path, c.git) << c.output;
    }
    // The same rule holds for python3: its /usr/bin path is dropped when the command line tools
    // are absent.
    EXPECT_EQ(prerequisites::parse_lookup("python3\t/usr/bin/python3\n", false)[4].path, std::nullopt);
}

} // namespace
