// Cost of one workspaces_refresh as the tool reports more sites: wall time per refresh and the
// processes started (counted from the kernel's last allocated pid, so the stand-in tool's own
// helpers count too; the core itself starts the tool once and git three times).

#include "db.hpp"
#include "load_figures.hpp"
#include "support/workspaces.hpp"

#include <benchmark/benchmark.h>

using namespace testing_support;
using nlohmann::json;

namespace {

long last_pid() {
    return bench_figures::proc_number<long>("/proc/sys/kernel/ns_last_pid");
}

void RefreshSites(benchmark::State& state) {
    AppFixture fx;
    FakeWs fake(fx.app());
    TempDir tmp;
    auto repo = make_repo(tmp.path() / "shop");
    auto project = fx.call("projects_add", {{"path", repo.string()}}).value["id"];
    json listing = json::array();
    for (int i = 0; i < state.range(0); ++i)
        listing.push_back({{"site", "shop-" + std::to_string(i)},
                           {"branch", "feature/AB-T" + std::to_string(i)},
                           {"path", (tmp.path() / std::to_string(i)).string()},
                           {"base", "main"},
                           {"dirty", i % 2 == 0},
                           {"ahead", i},
                           {"url", "https://shop-" + std::to_string(i) + ".test"}});
    fake.set("status.out", listing.dump());
    write_file(repo / ".ws.json", R"({"subdomains": {"admin": "ADMIN_URL"}})");

    long pids = 0;
    for (auto _ : state) {
        long before = last_pid();
        auto o = fx.call("workspaces_refresh", {{"projectId", project}});
        pids += last_pid() - before;
        if (!o.ok || o.value.size() != static_cast<std::size_t>(state.range(0) + 1))
            state.SkipWithError("refresh failed");
    }
    state.counters["processes_per_refresh"] =
        benchmark::Counter(static_cast<double>(pids) / static_cast<double>(state.iterations()));
}
BENCHMARK(RefreshSites)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
