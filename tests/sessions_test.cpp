/*
 * Drives the session, project-command and script commands by name against an app fixture and
 * checks both the replies and the database rows they leave. The fixture seeds one project and one
 * workspace straight into the database, and its helpers build a full tab record, send it and
 * return the new id, so a test can read the effect back through a list call or plain SQL. Deletion
 * tests also start real child processes, because removing a tab must take its terminal along. The
 * script readers are called directly on temporary folders laid out from case tables, then once
 * more through the dispatcher.
 */
#include "paths.hpp"
#include "platform/files.hpp"
#include "sessions.hpp"
#include "support/records.hpp"
#include "support/terminals.hpp"
#include "support/workspaces.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace testing_support;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Every test gets its own instance, so ids, positions and row counts start from the same state and
// no test depends on another having run.
class Sessions : public TerminalFixture {
  protected:
    // The workspace needs the project's id, so the project is made first.
    Sessions() {
        project = rows.project();
        workspace = rows.workspace(project, "feature");
    }
    // For calls that must succeed. A failure is recorded with the reply's text but does not stop
    // the test, so later lines still run on whatever came back. Tests that expect a refusal use
    // fx.call instead.
    json ok(const std::string& name, json args = json::object()) {
        auto o = fx.call(name, std::move(args));
        EXPECT_TRUE(o.ok) << name << ": " << o.value.dump();
        return o.json();
    }
    // Builds a complete tab record in which the optional keys are present as null. Entries in
    // extra replace these defaults, so {"agent", "codex"} turns the null agent into "codex" and
    // leaves the rest.
    json new_tab(const std::string& kind, json extra = json::object()) {
        // json's update throws on null, so a null extra is treated as no overrides.
        if (extra.is_null())
            extra = json::object();
        json s = {{"workspace_id", workspace},
                  {"kind", kind},
                  {"command", nullptr},
                  {"cwd", "/tmp/w"},
                  {"claude_session_uuid", nullptr},
                  {"initial_prompt", nullptr},
                  {"parent_session_id", nullptr},
                  {"notepad_id", nullptr},
                  {"agent", nullptr}};
        // Override runs last, which also lets a caller replace workspace_id and put the tab
        // elsewhere.
        s.update(extra);
        return s;
    }
    // Goes through the real command rather than a direct insert, so validation and position
    // numbering apply. Use rows.session when a test needs a row with a given agent status.
    std::int64_t create(const std::string& kind = "shell", json extra = json::object()) {
        return ok("sessions_create", {{"session", new_tab(kind, extra)}})["id"];
    }
    // The ids as the list command returns them, which makes the order the thing compared, not the
    // stored position numbers.
    std::vector<std::int64_t> order() {
        std::vector<std::int64_t> out;
        for (const auto& s : ok("sessions_list", {{"workspaceId", workspace}}))
            out.push_back(s["id"]);
        return out;
    }

    // Built from the base class's fixture, which exists by then, and before the constructor body
    // that uses it.
    Records rows{fx.app()};
    std::int64_t project = 0, workspace = 0;
};

TEST_F(Sessions, ANewShellTabHasEveryKeyInOrder) {
    auto o = fx.call("sessions_create", {{"session", new_tab("shell")}});
    ASSERT_TRUE(o.ok) << o.value;
    auto id = o.value["id"].get<std::int64_t>();
    // The timestamp is taken from the reply because it can't be known beforehand; the id likewise.
    // The rest of the record is fixed.
    auto last_active = o.value["last_active"];
    EXPECT_TRUE(last_active.is_string());
    // An ordered_json keeps the keys as written, while a plain json would sort them and hide a
    // changed order.
    nlohmann::ordered_json expected = {{"id", id},
                                       {"workspace_id", workspace},
                                       {"kind", "shell"},
                                       {"command", nullptr},
                                       {"claude_session_uuid", nullptr},
                                       {"cwd", "/tmp/w"},
                                       {"last_active", last_active},
                                       {"agent_status", "idle"},
                                       {"name", nullptr},
                                       {"ai_title", nullptr},
                                       {"initial_prompt", nullptr},
                                       {"parent_session_id", nullptr},
                                       {"notepad_id", nullptr},
                                       {"agent", nullptr},
                                       {"starred", false}};
    // Comparing the dumped text checks key order, missing keys and extra keys in one go.
    EXPECT_EQ(o.value.dump(), expected.dump());

    auto agent = ok("sessions_create", {{"session", new_tab("command", {{"command", "npm run dev"},
                                                                        {"initial_prompt", "go"},
                                                                        {"parent_session_id", id},
                                                                        {"agent", "codex"}})}});
    EXPECT_EQ(agent["command"], "npm run dev");
    EXPECT_EQ(agent["initial_prompt"], "go");
    EXPECT_EQ(agent["parent_session_id"], id);
    EXPECT_EQ(agent["agent"], "codex");
}

TEST_F(Sessions, TabsKeepTheirOrderThroughReordersAndDeletions) {
    // Declarators are evaluated left to right, so a, b and c get rising ids and the positions 1, 2
    // and 3.
    auto a = create(), b = create(), c = create();
    EXPECT_EQ(order(), (std::vector<std::int64_t>{a, b, c}));
    EXPECT_EQ(rows.scalar("SELECT position FROM sessions WHERE id = ?1", {a}), 1);

    // Positions are handed out from 1 in list order: c becomes 1, a 2 and b 3.
    ok("sessions_reorder", {{"sessionIds", {c, a, b}}});
    EXPECT_EQ(order(), (std::vector<std::int64_t>{c, a, b}));

    // Left-out tabs keep their positions; equal positions sort by id; unknown ids change nothing.
    ok("sessions_reorder", {{"sessionIds", {b, 999}}});
    // b was given 1, where c already stands, and a keeps 2. The tie goes to b because its id is
    // lower than c's.
    EXPECT_EQ(order(), (std::vector<std::int64_t>{b, c, a}));
    // An empty list is accepted and moves nothing; the order checked after the deletion would show
    // it.
    ok("sessions_reorder", {{"sessionIds", json::array()}});

    // The largest position counts, gaps stay.
    ok("sessions_delete", {{"sessionId", c}});
    // With c gone, b holds 1 and a holds 2, so the new tab gets 2 + 1 = 3.
    auto d = create();
    EXPECT_EQ(rows.scalar("SELECT position FROM sessions WHERE id = ?1", {d}), 3);
    EXPECT_EQ(order(), (std::vector<std::int64_t>{b, a, d}));

    // Another workspace numbers its own tabs.
    auto other = rows.workspace(project, "other");
    std::int64_t e = ok("sessions_create", {{"session", new_tab("shell", {{"workspace_id", other}})}})["id"];
    EXPECT_EQ(rows.scalar("SELECT position FROM sessions WHERE id = ?1", {e}), 1);
}

// The kind is checked before the agent: the case with both a bad kind and a bad agent reports the
// kind. Kinds and agents are case-sensitive, and an agent is accepted on a shell tab too.
TEST_F(Sessions, NewTabsAreValidatedInOrder) {
    struct Case {
        json extra;
        std::string kind;
        std::string error; // empty: accepted
    } cases[] = {
        {json::object(), "Shell", "unknown session kind `Shell`"},
        {{{"agent", "nope"}}, "tab", "unknown session kind `tab`"},
        {{{"agent", "Claude"}}, "agent", "unknown agent `Claude`"},
        {{{"agent", "bash"}}, "shell", "unknown agent `bash`"},
        {json::object(), "notepad", "a notepad tab needs a notepad_id"},
        {{{"notepad_id", 4}}, "diff", "a `diff` tab cannot carry a notepad_id"},
        {{{"agent", "codex"}}, "shell", ""},
        {json::object(), "agent", ""},
        {{{"agent", "claude"}}, "agent", ""},
        {json::object(), "command", ""},
    };
    for (const auto& c : cases) {
        // Counted anew for each case, since accepted cases add rows. A refused tab must leave the
        // count as it was.
        auto before = rows.scalar("SELECT COUNT(*) FROM sessions");
        auto o = fx.call("sessions_create", {{"session", new_tab(c.kind, c.extra)}});
        if (c.error.empty()) {
            EXPECT_TRUE(o.ok) << c.kind << " " << c.extra << ": " << o.value;
            continue;
        }
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.json(), json({{"kind", "invalid"}, {"message", c.error}})) << c.kind;
        EXPECT_EQ(rows.scalar("SELECT COUNT(*) FROM sessions"), before) << c.kind;
    }
}

TEST_F(Sessions, MalformedNewTabsAreRefusedNamingTheField) {
    // A null value here means the key is erased from the record; other values replace the right
    // type with a wrong one, such as "1" for a numeric id.
    for (auto [key, value] :
         {std::pair{"cwd", json()}, std::pair{"workspace_id", json("1")}, std::pair{"agent", json(3)}}) {
        auto tab = new_tab("shell");
        if (value.is_null())
            tab.erase(key);
        else
            tab[key] = value;
        auto o = fx.call("sessions_create", {{"session", tab}});
        ASSERT_FALSE(o.ok);
        // These refusals are plain text, unlike the kind and message object that a failed
        // validation gives. The check also has to come before get, which throws on another type.
        ASSERT_TRUE(o.value.is_string());
        EXPECT_NE(o.value.get<std::string>().find(key), std::string::npos) << o.value;
    }
    // Optional keys may be left out; unknown keys are ignored.
    auto o =
        fx.call("sessions_create",
                {{"session", {{"workspace_id", workspace}, {"kind", "diff"}, {"cwd", "/"}, {"extra", 1}}}});
    EXPECT_TRUE(o.ok) << o.value;
}

TEST_F(Sessions, SingleColumnUpdates) {
    auto id = create("agent", {{"claude_session_uuid", "u-1"}, {"initial_prompt", "fix it"}});
    // Index 0 is enough because this workspace holds just the one tab.
    auto record = [&] { return ok("sessions_list", {{"workspaceId", workspace}})[0]; };

    // Names are trimmed before they are stored, including the wide space U+3000 and the no-break
    // space U+00A0. What is blank after trimming is stored as null, the same as passing null.
    struct Rename {
        json name;
        json stored;
    } renames[] = {{"  Fix bug \t", "Fix bug"},
                   {"\u3000 x \u00a0", "x"},
                   {"   ", nullptr},
                   {"", nullptr},
                   {nullptr, nullptr}};
    for (const auto& r : renames) {
        ok("sessions_rename", {{"sessionId", id}, {"name", r.name}});
        EXPECT_EQ(record()["name"], r.stored) << r.name;
    }

    ok("sessions_set_starred", {{"sessionId", id}, {"starred", true}});
    EXPECT_EQ(record()["starred"], true);
    ok("sessions_set_uuid", {{"sessionId", id}, {"uuid", nullptr}});
    EXPECT_EQ(record()["claude_session_uuid"], nullptr);
    ok("sessions_set_uuid", {{"sessionId", id}, {"uuid", "u-2"}});
    EXPECT_EQ(record()["claude_session_uuid"], "u-2");
    ok("sessions_clear_prompt", {{"sessionId", id}});
    EXPECT_EQ(record()["initial_prompt"], nullptr);
    // Moved far into the past so that a touch is sure to show; a fresh timestamp could equal the
    // one from creation.
    rows.exec("UPDATE sessions SET last_active = '2000-01-01 00:00:00'");
    ok("sessions_touch", {{"sessionId", id}});
    EXPECT_NE(record()["last_active"], "2000-01-01 00:00:00");

    // An id without a row changes nothing and is no error.
    ok("sessions_rename", {{"sessionId", 999}, {"name", "x"}});
    ok("sessions_touch", {{"sessionId", 999}});
}

TEST_F(Sessions, DeletingForgetsTheTerminalRollsUpAndReleasesWithoutGrace) {
    // Written directly because the status has to be working from the start. The second, idle tab
    // is what the workspace's status falls back to after the deletion.
    auto working = rows.session(workspace, "working");
    rows.session(workspace, "idle");
    rows.item(working, "question");
    rows.exec("UPDATE workspaces SET agent_status = 'working'");
    // The terminal's id is the session's id as text, and that is how the deletion finds it. The
    // sleep outlasts the test, so the process can't vanish from pty_list by ending on its own.
    ASSERT_TRUE(spawn(options(std::to_string(working), "sleep", {"30"})).ok);
    // Counted after the spawn, so that events it may have raised aren't taken for the deletion's.
    auto events = fx.app().events("keep-awake").size();

    ok("sessions_delete", {{"sessionId", working}});
    EXPECT_EQ(ok("pty_list"), json::array());
    // The workspace was set to working by hand, so idle proves the status was worked out again
    // from the remaining tab.
    EXPECT_EQ(rows.text("SELECT agent_status FROM workspaces WHERE id = ?1", {workspace}), "idle");
    EXPECT_EQ(rows.scalar("SELECT COUNT(*) FROM attention"), 0);
    EXPECT_GT(fx.app().events("keep-awake").size(), events);
    EXPECT_TRUE(fx.app().events("attention-changed").empty());

    // No row: the terminal of that id still goes, and keep-awake is still asked.
    ASSERT_TRUE(spawn(options("4242", "sleep", {"30"})).ok);
    events = fx.app().events("keep-awake").size();
    ok("sessions_delete", {{"sessionId", 4242}});
    EXPECT_EQ(ok("pty_list"), json::array());
    EXPECT_GT(fx.app().events("keep-awake").size(), events);
}

TEST_F(Sessions, RemovingAProjectRemovesItsTabsAndTerminals) {
    auto added = ok("projects_add", {{"path", make_repo(dir.path() / "repo").string()}});
    auto ws = rows.workspace(added["id"], "feature-x");
    // The tab sits in a workspace of the added project, so its removal has to reach through the
    // workspace to the session and its terminal.
    auto id = rows.session(ws, "working");
    ASSERT_TRUE(spawn(options(std::to_string(id), "sleep", {"30"})).ok);

    ok("projects_remove", {{"projectId", added["id"]}});
    EXPECT_EQ(rows.scalar("SELECT COUNT(*) FROM sessions WHERE id = ?1", {id}), 0);
    EXPECT_EQ(ok("pty_list"), json::array());
}

TEST_F(Sessions, TheHookProgramIsTheCompanionFileElseItsBareName) {
    // The steps go from no resource folder, to a folder without the file, to a directory of that
    // name, to a regular file. Only the last gives a full path.
    fx.app().set_resource_dir(std::nullopt);
    EXPECT_EQ(ok("hook_command"), "kestrin-hook");
    fx.app().set_resource_dir(dir.path());
    EXPECT_EQ(ok("hook_command"), "kestrin-hook");
    fs::create_directory(dir.path() / "kestrin-hook");
    EXPECT_EQ(ok("hook_command"), "kestrin-hook");
    fs::remove(dir.path() / "kestrin-hook");
    write_file(dir.path() / "kestrin-hook", "#!/bin/sh\n");
    EXPECT_EQ(ok("hook_command"), (dir.path() / "kestrin-hook").string());
}

TEST_F(Sessions, ProjectCommandsComeSortedFromTheProjectsFile) {
    auto repo = make_repo(dir.path() / "repo");
    auto id = ok("projects_add", {{"path", repo.string()}})["id"];
    EXPECT_EQ(ok("project_commands", {{"projectId", id}}), json::array());

    // The second serve wins over the first, and entries with a blank name or a blank command are
    // dropped. Sorting is by byte value, so Build comes before lint; other top-level keys are
    // ignored.
    write_file(repo / ".vantorel", R"({"other": 1, "commands": {"serve": "php artisan serve", "Build": "make",
        "lint": "eslint .", "blank": "  ", " ": "echo", "serve": "npm run serve"}})");
    EXPECT_EQ(ok("project_commands", {{"projectId", id}}),
              json({{{"name", "Build"}, {"command", "make"}},
                    {{"name", "lint"}, {"command", "eslint ."}},
                    {{"name", "serve"}, {"command", "npm run serve"}}}));

    // One bad entry spoils the whole file: the valid "a" in the first case isn't returned either.
    // The last case is a name that isn't valid UTF-8.
    for (std::string bad : {R"({"commands": {"a": "x", "b": 2}})", R"({"commands": []})", "[1]", "{",
                            "{\"commands\": {\"\xff\": \"x\"}}"}) {
        write_file(repo / ".vantorel", bad);
        EXPECT_EQ(ok("project_commands", {{"projectId", id}}), json::array()) << bad;
    }

    // An unknown project is an error, whereas an unreadable or missing file is just an empty list.
    auto o = fx.call("project_commands", {{"projectId", 42}});
    EXPECT_EQ(o.json(), json({{"kind", "invalid"}, {"message", "unknown project 42"}}));
}

// One folder layout and the commands expected from it; the name is printed when the case fails.
struct ScriptCase {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files; // name, content ("/" for a folder)
    json expected;
};

// Builds the expected list in the order given, so a comparison with it also checks the order.
json commands(std::initializer_list<std::pair<const char*, const char*>> entries) {
    json out = json::array();
    for (auto [name, command] : entries)
        out.push_back({{"name", name}, {"command", command}});
    return out;
}

// The files go straight into the folder, so each case needs an empty one of its own.
void lay_out(const fs::path& folder, const ScriptCase& c) {
    for (const auto& [name, content] : c.files) {
        if (content == "/")
            fs::create_directories(folder / name);
        else
            write_file(folder / name, content);
    }
}

TEST(PackageScripts, ManagerAndScriptsFromTheFolder) {
    // A blank script and one that isn't a string are skipped singly here, while build and prebuild
    // stay. This is milder than the project's own command file, where one wrong type empties the
    // list.
    const std::string two = R"("scripts": {"build": "vite build", "test": " ", "prebuild": "x", "n": 3})";
    // The manager is the trimmed text before the @ in packageManager, so " npm @10" gives npm. If
    // that names no known manager, lock files decide, and npm is the fallback. A name with
    // characters such as spaces or semicolons is put in single quotes, and a quote inside becomes
    // '\'', while test:unit needs none.
    ScriptCase cases[] = {
        {"plain npm",
         {{"package.json", "{" + two + "}"}},
         commands({{"build", "npm run build"}, {"prebuild", "npm run prebuild"}})},
        {"pnpm with a version beats yarn.lock",
         {{"package.json", R"({"packageManager": "pnpm@9.1.0", "scripts": {"dev": "vite"}})"},
          {"yarn.lock", ""}},
         commands({{"dev", "pnpm run dev"}})},
        {"npm beats a lock file, spaces trimmed",
         {{"package.json", R"({"packageManager": " npm @10", "scripts": {"dev": "vite"}})"},
          {"pnpm-lock.yaml", ""}},
         commands({{"dev", "npm run dev"}})},
        {"an unknown manager leaves it to the lock files",
         {{"package.json", R"({"packageManager": "deno@2", "scripts": {"dev": "vite"}})"}, {"bun.lockb", ""}},
         commands({{"dev", "bun run dev"}})},
        {"yarn.lock before bun.lock",
         {{"package.json", R"({"scripts": {"dev": "vite"}})"}, {"yarn.lock", ""}, {"bun.lock", ""}},
         commands({{"dev", "yarn run dev"}})},
        {"a folder is no lock file",
         {{"package.json", R"({"scripts": {"dev": "vite"}})"}, {"pnpm-lock.yaml", "/"}},
         commands({{"dev", "npm run dev"}})},
        {"names that are not plain words are quoted",
         {{"package.json", R"({"scripts": {"test:unit": "x", "a b": "x", "x;rm -rf ~": "x", "it's": "x"}})"}},
         commands({{"test:unit", "npm run test:unit"},
                   {"a b", "npm run 'a b'"},
                   {"x;rm -rf ~", "npm run 'x;rm -rf ~'"},
                   {"it's", "npm run 'it'\\''s'"}})},
        {"file order is kept",
         {{"package.json", R"({"scripts": {"z": "1", "a": "2"}})"}},
         commands({{"z", "npm run z"}, {"a", "npm run a"}})},
        {"a numeric packageManager spoils the file",
         {{"package.json", R"({"packageManager": 9, "scripts": {"dev": "vite"}})"}},
         json::array()},
        {"scripts that are no object spoil the file",
         {{"package.json", R"({"scripts": ["dev"]})"}},
         json::array()},
        {"invalid JSON", {{"package.json", "{"}}, json::array()},
        {"no package.json", {}, json::array()},
    };
    for (const auto& c : cases) {
        // A new folder per case keeps one case's lock file from deciding the manager in the next.
        TempDir folder;
        lay_out(folder.path(), c);
        EXPECT_EQ(json(sessions::read_package_scripts(folder.path())), c.expected) << c.name;
    }
}

TEST(ComposerScripts, RunnableScriptsByName) {
    // Event names such as pre-install-cmd are dropped, but prepare and a bare post are not, so a
    // prefix alone doesn't count. A list is kept if it holds a non-blank string, as ["",
    // "phpunit"] does; empty lists, numbers and objects are dropped. File order is kept.
    ScriptCase cases[] = {
        {"hooks left out, lists with one command kept",
         {{"composer.json", R"({"scripts": {"pre-install-cmd": "x", "post-update-cmd": "x", "prepare": "x",
              "post": "x", "test": ["", "phpunit"], "empty": [], "numbers": [1, 2], "blank": " ", "obj": {"a": "b"}}})"}},
         commands({{"prepare", "composer run prepare"},
                   {"post", "composer run post"},
                   {"test", "composer run test"}})},
        {"no scripts", {{"composer.json", R"({"name": "x/y"})"}}, json::array()},
        {"not JSON", {{"composer.json", "nope"}}, json::array()},
    };
    for (const auto& c : cases) {
        TempDir folder;
        lay_out(folder.path(), c);
        EXPECT_EQ(json(sessions::read_composer_scripts(folder.path())), c.expected) << c.name;
    }
}

TEST_F(Sessions, ScriptCommandsGoThroughTheDispatcher) {
    write_file(dir.path() / "package.json", R"({"scripts": {"dev": "vite"}})");
    EXPECT_EQ(ok("package_scripts", {{"path", dir.path().string()}}), commands({{"dev", "npm run dev"}}));
    // A folder that doesn't exist gives an empty list, not an error.
    EXPECT_EQ(ok("composer_scripts", {{"path", (dir.path() / "missing").string()}}), json::array());
}

// A cloned repository can carry any of these in place of a project file (git stores symlinks).
TEST_F(Sessions, ProjectFilesThatAreNoSmallRegularFilesGiveNoCommandsAtOnce) {
    auto repo = make_repo(dir.path() / "repo");
    auto id = ok("projects_add", {{"path", repo.string()}})["id"];
    // Kept outside the repository, so it can serve as a link target for each project file in turn.
    auto fifo = dir.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    struct Kind {
        const char* name;
        // A std::function because one of the makers captures the FIFO's path. An ASSERT inside a
        // maker leaves only that maker, and the loop goes on.
        std::function<void(const fs::path&)> make;
    };
    // Opening a FIFO for reading normally blocks until a writer comes, and /dev/zero never ends,
    // so a plain read to the end would hang the test instead of failing it.
    const Kind kinds[] = {
        {"a FIFO", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0644), 0); }},
        {"a link to a FIFO", [&](const fs::path& f) { fs::create_symlink(fifo, f); }},
        {"a link to /dev/zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }},
        {"past the cap",
         [](const fs::path& f) {
             // Valid JSON with an entry for both the commands and the scripts readers, so an empty
             // result can only come from the size. The padding alone is kReadCap bytes, which puts
             // the whole file past the cap.
             write_file(f, R"({"commands": {"a": "x"}, "scripts": {"a": "x"}, "pad": ")" +
                               std::string(files::kReadCap, ' ') + "\"}");
         }},
    };
    struct File {
        const char* name;
        std::string command;
        json args;
    };
    const File files[] = {
        {".vantorel", "project_commands", {{"projectId", id}}},
        {"package.json", "package_scripts", {{"path", repo.string()}}},
        {"composer.json", "composer_scripts", {{"path", repo.string()}}},
    };
    for (const auto& f : files)
        for (const auto& k : kinds) {
            // Removes a link itself, not what it points to, and does nothing when the file isn't
            // there, as in the first round.
            fs::remove(repo / f.name);
            k.make(repo / f.name);
            EXPECT_EQ(ok(f.command, f.args), json::array()) << f.name << " as " << k.name;
        }
    // The link target must have survived both the removals and the reads.
    EXPECT_TRUE(fs::is_fifo(fifo));
}

} // namespace
