// Cost of a project's conversation list as its history grows: 10, 100 and 1,000 Claude Code
// transcripts of about 1 MiB each in the project's folder (warm cache), plus a Codex history.
// Reports wall time and CPU time per listing and the growth of the peak resident memory while listing; the
// readers stream, so memory must not grow with the files' sizes or number.

#include "agent_sessions.hpp"
#include "claude_sessions.hpp"
#include "support/conversations.hpp"

#include <benchmark/benchmark.h>
#include <fstream>
#include <sys/resource.h>

using namespace testing_support;

namespace {

constexpr std::size_t kTranscriptBytes = 1 << 20;

// One turn as Claude Code writes it: a prompt, tool calls with large results, progress lines, a reply.
std::vector<std::string> turn(int n, const std::string& cwd) {
    std::string file_body(6000, 'x');
    for (std::size_t i = 80; i < file_body.size(); i += 81)
        file_body[i] = '\n';
    std::vector<std::string> lines;
    lines.push_back(claude::user("Please change part " + std::to_string(n) + " of the parser", cwd, "feat"));
    for (int k = 0; k < 3; ++k) {
        lines.push_back(claude::assistant(OJ::array({claude::tool_use()})));
        OJ result{{"tool_use_id", "toolu_1"}, {"type", "tool_result"}, {"content", file_body}};
        lines.push_back(claude::user(OJ::array({result}), cwd, "feat"));
        lines.push_back(
            OJ{{"type", "progress"}, {"data", {{"type", "hook_progress"}, {"output", file_body}}}}.dump());
    }
    lines.push_back(
        claude::assistant(OJ::array({claude::text_block("Done: **part " + std::to_string(n) + "**")})));
    return lines;
}

void write_transcript(const std::filesystem::path& file, const std::string& cwd) {
    std::vector<std::string> lines;
    std::size_t size = 0;
    for (int n = 0; size < kTranscriptBytes; ++n)
        for (auto& l : turn(n, cwd)) {
            size += l.size() + 1;
            lines.push_back(std::move(l));
        }
    lines.push_back(claude::ai_title("Parser changes"));
    write_lines(file, lines);
}

long peak_kib() {
    std::ifstream in("/proc/self/status");
    std::string key;
    long value = 0;
    while (in >> key) {
        if (key == "VmHWM:") {
            in >> value;
            return value;
        }
        in.ignore(1 << 12, '\n');
    }
    return 0;
}

double cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

void ProjectListing(benchmark::State& state) {
    TempHome home;
    const std::string root = (home.path() / "proj").string();
    auto folder = home.path() / ".claude/projects" / claude_sessions::encode_folder(root);
    for (int i = 0; i < state.range(0); ++i) {
        auto digits = std::to_string(i);
        write_transcript(folder / (std::string(36 - digits.size(), 'a') + digits + ".jsonl"), root);
    }
    for (int i = 0; i < 100; ++i)
        write_lines(home.path() / ".codex/sessions/2026" / ("rollout-" + std::to_string(i) + ".jsonl"),
                    {codex::meta("x" + std::to_string(i), i % 2 ? root : "/other"), codex::user("hello"),
                     codex::reply("done")});
    (void)agent_sessions::agent_sessions_project(root); // warm the cache

    reset_peak();
    long before = peak_kib();
    double cpu = cpu_seconds();
    for (auto _ : state) {
        auto list = agent_sessions::agent_sessions_project(root);
        if (!list || list->size() != std::min<std::size_t>(50, state.range(0) + 50))
            state.SkipWithError("listing failed");
    }
    state.counters["cpu_ms_per_listing"] =
        benchmark::Counter((cpu_seconds() - cpu) * 1000 / static_cast<double>(state.iterations()));
    state.counters["peak_growth_kib"] = benchmark::Counter(static_cast<double>(peak_kib() - before));
}
BENCHMARK(ProjectListing)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

} // namespace

BENCHMARK_MAIN();
