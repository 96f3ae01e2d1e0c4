// The git workbench at a big repository's scale, each case beside git's own commands on the same
// repository in the same run (the *_s counters), with the machine's load: the change list of 20,000 changes,
// a selective commit of 20,000 paths with 120-byte names, and the conclusion of a merge of 2,000 resolved
// files.

#include "diff.hpp"
#include "git_actions.hpp"
#include "load_figures.hpp"
#include "merge.hpp"
#include "support/workspaces.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <fmt/format.h>
#include <memory>

namespace fs = std::filesystem;
using namespace testing_support;
using bench_figures::load_1min;

namespace {

// Pads the whole relative path, not just the file name, to 120 bytes, with 500 files to a
// directory. For "new" and 7999 the head "generated/new/015/07999-" has 24 bytes, so 93 x's and
// ".ts" follow. The subtraction is unsigned, so `kind` must stay short enough for the head to fit
// in 117 bytes.
std::string long_path(const std::string& kind, int i) {
    auto head = fmt::format("generated/{}/{:03}/{:05}-", kind, i / 500, i);
    return head + std::string(120 - head.size() - 3, 'x') + ".ts";
}

// 12,000 committed files of which 4,000 are staged and 8,000 edited, and 8,000 new ones.
struct Big {
    // Must stay above `repo`, whose initializer uses it: members are initialized in the order of
    // their declaration.
    TempDir tmp;
    fs::path repo;
    std::vector<std::string> paths; // every changed path, staged first
    Big() : repo(tmp.path() / "repo") {
        make_repo(repo);
        std::vector<std::string> staged, edited, fresh;
        for (int i = 0; i < 4000; ++i)
            staged.push_back(long_path("staged", i));
        for (int i = 0; i < 8000; ++i) {
            edited.push_back(long_path("edited", i));
            fresh.push_back(long_path("new", i));
        }
        // The new files are left out here, so that they are still untracked after the commit.
        for (const auto& group : {staged, edited})
            for (const auto& p : group)
                write_file(repo / p, p + "\n");
        sh("cd " + q(repo) + " && git add -A && git commit -qm files");
        for (const auto& p : staged)
            write_file(repo / p, p + "\nstaged\n");
        // Only this folder is added, so the edits written next stay out of the index.
        sh("cd " + q(repo) + " && git add -A generated/staged");
        for (const auto& p : edited)
            write_file(repo / p, p + "\nedited\n");
        for (const auto& p : fresh)
            write_file(repo / p, "new\n");
        // A plain status may write refreshed file times back to the index, so this work is done
        // before the timed runs, whose own status call takes no optional locks.
        sh("git -C " + q(repo) + " status --porcelain >/dev/null");
        // SelectiveCommit20k cuts this list by position: the first 4,000 are staged, then come
        // 8,000 edited and 8,000 new paths.
        paths = staged;
        paths.insert(paths.end(), edited.begin(), edited.end());
        paths.insert(paths.end(), fresh.begin(), fresh.end());
    }
};

// Built on first use and shared by the benchmarks that call it, so they must leave the repository
// as it is; the commit benchmark works on copies.
Big& big() {
    static auto made = std::make_unique<Big>();
    return *made;
}

// The copy lands beside the source. An earlier copy of that name is removed first, or cp would put
// the new one inside it and the old, already committed state would be used again.
fs::path fresh_copy(const fs::path& from, const std::string& name) {
    auto to = from.parent_path() / name;
    sh("rm -rf " + q(to) + " && cp -a " + q(from) + " " + q(to));
    return to;
}

template <class F> double seconds(F&& f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void DiffListBig(benchmark::State& state) {
    auto& b = big();
    diff::DiffScope head;
    for (auto _ : state) {
        // Stays 0 if the list fails, so a failed listing shows up as an "entries" counter of 0.
        std::size_t n = 0;
        state.SetIterationTime(seconds([&] {
            auto r = diff::list(b.repo, head);
            n = r ? r->size() : 0;
        }));
        state.counters["entries"] = static_cast<double>(n);
        state.counters["git_status_s"] = seconds(
            [&] { sh("git -C " + q(b.repo) + " --no-optional-locks status --porcelain >/dev/null"); });
        // git's own listing of the same: the diff with counts, the untracked files and their lines.
        state.counters["git_diff_untracked_s"] = seconds([&] {
            sh("cd " + q(b.repo) +
               " && git --no-optional-locks diff -z --raw --numstat -M HEAD >/dev/null && "
               "git ls-files -z --others --exclude-standard | xargs -0 cat | wc -l >/dev/null");
        });
        state.counters["load1"] = load_1min();
    }
}

// All 20,000 changes but one, against git's own `add -A` and `commit` of all of them.
void SelectiveCommit20k(benchmark::State& state) {
    auto& b = big();
    for (auto _ : state) {
        // Both sides start from equal copies, made outside the timed calls so that copying 20,000
        // changes does not count.
        auto ours = fresh_copy(b.repo, "ours");
        auto theirs = fresh_copy(b.repo, "theirs");
        git_actions::CommitSelection sel;
        sel.staged.assign(b.paths.begin(), b.paths.begin() + 4000);
        // The last path, a new file, is left out: 4,000 staged and 15,999 unstaged paths make
        // 19,999, so the commit has to leave one change behind.
        sel.unstaged.assign(b.paths.begin() + 4000, b.paths.end() - 1);
        state.SetIterationTime(seconds([&] {
            if (auto r = git_actions::commit(ours, "m", sel); !r)
                state.SkipWithError(r.error().message.c_str());
        }));
        state.counters["paths"] = static_cast<double>(sel.staged.size() + sel.unstaged.size());
        state.counters["git_add_commit_s"] =
            seconds([&] { sh("cd " + q(theirs) + " && git add -A && git commit -qm m"); });
        state.counters["load1"] = load_1min();
    }
}

// A merge of 2,000 conflicted files, all resolved.
fs::path resolved_merge(const fs::path& dir) {
    // Each file is committed as "base", then rewritten on `side` and again on `main`, so the merge
    // finds two different changes to the same line in all 2,000.
    make_repo(dir);
    auto write_all = [&](const std::string& content) {
        for (int i = 0; i < 2000; ++i)
            write_file(dir / long_path("merged", i), content);
    };
    write_all("base\n");
    sh("cd " + q(dir) + " && git add -A && git commit -qm base && git checkout -qb side");
    write_all("side\n");
    sh("cd " + q(dir) + " && git commit -qam side && git checkout -q main");
    write_all("main\n");
    // git merge exits with an error on conflicts, which are wanted here, so `|| true` keeps the
    // command from failing.
    sh("cd " + q(dir) + " && git commit -qam main && { git merge side >/dev/null || true; }");
    // This replaces the conflict markers but adds nothing to the index, where the files are still
    // unmerged; git's side therefore stages them within its timed command.
    write_all("both\n");
    return dir;
}

void Conclude2000(benchmark::State& state) {
    TempDir tmp;
    auto base = resolved_merge(tmp.path() / "merge");
    for (auto _ : state) {
        auto ours = fresh_copy(base, "ours");
        auto theirs = fresh_copy(base, "theirs");
        state.SetIterationTime(seconds([&] {
            if (auto r = merge::conclude(ours); !r)
                state.SkipWithError(r.error().message.c_str());
        }));
        state.counters["git_add_commit_s"] =
            seconds([&] { sh("cd " + q(theirs) + " && git add -A && git commit -q --no-edit"); });
        // Compares trees because commit ids also depend on the commit time. The counter is 1 if
        // both ways recorded the same content and 0 if not.
        state.counters["same_tree"] = sh("git -C " + q(ours) + " rev-parse HEAD^{tree}") ==
                                      sh("git -C " + q(theirs) + " rev-parse HEAD^{tree}");
        state.counters["load1"] = load_1min();
    }
}

} // namespace

// Manual time makes the library report only what SetIterationTime was given, leaving out git's own
// runs and the copies. The iteration count is fixed because the library would otherwise choose it
// from the measured time, and each round also pays for that untimed work.
BENCHMARK(DiffListBig)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SelectiveCommit20k)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Conclude2000)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
