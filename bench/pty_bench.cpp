// Terminal benchmarks: output throughput against a bare pty read loop, the replay tracker's cost per
// byte, keystroke echo latency, the attach of a full terminal's screen, and resident memory with idle and
// flooding terminals. Run with scripts/bench; `pty_bench echo` gives the echo latency alone (bench/terminal
// reads it).

#include "platform/pty.hpp"
#include "pty.hpp"
#include "pty_replay.hpp"
#include "support/support.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <fmt/format.h>
#include <fstream>
#include <map>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// An application whose channels count bytes and keep nothing.
class SinkApp final : public testing_support::QuietApp {
  public:
    bool send_bytes(app::ChannelId channel, std::span<const std::byte> bytes) override {
        std::lock_guard lock(mutex_);
        auto& c = counts_[channel];
        if (c.bytes == 0)
            c.first = Clock::now();
        c.bytes += bytes.size();
        c.last = Clock::now();
        changed_.notify_all();
        return true;
    }

    struct Count {
        std::size_t bytes = 0;
        Clock::time_point first, last;
    };
    // Waits until the channel has received at least `bytes`.
    Count wait_for(app::ChannelId channel, std::size_t bytes) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return counts_[channel].bytes >= bytes; });
        return counts_[channel];
    }

  private:
    std::mutex mutex_; // guards counts_
    std::condition_variable changed_;
    std::map<app::ChannelId, Count> counts_;
};

double resident_mib() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void start(SinkApp& app, const std::string& id, const std::string& script, app::ChannelId channel) {
    pty::SpawnOptions o;
    o.id = id;
    o.cwd = "/";
    o.cmd = "sh";
    o.args = {"-c", script};
    o.cols = 120;
    o.rows = 40;
    auto& manager = app.state<pty::PtyManager>();
    std::lock_guard lock(manager.mutex);
    auto s = pty::spawn_session(o, {}, {}, {}, pty::GENERATION.fetch_add(1), app);
    if (!s) {
        std::fprintf(stderr, "spawn failed: %s\n", s.error().c_str());
        std::exit(1);
    }
    std::lock_guard output_lock((*s)->output->mutex);
    (*s)->output->output.attach({&app, channel});
    manager.sessions.emplace(id, std::move(*s));
}

// The raw bound: the same program on a bare pty, read in a tight loop.
double raw_throughput(std::size_t total) {
    auto pair = pty::platform::open(40, 120);
    auto child = pty::platform::spawn(
        *pair,
        {"/bin/sh", {"-c", fmt::format("head -c {} /dev/zero", total)}, "/", {{"TERM", "xterm-256color"}}});
    if (!child)
        return 0;
    auto reader = pair->master.reader();
    std::vector<char> buffer(pty::kReadSize);
    std::size_t got = 0;
    Clock::time_point first;
    while (got < total) {
        auto n = reader->read(buffer);
        if (!n || *n == 0)
            break;
        if (got == 0)
            first = Clock::now();
        got += *n;
    }
    auto seconds = std::chrono::duration<double>(Clock::now() - first).count();
    (void)child->wait();
    return static_cast<double>(got) / seconds;
}

double core_throughput(SinkApp& app, std::size_t total) {
    start(app, "throughput", fmt::format("sleep 0.2; exec head -c {} /dev/zero", total), 1);
    auto c = app.wait_for(1, total);
    pty::forget(app, "throughput");
    return static_cast<double>(c.bytes) / std::chrono::duration<double>(c.last - c.first).count();
}

// The replay tracker alone over output of four shapes, fed in read-sized pieces: its cost per byte
// beside the rate of the reader above.
void tracker_rate() {
    struct Shape {
        const char* name;
        std::string line;
    } shapes[] = {
        {"zeros", std::string(4096, '\0')},
        {"`yes` lines", "y\n"},
        {"text lines", std::string(76, 'x') + "\r\n"},
        {"coloured lines", "\x1b[32mok\x1b[m  src/pty_replay.cpp: 855 lines, \x1b[1mbuilt\x1b[0m\r\n"}};
    constexpr std::size_t total = 256u * 1024 * 1024;
    for (const auto& shape : shapes) {
        std::string piece;
        while (piece.size() < pty::kReadSize)
            piece += shape.line;
        piece.resize(pty::kReadSize);
        pty_replay::ReplayTracker tracker;
        auto cpu = std::clock();
        for (std::size_t fed = 0; fed < total; fed += piece.size())
            tracker.feed(piece);
        auto seconds = static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC;
        std::printf("replay tracker over %s: %.0f MiB/s, %.2f ns of processor per byte\n", shape.name,
                    static_cast<double>(total) / seconds / (1024 * 1024),
                    seconds * 1e9 / static_cast<double>(total));
    }
}

void echo_latency(SinkApp& app) {
    start(app, "echo", "stty raw -echo; exec cat", 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto seen = app.wait_for(2, 0).bytes;
    std::vector<double> micros;
    for (int i = 0; i < 1000; ++i) {
        auto t0 = Clock::now();
        if (auto r = pty::write(app, "echo", "a"); !r) {
            std::fprintf(stderr, "write failed: %s\n", r.error().c_str());
            std::exit(1);
        }
        seen = app.wait_for(2, seen + 1).bytes;
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    pty::forget(app, "echo");
    std::sort(micros.begin(), micros.end());
    std::printf("echo latency over 1000 keystrokes: median %.3f ms, p99 %.3f ms\n", micros[500] / 1000.0,
                micros[989] / 1000.0);
}

// The attach of a terminal whose scrollback is full (2 MiB, then a prompt) for an emulator's
// screen, as a tab switch asks for it: the time under the output lock and the bytes sent.
void screen_attach(SinkApp& app) {
    pty::Output out;
    std::string line = fmt::format("{}\r\n", std::string(76, 'y'));
    for (std::size_t sent = 0; sent < pty_ring::kScrollbackLimit + (1 << 20); sent += line.size())
        out.push(line);
    out.push("\x1b[?2004hdemo$ ");
    std::vector<double> micros;
    std::size_t bytes = 0;
    for (int i = 0; i < 200; ++i) {
        auto channel = static_cast<app::ChannelId>(1000 + i);
        auto t0 = Clock::now();
        out.attach({&app, channel}, pty::EmulatorSize{40, 0});
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        bytes = app.wait_for(channel, 1).bytes;
    }
    std::sort(micros.begin(), micros.end());
    // Beside it, the copy and scan of the whole output for the same cut.
    std::vector<double> scans;
    for (int i = 0; i < 20; ++i) {
        auto t0 = Clock::now();
        std::string whole = out.modes.sequence() + out.scrollback.contents();
        auto cut = pty_replay::replay_cut(whole, 40, 0);
        (void)cut;
        scans.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    std::sort(scans.begin(), scans.end());
    std::printf(
        "attach of the screen (40 rows) of a terminal with 2 MiB of output: median %.3f ms, p99 %.3f ms, "
        "%.1f KiB sent (target <= 10 ms); the copy and scan of the whole output: median %.3f ms\n",
        micros[100] / 1000.0, micros[197] / 1000.0, static_cast<double>(bytes) / 1024.0, scans[10] / 1000.0);
}

void memory(SinkApp& app) {
    double base = resident_mib();
    for (int i = 0; i < 50; ++i)
        start(app, fmt::format("idle{}", i), "exec sleep 1000", 100 + static_cast<unsigned>(i));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    double idle = resident_mib();
    std::printf("memory: base %.1f MiB; 50 idle terminals %.1f MiB (%.3f MiB per terminal)\n", base, idle,
                (idle - base) / 50);
    for (int i = 0; i < 10; ++i)
        start(app, fmt::format("flood{}", i), "exec yes", 200 + static_cast<unsigned>(i));
    std::this_thread::sleep_for(std::chrono::seconds(5));
    double flooding = resident_mib();
    std::printf(
        "memory: 50 idle + 10 flooding terminals %.1f MiB (%.3f MiB per flooding terminal above idle)\n",
        flooding, (flooding - idle) / 10);
    for (int i = 0; i < 50; ++i)
        pty::forget(app, fmt::format("idle{}", i));
    for (int i = 0; i < 10; ++i)
        pty::forget(app, fmt::format("flood{}", i));
}

} // namespace

int main(int argc, char** argv) {
    auto app = std::make_unique<SinkApp>();
    app->manage<pty::PtyManager>();
    if (argc > 1 && std::string_view(argv[1]) == "echo") {
        echo_latency(*app);
        std::fflush(stdout);
        std::_Exit(0);
    }
    constexpr std::size_t total = 512u * 1024 * 1024;
    // Beside each rate, the processor time this process spent per byte: on a loaded machine the rate
    // follows the writer's share of the processors, the time per byte much less.
    auto cpu_ns_per_byte = [&](std::clock_t since) {
        return static_cast<double>(std::clock() - since) * 1e9 / CLOCKS_PER_SEC / static_cast<double>(total);
    };
    auto cpu = std::clock();
    double raw = raw_throughput(total);
    double raw_cpu = cpu_ns_per_byte(cpu);
    cpu = std::clock();
    double core = core_throughput(*app, total);
    double core_cpu = cpu_ns_per_byte(cpu);
    std::printf(
        "throughput (512 MiB): bare pty read loop %.0f MiB/s (%.2f ns of processor per byte); reader + "
        "ring + channel %.0f MiB/s (%.0f%%, %.2f ns of processor per byte)\n",
        raw / (1024 * 1024), raw_cpu, core / (1024 * 1024), 100 * core / raw, core_cpu);
    tracker_rate();
    echo_latency(*app);
    screen_attach(*app);
    memory(*app);
    auto deadline = Clock::now() + std::chrono::seconds(30);
    while (pty::running_threads() > 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::fflush(stdout);
    std::_Exit(0);
}
