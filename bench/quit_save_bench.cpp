// The confirmed quit with 30 terminals holding 2 MiB of scrollback each: how long the main thread is
// held by the exit request, and how long until every file is written and synced. Run with
// scripts/bench.

#include "lifecycle.hpp"
#include "pty.hpp"
#include "quit.hpp"
#include "support/support.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fmt/format.h>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kTerminals = 30;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void start(app::App& app, const std::string& id) {
    pty::SpawnOptions o;
    o.id = id;
    o.cwd = "/";
    o.cmd = "sh";
    o.args = {"-c", fmt::format("head -c {} /dev/urandom | od -An -tx1 | head -c {}; exec sleep 1000",
                                pty_ring::kScrollbackLimit, pty_ring::kScrollbackLimit + 4096)};
    o.cols = 120;
    o.rows = 40;
    auto s = pty::spawn_session(o, {}, {}, {}, pty::GENERATION.fetch_add(1), app);
    if (!s) {
        std::fprintf(stderr, "spawn failed: %s\n", s.error().c_str());
        std::exit(1);
    }
    auto& manager = app.state<pty::PtyManager>();
    std::lock_guard lock(manager.mutex);
    manager.sessions.emplace(id, std::move(*s));
}

bool all_full(app::App& app) {
    auto& manager = app.state<pty::PtyManager>();
    std::lock_guard lock(manager.mutex);
    return std::all_of(manager.sessions.begin(), manager.sessions.end(), [](const auto& entry) {
        std::lock_guard output_lock(entry.second->output->mutex);
        return entry.second->output->output.scrollback.size() == pty_ring::kScrollbackLimit;
    });
}

} // namespace

int main() {
    testing_support::AppFixture fx;
    auto& app = fx.app();
    for (int i = 0; i < kTerminals; ++i)
        start(app, std::to_string(i + 1));
    if (!app.pump_until([&] { return all_full(app); }, std::chrono::seconds(120))) {
        std::fprintf(stderr, "the terminals did not fill their scrollback\n");
        return 1;
    }

    // The quit as the page confirms it: the exit request on the main thread, then the exit once the
    // files are on disk.
    app.state<quit::QuitState>().confirmed.store(true);
    auto t0 = Clock::now();
    bool allowed = lifecycle::on_exit_request(app, app::ExitCause::Exit);
    auto held = Clock::now() - t0;
    if (allowed || !app.pump_until([&] { return app.exit_code().has_value(); }, std::chrono::seconds(120))) {
        std::fprintf(stderr, "the quit did not go through the save\n");
        return 1;
    }
    auto on_disk = Clock::now() - t0;
    std::printf("quit with %d terminals of 2 MiB: main thread held %.3f ms; files on disk after %.1f ms\n",
                kTerminals, ms(held), ms(on_disk));

    // The save alone, as the quit's thread runs it, while the terminals go on.
    for (int run = 0; run < 3; ++run) {
        auto s0 = Clock::now();
        pty::persist_all(app);
        std::printf("persist_all of %d x 2 MiB (copy under each terminal's lock, write, fsync): %.1f ms\n",
                    kTerminals, ms(Clock::now() - s0));
    }
    for (const auto& info : pty::list(app))
        pty::forget(app, info.id);
    auto deadline = Clock::now() + std::chrono::seconds(30);
    while (pty::running_threads() > 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return 0;
}
