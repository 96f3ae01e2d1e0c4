// A short command under load from slow ones, through the real dispatcher of an in-process core:
// 40 conversation lists of different folders sent at once (each folder holding 10 Claude Code
// transcripts of about 1 MiB, mostly tool results; the folders are links to 4 real ones so that
// the home stays small), then `settings_get_all` asked again and again until every list has
// answered. Prints the short command's latency while the lists run (p50, p99, max), how long the
// 40 lists took, one list alone, and the same list asked 40 times at once (one scan answers them
// all), with the machine's load. Run with scripts/bench.

#include "claude_sessions.hpp"
#include "load_figures.hpp"
#include "support/conversations.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

using namespace testing_support;
using bench_figures::load;
using bench_figures::percentile;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

namespace {

constexpr int kLists = 40;
constexpr int kRealFolders = 4;
constexpr int kTranscripts = 10;
constexpr std::size_t kTranscriptBytes = 1 << 20;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A transcript as a long session writes it: prompts, tool calls with large results, replies.
void write_transcript(const std::filesystem::path& file, const std::string& cwd) {
    std::string body(6000, 'x');
    for (std::size_t i = 80; i < body.size(); i += 81)
        body[i] = '\n';
    std::vector<std::string> lines;
    std::size_t size = 0;
    for (int n = 0; size < kTranscriptBytes; ++n) {
        lines.push_back(claude::user("Please change part " + std::to_string(n), cwd, "feat"));
        for (int k = 0; k < 3; ++k) {
            lines.push_back(claude::assistant(OJ::array({claude::tool_use()})));
            OJ result{{"tool_use_id", "toolu_1"}, {"type", "tool_result"}, {"content", body}};
            lines.push_back(claude::user(OJ::array({result}), cwd, "feat"));
            size += lines.back().size();
        }
        lines.push_back(claude::assistant(OJ::array({claude::text_block("Done " + std::to_string(n))})));
    }
    write_lines(file, lines);
}

} // namespace

int main() {
    AppFixture fx;
    auto& app = fx.app();
    const auto& dispatcher = testing_support::dispatcher();
    auto projects = fx.home().path() / ".claude" / "projects";
    auto disk = fx.home().path() / "disk";
    for (int f = 0; f < kRealFolders; ++f)
        for (int t = 0; t < kTranscripts; ++t) {
            auto digits = std::to_string(t);
            write_transcript(disk / std::to_string(f) /
                                 (std::string(36 - digits.size(), 'a') + digits + ".jsonl"),
                             "/w/" + std::to_string(f));
        }
    std::filesystem::create_directories(projects);
    for (int i = 0; i < kLists; ++i)
        std::filesystem::create_directory_symlink(
            disk / std::to_string(i % kRealFolders),
            projects / claude_sessions::encode_folder("/w/" + std::to_string(i)));

    auto alone_start = Clock::now();
    auto alone = call(dispatcher, app, "agent_sessions_list", Json{{"cwd", "/w/0"}});
    double alone_ms = ms_since(alone_start);
    if (!alone.ok || alone.value.size() != static_cast<std::size_t>(kTranscripts)) {
        std::fprintf(stderr, "a list failed: %s\n", alone.value.dump().substr(0, 300).c_str());
        return 1;
    }

    auto answered = std::make_shared<int>(0);
    auto all_ms = std::make_shared<double>(0);
    auto start = Clock::now();
    for (int i = 0; i < kLists; ++i)
        dispatcher.dispatch(app, "agent_sessions_list", Json{{"cwd", "/w/" + std::to_string(i)}},
                            [answered, all_ms, start](command::Outcome) {
                                if (++*answered == kLists)
                                    *all_ms = ms_since(start);
                            });
    std::vector<double> latencies;
    while (*answered < kLists) {
        auto asked = Clock::now();
        auto reply = std::make_shared<bool>(false);
        dispatcher.dispatch(app, "settings_get_all", Json::object(),
                            [reply](command::Outcome) { *reply = true; });
        if (!app.pump_until([&] { return *reply; }, std::chrono::seconds(120))) {
            std::fprintf(stderr, "settings_get_all did not answer\n");
            return 1;
        }
        if (*answered < kLists)
            latencies.push_back(ms_since(asked));
    }
    std::printf("settings_get_all while %d lists run: %zu samples, p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
                kLists, latencies.size(), percentile(latencies, 0.5), percentile(latencies, 0.99),
                percentile(latencies, 1.0));
    std::printf("%d lists of %d x %zu KiB transcripts: %.0f ms in all; one alone %.0f ms; load %s\n", kLists,
                kTranscripts, kTranscriptBytes >> 10, *all_ms, alone_ms, load().c_str());

    auto same = std::make_shared<int>(0);
    auto same_start = Clock::now();
    for (int i = 0; i < kLists; ++i)
        dispatcher.dispatch(app, "agent_sessions_list", Json{{"cwd", "/w/0"}},
                            [same](command::Outcome) { ++*same; });
    if (!app.pump_until([&] { return *same == kLists; }, std::chrono::seconds(120))) {
        std::fprintf(stderr, "the same list asked %d times did not answer\n", kLists);
        return 1;
    }
    std::printf("the same list asked %d times at once: %.0f ms in all\n", kLists, ms_since(same_start));
    return 0;
}
