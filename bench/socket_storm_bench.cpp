// kestrin.sock under many agents at once, through the real socket of an in-process core:
// - hook events from one client alone and from many concurrent clients, one connection per line as
// kestrin-hook makes them
//   (each agent alternates a prompt, which is answered, and a permission ask): events a second, and
//   the time from a line's connection to its `agent-status` event (p50, p99);
// - list_workspaces over 32 workspaces with changes (each a git worktree with a modified and a new
//   file): the time per call (p50, p99).
// The inhibitor is the stand-in of tests/fixtures. Run with scripts/bench; the figures are printed
// with the machine's load.

#include "keep_awake.hpp"
#include "load_figures.hpp"
#include "support/records.hpp"
#include "support/socket_peer.hpp"
#include "support/workspaces.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

using namespace testing_support;
using bench_figures::load;
using bench_figures::percentile;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

namespace {

// Both measurements connect to this path, so the socket they time belongs to the fixture passed
// in.
std::filesystem::path socket_of(AppFixture& fx) {
    return fx.home().support_dir() / "kestrin.sock";
}

// Opens a new connection for each call and closes it after the exchange, so connection time is
// part of what the callers measure. An empty string comes back when the connection fails; callers
// have to treat it as no reply.
std::string send_line(const std::filesystem::path& socket, const std::string& line) {
    int fd = connect_unix(socket);
    if (fd < 0)
        return {};
    auto out = exchange_unix(fd, line, std::chrono::seconds(60), true);
    ::close(fd);
    return out;
}

// `agents` agents, each its own client, each sending `rounds` prompts and as many permission asks.
void hook_storm(AppFixture& fx, const std::filesystem::path& work, int agents, int rounds) {
    keep_awake::Config config;
    config.inhibitor = (std::filesystem::path(TAVRICK_FIXTURES) / "inhibitor").string();
    config.power_supply = work;
    config.watchdog = std::chrono::hours(1);
    fx.app().state<keep_awake::KeepAwake>().configure(config);
    Records rows(fx.app());
    auto workspace = rows.workspace(
        rows.project("storm", (work / ("storm" + std::to_string(agents))).string()), "feature");
    std::vector<std::int64_t> ids;
    // Maps a session id back to its agent's slot in `seen` and `latencies`. It is complete before
    // the event handler is installed and not changed afterwards, so the handler can search it
    // without a lock.
    std::map<std::int64_t, int> index;
    for (int i = 0; i < agents; ++i) {
        ids.push_back(rows.session(workspace));
        index[ids.back()] = i;
    }
    // Sized once here, because atomics can be neither copied nor moved and the vector could not
    // grow later.
    std::vector<std::atomic<std::uint64_t>> seen(agents);
    // The handler holds references to `index` and `seen`, locals of this function, so it must be
    // removed before they go out of scope. Events of sessions outside the map are ignored.
    fx.app().on_event([&](const shell::Headless::Event& e) {
        if (e.name != "agent-status")
            return;
        auto it = index.find(e.payload["session_id"].get<std::int64_t>());
        if (it == index.end())
            return;
        seen[it->second].fetch_add(1);
        seen[it->second].notify_all();
    });
    auto socket = socket_of(fx);
    std::vector<std::vector<double>> latencies(agents);
    std::atomic<int> lost{0};
    auto start = Clock::now();
    {
        // The closing brace of this block joins every client, so the elapsed time covers the
        // slowest one and the vectors are read only after all writers have ended.
        std::vector<std::jthread> clients;
        for (int a = 0; a < agents; ++a)
            clients.emplace_back([&, a] {
                auto session = std::to_string(ids[a]);
                for (int r = 0; r < 2 * rounds; ++r) {
                    // Even rounds send the prompt, odd ones the permission ask: 40 rounds make 80
                    // lines per client.
                    auto hook = r % 2 ? "PermissionRequest" : "UserPromptSubmit";
                    auto line =
                        json{{"session", session}, {"hook", hook}, {"payload", json::object()}}.dump() + "\n";
                    // Read before the line is sent: the event may arrive while the exchange is
                    // still running, and a later reading would already include it and wait for
                    // another.
                    auto before = seen[a].load();
                    auto sent = Clock::now();
                    auto reply = send_line(socket, line);
                    // Only prompts are expected to be answered, so an empty reply to a permission
                    // ask is not counted.
                    if (r % 2 == 0 && reply.empty())
                        ++lost;
                    // An event that never comes shows as a lost line rather than a hang.
                    auto deadline = sent + std::chrono::seconds(30);
                    // Polling starts once the exchange has returned, so a latency is never shorter
                    // than the exchange itself, and the sleep adds a step of at least 200
                    // microseconds.
                    while (seen[a].load() == before && Clock::now() < deadline)
                        std::this_thread::sleep_for(std::chrono::microseconds(200));
                    if (seen[a].load() == before) {
                        ++lost;
                        // A line without an event leaves no sample, so it lowers the event count
                        // instead of stretching the percentiles.
                        continue;
                    }
                    latencies[a].push_back(
                        std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
                }
            });
    }
    auto seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Has to come before the return, while the locals the handler refers to still exist.
    fx.app().on_event(nullptr);
    std::vector<double> all;
    for (auto& l : latencies)
        all.insert(all.end(), l.begin(), l.end());
    // With one client there are at most 80 samples, and p99 takes index 79 (0.99 * 80 = 79.2), the
    // slowest; 96 clients give up to 7680 and index 7603.
    std::printf(
        "hook events: %d clients, %zu events in %.2f s: %.0f events/s; line -> agent-status p50 %.1f ms, "
        "p99 %.1f ms; lost %d (load %s)\n",
        agents, all.size(), seconds, static_cast<double>(all.size()) / seconds, percentile(all, 0.5),
        percentile(all, 0.99), lost.load(), load().c_str());
}

void list_workspaces(AppFixture& fx, const std::filesystem::path& work) {
    constexpr int kWorkspaces = 32;
    constexpr int kCalls = 30;
    auto repo = make_repo(work / "shop");
    for (int i = 0; i < 20; ++i)
        write_file(repo / ("file" + std::to_string(i) + ".txt"), "line\n");
    sh("git -C " + q(repo) + " add -A && git -C " + q(repo) + " commit -q -m files");
    Records rows(fx.app());
    rows.exec("INSERT INTO projects (path, name, default_branch) VALUES (?1, 'shop', 'main')",
              {repo.string()});
    // Read straight after the insert, before another row replaces it as the last one.
    auto project = rows.last();
    rows.exec("INSERT INTO workspaces (project_id, site, branch, path, base, is_main) VALUES (?1, 'shop', "
              "'main', ?2, "
              "'main', 1)",
              {project, repo.string()});
    auto main_workspace = rows.last();
    for (int i = 0; i < kWorkspaces; ++i) {
        auto branch = "feat/w" + std::to_string(i);
        auto path = work / ("shop-w" + std::to_string(i));
        sh("git -C " + q(repo) + " worktree add -q -b " + branch + " " + q(path) + " main");
        write_file(path / "README", "changed " + std::to_string(i) + "\n");
        write_file(path / ("new" + std::to_string(i) + ".txt"), "new\n");
        rows.exec(
            "INSERT INTO workspaces (project_id, site, branch, path, base, is_main) VALUES (?1, ?2, ?3, ?4, "
            "'main', 0)",
            {project, "shop-w" + std::to_string(i), branch, path.string()});
    }
    auto session = rows.session(main_workspace);
    auto line = json{{"type", "request"},
                     {"id", 1},
                     {"session", std::to_string(session)},
                     {"method", "list_workspaces"},
                     {"params", json::object()}}
                    .dump() +
                "\n";
    auto socket = socket_of(fx);
    std::vector<double> millis;
    for (int i = 0; i < kCalls; ++i) {
        auto start = Clock::now();
        // Parsing without exceptions turns an empty or broken reply into a discarded value, for
        // which `contains` is false, so it ends in the failure branch below.
        auto reply = json::parse(send_line(socket, line), nullptr, false);
        millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        // The main checkout is listed beside the 32 worktrees, so 33 entries are expected; any
        // other count ends the measurement without figures.
        if (!reply.contains("result") || reply["result"]["workspaces"].size() != kWorkspaces + 1) {
            std::fprintf(stderr, "list_workspaces failed: %s\n", reply.dump().substr(0, 300).c_str());
            return;
        }
    }
    // Over 30 calls p99 is index 29 (0.99 * 30 = 29.7), the slowest call.
    std::printf(
        "list_workspaces over %d workspaces with changes: p50 %.1f ms, p99 %.1f ms over %d calls (load %s)\n",
        kWorkspaces + 1, percentile(millis, 0.5), percentile(millis, 0.99), kCalls, load().c_str());
}

} // namespace

int main() {
    TempDir work;
    setenv("TAVRICK_FAKE_INHIBIT_LOG", (work.path() / "inhibit.log").c_str(), 1);
    for (int clients : {1, 96}) {
        // A fresh fixture for each client count keeps the sessions of one storm out of the next.
        AppFixture fx;
        hook_storm(fx, work.path(), clients, 40);
    }
    {
        AppFixture fx;
        list_workspaces(fx, work.path());
    }
    // `_Exit` skips the normal shutdown and need not flush stdio, so buffered figures could be
    // lost without this.
    std::fflush(stdout);
    std::_Exit(0);
}
