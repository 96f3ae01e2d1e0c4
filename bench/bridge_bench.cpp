// Agent bridge benchmarks: a hook line on kestrin.sock to its agent-status event (targets: median
// under 5 ms), and a whoami round trip from the official MCP client through `tavrick mcp` to the
// application and back (median under 20 ms). Run with scripts/bench.

#include "support/bridge.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fmt/format.h>
#include <fstream>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Sorts its own copy and takes the nearest rank, rounding p * (n - 1) to a whole index: of 1,000
// samples the median is v[500] (499.5 + 0.5) and p99 is v[989]. The vector must hold at least one
// sample, since size() - 1 wraps round on an empty one.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    auto at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(at, v.size() - 1)];
}

void hook_latency() {
    testing_support::BridgeFixture f;
    std::mutex mutex;
    std::condition_variable arrived;
    std::size_t seen = 0;
    Clock::time_point last;
    f.app().on_event([&](const shell::Headless::Event& e) {
        if (e.name != "agent-status")
            return;
        // The count and its time stamp change under one lock, so the loop that sees the new count
        // also reads the time that belongs to it.
        std::lock_guard lock(mutex);
        ++seen;
        last = Clock::now();
        arrived.notify_all();
    });
    std::vector<double> ms;
    const int n = 1000;
    for (int i = 0; i < n; ++i) {
        // Even rounds send PermissionRequest and odd ones UserPromptSubmit, so no two lines in a
        // row carry the same hook. The wait below needs an agent-status event for each line.
        bool prompt = i % 2 == 1;
        auto line = nlohmann::json{{"session", std::to_string(f.rows.agent)},
                                   {"hook", prompt ? "UserPromptSubmit" : "PermissionRequest"},
                                   {"payload", {{"tool_name", "Bash"}, {"session_id", "bench"}}}}
                        .dump() +
                    "\n";
        // The clock starts before the connection is made, so a sample covers connecting as well as
        // sending.
        auto t0 = Clock::now();
        int fd = testing_support::connect_unix(f.socket());
        (void)::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
        {
            std::unique_lock lock(mutex);
            // One line is in flight at a time: round 0 waits for a count of 1, round 1 for 2, so
            // samples do not overlap.
            arrived.wait(lock, [&] { return seen == static_cast<std::size_t>(i + 1); });
            ms.push_back(std::chrono::duration<double, std::milli>(last - t0).count());
        }
        ::shutdown(fd, SHUT_WR);
        (void)testing_support::exchange_unix(fd, "", std::chrono::seconds(10));
        ::close(fd);
    }
    fmt::print(
        "hook line to agent-status over {} events: median {:.3f} ms, p99 {:.3f} ms (target: median < 5 ms)\n",
        n, percentile(ms, 0.5), percentile(ms, 0.99));
}

void mcp_round_trip() {
    fs::path client = fs::path(TAVRICK_FIXTURES) / "mcp-client";
    if (!fs::exists(client / "node_modules/@modelcontextprotocol/sdk")) {
        fmt::print("mcp round trip: skipped, scripts/bootstrap has not installed {}\n",
                   (client / "node_modules").string());
        return;
    }
    testing_support::BridgeFixture f;
    const int n = 200;
    // nlohmann reads a braced list as an object only if each element is a pair that starts with a
    // string, so "args" becomes an array of one string and "calls" an array of one object.
    nlohmann::json job = {{"command", TAVRICK_EXECUTABLE},
                          {"args", {"mcp"}},
                          {"env",
                           {{"KESTRIN_SOCKET", f.socket().string()},
                            {"KESTRIN_SESSION", std::to_string(f.rows.agent)},
                            {"HOME", f.home().path().string()}}},
                          {"calls", {{{"name", "whoami"}}}},
                          {"repeat", n}};
    testing_support::TempDir tmp;
    // The temporary stream is closed at the end of this statement, so the whole job is on disk
    // before node reads it.
    std::ofstream(tmp.path() / "job.json") << job.dump();
    auto out = nlohmann::json::parse(testing_support::sh("node " + (client / "client.mjs").string() + " < " +
                                                         (tmp.path() / "job.json").string()));
    auto ms = out["timings_ms"].get<std::vector<double>>();
    fmt::print("tools/call whoami round trip over {} calls: median {:.3f} ms, p99 {:.3f} ms (target: median "
               "< 20 ms)\n",
               n, percentile(ms, 0.5), percentile(ms, 0.99));
}

} // namespace

int main() {
    hook_latency();
    mcp_round_trip();
    return 0;
}
