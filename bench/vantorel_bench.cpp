// Cost of vantorel_call against the local stand-in of the account service: 200 calls in a row and
// 20 at once (a board refresh). Reports the wall time per call, the stand-in's own handling time,
// the same requests sent straight through the HTTP client (no token store, settings or MCP
// bookkeeping), the core's added time per call, and the connections the stand-in saw opened.
// Needs a keyring: it runs itself inside tests/support/keyring-session. Run with scripts/bench.

#include "support/account_service.hpp"
#include "support/support.hpp"
#include "vantorel.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
using testing_support::AccountService;

// The count is a double, so a part of a millisecond is kept: an interval of 250 microseconds gives
// 0.25, where an integer count would give 0.
double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Window {
    std::size_t requests = 0;
    double service_ms = 0;
    int connections = 0;
};

// What the stand-in logged after entry `from`.
Window window(const AccountService& service, std::size_t from) {
    // `from` is the log's size read before a measured run, so with 201 entries before and 401
    // after, entries 201 to 400 are summed and `requests` is 200. A `from` equal to the size gives
    // zeros.
    Window w;
    auto all = service.requests();
    for (std::size_t i = from; i < all.size(); ++i) {
        ++w.requests;
        w.service_ms += all[i]["duration_ms"].get<double>();
    }
    return w;
}

bool sign_in(shell::Headless& app) {
    // The login command must have recorded its URL by the time it returns, because the last opened
    // URL is read right away. The redirect is then followed by hand, and the app is pumped for up
    // to 10 s until the tokens can be loaded.
    if (!testing_support::call(testing_support::dispatcher(), app, "vantorel_login").ok)
        return false;
    auto authorize = testing_support::browse(app.opened_urls().back());
    testing_support::browse(authorize.location);
    return app.pump_until([] { return vantorel::load_tokens().has_value(); }, std::chrono::seconds(10));
}

// Must name the same tool and arguments as the raw request body in `main`; otherwise the two
// timings would compare different work.
const Json kArgs = {{"tool", "list-projects-tool"}, {"args", {{"format", "json"}}}};

void report(const char* what, int calls, double wall_ms, double direct_ms, const Window& w, int connections) {
    // With 200 calls, 300 ms of wall time and 200 ms sent straight, this is 1.5 ms per call
    // against 1.0, so the core adds 0.5.
    double per_call = wall_ms / calls;
    fmt::print("{:<20} {:>4} calls: {:7.3f} ms/call wall, {:6.3f} ms/call in the stand-in, {:7.3f} ms/call "
               "straight through the client, core adds {:6.3f} ms/call; {} requests, {} connections opened\n",
               what, calls, per_call, w.service_ms / calls, direct_ms / calls, per_call - direct_ms / calls,
               w.requests, connections);
}

// Calls made together: the whole burst's wall time, against the same burst sent straight.
void report_burst(const char* what, int calls, double wall_ms, double direct_ms, const Window& w,
                  int connections) {
    fmt::print("{:<20} {:>4} calls: {:7.3f} ms for the burst, {:7.3f} ms straight through the client, "
               "{:6.3f} ms/call in the stand-in; {} requests, {} connections opened\n",
               what, calls, wall_ms, direct_ms, w.service_ms / calls, w.requests, connections);
}

} // namespace

int main(int argc, char** argv) {
    // The variable survives `execv`, so the second run skips this block; without it the program
    // would start itself again without end.
    if (!std::getenv("TAVRICK_BENCH_KEYRING")) {
        setenv("TAVRICK_BENCH_KEYRING", "1", 1);
        std::string wrapper = std::string(TAVRICK_FIXTURES) + "/../support/keyring-session";
        // The wrapper is its own first argument and this program's whole command line follows,
        // starting with its path, so the wrapper knows what to run.
        std::vector<char*> args{wrapper.data()};
        for (int i = 0; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        execv(wrapper.c_str(), args.data());
        // Reached only when `execv` failed, since on success it does not return.
        std::perror("keyring-session");
        return 1;
    }
    AccountService service;
    setenv("TAVRICK_ACCOUNT_SERVICE", service.url().c_str(), 1);
    testing_support::AppFixture f;
    auto& app = f.app();
    // `sign_in` waits for tokens to exist; ones left in the keyring by an earlier run would end
    // that wait at once.
    vantorel::clear_tokens();
    if (!sign_in(app)) {
        std::fprintf(stderr, "sign-in failed\n");
        return 1;
    }
    auto& v = app.state<vantorel::Vantorel>();
    auto config = vantorel::config(app);
    auto token = vantorel::load_tokens()->access_token;
    // The token and the body are prepared once, which keeps the keyring read and the JSON encoding
    // out of the direct timing.
    auto body = Json{{"jsonrpc", "2.0"},
                     {"id", 1},
                     {"method", "tools/call"},
                     {"params", {{"name", "list-projects-tool"}, {"arguments", {{"format", "json"}}}}}}
                    .dump();
    auto direct = [&] {
        (void)v.client()->send({"POST",
                                config.url + "/mcp/vantorel",
                                {{"Authorization", "Bearer " + token},
                                 {"Accept", "application/json, text/event-stream"},
                                 {"Content-Type", "application/json"}},
                                body});
    };
    // Warm-up: the MCP session and a connection in the cache.
    testing_support::call(testing_support::dispatcher(), app, "vantorel_call", kArgs);
    direct();

    constexpr int kRow = 200;
    auto start = Clock::now();
    for (int i = 0; i < kRow; ++i)
        direct();
    double direct_row = ms_since(start);
    // Both baselines are taken after the direct loop, so its 200 requests do not count towards the
    // command's window.
    auto from = service.requests().size();
    int connections = service.connections();
    start = Clock::now();
    for (int i = 0; i < kRow; ++i)
        if (!testing_support::call(testing_support::dispatcher(), app, "vantorel_call", kArgs).ok)
            return 1;
    double row = ms_since(start);
    report("in a row", kRow, row, direct_row, window(service, from), service.connections() - connections);

    // Where the core's time goes: the keyring read and the settings reads each call makes.
    start = Clock::now();
    for (int i = 0; i < kRow; ++i)
        (void)vantorel::load_tokens();
    double keyring = ms_since(start) / kRow;
    start = Clock::now();
    for (int i = 0; i < kRow; ++i)
        (void)vantorel::config(app);
    double settings = ms_since(start) / kRow;
    // Continuing the example of 1.5 ms against 1.0 ms, a keyring read of 0.2 ms leaves 0.3 ms for
    // the rest of the core.
    fmt::print("{:<24} keyring read {:.3f} ms/call, settings read {:.3f} ms/call; core without the keyring "
               "read adds {:.3f} ms/call\n",
               "  of which", keyring, settings, (row - direct_row) / kRow - keyring);

    constexpr int kBurst = 20;
    start = Clock::now();
    {
        // Each thread runs a copy of `direct` that holds references to locals of `main`, so the
        // threads must be joined before those go away. Starting and joining them is part of the
        // measured time.
        std::vector<std::thread> threads;
        for (int i = 0; i < kBurst; ++i)
            threads.emplace_back(direct);
        for (auto& t : threads)
            t.join();
    }
    double direct_burst = ms_since(start);
    for (const char* round : {"20 at once", "20 at once, again"}) {
        from = service.requests().size();
        connections = service.connections();
        // Sized up front so that each callback fills its own slot and none moves; an empty slot
        // means the call has not been answered yet.
        std::vector<std::optional<command::Outcome>> replies(kBurst);
        start = Clock::now();
        for (int i = 0; i < kBurst; ++i)
            commands::handle_message(testing_support::dispatcher(), app, "vantorel_call", kArgs,
                                     [&replies, i](command::Outcome o) { replies[i] = std::move(o); });
        app.pump_until(
            [&] {
                return std::all_of(replies.begin(), replies.end(), [](auto& r) { return r.has_value(); });
            },
            std::chrono::seconds(60));
        double burst = ms_since(start);
        report_burst(round, kBurst, burst, direct_burst, window(service, from),
                     service.connections() - connections);
    }
    vantorel::clear_tokens();
    return 0;
}
