#pragma once
// The real executable run as a child with a temporary home, driven through its standard input
// (the headless shell's protocol, src/shell/headless.hpp).

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace testing_support {

// The real executable as a child: standard input and output are pipes, the environment points at
// a temporary home and selects the headless shell; `extra_env` adds NAME=value entries.
class Tavrick {
  public:
    using Json = nlohmann::json;
    explicit Tavrick(const std::filesystem::path& home, std::vector<std::string> args = {},
                     std::vector<std::string> extra_env = {}) {
        int in[2], out[2];
        EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string_view kv(*e);
            if (!kv.starts_with("HOME=") && !kv.starts_with("XDG_") && !kv.starts_with("TAVRICK_SHELL="))
                env.emplace_back(kv);
        }
        env.push_back("HOME=" + home.string());
        env.push_back("TAVRICK_SHELL=headless");
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        std::vector<std::string> argv_s{TAVRICK_EXECUTABLE};
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        std::vector<char*> argv, envp;
        for (auto& a : argv_s)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, TAVRICK_EXECUTABLE, &fa, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    ~Tavrick() {
        close_stdin();
        close(out_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    void send(const Json& line) {
        auto text = line.dump() + "\n";
        ASSERT_EQ(write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void close_stdin() {
        if (in_ >= 0)
            close(in_);
        in_ = -1;
    }
    void signal(int sig) { kill(pid_, sig); }

    // The next line on standard output that `match` accepts; nothing after 60 s or at its end.
    std::optional<Json> next(const std::function<bool(const Json&)>& match) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            for (auto nl = buffer_.find('\n'); nl != std::string::npos; nl = buffer_.find('\n')) {
                auto line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                auto j = Json::parse(line, nullptr, false);
                if (!j.is_discarded() && match(j))
                    return j;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            char buf[4096];
            auto n = read(out_, buf, sizeof buf);
            if (n <= 0)
                return std::nullopt;
            buffer_.append(buf, static_cast<std::size_t>(n));
        }
    }
    std::optional<Json> next_equal(const Json& want) {
        return next([&](const Json& j) { return j == want; });
    }
    bool ready() { return next_equal({{"ready", true}}).has_value(); }
    // The reply to the next command.
    std::optional<Json> reply() {
        return next([](const Json& j) { return j.contains("ok"); });
    }
    std::optional<Json> call(const std::string& cmd, const Json& args = Json::object()) {
        send({{"cmd", cmd}, {"args", args}});
        return reply();
    }

    bool running() { return waitpid(pid_, &status_, WNOHANG) == 0; }
    // The exit status, or -1 when it has not ended within 60 s.
    int wait_exit() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            if (waitpid(pid_, &status_, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return -1;
    }

  private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, status_ = 0;
    std::string buffer_;
};

} // namespace testing_support
