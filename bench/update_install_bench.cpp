// update_install of a 50 MiB archive from the update stand-in: wall time, and the process's peak
// resident memory above what it held before the download (the archive should be held once).

#include "support/updates.hpp"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

using namespace testing_support;
using namespace testing_support::updates;

namespace {

double peak_rss_mib() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void UpdateInstall50MiB(benchmark::State& state) {
    AppFixture f;
    UpdateServer server;
    TempDir place;
    auto installed = place.path() / "app";
    write_file(installed / "tavrick", "version 1");
    // Random bytes do not compress: the archive is as large as its content.
    auto v2 = place.path() / "v2";
    sh("mkdir -p " + q(v2) + " && head -c 52428800 /dev/urandom > " + q(v2 / "tavrick") + " && chmod +x " +
       q(v2 / "tavrick"));
    auto archive = place.path() / "v2.tar.gz";
    pack(v2, archive);
    server.offer("1.21.0", archive, sign(archive));
    {
        auto& u = f.app().state<updater::Updates>();
        std::lock_guard lock(u.mutex);
        u.config.base_url = server.base();
        u.config.install_dir = installed;
        u.config.executable = installed / "tavrick";
    }
    auto before = peak_rss_mib();
    for (auto _ : state) {
        if (!f.call("update_check").ok || !f.call("update_install").ok)
            state.SkipWithError("the install failed");
    }
    state.counters["archive_MiB"] = static_cast<double>(fs::file_size(archive)) / (1024.0 * 1024.0);
    state.counters["peak_rss_MiB"] = peak_rss_mib();
    state.counters["peak_rss_growth_MiB"] = peak_rss_mib() - before;
}
BENCHMARK(UpdateInstall50MiB)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
