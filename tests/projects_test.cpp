#include "lifecycle.hpp"
#include "paths.hpp"
#include "platform/fd.hpp"
#include "platform/files.hpp"
#include "projects.hpp"
#include "support/workspaces.hpp"

#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

using namespace testing_support;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

class Projects : public ::testing::Test {
  protected:
    Projects() {
        // Commits made by projects_init_git need an identity; it lives in the temporary home only.
        write_file(fx.home().path() / ".gitconfig",
                   "[user]\n\tname = Test\n\temail = test@example.invalid\n");
    }
    json ok(const std::string& name, json args = json::object()) {
        auto o = fx.call(name, std::move(args));
        EXPECT_TRUE(o.ok) << name << ": " << o.value.dump();
        return o.value;
    }
    json err(const std::string& name, json args) {
        auto o = fx.call(name, std::move(args));
        EXPECT_FALSE(o.ok) << name << " succeeded: " << o.value.dump();
        return o.value;
    }
    std::int64_t add(const fs::path& p) {
        return ok("projects_add", {{"path", p.string()}})["id"].get<std::int64_t>();
    }
    std::int64_t count(const std::string& sql) {
        auto conn = fx.app().state<db::Db>().lock();
        return *conn->row(sql, {}, [](const db::Row& r) { return r.int64(0); });
    }
    void exec(const std::string& sql) {
        auto conn = fx.app().state<db::Db>().lock();
        ASSERT_TRUE(conn->batch(sql).has_value()) << sql;
    }

    AppFixture fx;
    TempDir tmp;
};

TEST_F(Projects, AddsRepositoryWithDetectedBranchNameAndNextPosition) {
    auto upstream = make_repo(tmp.path() / "upstream", "develop");
    auto shop = tmp.path() / "shop";
    sh("git clone -q " + q(upstream) + " " + q(shop));
    auto master = make_repo(tmp.path() / "legacy", "master");
    auto both = make_repo(tmp.path() / "both", "master");
    sh("git -C " + q(both) + " branch main");
    auto fresh = tmp.path() / "fresh";
    fs::create_directories(fresh);
    sh("git -C " + q(fresh) + " init -q -b trunk");

    auto p = ok("projects_add", {{"path", shop.string()}});
    EXPECT_EQ(p, json({{"id", p["id"]},
                       {"path", shop.string()},
                       {"name", "shop"},
                       {"default_branch", "develop"},
                       {"vantorel_project_key", nullptr},
                       {"color", nullptr},
                       {"initials", nullptr},
                       {"profile", "plain"}}));
    EXPECT_EQ(ok("projects_add", {{"path", master.string() + "/"}})["default_branch"], "master");
    EXPECT_EQ(ok("projects_add", {{"path", both.string()}})["default_branch"], "main");
    EXPECT_EQ(ok("projects_add", {{"path", fresh.string()}})["default_branch"], "main");
    EXPECT_EQ(count("SELECT max(position) FROM projects"), 4);
}

TEST_F(Projects, AddingTheSamePathAgainRefreshesDetectionButKeepsTheRest) {
    auto repo = make_repo(tmp.path() / "app");
    auto first = ok("projects_add", {{"path", repo.string()}});
    ok("projects_set_appearance", {{"projectId", first["id"]}, {"color", "red"}, {"initials", "ap"}});
    ok("projects_set_vantorel_key", {{"projectId", first["id"]}, {"key", "ap"}});
    write_file(repo / "artisan", "");
    auto again = ok("projects_add", {{"path", repo.string()}});
    EXPECT_EQ(again["id"], first["id"]);
    EXPECT_EQ(again["profile"], "laravel-herd");
    EXPECT_EQ(again["color"], "red");
    EXPECT_EQ(again["initials"], "AP");
    EXPECT_EQ(again["vantorel_project_key"], "AP");
    EXPECT_EQ(count("SELECT count(*) FROM projects"), 1);
    EXPECT_EQ(count("SELECT position FROM projects"), 1);
}

TEST_F(Projects, RefusesFoldersThatAreNotRepositories) {
    auto repo = make_repo(tmp.path() / "main");
    sh("git -C " + q(repo) + " worktree add -q " + q(tmp.path() / "linked") + " -b linked");
    fs::create_directories(tmp.path() / "plain");
    for (auto p : {tmp.path() / "linked", tmp.path() / "plain", tmp.path() / "missing"}) {
        auto e = err("projects_add", {{"path", p.string()}});
        EXPECT_EQ(
            e, json({{"kind", "not_git_repository"}, {"message", p.string() + " is not a git repository"}}));
    }
    auto e = err("projects_add", {{"path", (repo / "..").string()}});
    EXPECT_EQ(e["kind"], "not_git_repository");
    make_repo(tmp.path() / "sub" / "x");
    EXPECT_EQ(err("projects_add", {{"path", (tmp.path() / "sub/x/..").string() + "/x/.."}})["kind"],
              "not_git_repository");
    // A repository reached through ".." has no name of its own.
    fs::create_directories(repo / "sub");
    for (auto p : {(repo / "sub" / "..").string(), (repo / "sub" / "..").string() + "/"})
        EXPECT_EQ(err("projects_add", {{"path", p}}),
                  json({{"kind", "invalid"}, {"message", "invalid path"}}))
            << p;
    EXPECT_EQ(count("SELECT count(*) FROM projects"), 0);
    EXPECT_EQ(ok("projects_add", {{"path", (repo / ".").string()}})["name"], "main");
    EXPECT_FALSE(fx.call("projects_add", {{"path", 5}}).ok);
}

TEST_F(Projects, InitGitCreatesRepositoryWithInitialCommit) {
    auto withfiles = tmp.path() / "withfiles";
    write_file(withfiles / "a.txt", "a");
    write_file(withfiles / "sub/b.txt", "b");
    ok("projects_init_git", {{"path", withfiles.string()}});
    EXPECT_EQ(sh("git -C " + q(withfiles) + " ls-files"), "a.txt\nsub/b.txt\n");
    EXPECT_EQ(sh("git -C " + q(withfiles) + " branch --show-current"), "main\n");
    EXPECT_EQ(sh("git -C " + q(withfiles) + " log --format=%s"), "Initial commit\n");

    auto empty = tmp.path() / "empty";
    fs::create_directories(empty);
    ok("projects_init_git", {{"path", empty.string()}});
    EXPECT_EQ(sh("git -C " + q(empty) + " rev-list --count HEAD"), "1\n");
    EXPECT_EQ(ok("projects_add", {{"path", empty.string()}})["default_branch"], "main");

    EXPECT_EQ(err("projects_init_git", {{"path", empty.string()}}),
              json({{"kind", "invalid"}, {"message", empty.string() + " is already a git repository"}}));
    auto missing = tmp.path() / "missing";
    EXPECT_EQ(err("projects_init_git", {{"path", missing.string()}}),
              json({{"kind", "project_missing"}, {"message", missing.string()}}));
    EXPECT_EQ(err("projects_init_git", {{"path", ""}}),
              json({{"kind", "invalid"}, {"message", "no folder given: the path is empty"}}));
    EXPECT_EQ(err("projects_init_git", {{"path", "withfiles"}}),
              json({{"kind", "invalid"}, {"message", "not an absolute path: withfiles"}}));
}

TEST_F(Projects, HasGitignoreOnlyForRegularFiles) {
    write_file(tmp.path() / "a/.gitignore", "x\n");
    fs::create_directories(tmp.path() / "b/.gitignore");
    fs::create_directories(tmp.path() / "c");
    fs::create_symlink(tmp.path() / "a/.gitignore", tmp.path() / "c/.gitignore");
    EXPECT_EQ(ok("projects_has_gitignore", {{"path", (tmp.path() / "a").string()}}), true);
    EXPECT_EQ(ok("projects_has_gitignore", {{"path", (tmp.path() / "b").string()}}), false);
    EXPECT_EQ(ok("projects_has_gitignore", {{"path", (tmp.path() / "c").string()}}), true);
    EXPECT_EQ(ok("projects_has_gitignore", {{"path", (tmp.path() / "none").string()}}), false);
}

TEST_F(Projects, AppearanceAndKeyAreCheckedAndNormalised) {
    auto id = add(make_repo(tmp.path() / "r"));
    struct Case {
        json color, initials;
        json want_color, want_initials; // both null with `error` set: refused
        std::string error;
    };
    std::vector<Case> cases = {
        {" Cyan ", "ab", "cyan", "AB", ""},
        {nullptr, "  ", nullptr, nullptr, ""},
        {"", "é1", nullptr, "É1", ""},
        {"blue", "ab", {}, {}, "unknown project color `blue`"},
        {"red", "abcd", {}, {}, "invalid project initials `ABCD`"},
        {"red", "a.", {}, {}, "invalid project initials `A.`"},
        {" BLÜE ", "ab", {}, {}, "unknown project color `blüe`"},
        {"AMBER", "ü1", "amber", "Ü1", ""},
    };
    for (const auto& c : cases) {
        ok("projects_set_appearance", {{"projectId", id}, {"color", "zinc"}, {"initials", "zz"}});
        json args = {{"projectId", id}, {"color", c.color}, {"initials", c.initials}};
        auto o = fx.call("projects_set_appearance", args);
        if (c.error.empty()) {
            ASSERT_TRUE(o.ok) << args.dump() << o.value.dump();
            EXPECT_EQ(o.value["color"], c.want_color) << args.dump();
            EXPECT_EQ(o.value["initials"], c.want_initials) << args.dump();
        } else {
            EXPECT_EQ(o.json(), json({{"kind", "invalid"}, {"message", c.error}})) << args.dump();
            auto p = ok("projects_list")[0];
            EXPECT_EQ(p["color"], "zinc");
            EXPECT_EQ(p["initials"], "ZZ");
        }
    }
    EXPECT_EQ(ok("projects_set_appearance", {{"projectId", id}})["color"], nullptr);
    EXPECT_EQ(err("projects_set_appearance", {{"projectId", 999}, {"color", nullptr}, {"initials", nullptr}}),
              json({{"kind", "invalid"}, {"message", "unknown project 999"}}));

    struct KeyCase {
        json key, want;
        std::string error;
    };
    std::vector<KeyCase> keys = {
        {" ab ", "AB", ""},
        {"abcdefghij", "ABCDEFGHIJ", ""},
        {nullptr, nullptr, ""},
        {"   ", nullptr, ""},
        {"a-b", {}, "invalid project key `A-B`"},
        {"abcdefghijk", {}, "invalid project key `ABCDEFGHIJK`"},
    };
    for (const auto& k : keys) {
        auto o = fx.call("projects_set_vantorel_key", {{"projectId", id}, {"key", k.key}});
        if (k.error.empty())
            EXPECT_EQ(o.value["vantorel_project_key"], k.want) << k.key.dump();
        else
            EXPECT_EQ(o.json(), json({{"kind", "invalid"}, {"message", k.error}}));
    }
}

TEST_F(Projects, ReorderRenumbersListedIdsOnly) {
    auto a = add(make_repo(tmp.path() / "a"));
    auto b = add(make_repo(tmp.path() / "b"));
    auto c = add(make_repo(tmp.path() / "c"));
    ok("projects_reorder", {{"projectIds", {c, a, 12345}}});
    std::vector<std::int64_t> order;
    for (const auto& p : ok("projects_list"))
        order.push_back(p["id"]);
    // c=1, a=2, b keeps 2 and comes after a by id.
    EXPECT_EQ(order, (std::vector<std::int64_t>{c, a, b}));
    EXPECT_FALSE(fx.call("projects_reorder", {{"projectIds", {1.5}}}).ok);
}

TEST_F(Projects, RemoveDeletesEverythingUnderTheProject) {
    auto keep = add(make_repo(tmp.path() / "keep"));
    auto gone = add(make_repo(tmp.path() / "gone"));
    for (auto id : {keep, gone}) {
        exec(fmt::format(
            "INSERT INTO workspaces (project_id, site, branch, path, base) VALUES ({0}, 's{0}', 'b', "
            "'/p', 'main');"
            "INSERT INTO sessions (workspace_id, kind, cwd) VALUES (last_insert_rowid(), 'shell', '/p');"
            "INSERT INTO attention (session_id, kind) VALUES (last_insert_rowid(), 'done');"
            "INSERT INTO notepads (project_id) VALUES ({0});"
            "INSERT INTO notes (from_label, to_workspace_id, text) SELECT 'x', id, 't' FROM "
            "workspaces WHERE project_id = {0};",
            id));
    }
    EXPECT_EQ(ok("projects_remove", {{"projectId", gone}}), nullptr);
    EXPECT_EQ(ok("projects_remove", {{"projectId", 4242}}), nullptr);
    for (auto table : {"projects", "workspaces", "sessions", "attention", "notepads", "notes"})
        EXPECT_EQ(count(std::string("SELECT count(*) FROM ") + table), 1) << table;
    EXPECT_EQ(count("SELECT count(*) FROM workspaces WHERE project_id = " + std::to_string(keep)), 1);
    EXPECT_TRUE(fs::exists(tmp.path() / "gone/.git"));
}

TEST_F(Projects, ProfileIsDetectedFromWsJsonThenArtisan) {
    struct Case {
        std::string ws_json;
        bool artisan_file, artisan_dir;
        std::string want;
    };
    std::vector<Case> cases = {
        {R"({"profile":"node"})", true, false, "node"},
        {R"({"profile":"Node"})", true, false, "laravel-herd"},
        {R"({"profile":"rails"})", false, false, "plain"},
        {"not json", true, false, "laravel-herd"},
        {"", false, true, "plain"},
        {R"(["node"])", false, false, "plain"},
    };
    int n = 0;
    for (const auto& c : cases) {
        auto dir = tmp.path() / ("p" + std::to_string(n++));
        fs::create_directories(dir);
        if (!c.ws_json.empty())
            write_file(dir / ".ws.json", c.ws_json);
        if (c.artisan_file)
            write_file(dir / "artisan", "#!/usr/bin/env php\n");
        if (c.artisan_dir)
            fs::create_directories(dir / "artisan");
        EXPECT_EQ(projects::detect_profile(dir), c.want) << c.ws_json;
    }
}

TEST_F(Projects, SetProfileRewritesWsJsonInPlace) {
    auto repo = make_repo(tmp.path() / "r");
    auto id = add(repo);
    auto p = ok("projects_set_profile", {{"projectId", id}, {"profile", "node"}});
    EXPECT_EQ(p["profile"], "node");
    EXPECT_EQ(read_text(repo / ".ws.json"), "{\n    \"profile\": \"node\"\n}\n");

    write_file(repo / ".ws.json",
               R"({"subdomains": {"z": "Z_URL", "a": "A_URL"}, "profile": "plain", "port": 8080})");
    fs::permissions(repo / ".ws.json", fs::perms(0640));
    ok("projects_set_profile", {{"projectId", id}, {"profile", "laravel-herd"}});
    EXPECT_EQ(read_text(repo / ".ws.json"),
              "{\n    \"subdomains\": {\n        \"z\": \"Z_URL\",\n        \"a\": "
              "\"A_URL\"\n    },\n    \"profile\": \"laravel-herd\",\n    \"port\": "
              "8080\n}\n");
    EXPECT_EQ(fs::status(repo / ".ws.json").permissions(), fs::perms(0640));

    EXPECT_EQ(err("projects_set_profile", {{"projectId", id}, {"profile", "Plain"}}),
              json({{"kind", "invalid"}, {"message", "unknown project profile `Plain`"}}));
    write_file(repo / ".ws.json", "[1]");
    EXPECT_EQ(
        err("projects_set_profile", {{"projectId", id}, {"profile", "plain"}}),
        json({{"kind", "invalid"}, {"message", (repo / ".ws.json").string() + " is not a JSON object"}}));
    write_file(repo / ".ws.json", "");
    auto e = err("projects_set_profile", {{"projectId", id}, {"profile", "plain"}});
    EXPECT_TRUE(
        e["message"].get<std::string>().starts_with((repo / ".ws.json").string() + " is not valid JSON: "));
    fs::remove(repo / ".ws.json");
    fs::create_directories(repo / ".ws.json");
    EXPECT_EQ(err("projects_set_profile", {{"projectId", id}, {"profile", "plain"}})["message"],
              "cannot read " + (repo / ".ws.json").string() + ": Is a directory");
    EXPECT_EQ(ok("projects_list")[0]["profile"], "laravel-herd");
    fs::remove(repo / ".ws.json");
    fs::create_symlink(repo / "elsewhere.json", repo / ".ws.json");
    ok("projects_set_profile", {{"projectId", id}, {"profile", "node"}});
    EXPECT_EQ(read_text(repo / ".ws.json"), "{\n    \"profile\": \"node\"\n}\n");
    EXPECT_EQ(err("projects_set_profile", {{"projectId", 77}, {"profile", "plain"}})["message"],
              "unknown project 77");
}

TEST_F(Projects, EnvValueReadsPlainAssignmentsOnly) {
    struct Case {
        std::string env, name;
        std::optional<std::string> want;
    };
    std::vector<Case> cases = {
        {"# APP_URL=x\nAPP_URL=\nAPP_URL=  \"http://a.test\"  \n", "APP_URL", "http://a.test"},
        {"export APP_URL=x\nAPP_URL = y\n", "APP_URL", std::nullopt},
        {"K=\"'v'\"\n", "K", "v"},
        {"K=v # note\n", "K", "v # note"},
        {"K=win\r\nL=x\r\n", "K", "win"},
        {"KEY=1\n", "K", std::nullopt},
        {"K=\xff\n", "K", std::nullopt},
    };
    for (const auto& c : cases) {
        write_file(tmp.path() / ".env", c.env);
        EXPECT_EQ(projects::env_value(tmp.path(), c.name), c.want) << c.env;
    }
}

// A cloned repository can carry any of these as its `.ws.json` or `.env` (git stores symlinks).
TEST_F(Projects, ProjectFilesThatAreNoRegularFilesFallBackAndStayAsTheyWere) {
    auto fifo = tmp.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string message; // of projects_set_profile, after "cannot read <file>: "
    };
    const Case cases[] = {
        {"a FIFO", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0644), 0); }, "not a regular file"},
        {"a link to a FIFO", [&](const fs::path& f) { fs::create_symlink(fifo, f); }, "not a regular file"},
        {"a link to /dev/zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); },
         "not a regular file"},
        {"past the cap",
         [](const fs::path& f) {
             write_file(f, R"({"profile": "node", "pad": ")" + std::string(files::kReadCap, ' ') + "\"}");
         },
         "larger than 4 MiB"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto repo = make_repo(tmp.path() / ("r" + std::to_string(n++)));
        c.make(repo / ".ws.json");
        c.make(repo / ".env");
        auto before = fs::symlink_status(repo / ".ws.json").type();
        auto p = ok("projects_add", {{"path", repo.string()}});
        EXPECT_EQ(p["profile"], "plain");
        EXPECT_EQ(projects::env_value(repo, "APP_URL"), std::nullopt);
        auto shown = (repo / ".ws.json").string();
        EXPECT_EQ(err("projects_set_profile", {{"projectId", p["id"]}, {"profile", "node"}})["message"],
                  "cannot read " + shown + ": " + c.message);
        EXPECT_EQ(fs::symlink_status(repo / ".ws.json").type(), before);
    }
    EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST_F(Projects, AReadOnlyWsJsonIsNotRewritten) {
    auto repo = make_repo(tmp.path() / "r");
    auto id = add(repo);
    write_file(repo / ".ws.json", R"({"profile": "plain"})");
    fs::permissions(repo / ".ws.json", fs::perms(0444));
    EXPECT_EQ(err("projects_set_profile", {{"projectId", id}, {"profile", "node"}})["message"],
              "cannot write " + (repo / ".ws.json").string() + ": the file is read-only");
    EXPECT_EQ(read_text(repo / ".ws.json"), R"({"profile": "plain"})");
    EXPECT_EQ(ok("projects_list")[0]["profile"], "plain");
}

// What git shows as untracked in `repo`, in its order.
std::string untracked(const fs::path& repo) {
    return sh("git -C " + q(repo) + " status --porcelain --untracked-files=all | grep '^??' || true");
}

TEST(ProjectFiles, AWriteKilledMidwayLeavesNothingInTheRepositoryOnceTheNextWriteOrStartHasRun) {
    TempHome home;
    TempDir tmp;
    auto repo = make_repo(tmp.path() / "r");
    auto ws_json = repo / ".ws.json";
    // Other people's files that look like ours, and one that a write in flight holds.
    for (const char* name : {"..ws.json.HwPYzL", ".ws.json.tavrick-tmp-short", "ws.json.tavrick-tmp-AbC123",
                             ".ws.json.tavrick-tmp-Ab.123", ".folder.tavrick-tmp-AbC123/inside"})
        write_file(repo / name, "mine\n");
    fs::create_symlink("README", repo / ".link.tavrick-tmp-AbC123");
    write_file(repo / ".ws.json.tavrick-tmp-Held01", "in flight\n");
    fd::Fd held(::open((repo / ".ws.json.tavrick-tmp-Held01").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
    const std::string others = untracked(repo);

    auto start = [&] {
        auto app = std::make_unique<shell::Headless>();
        lifecycle::register_state(*app);
        EXPECT_TRUE(lifecycle::setup(*app));
        return app;
    };
    std::int64_t id = 0;
    {
        auto app = start();
        auto added = testing_support::call(dispatcher(), *app, "projects_add", {{"path", repo.string()}});
        ASSERT_TRUE(added.ok) << added.value.dump();
        id = added.value["id"].get<std::int64_t>();
        ASSERT_TRUE(testing_support::call(dispatcher(), *app, "projects_set_profile",
                                          {{"projectId", id}, {"profile", "node"}})
                        .ok);
        sh("git -C " + q(repo) + " add .ws.json && git -C " + q(repo) + " commit -q -m profile");
        ASSERT_EQ(untracked(repo), others);
        write_killed_midway(ws_json);
        ASSERT_NE(untracked(repo), others) << "the kill left its temporary file";
        auto next = testing_support::call(dispatcher(), *app, "projects_set_profile",
                                          {{"projectId", id}, {"profile", "plain"}});
        ASSERT_TRUE(next.ok) << next.value.dump();
        EXPECT_EQ(untracked(repo), others) << "the next write took the leftover away";
        EXPECT_EQ(read_text(ws_json), "{\n    \"profile\": \"plain\"\n}\n");
        write_killed_midway(ws_json);
    }
    ASSERT_NE(untracked(repo), others);
    auto app = start();
    EXPECT_EQ(untracked(repo), others) << "the next start took the leftover away";
    EXPECT_EQ(read_text(repo / ".ws.json.tavrick-tmp-Held01"), "in flight\n");
}

} // namespace
