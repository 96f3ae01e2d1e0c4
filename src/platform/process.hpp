#pragma once
// Child processes started from an argument vector (never through a shell of ours), with standard
// input from the null device (or from bytes given) and both output streams read at the same time. Every child
// starts a session of its own: it leads its own process group, and it has no controlling terminal, so no
// program of it can stop to ask on a terminal nobody sees.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace process {

struct Spec {
    std::string program; // looked up on PATH when it has no "/"
    std::vector<std::string> args;
    std::optional<std::filesystem::path> cwd;
    std::vector<std::pair<std::string, std::string>> env; // added to (or replacing in) our environment
    bool null_output = false; // standard output and error go to the null device, no pipes
    // Bytes for the child's standard input, written while its output is read (so neither side
    // waits on the other), then closed; none: the null device. Not with null_output.
    std::optional<std::string> input;
    // For run: how long the child may take. A child with a limit is a read that nobody waits for
    // in person: its whole group is killed at the limit, and when the application quits
    // (end_limited_children). A child without one is the user's own action, left to finish.
    std::optional<std::chrono::milliseconds> time_limit;
};

struct Exit {
    int code = 0;           // the exit status, or 128 + signal
    bool signaled = false;  // ended by a signal
    bool lost = false;      // the wait itself failed: the child's ending is unknown
    bool timed_out = false; // killed when its time limit passed
    bool success() const { return !signaled && !lost && code == 0; }
};

struct Output {
    Exit exit;
    std::string out;
    std::string err;
};

// A started child with its output pipes; the owner reads them and then waits.
class Child {
  public:
    Child() = default;
    Child(pid_t pid, int out_fd, int err_fd) : pid_(pid), out_(out_fd), err_(err_fd) {}
    // With `input` still to be written to `in_fd`, the write end of the child's standard input.
    Child(pid_t pid, int out_fd, int err_fd, int in_fd, std::string input)
        : pid_(pid), out_(out_fd), err_(err_fd), in_(in_fd), input_(std::move(input)) {}
    Child(Child&& o) noexcept;
    Child& operator=(Child&& o) noexcept;
    ~Child();

    pid_t pid() const { return pid_; }
    // Reads both streams until they close, handing each chunk to its callback, and writes the
    // input meanwhile; false when the deadline passed first (the streams are then closed unread).
    bool pump(const std::function<void(std::string_view)>& on_out,
              const std::function<void(std::string_view)>& on_err,
              std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
    // Reads both streams line by line ("\n" removed) until they close.
    void pump_lines(const std::function<void(std::string&&)>& on_out_line,
                    const std::function<void(std::string&&)>& on_err_line);
    // Waits for the child to end.
    Exit wait();
    // The exit when the child has already ended (it is then reaped), else nothing.
    std::optional<Exit> try_wait();
    void kill(int signal);
    // Signals the child's whole process group.
    void kill_group(int signal);
    // Ends the child's whole group at once (SIGKILL).
    void kill_group_now();

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    int in_ = -1;
    std::string input_;
    std::size_t written_ = 0;

    void write_input();
};

// Starts the child; the error text is the system's description of the failure.
std::expected<Child, std::string> spawn(const Spec& spec);
// The executable file a program name resolves to: a path as it is, a bare name along PATH.
std::optional<std::filesystem::path> find_program(const std::string& name);
// Starts a child with all its streams on the null device, leaving it to run; a thread of its own
// reaps it when it ends.
std::expected<void, std::string> start_detached(Spec spec);
// Starts, reads both streams completely and waits; past spec.time_limit the child's process group
// is killed and the exit says timed_out.
std::expected<Output, std::string> run(const Spec& spec);
// "<what> did not answer within N s": the error of a child ended at its time limit.
std::string no_answer(std::string_view what, std::chrono::milliseconds limit);
// Kills the process group of every child that run is waiting for under a time limit: the
// application is quitting, and nothing waits for their answers any more.
void end_limited_children();

} // namespace process
