// Cost of one keep-awake re-evaluation with 50 working agents on live terminals: the median time
// per run, and the hold processes started over 1,000 runs that all want a hold (one is the target:
// the running hold is reused). The inhibitor is the stand-in of tests/fixtures. Run with scripts/bench.

#include "keep_awake.hpp"
#include "pty.hpp"
#include "support/records.hpp"
#include "support/workspaces.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

using namespace testing_support;
using Clock = std::chrono::steady_clock;

int main() {
    constexpr int kSessions = 50;
    constexpr int kRuns = 1000;
    TempDir work;
    auto log = work.path() / "inhibit.log";
    setenv("TAVRICK_FAKE_INHIBIT_LOG", log.c_str(), 1);
    {
        AppFixture fx;
        keep_awake::Config config;
        config.inhibitor = (std::filesystem::path(TAVRICK_FIXTURES) / "inhibitor").string();
        config.power_supply = work.path();
        config.watchdog = std::chrono::hours(1);
        fx.app().state<keep_awake::KeepAwake>().configure(config);
        Records rows(fx.app());
        auto workspace = rows.workspace(rows.project(), "feature");
        for (int i = 0; i < kSessions; ++i) {
            auto id = rows.session(workspace, "working");
            nlohmann::json options = {{"id", std::to_string(id)},
                                      {"cwd", work.path().string()},
                                      {"cmd", "sleep"},
                                      {"args", {"600"}},
                                      {"env", nlohmann::json::object()},
                                      {"cols", 80},
                                      {"rows", 24},
                                      {"restore", false}};
            if (!fx.call("pty_spawn", {{"options", options}}).ok) {
                std::fprintf(stderr, "spawn failed\n");
                return 1;
            }
        }
        std::vector<double> micros;
        micros.reserve(kRuns);
        for (int i = 0; i < kRuns; ++i) {
            auto start = Clock::now();
            keep_awake::run(fx.app(), keep_awake::Grace::Grace);
            micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
        // The first run starts the hold (and waits for it to settle); the others reuse it.
        auto first = micros.front();
        std::sort(micros.begin(), micros.end());
        auto holding = keep_awake::status(fx.app()).sessions.size();
        std::printf(
            "keep_awake::run with %zu holding sessions: median %.1f us, p99 %.1f us, first run %.1f us\n",
            holding, micros[micros.size() / 2], micros[micros.size() * 99 / 100], first);
        std::size_t started = 0;
        std::istringstream lines(read_text(log));
        for (std::string line; std::getline(lines, line);)
            ++started;
        std::printf("hold processes started over %d runs: %zu\n", kRuns, started);
        for (const auto& info : pty::list(fx.app()))
            pty::forget(fx.app(), info.id);
        auto deadline = Clock::now() + std::chrono::seconds(30);
        while (pty::running_threads() > 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::fflush(stdout);
    std::_Exit(0);
}
