/*
 * Starts child processes with posix_spawnp, feeds and drains their pipes with one poll loop, and
 * collects their exit status. spawn builds the pipes, environment and signal state and hands the
 * descriptors to a Child; its pump must run before wait when output is piped, or a child that
 * fills a pipe would block and not end. run joins these steps and adds a time limit, keeping the
 * groups it waits for in a set shared under a mutex, so that end_limited_children can kill them
 * from another thread. Killing by group works because spawn gives each child its own session,
 * which makes its process id its group id as well.
 */
#include "platform/process.hpp"

#include "try.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace process {

namespace {

void close_fd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Inherited entries that spec.env names are dropped before the new ones are appended, because a
// duplicated name would leave it to the child which value counts. With PATH=/usr/bin inherited and
// {PATH, /opt/bin} in spec.env, the child gets PATH=/opt/bin alone.
std::vector<std::string> child_environment(const Spec& spec) {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        std::string_view kv(*e);
        auto name = kv.substr(0, kv.find('='));
        bool replaced = false;
        for (const auto& [k, v] : spec.env)
            replaced = replaced || k == name;
        if (!replaced)
            out.emplace_back(kv);
    }
    for (const auto& [k, v] : spec.env)
        out.push_back(k + "=" + v);
    return out;
}

} // namespace

// The source is left with -1 for its process and descriptors, so its destructor neither closes the
// streams nor waits for the child that moved here.
Child::Child(Child&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)), out_(std::exchange(o.out_, -1)), err_(std::exchange(o.err_, -1)),
      in_(std::exchange(o.in_, -1)), input_(std::move(o.input_)), written_(std::exchange(o.written_, 0)) {}

Child& Child::operator=(Child&& o) noexcept {
    // Without this test, assigning a Child to itself would close the very streams it is meant to
    // keep.
    if (this != &o) {
        close_fd(out_);
        close_fd(err_);
        close_fd(in_);
        pid_ = std::exchange(o.pid_, -1);
        out_ = std::exchange(o.out_, -1);
        err_ = std::exchange(o.err_, -1);
        in_ = std::exchange(o.in_, -1);
        input_ = std::move(o.input_);
        written_ = std::exchange(o.written_, 0);
    }
    return *this;
}

// The pipes are closed before the wait: a child stuck writing to a full pipe, or reading input
// that will not come, is then released and can end. The wait itself has no limit, so destroying an
// unreaped Child blocks until the process is gone.
Child::~Child() {
    close_fd(out_);
    close_fd(err_);
    close_fd(in_);
    if (pid_ > 0) {
        int status;
        ::waitpid(pid_, &status, 0);
    }
}

// A child that ends without reading all its input must not end us with SIGPIPE, whatever this
// process does with that signal: it is held back on this thread while writing, and one it raised
// is taken before the mask is restored.
void Child::write_input() {
    sigset_t pipe_only, old;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
    ssize_t n;
    // Offers the part not yet written. If an earlier write took 65,536 of 100,000 bytes, this one
    // offers the remaining 34,464.
    while ((n = ::write(in_, input_.data() + written_, input_.size() - written_)) < 0 && errno == EINTR) {
    }
    // Kept now because close_fd below may change errno.
    bool broken = n < 0 && errno == EPIPE;
    if (n > 0)
        written_ += static_cast<std::size_t>(n);
    // EAGAIN only means that the pipe is full, so the input stays open for the next round of the
    // pump. Other errors end the input, and the rest of it is dropped.
    if (n < 0 && errno != EAGAIN)
        close_fd(in_);
    // Closing the write end is what gives the child its end of file; a program that reads to the
    // end would otherwise wait on.
    if (written_ == input_.size())
        close_fd(in_);
    if (broken) {
        // A zero timeout takes a pending SIGPIPE and returns at once when there is none, so this
        // cannot block.
        timespec none{0, 0};
        while (::sigtimedwait(&pipe_only, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

bool Child::pump(const std::function<void(std::string_view)>& on_out,
                 const std::function<void(std::string_view)>& on_err,
                 std::optional<std::chrono::steady_clock::time_point> deadline) {
    char buf[16384];
    // With nothing to write, the child gets its end of file before the first poll.
    if (in_ >= 0 && input_.empty())
        close_fd(in_);
    // Only the outputs keep the loop going. Once both are closed, input still unwritten is given
    // up.
    while (out_ >= 0 || err_ >= 0) {
        int wait_ms = -1;
        if (deadline) {
            // Rounded up, so that 0.3 ms left becomes a wait of 1 ms; rounded down it would be 0
            // and count as passed too early.
            auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                close_fd(out_);
                close_fd(err_);
                close_fd(in_);
                return false;
            }
            // The cap keeps the value within an int. A longer wait takes several rounds: with
            // 150,000 ms left and a silent child, the polls last 60, 60 and 30 seconds.
            wait_ms = static_cast<int>(std::min<std::int64_t>(left.count(), 60'000));
        }
        // poll skips negative descriptors and reports no events for them, so closed streams can
        // keep their places in the array.
        pollfd fds[3] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}, {in_, POLLOUT, 0}};
        if (::poll(fds, 3, wait_ms) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // POLLERR matters here: it says the reader is gone, and the write then fails and closes
        // in_. Ignoring it would make each later poll return at once.
        if (in_ >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)))
            write_input();
        for (int i = 0; i < 2; ++i) {
            int& fd = i == 0 ? out_ : err_;
            // A hangup is read as well, since the pipe may still hold bytes written before the
            // other end closed.
            if (fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            // Zero is the end of the stream. As fd refers to out_ or err_ itself, closing it also
            // sets the member to -1, which the loop condition looks at.
            if (n <= 0) {
                close_fd(fd);
                continue;
            }
            (i == 0 ? on_out : on_err)(std::string_view(buf, static_cast<std::size_t>(n)));
        }
    }
    close_fd(in_);
    return true;
}

void Child::pump_lines(const std::function<void(std::string&&)>& on_out_line,
                       const std::function<void(std::string&&)>& on_err_line) {
    // Each stream has its own remainder, because chunks of the two arrive interleaved and a chunk
    // may stop in the middle of a line.
    std::string out_pending, err_pending;
    auto splitter = [](std::string& pending, const std::function<void(std::string &&)>& line) {
        // The lambda holds references to the remainder and the callback; both outlive the pump
        // call below, which is the only user.
        return [&pending, &line](std::string_view chunk) {
            pending.append(chunk);
            std::size_t start = 0, nl;
            // For the chunk "ab\ncd" this hands over "ab" and leaves "cd"; a next chunk "e\n"
            // completes it to "cde". The consumed part is erased once after the loop, not once per
            // line.
            while ((nl = pending.find('\n', start)) != std::string::npos) {
                line(pending.substr(start, nl - start));
                start = nl + 1;
            }
            pending.erase(0, start);
        };
    };
    pump(splitter(out_pending, on_out_line), splitter(err_pending, on_err_line));
    // A last line without a newline is still delivered. Output that ends with a newline leaves
    // nothing here, so no extra empty line appears.
    if (!out_pending.empty())
        on_out_line(std::move(out_pending));
    if (!err_pending.empty())
        on_err_line(std::move(err_pending));
}

namespace {

// Uses the shell's convention for signals: SIGKILL, number 9, gives 137. The signaled flag tells
// this from a program that itself exits with 137.
Exit exit_of(int status) {
    Exit e;
    if (WIFSIGNALED(status)) {
        e.signaled = true;
        e.code = 128 + WTERMSIG(status);
    } else {
        e.code = WEXITSTATUS(status);
    }
    return e;
}

// posix_spawnp says ENOENT both for a program it did not find and for a working folder that is
// gone: the text names which one.
std::string spawn_failure(const Spec& spec, int rc) {
    // The folder is checked before the program. If both exist, as with a script whose interpreter
    // is missing, the system's own text is used.
    if (rc == ENOENT) {
        std::error_code ec;
        if (spec.cwd && !std::filesystem::is_directory(*spec.cwd, ec))
            return "cannot start " + spec.program + ": the folder " + spec.cwd->string() + " is missing";
        if (!find_program(spec.program))
            return spec.program + " is not installed (not found on the search path)";
    }
    return std::strerror(rc);
}

} // namespace

// Without a process to wait for, the result is a default Exit with code 0, so the first result has
// to be kept by the caller.
Exit Child::wait() {
    Exit e;
    if (pid_ <= 0)
        return e;
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    // Forgotten as soon as the wait is over: the system may give the number to another process,
    // which kill or the destructor would then hit.
    pid_ = -1;
    if (r < 0) {
        e.lost = true;
        e.code = -1;
        return e;
    }
    return exit_of(status);
}

// Nothing is returned both while the child runs and after it was reaped, so a caller that polls
// must keep the Exit it gets once.
std::optional<Exit> Child::try_wait() {
    if (pid_ <= 0)
        return std::nullopt;
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == 0 || (r < 0 && errno == EINTR))
        return std::nullopt;
    pid_ = -1;
    if (r < 0)
        return Exit{-1, false, true};
    return exit_of(status);
}

void Child::kill(int signal) {
    if (pid_ > 0)
        ::kill(pid_, signal);
}

// A negative id addresses a group. The guard is vital here: with pid_ at -1 the call would go to
// process 1.
void Child::kill_group(int signal) {
    if (pid_ > 0)
        ::kill(-pid_, signal);
}

void Child::kill_group_now() {
    kill_group(SIGKILL);
}

std::expected<Child, std::string> spawn(const Spec& spec) {
    // Pipes not created stay at -1, which close_fd passes over, so the cleanup after the spawn
    // needs no cases.
    int out[2] = {-1, -1}, err[2] = {-1, -1}, in[2] = {-1, -1};
    // Close-on-exec keeps these ends out of other children started meanwhile. The dup2 actions
    // below give this child copies without that flag.
    if (!spec.null_output && ::pipe2(out, O_CLOEXEC) != 0)
        return std::unexpected(std::string(std::strerror(errno)));
    if (!spec.null_output && ::pipe2(err, O_CLOEXEC) != 0) {
        int e = errno;
        ::close(out[0]);
        ::close(out[1]);
        return std::unexpected(std::string(std::strerror(e)));
    }
    // With null_output the input is ignored and standard input is the null device.
    bool piped_input = spec.input && !spec.null_output;
    if (piped_input && ::pipe2(in, O_CLOEXEC) != 0) {
        int e = errno;
        for (int fd : {out[0], out[1], err[0], err[1]})
            ::close(fd);
        return std::unexpected(std::string(std::strerror(e)));
    }
    // The write end never blocks: the pump writes what fits while it reads the child's output.
    if (piped_input)
        ::fcntl(in[1], F_SETFL, ::fcntl(in[1], F_GETFL) | O_NONBLOCK);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (piped_input)
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    else
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (spec.null_output) {
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    }
    if (spec.cwd)
        posix_spawn_file_actions_addchdir_np(&fa, spec.cwd->c_str());

    // The pointer arrays below point into these strings, so argv_s and env_s must stay alive and
    // unchanged until posix_spawnp returns.
    std::vector<std::string> argv_s;
    argv_s.push_back(spec.program);
    argv_s.insert(argv_s.end(), spec.args.begin(), spec.args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    auto env_s = child_environment(spec);
    std::vector<char*> envp;
    for (auto& e : env_s)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A blocked signal mask passes through exec, so the child gets an empty one instead of that of
    // the calling thread.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    // Ignored signals stay ignored through exec; those listed here return to their default action,
    // so the child can be ended by them.
    sigset_t defaults;
    sigemptyset(&defaults);
    // A user's action may still run when the application quits (a creation half-way through a
    // worktree): it keeps our ignored SIGPIPE, so a write to the pipes we no longer read fails
    // instead of killing it. A read ends with the application anyway.
    if (spec.time_limit)
        sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGHUP);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // The mask and the default set take effect only through these flags. SETSID makes the child
    // the leader of its own group, on which kill_group and run depend.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, spec.program.c_str(), &fa, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // Our copies of the child's ends must go: with a write end still open here, the pump would not
    // see the end of the output.
    close_fd(out[1]);
    close_fd(err[1]);
    close_fd(in[0]);
    if (rc != 0) {
        close_fd(out[0]);
        close_fd(err[0]);
        close_fd(in[1]);
        return std::unexpected(spawn_failure(spec, rc));
    }
    if (piped_input)
        return Child(pid, out[0], err[0], in[1], *spec.input);
    // With null_output both descriptors are -1, and a pump on such a child returns at once.
    return Child(pid, out[0], err[0]);
}

std::optional<std::filesystem::path> find_program(const std::string& name) {
    auto runnable = [](const std::filesystem::path& p) {
        std::error_code ec;
        // Directories usually carry the execute bit too, so access alone would accept them.
        return std::filesystem::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
    };
    if (name.empty())
        return std::nullopt;
    if (name.find('/') != std::string::npos)
        return runnable(name) ? std::optional<std::filesystem::path>(name) : std::nullopt;
    const char* path = std::getenv("PATH");
    std::string_view rest(path ? path : "");
    while (!rest.empty()) {
        auto colon = rest.find(':');
        auto dir = rest.substr(0, colon);
        // An empty entry stands for the current folder: with PATH ":/usr/bin", "." is tried first.
        auto candidate = std::filesystem::path(dir.empty() ? "." : std::string(dir)) / name;
        if (runnable(candidate))
            return candidate;
        if (colon == std::string_view::npos)
            break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

std::expected<void, std::string> start_detached(Spec spec) {
    spec.null_output = true;
    auto child = spawn(spec);
    if (!child)
        return std::unexpected(child.error());
    try {
        // The thread owns the Child, so the caller can return while wait blocks there.
        std::thread([c = std::move(*child)]() mutable { c.wait(); }).detach();
    } catch (const std::system_error&) {
        // No reaper thread: the child was reaped by waiting for it here instead.
    }
    return {};
}

namespace {

std::mutex limited_mutex;       // guards limited_groups
std::set<pid_t> limited_groups; // children run is waiting for under a time limit, by group

// Waits until the child has ended, leaving it unreaped, so that its group id stays its own; false
// when the deadline passed first.
bool await_end(pid_t pid, std::optional<std::chrono::steady_clock::time_point> deadline) {
    siginfo_t info{};
    // Used after a kill, when the end is certain to come and only has to be awaited.
    if (!deadline) {
        while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
        return true;
    }
    // The descriptor becomes readable when the process ends, which lets poll wait for the end and
    // the deadline together.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    for (;;) {
        // With WNOHANG the call also succeeds when nothing has ended, so a cleared si_pid is the
        // sign that the child still runs.
        info.si_pid = 0;
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | WNOHANG) < 0 && errno != EINTR)
            break; // not ours to wait for: the reap reports it
        if (info.si_pid != 0)
            break;
        auto left =
            std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            if (pidfd >= 0)
                ::close(pidfd);
            return false;
        }
        int wait_ms = static_cast<int>(std::min<std::int64_t>(left.count(), 60'000));
        if (pidfd >= 0) {
            pollfd fd{pidfd, POLLIN, 0};
            (void)::poll(&fd, 1, wait_ms);
        } else {
            // A kernel without process descriptors: look again shortly.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(wait_ms, 20)));
        }
    }
    if (pidfd >= 0)
        ::close(pidfd);
    return true;
}

} // namespace

// Under a limit the order is fixed: enter the group, pump, await the end, remove the group, and
// only then reap. Until the reap the id cannot be reused, so a kill from end_limited_children
// cannot reach a stranger.
std::expected<Output, std::string> run(const Spec& spec) {
    auto child = TRY(spawn(spec));
    Output o;
    auto append = [](std::string& to) { return [&to](std::string_view s) { to.append(s); }; };
    if (!spec.time_limit) {
        child.pump(append(o.out), append(o.err));
        o.exit = child.wait();
        return o;
    }
    const pid_t group = child.pid();
    {
        std::lock_guard lock(limited_mutex);
        limited_groups.insert(group);
    }
    auto deadline = std::chrono::steady_clock::now() + *spec.time_limit;
    // A child that closes its outputs early may still hang: the deadline covers its end as well.
    bool finished = child.pump(append(o.out), append(o.err), deadline) && await_end(group, deadline);
    if (!finished) {
        ::kill(-group, SIGKILL);
        await_end(group, std::nullopt);
    }
    {
        std::lock_guard lock(limited_mutex);
        limited_groups.erase(group);
    }
    o.exit = child.wait();
    // Set after wait, which replaces the whole Exit. A child killed at the limit typically shows
    // code 137, signaled and timed_out.
    o.exit.timed_out = !finished;
    return o;
}

// Rounded up to whole seconds: a limit of 1,500 ms reads "2 s", and 200 ms reads "1 s" instead of
// "0 s".
std::string no_answer(std::string_view what, std::chrono::milliseconds limit) {
    return std::string(what) + " did not answer within " +
           std::to_string(std::chrono::ceil<std::chrono::seconds>(limit).count()) + " s";
}

// Only sends the signals; the waiting run calls still reap their children and report them as
// signaled, not as timed out. Holding the lock keeps run from removing and reaping a group halfway
// through the loop.
void end_limited_children() {
    std::lock_guard lock(limited_mutex);
    for (pid_t group : limited_groups)
        ::kill(-group, SIGKILL);
}

} // namespace process
