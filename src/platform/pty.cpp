/*
 * Opens a pseudo-terminal, runs a program on it with fork and execve, and moves bytes through its
 * master side. open yields a Pair; spawn consumes the pair's terminal side and returns a Child,
 * while readers and the single writer work on duplicates of the master descriptor. These share one
 * Hangup with the Master, so ending the Master wakes threads blocked in a read or write even
 * though their own descriptors are still open. Child::wait and Killer share a Reaping, which stops
 * signals once the process id is about to be released.
 */
#include "platform/pty.hpp"

#include "try.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <linux/close_range.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace pty::platform {

// A one-way switch: once fired it stays so. It is held by shared pointer, so the event descriptor
// outlives the Master for as long as a Reader or Writer still polls it.
class Hangup {
  public:
    explicit Hangup(Fd event) : event_(std::move(event)) {}
    void fire() const {
        // An eventfd takes exactly eight bytes and adds them to its counter; a counter above zero
        // makes it readable.
        std::uint64_t one = 1;
        (void)!::write(event_.get(), &one, sizeof one);
    }
    int fd() const { return event_.get(); }
    bool fired() const {
        // A timeout of 0 asks for the present state without waiting.
        pollfd p{event_.get(), POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    }

  private:
    Fd event_; // eventfd, readable once fired; never drained, so every waiter sees it
};

// Settles the race between a thread that waits for the child and one that signals it: after the
// reap, the number may belong to another process.
class Reaping {
  public:
    explicit Reaping(pid_t pid) : pid_(pid) {}

    // Marks the child reaped; from here on its process id is no longer ours to signal.
    void reaped() {
        std::lock_guard lock(mutex_);
        reaped_ = true;
    }
    std::expected<void, std::string> signal(int sig) {
        std::lock_guard lock(mutex_);
        // A child already reaped counts as success, since a hangup has nothing left to end.
        if (reaped_)
            return {};
        if (::kill(pid_, sig) != 0)
            return std::unexpected(describe_errno(errno));
        return {};
    }

  private:
    pid_t pid_;
    std::mutex mutex_; // guards reaped_, and keeps a signal and the reaping from crossing
    bool reaped_ = false;
};

// For ENOENT this gives "No such file or directory (os error 2)".
std::string describe_errno(int error) {
    return fmt::format("{} (os error {})", std::strerror(error), error);
}

Fd& Fd::operator=(Fd&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0)
            ::close(fd_);
        // The source is left at -1, so only one Fd closes the descriptor.
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

Fd::~Fd() {
    if (fd_ >= 0)
        ::close(fd_);
}

namespace {

// Waits until `fd` is ready for `events` or the hangup fires; false for the hangup.
bool wait_ready(int fd, short events, const Hangup* hangup) {
    for (;;) {
        // Without a hangup the second entry is -1, which poll ignores.
        pollfd fds[2] = {{fd, events, 0}, {hangup ? hangup->fd() : -1, POLLIN, 0}};
        int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR)
            continue;
        // The hangup wins even when fd is ready too, so output still waiting at that moment is
        // left unread.
        if (n < 0 || (fds[1].revents & POLLIN))
            return false;
        // Errors and hangups on fd itself also count as ready; the caller's next read or write
        // then reports them.
        return true;
    }
}

std::expected<Fd, std::string> clone(int fd) {
    // The copy shares the open file with the original, so it is non-blocking as well. Starting at
    // 3 keeps it off the standard descriptors.
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0)
        return std::unexpected(describe_errno(errno));
    return Fd(copy);
}

} // namespace

std::expected<std::size_t, std::string> Reader::read(std::span<char> buffer) {
    for (;;) {
        // A hangup is reported as 0 bytes, the same as an end of file.
        if (!wait_ready(fd_.get(), POLLIN, hangup_.get()))
            return 0;
        ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
        if (n >= 0)
            return static_cast<std::size_t>(n);
        // Readiness can be gone by the time of the read, for instance when another reader took the
        // bytes, so it goes back to waiting.
        if (errno == EINTR || errno == EAGAIN)
            continue;
        // EIO: every holder of the terminal side has closed it.
        return std::unexpected(describe_errno(errno));
    }
}

// Alternates between writing what fits and waiting for room. Of 10,000 bytes, if 4,096 fit at
// first, the next round starts with the remaining 5,904. Empty input succeeds without waiting,
// unless the terminal was already hung up.
std::expected<void, std::string> Writer::write_all(std::span<const char> bytes) {
    for (;;) {
        bytes = bytes.subspan(TRY(write_some(bytes)));
        if (bytes.empty())
            return {};
        if (!wait_ready(fd_.get(), POLLOUT, hangup_.get()))
            return std::unexpected(std::string("the terminal was closed"));
    }
}

// Does not wait for room: the count may be less than asked, or 0 when the terminal takes nothing
// now, and the caller has to offer the rest again.
std::expected<std::size_t, std::string> Writer::write_some(std::span<const char> bytes) {
    // Asked first because this duplicate stays open after the Master is gone, and a write to it
    // could still succeed.
    if (hangup_ && hangup_->fired())
        return std::unexpected(std::string("the terminal was closed"));
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd_.get(), bytes.data() + written, bytes.size() - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return std::unexpected(describe_errno(errno));
        break;
    }
    return written;
}

Master& Master::operator=(Master&& o) noexcept {
    if (this != &o) {
        // Fired before the old switch is replaced; otherwise readers and writers of the old
        // terminal would stay blocked with nobody left to wake them.
        hang_up();
        fd_ = std::move(o.fd_);
        hangup_ = std::move(o.hangup_);
        writer_taken_ = o.writer_taken_;
    }
    return *this;
}

Master::~Master() {
    hang_up();
}

void Master::hang_up() {
    // Null after a move, so destroying the moved-from Master does not hang up the terminal that
    // now lives elsewhere.
    if (hangup_)
        hangup_->fire();
}

std::expected<Reader, std::string> Master::reader() const {
    auto fd = TRY(clone(fd_.get()));
    return Reader(std::move(fd), hangup_);
}

std::expected<Writer, std::string> Master::take_writer() {
    if (writer_taken_)
        return std::unexpected(std::string("cannot take writer more than once"));
    auto fd = TRY(clone(fd_.get()));
    // Set only after the duplicate exists, so a failed attempt can be repeated.
    writer_taken_ = true;
    return Writer(std::move(fd), hangup_);
}

std::expected<void, std::string> Master::resize(std::uint16_t rows, std::uint16_t cols) const {
    winsize size{};
    size.ws_row = rows;
    size.ws_col = cols;
    // The kernel also sends SIGWINCH to the terminal's foreground group when the size changes,
    // which is how programs learn to redraw.
    if (::ioctl(fd_.get(), TIOCSWINSZ, &size) != 0)
        return std::unexpected(describe_errno(errno));
    return {};
}

std::optional<pid_t> Master::foreground_leader() const {
    // The terminal knows only the group. Its id is the process id of its leader, though that
    // process may have ended while others of the group live on.
    pid_t group = ::tcgetpgrp(fd_.get());
    if (group <= 0)
        return std::nullopt;
    return group;
}

std::expected<Pair, std::string> open(std::uint16_t rows, std::uint16_t cols) {
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of this process; the
    // child claims it later.
    Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master)
        return std::unexpected(describe_errno(errno));
    // The terminal side cannot be opened until it has been unlocked.
    if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0)
        return std::unexpected(describe_errno(errno));
    char name[128];
    // This call returns the error number itself, so errno is not consulted.
    if (int e = ::ptsname_r(master.get(), name, sizeof name); e != 0)
        return std::unexpected(describe_errno(e));
    Fd terminal(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!terminal)
        return std::unexpected(describe_errno(errno));
    int flags = ::fcntl(master.get(), F_GETFL);
    // Only the master side is made non-blocking, which the Reader and Writer loops need. The
    // terminal side keeps blocking, as ordinary programs expect of their standard streams.
    if (flags < 0 || ::fcntl(master.get(), F_SETFL, flags | O_NONBLOCK) != 0)
        return std::unexpected(describe_errno(errno));
    Fd event(::eventfd(0, EFD_CLOEXEC));
    if (!event)
        return std::unexpected(describe_errno(errno));
    Pair pair{Master(std::move(master), std::make_shared<Hangup>(std::move(event))), std::move(terminal)};
    TRY(pair.master.resize(rows, cols));
    return pair;
}

namespace {

// What the child reports through the exec-failure pipe before it gives up.
struct ChildFailure {
    int stage; // 0: folder, 1: terminal, 2: program
    int error;
};

// Moves `fd` above the standard descriptors: the child's dup2 onto 0-2 must neither close it
// nor leave the terminal close-on-exec (which happens when a parent started without stdin).
std::expected<void, std::string> above_stdio(Fd& fd) {
    if (fd.get() > STDERR_FILENO)
        return {};
    int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0)
        return std::unexpected(describe_errno(errno));
    // The assignment closes the old low descriptor: a terminal that was 0 now sits at 3 or higher.
    fd = Fd(moved);
    return {};
}

// A C string ends at its first NUL, so such a value would reach the system calls silently cut
// short.
bool has_nul(std::string_view s) {
    return s.find('\0') != std::string_view::npos;
}

// The environment of the child: ours, with `env` set on top in order.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& env) {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e)
        out.emplace_back(*e);
    for (const auto& [name, value] : env) {
        // The "=" belongs to the comparison: setting PATH must not remove PATHEXT. As each pair
        // first removes earlier entries, {A, 1} followed by {A, 2} leaves only A=2.
        auto prefix = name + "=";
        std::erase_if(out, [&](const std::string& kv) { return kv.starts_with(prefix); });
        out.push_back(prefix + value);
    }
    return out;
}

// The result points into `strings`, which must neither change nor go away before the exec. The
// closing null marks the end for execve.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (auto& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// The test lever's pipe: its read and write ends, -1 while none is set.
struct ExecGate {
    int read_end = -1, write_end = -1;
};
std::mutex exec_gate_mutex; // guards exec_gate
ExecGate exec_gate;

// Runs in the forked child: only async-signal-safe calls from here to exec.
[[noreturn]] void become_child(ExecGate gate, int terminal, int report, const char* cwd, const char* program,
                               char** argv, char** envp) {
    // errno is stored before the write can change it. _exit skips the exit handlers and stream
    // buffers copied from the parent, which are not the child's to run or flush.
    auto fail = [report](int stage) {
        ChildFailure f{stage, errno};
        (void)!::write(report, &f, sizeof f);
        ::_exit(127);
    };
    sigset_t all;
    // The set is emptied, so no signal stays blocked in the new program.
    sigemptyset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    // Ignored signals would stay ignored through exec, so all are reset. The calls for SIGKILL and
    // SIGSTOP fail, which does no harm as those cannot be changed.
    for (int sig = 1; sig < NSIG; ++sig)
        ::sigaction(sig, &dfl, nullptr);
    // The order counts: only a session leader without a controlling terminal can claim one, and
    // setsid makes the child just that.
    if (::setsid() < 0 || ::ioctl(terminal, TIOCSCTTY, 0) != 0)
        fail(1);
    // dup2 clears close-on-exec on the copy, but does nothing when both numbers are equal;
    // above_stdio has ruled that case out.
    for (int target = 0; target < 3; ++target)
        if (::dup2(terminal, target) < 0)
            fail(1);
    // Descriptors another part of the process opened without close-on-exec stay out of the child.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    if (gate.read_end >= 0) {
        // This child's copy of the write end must not keep its own gate shut.
        ::close(gate.write_end);
        // Waits for a byte or for the last write end to close. The report pipe is still open
        // meanwhile, so spawn in the parent waits too.
        char byte;
        while (::read(gate.read_end, &byte, 1) < 0 && errno == EINTR) {
        }
    }
    if (::chdir(cwd) != 0)
        fail(0);
    ::execve(program, argv, envp);
    // Reached only when execve fails, since on success it does not return.
    fail(2);
    ::_exit(127);
}

} // namespace

// Returns only once the child has become the program or has failed, so errors of the folder, the
// terminal and the exec come back as text here. The pair's terminal side is used up by a
// successful fork.
std::expected<Child, std::string> spawn(Pair& pair, const Command& command) {
    if (has_nul(command.program.native()) || has_nul(command.cwd.native()))
        return std::unexpected(std::string("a path contains a NUL byte"));
    for (const auto& a : command.args)
        if (has_nul(a))
            return std::unexpected(std::string("an argument contains a NUL byte"));
    for (const auto& [name, value] : command.env)
        if (name.empty() || name.find('=') != std::string::npos || has_nul(name) || has_nul(value))
            return std::unexpected(fmt::format("invalid environment variable name `{}`", name));

    // Everything that allocates is done before the fork: in the child another thread's lock on the
    // heap could be held for good.
    std::vector<std::string> argv_strings;
    argv_strings.push_back(command.program.native());
    argv_strings.insert(argv_strings.end(), command.args.begin(), command.args.end());
    auto env_strings = child_environment(command.env);
    auto argv = pointers(argv_strings);
    auto envp = pointers(env_strings);

    int report[2];
    // Close-on-exec makes this pipe the signal of success: a working execve closes the child's
    // end, and the read below gets 0 bytes.
    if (::pipe2(report, O_CLOEXEC) != 0)
        return std::unexpected(describe_errno(errno));
    Fd report_read(report[0]);
    Fd report_write(report[1]);
    for (Fd* fd : {&pair.terminal, &report_read, &report_write})
        TRY(above_stdio(*fd));

    ExecGate gate;
    {
        std::lock_guard lock(exec_gate_mutex);
        // Copied under the lock here, because the child must not take a mutex after the fork.
        gate = exec_gate;
    }
    pid_t pid = ::fork();
    if (pid < 0)
        return std::unexpected(describe_errno(errno));
    if (pid == 0)
        become_child(gate, pair.terminal.get(), report_write.get(), command.cwd.c_str(),
                     command.program.c_str(), argv.data(), envp.data());

    // Our own write end has to close first, or the read below would not see the end of the pipe
    // after a successful exec.
    report_write = Fd();
    // Held open here, the terminal side would keep a reader from noticing that the child's
    // programs have all gone.
    pair.terminal = Fd();
    ChildFailure failure{};
    ssize_t n;
    do
        n = ::read(report_read.get(), &failure, sizeof failure);
    while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof failure)) {
        // The failed child is reaped at once, as no Child is returned that could do it later.
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        switch (failure.stage) {
        case 0:
            return std::unexpected(fmt::format("cannot enter the folder {}: {}", command.cwd.string(),
                                               describe_errno(failure.error)));
        case 1:
            return std::unexpected(
                fmt::format("cannot attach the terminal: {}", describe_errno(failure.error)));
        default:
            return std::unexpected(
                fmt::format("cannot run {}: {}", command.program.string(), describe_errno(failure.error)));
        }
    }
    return Child(pid, std::make_shared<Reaping>(pid));
}

// Children forked from now on wait at this gate before their exec; passing -1 for the read end
// removes it.
void set_exec_gate_for_tests(int read_end, int write_end) {
    std::lock_guard lock(exec_gate_mutex);
    exec_gate = {read_end, write_end};
}

std::expected<void, std::string> Killer::hang_up() const {
    return reaping_->signal(SIGHUP);
}

std::expected<std::uint32_t, std::string> Child::wait() {
    // Wait without reaping first, so that the killer can be told before the id is released.
    siginfo_t info{};
    // WNOWAIT leaves the ended child as it is, so its id stays taken until the killer has been
    // told.
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0)
        if (errno != EINTR)
            return std::unexpected(describe_errno(errno));
    reaping_->reaped();
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0)
        if (errno != EINTR)
            return std::unexpected(describe_errno(errno));
    if (WIFEXITED(status))
        return static_cast<std::uint32_t>(WEXITSTATUS(status));
    // A child ended by a signal gives plain 1, whichever signal it was.
    return 1;
}

} // namespace pty::platform
