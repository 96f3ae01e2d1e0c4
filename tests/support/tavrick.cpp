/*
 * Drives a child executable from a test: it starts the child with pipes on its standard streams,
 * exchanges JSON with it one line at a time, and turns its end into a single exit code. Sent
 * values go straight to the input pipe, while output gathers in a shared buffer from which the
 * readers take whole lines, dropping those that do not match. Waiting for an answer therefore uses
 * up whatever came before it. A separate one-shot runner feeds a process its input, collects both
 * output streams until they close, and then reaps it.
 */
#include "support/tavrick.hpp"
#include "support/sanitizer.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace testing_support {

namespace {

// Holds the strings and the null-terminated pointer array that posix_spawn takes. The pointers
// refer into `storage`, so they are filled after the move, and `storage` must not change
// afterwards.
struct Argv {
    std::vector<std::string> storage;
    std::vector<char*> pointers;
    explicit Argv(std::vector<std::string> s) : storage(std::move(s)) {
        for (auto& a : storage)
            pointers.push_back(a.data());
        pointers.push_back(nullptr);
    }
    char** get() { return pointers.data(); }
};

// Exit status 3 gives 3, and death by SIGKILL (9) gives 137, as a shell reports it.
int status_code(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

std::vector<std::string> environment_without(const std::vector<std::string>& drop) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string_view kv(*e);
        bool dropped = false;
        // Compares against the whole NAME=value entry, so "HOME=" drops only that variable while
        // "XDG_" drops the entire family.
        for (const auto& d : drop)
            dropped = dropped || kv.starts_with(d);
        if (!dropped)
            env.emplace_back(kv);
    }
    return env;
}

Tavrick::Tavrick(const fs::path& home, std::vector<std::string> args, std::vector<std::string> extra_env,
                 const fs::path& program) {
    int in[2], out[2];
    // Close-on-exec keeps the parent's pipe ends out of the child, which would otherwise hold the
    // write end of its own input and never see it end. The copies made by dup2 as 0 and 1 do not
    // carry the flag and stay open.
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // The inherited values go first, so the child cannot pick up the real user's home or XDG
    // folders.
    auto env = environment_without({"HOME=", "XDG_", "TAVRICK_SHELL="});
    env.push_back("HOME=" + home.string());
    env.push_back("TAVRICK_SHELL=headless");
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<std::string> argv_s{program.string()};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    Argv argv(std::move(argv_s)), envp(std::move(env));
    EXPECT_EQ(posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.get(), envp.get()), 0);
    posix_spawn_file_actions_destroy(&fa);
    // With the parent's copy of the child's output end closed, a read on `out_` can report end of
    // file once the child is gone.
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
}

Tavrick::~Tavrick() {
    close_stdin();
    close(out_);
    // wait_exit sets `pid_` to -1 once it has collected the child, so nothing is signalled or
    // waited for here after that.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

void Tavrick::send(const Json& line) {
    send_raw(line.dump() + "\n");
}

void Tavrick::send_raw(std::string_view bytes) {
    while (!bytes.empty()) {
        // A pipe may accept only part of the bytes, so the rest is offered again until none is
        // left.
        auto n = write(in_, bytes.data(), bytes.size());
        ASSERT_GT(n, 0) << std::strerror(errno);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void Tavrick::close_stdin() {
    if (in_ >= 0)
        close(in_);
    // Makes a second call harmless, since the destructor also closes the input after a test may
    // have done so.
    in_ = -1;
}

void Tavrick::signal(int sig) {
    kill(pid_, sig);
}

std::optional<Json> Tavrick::next(const std::function<bool(const Json&)>& match) {
    // One deadline covers the whole call, so a stream of lines that do not match cannot extend it.
    auto deadline = std::chrono::steady_clock::now() + testing_support::kHungAfter;
    for (;;) {
        // Only complete lines are taken: from "a\nb" this handles "a" and keeps "b" until a later
        // read brings its line end.
        for (auto nl = buffer_.find('\n'); nl != std::string::npos; nl = buffer_.find('\n')) {
            auto line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            // Parsing without exceptions yields a discarded value for text that is not JSON, and
            // such a line is skipped.
            auto j = Json::parse(line, nullptr, false);
            if (!j.is_discarded() && match(j))
                return j;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return std::nullopt;
        // Large: a reply may carry megabytes, and each read rescans the buffer for a line end.
        std::vector<char> buf(1 << 20);
        auto n = read(out_, buf.data(), buf.size());
        if (n <= 0)
            return std::nullopt;
        buffer_.append(buf.data(), static_cast<std::size_t>(n));
    }
}

std::optional<Json> Tavrick::next_equal(const Json& want) {
    return next([&](const Json& j) { return j == want; });
}

bool Tavrick::ready() {
    return next_equal({{"ready", true}}).has_value();
}

std::optional<Json> Tavrick::reply() {
    // Takes the first line with an "ok" key, whichever command it answers, so commands sent
    // together get their replies in output order.
    return next([](const Json& j) { return j.contains("ok"); });
}

std::optional<Json> Tavrick::call(const std::string& cmd, const Json& args) {
    send({{"cmd", cmd}, {"args", args}});
    return reply();
}

bool Tavrick::running() {
    return waitpid(pid_, &status_, WNOHANG) == 0;
}

int Tavrick::wait_exit() {
    auto deadline = std::chrono::steady_clock::now() + testing_support::kHungAfter;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid_, &status_, WNOHANG) == pid_) {
            // Reaped, so the system may reuse the number; the destructor must not signal it.
            pid_ = -1;
            return status_code(status_);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
}

Finished run_process(const std::vector<std::string>& argv_s, const std::vector<std::string>& env,
                     const std::string& input) {
    int in[2], out[2], err[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    Argv argv(argv_s), envp(env);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argv_s[0].c_str(), &fa, nullptr, argv.get(), envp.get()), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // Input is written from its own thread, because a child that fills its output pipe before
    // reading everything would block this function and itself forever. `input` is captured by
    // reference, which holds because the thread is joined before returning.
    std::thread feeder([fd = in[1], &input] {
        std::string_view rest = input;
        while (!rest.empty()) {
            auto n = write(fd, rest.data(), rest.size());
            if (n <= 0)
                break;
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        close(fd);
    });
    Finished f;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_fds = 2;
    while (open_fds > 0 && poll(fds, 2, -1) > 0) {
        for (int i = 0; i < 2; ++i) {
            // A hang-up also leads to a read, which drains what is left and then returns 0.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buf[4096];
            auto n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                // poll ignores negative descriptors, so the other stream can go on alone.
                fds[i].fd = -1;
                --open_fds;
                continue;
            }
            (i == 0 ? f.out : f.err).append(buf, static_cast<std::size_t>(n));
        }
    }
    for (auto& p : fds)
        if (p.fd >= 0)
            close(p.fd);
    feeder.join();
    int status = 0;
    waitpid(pid, &status, 0);
    f.code = status_code(status);
    return f;
}

} // namespace testing_support
