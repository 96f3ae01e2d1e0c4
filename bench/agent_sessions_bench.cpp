// Cost of a project's conversation list as its history grows: 10, 100 and 1,000 Claude Code
// transcripts of about 1 MiB each in the project's folder (warm cache), plus a Codex history.
// Reports wall time and CPU time per listing and the growth of the peak resident memory while listing; the
// readers stream, so memory must not grow with the files' sizes or number.
//
// Then a heavy user's home: 300 transcripts of 0.1 to 60 MB in the main checkout's folder (2,600 MB
// in all; TAVRICK_BENCH_HOME_MB sets another total for a quick run) and 30 worktrees of 6, mostly
// tool results of 300 B to 400 KB between tool calls, replies and system lines. A folder's list and
// the project's list are timed against reading every byte of the transcripts and against reading
// the transcripts their answers show, and a hook event's title of the 60 MB conversation against
// reading that file, all on a warm cache in the same run, with the machine's load.

#include "agent_sessions.hpp"
#include "claude_sessions.hpp"
#include "load_figures.hpp"
#include "support/conversations.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sys/resource.h>
#include <unistd.h>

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

// Bytes of a transcript as Claude Code writes them: a pool of lines picked at random.
class HeavyLines {
  public:
    explicit HeavyLines(const std::string& cwd) : cwd_(cwd) {
        std::mt19937 rng(7);
        std::string source;
        while (source.size() < (400u << 10))
            source += "    if (value == \"" + std::to_string(rng() % 1000) +
                      "\") {\n        return parse(rest);\n    }\n";
        // Tool results of 300 B to 400 KB, evenly spread on a log scale.
        for (int i = 0; i < 48; ++i) {
            auto size = static_cast<std::size_t>(300 * std::pow(400.0 * 1024 / 300, i / 47.0));
            auto body = source.substr(rng() % 1000, size);
            OJ result{{"tool_use_id", "toolu_01" + std::to_string(i)},
                      {"type", "tool_result"},
                      {"content", body},
                      {"is_error", false}};
            OJ line = base("user");
            line["message"] = {{"role", "user"}, {"content", OJ::array({result})}};
            line["uuid"] = "u" + std::to_string(i);
            line["toolUseResult"] = {
                {"stdout", body.substr(0, body.size() / 4)}, {"stderr", ""}, {"interrupted", false}};
            results_.push_back(line.dump() + "\n");
        }
        OJ call = base("assistant");
        call["message"] = {{"id", "msg_01"},
                           {"type", "message"},
                           {"role", "assistant"},
                           {"model", "model-x"},
                           {"content", OJ::array({{{"type", "tool_use"},
                                                   {"id", "toolu_01"},
                                                   {"name", "Bash"},
                                                   {"input", {{"command", "make test 2>&1 | tail -40"}}}}})},
                           {"usage", {{"input_tokens", 4}, {"output_tokens", 120}}}};
        call_ = call.dump() + "\n";
        OJ reply = base("assistant");
        reply["message"] = {
            {"id", "msg_02"},
            {"role", "assistant"},
            {"content", OJ::array({{{"type", "text"}, {"text", "Done: the **parser** takes `rest` now."}}})}};
        reply_ = reply.dump() + "\n";
        system_ = OJ{{"type", "system"},
                     {"subtype", "stop_hook_summary"},
                     {"content", "hooks ran"},
                     {"level", "info"},
                     {"cwd", cwd_},
                     {"timestamp", "2026-01-01T00:00:00Z"}}
                      .dump() +
                  "\n";
    }

    // A transcript of about `bytes` bytes, titled `title`.
    void write(const std::filesystem::path& file, std::size_t bytes, const std::string& title,
               std::uint32_t seed) const {
        std::mt19937 rng(seed);
        std::string out;
        std::FILE* f = std::fopen(file.c_str(), "wb");
        std::size_t written = 0;
        for (int turn = 0; written < bytes; ++turn) {
            out =
                claude::user("Please change part " + std::to_string(turn) + " of the parser", cwd_, "feat") +
                "\n";
            for (int k = 0; k < 4 && written + out.size() < bytes + 1; ++k) {
                out += call_;
                out += results_[rng() % results_.size()];
            }
            out += reply_;
            out += system_;
            if (turn % 10 == 3)
                out += claude::ai_title(title) + "\n";
            std::fwrite(out.data(), 1, out.size(), f);
            written += out.size();
        }
        std::fclose(f);
    }

  private:
    OJ base(const std::string& type) const {
        return OJ{{"parentUuid", "p"}, {"isSidechain", false}, {"userType", "external"}, {"cwd", cwd_},
                  {"sessionId", "s"},  {"version", "1.0.0"},   {"gitBranch", "feat"},    {"type", type}};
    }
    std::string cwd_, call_, reply_, system_;
    std::vector<std::string> results_;
};

std::string heavy_id(int n) {
    auto digits = std::to_string(n);
    return std::string(36 - digits.size(), 'b') + digits;
}

// The heavy home, made once for the benchmarks that use it and removed at exit.
struct HeavyHome {
    TempHome home;
    std::string root;
    std::filesystem::path folder, big;
    std::vector<std::filesystem::path> transcripts;

    HeavyHome() : root((home.path() / "shop").string()) {
        auto started = std::chrono::steady_clock::now();
        double total_mb = 2600;
        if (const char* mb = std::getenv("TAVRICK_BENCH_HOME_MB"))
            total_mb = std::max(50.0, std::atof(mb));
        auto projects = home.path() / ".claude/projects";
        folder = projects / claude_sessions::encode_folder(root);
        std::filesystem::create_directories(folder);
        // 300 sizes spread on a log scale from 0.1 to 60 MB, scaled to the total; the largest kept at 60 MB
        // (or the total's share of it) for the hook's title.
        std::vector<double> weights;
        for (int i = 0; i < 300; ++i)
            weights.push_back(0.1 * std::pow(600.0, ((i * 37) % 300) / 299.0));
        double sum = 0;
        for (double w : weights)
            sum += w;
        std::mt19937 rng(11);
        HeavyLines lines(root);
        for (int i = 0; i < 300; ++i) {
            auto file = folder / (heavy_id(i) + ".jsonl");
            auto bytes = static_cast<std::size_t>(weights[i] / sum * total_mb * 1e6);
            lines.write(file, std::max<std::size_t>(bytes, 50'000), "Parser work " + std::to_string(i), i);
            set_mtime(file, 1'700'000'000 + static_cast<std::int64_t>(rng() % 5'000'000));
            transcripts.push_back(file);
            if (weights[i] == *std::max_element(weights.begin(), weights.end()))
                big = file;
        }
        for (int w = 0; w < 30; ++w) {
            auto cwd = root + "/.worktrees/wt" + std::to_string(w);
            auto dir = projects / claude_sessions::encode_folder(cwd);
            std::filesystem::create_directories(dir);
            HeavyLines wt_lines(cwd);
            for (int k = 0; k < 6; ++k) {
                auto file = dir / (heavy_id(1000 + w * 10 + k) + ".jsonl");
                wt_lines.write(file, static_cast<std::size_t>(total_mb / 2600 * 1e6), "Worktree work",
                               1000 + w * 10 + k);
                set_mtime(file, 1'700'000'000 + static_cast<std::int64_t>(rng() % 5'000'000));
                transcripts.push_back(file);
            }
        }
        std::uintmax_t bytes = 0;
        for (const auto& t : transcripts)
            bytes += std::filesystem::file_size(t);
        std::fprintf(stderr, "heavy home: %zu transcripts, %.0f MB, the largest %.1f MB, made in %.1f s\n",
                     transcripts.size(), static_cast<double>(bytes) / 1e6,
                     static_cast<double>(std::filesystem::file_size(big)) / 1e6,
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }

    static HeavyHome& get() {
        static HeavyHome home;
        return home;
    }
};

// Reads every byte of the files, as cat would; the bytes read.
std::uint64_t read_through(const std::vector<std::filesystem::path>& files) {
    static std::vector<char> buf(1 << 20);
    std::uint64_t total = 0;
    for (const auto& f : files) {
        int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
        for (ssize_t n; fd >= 0 && (n = ::read(fd, buf.data(), buf.size())) > 0;)
            total += static_cast<std::uint64_t>(n);
        if (fd >= 0)
            ::close(fd);
    }
    return total;
}

// The transcripts that the records of an answer come from.
template <class List> std::vector<std::filesystem::path> answer_files(const List& list) {
    auto& h = HeavyHome::get();
    std::vector<std::filesystem::path> out;
    for (const auto& item : list) {
        const agent_sessions::AgentSession& s = [&]() -> const agent_sessions::AgentSession& {
            if constexpr (std::is_same_v<typename List::value_type, agent_sessions::ProjectSession>)
                return item.session;
            else
                return item;
        }();
        for (const auto& t : h.transcripts)
            if (t.stem() == s.uuid)
                out.push_back(t);
    }
    return out;
}

void report(benchmark::State& state, double seconds_per_run) {
    state.counters["load_1min"] = bench_figures::load_1min();
    state.counters["ms_per_run"] = seconds_per_run * 1000;
}

template <class Run> double timed(benchmark::State& state, Run run) {
    double total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        run();
        auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(took);
        total += took;
    }
    return total / static_cast<double>(state.iterations());
}

// A list of the heavy home, timed against reading every transcript and the ones its answer shows.
template <class List> void heavy_list(benchmark::State& state, const List& list) {
    auto& h = HeavyHome::get();
    auto warm = list();
    if (!warm || warm->size() != 50)
        return state.SkipWithError("the list is not 50 records");
    auto needed = answer_files(*warm);
    read_through(h.transcripts);
    auto list_s = timed(state, [&] { benchmark::DoNotOptimize(list()); });
    auto t0 = std::chrono::steady_clock::now();
    read_through(needed);
    auto needed_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    t0 = std::chrono::steady_clock::now();
    read_through(h.transcripts);
    auto all_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    report(state, list_s);
    state.counters["read_answer_ms"] = needed_s * 1000;
    state.counters["read_all_ms"] = all_s * 1000;
    state.counters["x_answer_read"] = list_s / needed_s;
    state.counters["x_all_read"] = list_s / all_s;
}

void HeavyFolderList(benchmark::State& state) {
    heavy_list(state, [] { return agent_sessions::list(HeavyHome::get().root); });
}
BENCHMARK(HeavyFolderList)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void HeavyProjectList(benchmark::State& state) {
    heavy_list(state, [] { return agent_sessions::agent_sessions_project(HeavyHome::get().root); });
}
BENCHMARK(HeavyProjectList)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void HeavyHookTitle(benchmark::State& state) {
    auto& h = HeavyHome::get();
    auto id = h.big.stem().string();
    auto warm = agent_sessions::conversation_title("claude", h.root, id, h.big.string());
    if (!warm)
        return state.SkipWithError("no title");
    auto title_s = timed(state, [&] {
        benchmark::DoNotOptimize(agent_sessions::conversation_title("claude", h.root, id, h.big.string()));
    });
    double read_s = 1e9;
    for (int i = 0; i < 3; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        read_through({h.big});
        read_s =
            std::min(read_s, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    report(state, title_s);
    state.counters["file_mb"] = static_cast<double>(std::filesystem::file_size(h.big)) / 1e6;
    state.counters["read_file_ms"] = read_s * 1000;
    state.counters["x_read"] = title_s / read_s;
}
BENCHMARK(HeavyHookTitle)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

} // namespace

BENCHMARK_MAIN();
