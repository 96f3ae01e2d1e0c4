// The process entry: the agents' stdio MCP server with the first argument `mcp`, else the desktop
// application in the shell TAVRICK_SHELL picks (the window, or the headless shell of the tests).
#include "app.hpp"
#include "commands.hpp"
#include "lifecycle.hpp"
#include "logging.hpp"
#include "mcp.hpp"
#include "platform/host.hpp"
#include "platform/signals.hpp"
#include "shell/context.hpp"
#include "shell/gtk.hpp"
#include "shell/headless.hpp"
#include "vantorel.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

using app::App;
using Json = nlohmann::json;
using command::Outcome;

namespace {

void route_exit_signals(App& app, std::function<void()> request) {
    if (!signals::exit_signals_caught()) {
        logging::logger("lib")->error("exit signals not routed: {}", std::strerror(errno));
        return;
    }
    std::thread([&app, request = std::move(request)] {
        while (signals::wait_exit_signal())
            app.post_main(request);
    }).detach();
}

// The restart after a confirmed quit: this executable, started anew in this process.
[[noreturn]] void relaunch(const std::filesystem::path& executable, char** argv) {
    int err = signals::replace_process(executable, argv);
    logging::logger("lib")->error("restart failed: {}", std::strerror(err));
    logging::flush();
    std::_Exit(1);
}

[[noreturn]] void run_headless(const commands::Dispatcher& dispatcher, char** argv) {
    auto app = std::make_unique<shell::Headless>();
    app->echo();
    lifecycle::register_state(*app);
    logging::log_plugin();
    app->set_exit_handler(
        [a = app.get()](app::ExitCause cause) { return lifecycle::on_exit_request(*a, cause); });
    route_exit_signals(*app, [a = app.get()] { a->request_exit(); });
    if (auto s = lifecycle::setup(*app); !s) {
        logging::log_panic("Failed to setup app: " + s.error());
        std::_Exit(1);
    }
    int code = app->run_stdio(
        [&](std::string_view name, Json args, std::function<void(bool, nlohmann::ordered_json)> done) {
            commands::handle_message(dispatcher, *app, name, std::move(args),
                                     [done](Outcome o) { done(o.ok, std::move(o.value)); });
        });
    logging::flush();
    if (app->restarted())
        relaunch(app->executable(), argv);
    // Worker threads may still hold the handle; the process ends here without unwinding them.
    std::_Exit(code);
}

// The context is built on a thread of its own with an 8 MiB stack, as large generated tables may
// need; a failure there ends the process with 101, the code of a panic.
shell::Context build_context() {
    struct Job {
        std::optional<shell::Context> context;
        std::string error;
    } job;
    auto started = host::run_with_stack(8 * 1024 * 1024, [&job] {
        try {
            auto c = shell::make_context();
            if (c)
                job.context = std::move(*c);
            else
                job.error = c.error();
        } catch (const std::exception& e) {
            job.error = e.what();
        }
    });
    if (!started) {
        auto message =
            fmt::format("unable to create thread with 8MiB stack: {}", std::strerror(started.error()));
        logging::log_panic(message);
        std::fprintf(stderr, "%s\n", message.c_str());
        logging::flush();
        std::_Exit(1);
    }
    if (!job.context) {
        std::fprintf(stderr, "the generated context panicked during its creation: %s\n", job.error.c_str());
        std::_Exit(101);
    }
    return std::move(*job.context);
}

int run_gtk(const commands::Dispatcher& dispatcher, int argc, char** argv) {
    auto app = std::make_unique<shell::Gtk>();
    lifecycle::register_state(*app);
    logging::log_plugin();
    app->set_exit_handler(
        [a = app.get()](app::ExitCause cause) { return lifecycle::on_exit_request(*a, cause); });
    shell::Gtk::Hooks hooks;
    hooks.setup = [](App& a) {
        vantorel::warm_keyring();
        return lifecycle::setup(a);
    };
    // The answers' texts are rendered where the commands ran: the main thread, which also takes
    // the keyboard, only hands them on.
    hooks.command = [&dispatcher](App& a, std::string_view name, Json args,
                                  std::function<void(Outcome)> done) {
        commands::handle_message(dispatcher, a, name, std::move(args), std::move(done), true);
    };
    hooks.deep_link = [](App& a, const Json& urls) { lifecycle::on_deep_link(a, urls); };
    int code = app->run(build_context(), argc, argv, std::move(hooks));
    logging::flush();
    // Worker threads may still hold the handle; the process ends here without unwinding them.
    std::_Exit(code);
}

// The desktop application: runs until the quit is confirmed; answers the process exit code.
int run(int argc, char** argv) {
    App::record_executable();
    logging::log_panics();
    signals::catch_exit_signals();
    static const commands::Dispatcher dispatcher(commands::all_commands());
    const char* shell = std::getenv("TAVRICK_SHELL");
    if (shell && std::string_view(shell) == "headless")
        run_headless(dispatcher, argv);
    return run_gtk(dispatcher, argc, argv);
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "mcp") == 0)
        return mcp::run_shim();
    return run(argc, argv);
}
