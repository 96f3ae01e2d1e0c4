/*
 * Keeps work inside signal handlers to a minimum and gives the rest of the program plain calls to
 * build on. An exit signal travels as one byte through a shared pipe: the handler writes it and
 * wait_exit_signal blocks on the other end, so catch_exit_signals has to run first. Fatal signals
 * go to a handler given by the caller, which needs guard_thread on each thread whose stack may
 * overflow.
 */
#include "platform/signals.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace signals {

namespace {

// Read end, then write end; both stay -1 until the pipe exists, which is what exit_signals_caught
// tests.
int exit_signal_pipe[2] = {-1, -1};

void on_exit_signal(int sig) {
    char c = static_cast<char>(sig);
    // The write end is non-blocking, so a full pipe drops the byte instead of hanging the handler;
    // earlier bytes still wake the reader.
    [[maybe_unused]] auto n = ::write(exit_signal_pipe[1], &c, 1);
}

constexpr std::size_t kAltStackSize = 64 << 10;

// The calling thread's alternate signal stack, removed and unmapped when the thread ends.
struct AltStack {
    void* memory = nullptr;

    AltStack() {
        // A stack someone else installed (a sanitizer's runtime does) stays; it is theirs to free.
        stack_t current{};
        if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE))
            return;
        memory = ::mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) {
            memory = nullptr;
            return;
        }
        stack_t ss{};
        ss.ss_sp = memory;
        ss.ss_size = kAltStackSize;
        if (::sigaltstack(&ss, nullptr) != 0) {
            ::munmap(memory, kAltStackSize);
            memory = nullptr;
        }
    }
    ~AltStack() {
        // Null means that another stack was left in place or that the setup failed, so there is
        // nothing to undo.
        if (!memory)
            return;
        stack_t ss{};
        ss.ss_flags = SS_DISABLE;
        ::sigaltstack(&ss, nullptr);
        ::munmap(memory, kAltStackSize);
    }
};

} // namespace

void catch_exit_signals() {
    if (::pipe2(exit_signal_pipe, O_CLOEXEC) != 0)
        return;
    ::fcntl(exit_signal_pipe[1], F_SETFL, O_NONBLOCK);
    struct sigaction sa {};
    sa.sa_handler = on_exit_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    ignore_broken_pipes();
}

bool exit_signals_caught() {
    return exit_signal_pipe[0] >= 0;
}

bool wait_exit_signal() {
    char c;
    return ::read(exit_signal_pipe[0], &c, 1) == 1;
}

void ignore_broken_pipes() {
    std::signal(SIGPIPE, SIG_IGN);
}

int replace_process(const std::filesystem::path& executable, char** argv) {
    // An ignored signal stays ignored across exec, unlike a caught one, so the new program would
    // otherwise inherit it.
    std::signal(SIGPIPE, SIG_DFL);
    ::execv(executable.c_str(), argv);
    return errno;
}

void on_fatal_signals(FatalHandler handler) {
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
        struct sigaction sa {};
        sa.sa_handler = handler;
        sigemptyset(&sa.sa_mask);
        // SA_RESETHAND restores the default action as the handler is entered, so a second fault of
        // the same kind ends the process.
        sa.sa_flags = SA_RESETHAND | SA_ONSTACK;
        sigaction(sig, &sa, nullptr);
    }
}

void guard_thread() {
    // Built on a thread's first call; later calls on that thread find it in place and do nothing.
    thread_local AltStack stack;
    (void)stack;
}

void raise_default(int sig) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    ::raise(sig);
}

const char* describe(int sig) {
    switch (sig) {
    case SIGSEGV:
        return "Segmentation fault";
    case SIGBUS:
        return "Bus error";
    case SIGFPE:
        return "Floating point exception";
    case SIGILL:
        return "Illegal instruction";
    case SIGABRT:
        return "Aborted";
    default:
        return "Unknown signal";
    }
}

int open_append(const char* path, bool create) {
    int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | (create ? O_CREAT : 0);
    return ::open(path, flags, 0644);
}

void write_raw(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes also gives up, since retrying it could loop without end.
        if (n <= 0)
            return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

} // namespace signals
