#pragma once
// The pseudo-terminal layer: a terminal pair, a child started on its terminal side as a new
// session with that side as its controlling terminal, and the parent's handles on both.
//
// Every descriptor is close-on-exec. The controlling side is non-blocking; its reader and writer
// wait with poll() so that dropping the `Master` wakes them: once the master and both of its
// clones are closed the kernel hangs up the terminal, even when a program on it ignores SIGHUP
// or keeps the terminal side open.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace pty::platform {

// An owned file descriptor.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept;
    Fd(const Fd&) = delete;
    ~Fd();
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// Wakes the reader and the writer of a terminal when its master is dropped.
class Hangup;

// A clone of the controlling side's output stream.
class Reader {
  public:
    Reader(Fd fd, std::shared_ptr<Hangup> hangup) : fd_(std::move(fd)), hangup_(std::move(hangup)) {}
    // Blocks until output arrives; 0 at end of stream or once the master is dropped.
    std::expected<std::size_t, std::string> read(std::span<char> buffer);

  private:
    Fd fd_;
    std::shared_ptr<Hangup> hangup_;
};

// The controlling side's input stream (or any descriptor's, with a null hangup that never fires).
class Writer {
  public:
    Writer(Fd fd, std::shared_ptr<Hangup> hangup) : fd_(std::move(fd)), hangup_(std::move(hangup)) {}
    // Writes every byte, waiting while the terminal's input buffer is full; fails once the
    // master is dropped or the terminal is gone.
    std::expected<void, std::string> write_all(std::span<const char> bytes);
    // Writes what the terminal's input buffer takes now, without waiting: the count written, 0
    // when it is full; fails as write_all does.
    std::expected<std::size_t, std::string> write_some(std::span<const char> bytes);

  private:
    Fd fd_;
    std::shared_ptr<Hangup> hangup_;
};

// The controlling side of a terminal pair.
class Master {
  public:
    Master(Fd fd, std::shared_ptr<Hangup> hangup) : fd_(std::move(fd)), hangup_(std::move(hangup)) {}
    Master(Master&&) noexcept = default;
    Master& operator=(Master&&) noexcept;
    ~Master();

    std::expected<Reader, std::string> reader() const;
    // The writer; taken once.
    std::expected<Writer, std::string> take_writer();
    std::expected<void, std::string> resize(std::uint16_t rows, std::uint16_t cols) const;
    // The process group of the terminal's foreground job, whose leader's id it is.
    std::optional<pid_t> foreground_leader() const;
    int fd() const { return fd_.get(); }

  private:
    void hang_up();

    Fd fd_;
    std::shared_ptr<Hangup> hangup_;
    bool writer_taken_ = false;
};

struct Pair {
    Master master;
    Fd terminal; // the terminal side; released once the child has it
};

// Opens a pair of `rows` × `cols` (pixel sizes 0).
std::expected<Pair, std::string> open(std::uint16_t rows, std::uint16_t cols);

struct Command {
    std::filesystem::path program; // a path; not looked up on PATH
    std::vector<std::string> args; // after argv[0], which is the program
    std::filesystem::path cwd;
    std::vector<std::pair<std::string, std::string>> env; // set over the inherited environment, in order
};

// Shared between a child's waiter and its killer, so that a signal never reaches a process id
// the system has already handed to someone else.
class Reaping;

// Sends SIGHUP to the child while it has not been reaped.
class Killer {
  public:
    explicit Killer(std::shared_ptr<Reaping> reaping) : reaping_(std::move(reaping)) {}
    std::expected<void, std::string> hang_up() const;

  private:
    std::shared_ptr<Reaping> reaping_;
};

class Child {
  public:
    Child(pid_t pid, std::shared_ptr<Reaping> reaping) : pid_(pid), reaping_(std::move(reaping)) {}
    pid_t pid() const { return pid_; }
    Killer killer() const { return Killer(reaping_); }
    // Blocks until the child ends: its exit status, or 1 when a signal ended it.
    std::expected<std::uint32_t, std::string> wait();

  private:
    pid_t pid_;
    std::shared_ptr<Reaping> reaping_;
};

// Starts `command` on the pair's terminal side as a new session whose controlling terminal it
// is, then releases the terminal side. A child that cannot enter its folder or run its program
// is reported here, with the system's reason, and never runs.
std::expected<Child, std::string> spawn(Pair& pair, const Command& command);
// Test lever: while a pipe is set (its read end, -1 for none), every child forked by spawn waits
// before it enters its folder, as one on a slow mount would, until the pipe's write end is closed
// in the caller. The ends must be close-on-exec.
void set_exec_gate_for_tests(int read_end, int write_end);

// The system's text for an errno value.
std::string describe_errno(int error);

} // namespace pty::platform
