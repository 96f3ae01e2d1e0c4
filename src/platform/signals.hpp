#pragma once
// Signals and process entry: the system's exit requests turned into messages, the fatal signals'
// last words, and starting this executable anew in this process.

#include <cstddef>
#include <filesystem>

namespace signals {

// SIGTERM and SIGINT are the system's exit requests. A handler (not a blocked mask: libraries start
// threads of their own before main) writes the signal to a pipe, so that they can take the same
// road as the menu's Quit. Broken pipes are ignored from here on: a page or peer that goes away
// must not end the process through a write.
void catch_exit_signals();
// Whether catch_exit_signals has its pipe.
bool exit_signals_caught();
// Waits for the next exit request; false when none can come any more.
bool wait_exit_signal();
// A closed standard output or socket shows up as a failed write, not as the end of the process.
void ignore_broken_pipes();
// Replaces this process by `executable` with `argv` (broken pipes back to their default); returns
// the errno only when that fails.
int replace_process(const std::filesystem::path& executable, char** argv);

// A fatal signal's handler. It runs on the thread's alternate stack, may use only async-signal-safe
// calls, and is run once: the signal's default action follows it.
using FatalHandler = void (*)(int signal);
// Routes SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT to `handler`, on the alternate stack.
void on_fatal_signals(FatalHandler handler);
// Gives the calling thread an alternate signal stack (kept until it ends), so that a stack
// overflow still reaches the handler. A stack someone else installed stays.
void guard_thread();
// Restores the signal's default action and raises it again.
void raise_default(int signal);
// The signal's description ("Segmentation fault"), for the fatal ones; "Unknown signal" otherwise.
const char* describe(int signal);

// Signal-safe pieces for the handler's report.
// Opens a file for appending (created 0644 when asked); -1 when it cannot be opened.
int open_append(const char* path, bool create);
// Writes what it can of `data`, giving up on the first failure.
void write_raw(int fd, const char* data, std::size_t size);
// The process's standard error.
inline constexpr int kStandardError = 2;

} // namespace signals
