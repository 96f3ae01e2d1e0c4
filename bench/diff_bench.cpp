// Cost of a change list on a large repository (100 files changed among 10,000 or 100,000) in each
// scope, beside `git status --porcelain` on the same repository as the bound; and the CPU time
// that 20 idle watched worktrees take.

#include "diff.hpp"
#include "support/workspaces.hpp"

#include <benchmark/benchmark.h>
#include <map>
#include <memory>
#include <sys/resource.h>
#include <thread>

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

// One repository per size, made once: `main` with every file, `feature` one commit ahead, and
// 100 changes in the working tree (modified, staged, deleted and untracked).
struct Large {
    TempDir tmp;
    fs::path repo;

    explicit Large(int files) : repo(tmp.path() / "repo") {
        make_repo(repo);
        for (int i = 0; i < files; ++i)
            write_file(repo / ("d" + std::to_string(i / 500)) / ("f" + std::to_string(i) + ".txt"),
                       "line one of " + std::to_string(i) + "\nline two\n");
        sh("cd " + q(repo) +
           " && git add -A && git commit -qm files && git checkout -qb feature && echo x >> d0/f0.txt && "
           "git commit -qam feature");
        for (int i = 1; i <= 100; ++i) {
            int n = i * (files / 100) - 1;
            auto f = repo / ("d" + std::to_string(n / 500)) / ("f" + std::to_string(n) + ".txt");
            if (i % 4 == 0)
                fs::remove(f);
            else if (i % 4 == 1)
                write_file(repo / ("new" + std::to_string(i) + ".txt"), "n\n");
            else
                write_file(f, "changed\n");
        }
        sh("cd " + q(repo) + " && git add d1 2>/dev/null; git status --porcelain >/dev/null");
    }
};

Large& large(int files) {
    static std::map<int, std::unique_ptr<Large>> made;
    auto& slot = made[files];
    if (!slot)
        slot = std::make_unique<Large>(files);
    return *slot;
}

void GitStatusBound(benchmark::State& state) {
    auto& l = large(static_cast<int>(state.range(0)));
    auto cmd = "git -C " + q(l.repo) + " --no-optional-locks status --porcelain";
    for (auto _ : state)
        benchmark::DoNotOptimize(sh(cmd));
}

void DiffList(benchmark::State& state) {
    auto& l = large(static_cast<int>(state.range(0)));
    diff::DiffScope scope;
    scope.kind = static_cast<diff::DiffScope::Kind>(state.range(1));
    scope.base = "main";
    scope.sha = "HEAD";
    for (auto _ : state) {
        auto r = diff::list(l.repo, scope);
        if (!r)
            state.SkipWithError(r.error().message.c_str());
        benchmark::DoNotOptimize(r);
    }
}

void Changes(benchmark::State& state) {
    auto& l = large(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(diff::changes(l.repo));
}

// Process CPU time (user + system) while 20 worktrees are watched and nothing changes.
void IdleWatchers(benchmark::State& state) {
    TempDir tmp;
    shell::Headless app;
    app.manage<diff::DiffWatchers>();
    for (int i = 0; i < 20; ++i) {
        auto repo = make_repo(tmp.path() / ("wt" + std::to_string(i)));
        for (int d = 0; d < 50; ++d)
            fs::create_directories(repo / ("src" + std::to_string(d)) / "inner");
        if (!diff::watch(app, repo.string()))
            state.SkipWithError("watch failed");
    }
    auto cpu = [] {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
               static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    double used = 0;
    for (auto _ : state) {
        double before = cpu();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        used += cpu() - before;
    }
    state.counters["cpu_seconds_per_2s_idle"] = used / static_cast<double>(state.iterations());
    app.state<diff::DiffWatchers>().stop_all();
}

} // namespace

BENCHMARK(GitStatusBound)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
// Scope kinds: 0 base, 1 head, 2 commit.
BENCHMARK(DiffList)->ArgsProduct({{10000, 100000}, {0, 1, 2}})->Unit(benchmark::kMillisecond);
BENCHMARK(Changes)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(IdleWatchers)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
