#include "lifecycle.hpp"

#include "agent_sessions.hpp"
#include "attention.hpp"
#include "blocking.hpp"
#include "build_config.hpp"
#include "claude_hooks.hpp"
#include "claude_sessions.hpp"
#include "crash.hpp"
#include "db.hpp"
#include "diff.hpp"
#include "keep_awake.hpp"
#include "logging.hpp"
#include "mcp_tools.hpp"
#include "menu.hpp"
#include "merge.hpp"
#include "notifications.hpp"
#include "overrides.hpp"
#include "paths.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "projects.hpp"
#include "pty.hpp"
#include "pty_output.hpp"
#include "quit.hpp"
#include "sessions.hpp"
#include "settings.hpp"
#include "socket_server.hpp"
#include "try.hpp"
#include "updater.hpp"
#include "vantorel.hpp"

#include <cctype>
#include <system_error>
#include <thread>

namespace lifecycle {

using app::App;
using Json = nlohmann::json;

void register_state(App& app) {
    app.manage<pty::Listeners>();
    app.manage<sessions::Listeners>();
    app.manage<quit::QuitState>();
    app.manage<pty::PtyManager>();
    app.manage<vantorel::Vantorel>();
    app.manage<diff::DiffWatchers>();
    app.manage<merge::MergeWatchers>();
    app.manage<keep_awake::KeepAwake>();
    app.manage<notifications::Selection>();
    app.manage<mcp_tools::Pending>();
    app.manage<updater::Updates>();
    app.manage<crash::Reporting>();
    app.manage<settings::Listeners>();
    crash::listen(app);
    keep_awake::listen(app);
    attention::listen(app);
}

namespace {

// A write killed before its rename leaves its temporary file beside the file it rewrote: in a
// project's repository (where git shows it) or in Claude Code's folder. Each start clears them
// from there, also when that file is never written again.
void remove_interrupted_writes(App& app) {
    std::vector<std::filesystem::path> rewritten;
    {
        auto conn = app.state<db::Db>().lock();
        if (auto all = projects::list_projects(*conn))
            for (const auto& project : *all)
                rewritten.push_back(projects::ws_json_file(project.path));
    }
    if (auto settings = claude_hooks::settings_path())
        rewritten.push_back(*settings);
    for (const auto& file : rewritten)
        files::remove_leftovers_for(file);
    // A move of a conversation killed mid-copy leaves its temporary file in a transcript folder the
    // user may never move one into again. There may be hundreds of folders: the window does not
    // wait for them.
    if (auto transcripts = claude_sessions::projects_root())
        asio::post(blocking::pool(), [transcripts = std::move(*transcripts)] {
            logging::guard_thread();
            agent_sessions::remove_interrupted_moves(transcripts);
        });
}

} // namespace

std::expected<void, std::string> setup(App& app) {
    auto log = logging::logger("lib");
    if (!app.state<vantorel::Vantorel>().client())
        return std::unexpected(std::string("http client"));
    TRY(menu::install(app));
    auto cannot_start = [&app](const std::string& why) {
        app.message_dialog("Vantorel Tavrick cannot start", why, app::DialogKind::Error);
        return std::unexpected(why);
    };
    if (auto adopted = paths::adopt_legacy_support_dir(app); !adopted)
        return cannot_start(adopted.error());
    auto conn = db::open(app);
    if (!conn)
        return cannot_start(conn.error());
    app.manage<db::Db>(std::move(*conn));
    crash::apply(app);
    log->info("Vantorel Tavrick {} started", build::kVersion);
    overrides::log_active();
    settings::apply_app_theme(app);
    pty_output::clean_saved_output(app);
    remove_interrupted_writes(app);
    // Items left open by the last run count from the start, not from the first change.
    attention::sync_badge(app);
    claude_hooks::sync_at_startup(app);
    if (auto s = socket_server::start(app); !s)
        log->error("kestrin.sock unavailable: {}", s.error());
    keep_awake::start_watchdog(app);
    updater::remove_interrupted_installs(app);
    updater::start_checks(app);
    app.subscribe_deep_links([&app](const Json& payload) { on_deep_link(app, payload); });
    logging::fault_if_asked();
    return {};
}

namespace {

// Saves the terminals' output on a thread of its own, so that the main thread never waits on the
// disk; the exit is asked again once the files are written.
void save_output_then_exit(App& app, app::ExitCause cause) {
    auto& quit = app.state<quit::QuitState>();
    if (quit.saving.exchange(true))
        return;
    quit.restarting.store(cause == app::ExitCause::Restart, std::memory_order_release);
    auto save = [&app, cause] {
        pty::persist_all(app);
        app.state<quit::QuitState>().saved.store(true, std::memory_order_release);
        app.post_main([&app, cause] {
            if (cause == app::ExitCause::Restart)
                app.restart();
            else
                app.exit(0);
        });
    };
    try {
        std::thread(save).detach();
    } catch (const std::system_error&) {
        save();
    }
}

} // namespace

bool on_exit_request(App& app, app::ExitCause cause) {
    auto& quit = app.state<quit::QuitState>();
    if (!quit.confirmed.load(std::memory_order_acquire)) {
        if (app.page_reachable()) {
            app.emit("app-quit-requested", nullptr);
            return false;
        }
        // No page can answer: quitting is confirmed here so the application can always be quit.
        quit.confirmed.store(true, std::memory_order_release);
    }
    if (!quit.saved.load(std::memory_order_acquire)) {
        save_output_then_exit(app, cause);
        return false;
    }
    // The save ends in the exit of the request that started it: a later request of the other kind
    // (standard input ending right after a restart) must not turn a restart into an exit or back.
    if (quit.restarting.load(std::memory_order_acquire) != (cause == app::ExitCause::Restart))
        return false;
    // Watcher threads emit through the handle, so they end before it does.
    app.state<diff::DiffWatchers>().stop_all();
    app.state<merge::MergeWatchers>().stop_all();
    // Reads nobody waits for any more end with the application; the user's own actions (a
    // creation half-way through a worktree, a push) are left to finish.
    process::end_limited_children();
    logging::flush();
    return true;
}

namespace {

// An absolute URL's text with its scheme in lower case, or nothing when `text` has no scheme.
std::optional<std::string> normalised_url(const std::string& text) {
    auto colon = text.find(':');
    if (colon == 0 || colon == std::string::npos || !std::isalpha(static_cast<unsigned char>(text[0])))
        return std::nullopt;
    std::string out = text;
    for (std::size_t i = 0; i < colon; ++i) {
        auto c = static_cast<unsigned char>(out[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.')
            return std::nullopt;
        out[i] = static_cast<char>(std::tolower(c));
    }
    return out;
}

} // namespace

std::optional<std::vector<std::string>> deep_link_urls(const Json& payload) {
    if (!payload.is_array())
        return std::nullopt;
    std::vector<std::string> urls;
    for (const auto& item : payload) {
        auto url = item.is_string() ? normalised_url(item.get<std::string>()) : std::nullopt;
        if (!url)
            return std::nullopt;
        urls.push_back(std::move(*url));
    }
    return urls;
}

void on_deep_link(App& app, const Json& payload) {
    auto urls = deep_link_urls(payload);
    if (!urls)
        return;
    for (const auto& url : *urls)
        (void)vantorel::handle_deep_link(app, url);
}

} // namespace lifecycle
