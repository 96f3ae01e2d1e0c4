// Tools that never answer: the reads that run without the user asking end at their time limit with
// their whole process group, the user's own actions wait, and quitting ends only the reads.
#include "git.hpp"
#include "git_actions.hpp"
#include "support/tavrick.hpp"
#include "support/workspaces.hpp"
#include "ws.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <thread>
#include <unistd.h>

using namespace testing_support;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Whether a process of the group is still there, a zombie nobody reaped aside.
bool group_running(pid_t group) {
    DIR* proc = opendir("/proc");
    if (!proc)
        return false;
    bool found = false;
    while (auto* e = readdir(proc)) {
        if (!std::all_of(e->d_name, e->d_name + std::strlen(e->d_name), ::isdigit))
            continue;
        // Read at once: the process may end while it is being read.
        int fd = ::open((fs::path("/proc") / e->d_name / "stat").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        char buf[1024];
        auto n = ::read(fd, buf, sizeof buf - 1);
        ::close(fd);
        if (n <= 0)
            continue;
        std::string stat(buf, static_cast<std::size_t>(n));
        auto paren = stat.rfind(')');
        if (paren == std::string::npos)
            continue;
        char state = 0;
        long parent = 0, pgrp = 0;
        if (std::sscanf(stat.c_str() + paren + 1, " %c %ld %ld", &state, &parent, &pgrp) == 3 &&
            pgrp == group && state != 'Z')
            found = true;
    }
    closedir(proc);
    return found;
}

// The process group a hanging stand-in wrote to `file`, once it is hanging.
pid_t hung_group(const fs::path& file) {
    EXPECT_TRUE(eventually([&] { return fs::exists(file); })) << file;
    auto text = read_text(file);
    return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
}

// A git hook for the file-system monitor that never answers: every status read of `repo` waits for it.
void hang_git_reads(const fs::path& repo, const fs::path& hung) {
    auto hook = repo.parent_path() / "fsmonitor-hook";
    write_file(hook, "#!/bin/bash\nsleep infinity &\nps -o pgid= $$ | tr -d ' ' >" + q(hung) + ".tmp && mv " +
                         q(hung) + ".tmp " + q(hung) + "\nwait\n");
    fs::permissions(hook, fs::perms::owner_all);
    sh("git -C " + q(repo) + " config core.fsmonitor " + q(hook));
}

class HungTools : public ::testing::Test {
  protected:
    HungTools() {
        repo = make_repo(tmp.path() / "shop");
        project = fx.call("projects_add", {{"path", repo.string()}}).value["id"];
        saved = {ws::status_time_limit_ms().load(), git_actions::pr_view_time_limit_ms().load(),
                 git::read_time_limit_ms().load()};
        for (auto* limit :
             {&ws::status_time_limit_ms(), &git_actions::pr_view_time_limit_ms(), &git::read_time_limit_ms()})
            limit->store(1000);
    }
    ~HungTools() override {
        ws::status_time_limit_ms() = saved[0];
        git_actions::pr_view_time_limit_ms() = saved[1];
        git::read_time_limit_ms() = saved[2];
    }

    AppFixture fx;
    FakeWs fake{fx.app()};
    FakeGh gh;
    TempDir tmp;
    fs::path repo;
    json project;
    std::vector<std::int64_t> saved;
};

TEST_F(HungTools, ReadsEndAtTheirLimitWithTheirWholeGroupAndTheCommandAnswers) {
    auto reads_repo = make_repo(tmp.path() / "reads");
    struct Case {
        std::string name;
        std::function<void()> hang; // puts the stand-in in its hanging mode
        fs::path hung;              // where it writes its process group
        std::string command;
        json args;
        bool ok;
        std::function<json(std::int64_t seconds)> want; // the answer under a limit of `seconds`
    };
    auto none = [](std::int64_t) { return json(nullptr); };
    auto failed = [](std::string kind, std::string what) {
        return [kind, what](std::int64_t seconds) {
            return json(
                {{"kind", kind}, {"message", fmt::format("{} did not answer within {} s", what, seconds)}});
        };
    };
    std::vector<Case> cases = {
        {"ws status during a refresh",
         [&] { fake.set("status.hang", ""); },
         fake.dir() / "status.hung",
         "workspaces_refresh",
         {{"projectId", project}},
         false,
         failed("ws_failed", "ws status")},
        {"gh pr view for the card",
         [&] { gh.set("pr-view.hang", ""); },
         gh.dir() / "pr-view.hung",
         "workspace_pr_url",
         {{"path", repo.string()}},
         true,
         none},
        // Not knowing whether a pull request exists, none is opened.
        {"gh pr view before opening one",
         [&] { gh.set("pr-view.hang", ""); },
         gh.dir() / "pr-view.hung",
         "workspace_open_pr",
         {{"path", repo.string()}, {"base", "main"}, {"title", "Title"}},
         false,
         failed("invalid", "gh pr view")},
        {"git status for the git state",
         [&] { hang_git_reads(reads_repo, tmp.path() / "status.hung"); },
         tmp.path() / "status.hung",
         "workspace_git_state",
         {{"path", reads_repo.string()}, {"base", "main"}},
         true,
         [](std::int64_t) {
             return json({{"dirty", false}, {"unpushed", 0}, {"has_upstream", false}});
         }},
        {"git diff for the change list",
         [&] { hang_git_reads(reads_repo, tmp.path() / "diff.hung"); },
         tmp.path() / "diff.hung",
         "diff_changes",
         {{"path", reads_repo.string()}},
         false,
         failed("invalid", "git diff")},
    };
    auto limits = [](std::int64_t ms) {
        for (auto* limit :
             {&ws::status_time_limit_ms(), &git_actions::pr_view_time_limit_ms(), &git::read_time_limit_ms()})
            limit->store(ms);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A loaded machine may start the stand-in after the limit: it never hangs, and the case is
        // tried again with a longer one.
        for (std::int64_t seconds = 1;; seconds *= 2) {
            ASSERT_LE(seconds, 64) << "the stand-in never began to hang";
            limits(seconds * 1000);
            fs::remove(c.hung);
            c.hang();
            auto answer = fx.call(c.command, c.args);
            EXPECT_EQ(answer.ok, c.ok);
            EXPECT_EQ(answer.json(), c.want(seconds));
            // The tool's group has been killed and reaped before the answer: no hang begins after it.
            bool hung = fs::exists(c.hung);
            for (const auto& mode : {fake.dir() / "status.hang", gh.dir() / "pr-view.hang"})
                fs::remove(mode);
            sh("git -C " + q(reads_repo) + " config --unset-all core.fsmonitor || true");
            if (!hung)
                continue;
            auto group = hung_group(c.hung);
            ASSERT_GT(group, 0);
            EXPECT_TRUE(eventually([&] { return !group_running(group); })) << "group " << group;
            break;
        }
    }
    for (int n = 1; n <= gh.calls(); ++n)
        EXPECT_NE(gh.args(n).at(1), "create") << "call " << n;
}

// The listing that gives the project one workspace, `feat`; answers the workspace's id.
std::int64_t one_workspace(const std::function<json(const json&)>& refresh, const fs::path& folder) {
    json listing = json::array({{{"site", "feat"},
                                 {"branch", "feat"},
                                 {"path", folder.string()},
                                 {"base", "main"},
                                 {"dirty", false},
                                 {"ahead", 0}}});
    auto rows = refresh(listing);
    EXPECT_TRUE(rows.is_array()) << rows.dump();
    for (const auto& w : rows.is_array() ? rows : json::array())
        if (w["site"] == "feat")
            return w["id"];
    ADD_FAILURE() << "no workspace feat";
    return -1;
}

// The user's own actions have no limit: a destroy is still waiting for the tool after a read's
// limit has passed, and answers once the tool does.
TEST_F(HungTools, TheUsersOwnActionsWaitForTheToolPastEveryLimit) {
    auto id = one_workspace(
        [&](const json& listing) {
            fake.set("status.out", listing.dump());
            return fx.call("workspaces_refresh", {{"projectId", project}}).value;
        },
        tmp.path() / "feat");
    fake.set("destroy.gate", "");
    auto destroy = std::async(std::launch::async, [&] {
        return fx.call("ws_destroy", {{"projectId", project}, {"workspaceId", id}, {"keepDb", false}});
    });
    ASSERT_TRUE(eventually([&] { return fs::exists(fake.dir() / "destroy.waiting"); }));
    fake.set("status.hang", "");
    EXPECT_EQ(fx.call("workspaces_refresh", {{"projectId", project}}).json(),
              (json{{"kind", "ws_failed"}, {"message", "ws status did not answer within 1 s"}}));
    EXPECT_EQ(destroy.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    fs::remove(fake.dir() / "destroy.gate");
    auto answer = destroy.get();
    EXPECT_TRUE(answer.ok) << answer.value.dump();
}

// Quitting ends the reads still running with their groups, and leaves the user's own actions to
// finish: a finish waiting for the tool at quit is still running after it, and ends on its own
// once the tool goes on, though nobody reads what it writes any more.
TEST(HungToolsAtQuit, ReadsEndWithTheAppAndTheUsersActionsAreLeftToFinish) {
    TempHome home;
    TempDir tmp;
    TempDir fake;
    auto repo = make_repo(tmp.path() / "shop");
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ScopedEnv tools("PATH", std::string(TAVRICK_FIXTURES) + ":" + path);
    ScopedEnv steering("WS_FAKE_DIR", fake.path().string());
    Tavrick t(home.path());
    ASSERT_TRUE(t.ready());
    auto added = t.call("projects_add", {{"path", repo.string()}});
    ASSERT_TRUE(added);
    auto project = (*added)["value"]["id"];
    auto id = one_workspace(
        [&](const json& listing) {
            write_file(fake.path() / "status.out", listing.dump());
            return t.call("workspaces_refresh", {{"projectId", project}}).value_or(json())["value"];
        },
        tmp.path() / "feat");
    write_file(fake.path() / "status.hang", "");
    write_file(fake.path() / "finish.gate", "outlive"); // the finish goes on past the app's end
    t.send({{"cmd", "workspaces_refresh"}, {"args", {{"projectId", project}}}});
    t.send({{"cmd", "ws_finish"},
            {"args", {{"workspaceId", id}, {"mode", "merge"}, {"cleanup", false}, {"message", nullptr}}}});
    auto read = hung_group(fake.path() / "status.hung");
    ASSERT_GT(read, 0);
    ASSERT_TRUE(eventually([&] { return fs::exists(fake.path() / "finish.waiting"); }));
    t.send({{"cmd", "app_quit"}, {"args", {{"restart", false}}}});
    EXPECT_EQ(t.wait_exit(), 0);
    EXPECT_TRUE(eventually([&] { return !group_running(read); })) << "ws status, group " << read;
    EXPECT_FALSE(fs::exists(fake.path() / "finish.finished"));
    fs::remove(fake.path() / "finish.gate");
    EXPECT_TRUE(eventually([&] { return fs::exists(fake.path() / "finish.finished"); }));
}

// A loopback web server that answers every request with 401, asking for a user name and password.
class AsksForCredentials {
  public:
    AsksForCredentials() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len), 0);
        EXPECT_EQ(::listen(listener_, 8), 0);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0)
                    return;
                std::string request;
                char buf[4096];
                ssize_t n;
                while (request.find("\r\n\r\n") == std::string::npos && (n = ::read(c, buf, sizeof buf)) > 0)
                    request.append(buf, static_cast<std::size_t>(n));
                const std::string reply =
                    "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"git\"\r\n"
                    "Content-Length: 0\r\nConnection: close\r\n\r\n";
                (void)!::write(c, reply.data(), reply.size());
                ::close(c);
            }
        });
    }
    ~AsksForCredentials() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/repo.git"; }

  private:
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// A push that wants an answer (a password, a key's passphrase, an unknown host) fails at once with
// the message of git or ssh: nobody could see the question.
TEST(Prompts, APushThatWantsAPasswordFailsAtOnceWithGitsMessage) {
    TempDir tmp;
    auto repo = make_repo(tmp.path() / "r");
    AsksForCredentials server;
    ScopedEnv askpass("GIT_ASKPASS", std::nullopt), ssh_askpass("SSH_ASKPASS", std::nullopt);
    sh("git -C " + q(repo) + " remote add origin " + server.url());
    auto pushed = git_actions::push(repo);
    ASSERT_FALSE(pushed);
    EXPECT_NE(pushed.error().message.find("terminal prompts disabled"), std::string::npos)
        << pushed.error().message;
}

// ssh runs in batch mode, under the user's own ssh command and options (ssh takes the first value
// of an option, so the user's own come first); a command that is not ssh is left as it is.
TEST(Prompts, SshRunsInBatchModeUnderTheUsersOwnCommand) {
    TempDir tmp;
    auto repo = make_repo(tmp.path() / "r");
    auto bin = tmp.path() / "bin";
    auto log = tmp.path() / "ssh-args";
    for (const char* name : {"ssh", "wrapper"}) {
        write_file(bin / name, "#!/bin/sh\nprintf '%s\\n' \"$@\" >" + q(log) +
                                   "\necho 'Permission denied (publickey).' >&2\nexit 255\n");
        fs::permissions(bin / name, fs::perms::owner_all);
    }
    sh("git -C " + q(repo) + " remote add origin ssh://git@example.invalid/repo.git");
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ScopedEnv on_path("PATH", bin.string() + ":" + path);
    struct Case {
        const char* name;
        std::optional<std::string> env_command;    // GIT_SSH_COMMAND
        std::optional<std::string> config_command; // core.sshCommand
        std::string want_options;                  // the ssh options before the host
    };
    std::vector<Case> cases = {
        {"plain ssh", std::nullopt, std::nullopt, "-o\nBatchMode=yes\n"},
        {"the user's GIT_SSH_COMMAND", "ssh -o BatchMode=no -p 2222", std::nullopt,
         "-o\nBatchMode=no\n-p\n2222\n-o\nBatchMode=yes\n"},
        {"the user's core.sshCommand", std::nullopt, "ssh -i key", "-i\nkey\n-o\nBatchMode=yes\n"},
        {"GIT_SSH_COMMAND over core.sshCommand", "ssh -4", "ssh -6", "-4\n-o\nBatchMode=yes\n"},
        {"a command that is not ssh", (bin / "wrapper").string(), std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv command("GIT_SSH_COMMAND", c.env_command);
        sh("git -C " + q(repo) + " config --unset-all core.sshCommand || true");
        if (c.config_command)
            sh("git -C " + q(repo) + " config core.sshCommand " + q(*c.config_command));
        fs::remove(log);
        auto pushed = git_actions::push(repo);
        ASSERT_FALSE(pushed);
        EXPECT_NE(pushed.error().message.find("Permission denied (publickey)."), std::string::npos)
            << pushed.error().message;
        auto args = read_text(log);
        // git adds its own options (-o SendEnv=…) after the command's; the host ends them.
        auto host = args.find("git@example.invalid");
        ASSERT_NE(host, std::string::npos) << args;
        auto options = args.substr(0, host);
        EXPECT_TRUE(options.starts_with(c.want_options)) << options;
        if (c.want_options.empty()) {
            EXPECT_EQ(options.find("BatchMode"), std::string::npos) << options;
        }
    }
}

} // namespace
