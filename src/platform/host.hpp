#pragma once
// What the running system says of itself and of this process.

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace host {

struct Kernel {
    std::string release; // "6.1.0-13-amd64"
    std::string version; // the build line
    std::string machine; // "x86_64"; empty when the system cannot be asked
};
Kernel kernel();
// The machine's host name; empty when it cannot be asked.
std::string name();
// This process's id.
int process_id();

// Runs `job` on a new thread with a stack of `stack_bytes` and waits for it to end; the error
// number when no such thread can be made.
std::expected<void, int> run_with_stack(std::size_t stack_bytes, const std::function<void()>& job);

// One frame of a call stack: its return address and, when the executable's symbols name it, the
// symbol's text.
struct Frame {
    const void* address = nullptr;
    std::optional<std::string> symbol;
};
// The calling thread's stack, the caller's own frame first, at most `limit` frames.
std::vector<Frame> backtrace(std::size_t limit);

} // namespace host
