#include "telemetry.hpp"

#include "paths.hpp"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <execinfo.h>
#include <fmt/format.h>
#include <mutex>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <unistd.h>
#include <unordered_map>

namespace telemetry {

namespace {

constexpr const char* kTargetPrefix = "vantorel_tavrick_lib::";

// The level in capitals, as the log lines carry it.
class UpperLevel final : public spdlog::custom_flag_formatter {
  public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        std::string_view name;
        switch (msg.level) {
        case spdlog::level::trace:
            name = "TRACE";
            break;
        case spdlog::level::debug:
            name = "DEBUG";
            break;
        case spdlog::level::info:
            name = "INFO";
            break;
        case spdlog::level::warn:
            name = "WARN";
            break;
        default:
            name = "ERROR";
            break;
        }
        dest.append(name.data(), name.data() + name.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<UpperLevel>(); }
};

struct Registry {
    std::mutex mutex; // guards sink and loggers
    spdlog::sink_ptr sink;
    std::unordered_map<std::string, std::shared_ptr<spdlog::logger>> loggers;
};

Registry& registry() {
    static auto* r = new Registry(); // outlives static destructors so late panics can still log
    return *r;
}

std::unique_ptr<spdlog::formatter> line_format() {
    auto f = std::make_unique<spdlog::pattern_formatter>();
    f->add_flag<UpperLevel>('*');
    f->set_pattern("[%Y-%m-%d][%H:%M:%S][%n][%*] %v");
    return f;
}

void attach(Registry& r, spdlog::sink_ptr sink) {
    sink->set_formatter(line_format());
    r.sink = std::move(sink);
    for (auto& [name, lg] : r.loggers) {
        lg->sinks().clear();
        lg->sinks().push_back(r.sink);
    }
}

// Set once a fatal panic has been logged, so the abort that follows it is not logged again.
std::atomic<bool> panicking{false};

void on_terminate() {
    std::string what = "terminate called";
    if (auto e = std::current_exception()) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            what = ex.what();
        } catch (...) {
            what = "Box<Any>";
        }
    }
    if (!panicking.exchange(true))
        log_panic(what);
    std::abort();
}

void on_fatal_signal(int sig) {
    if (!panicking.exchange(true)) {
        // Not async-signal-safe in general; the process is ending and the line is worth the risk.
        log_panic(fmt::format("fatal signal {} ({})", sig, strsignal(sig)));
    }
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

} // namespace

std::shared_ptr<spdlog::logger> logger(std::string_view module) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    std::string name = kTargetPrefix + std::string(module);
    if (auto it = r.loggers.find(name); it != r.loggers.end())
        return it->second;
    if (!r.sink)
        attach(r, std::make_shared<spdlog::sinks::stderr_sink_mt>());
    auto lg = std::make_shared<spdlog::logger>(name, r.sink);
    lg->set_level(spdlog::level::info);
    lg->flush_on(spdlog::level::info);
    r.loggers.emplace(name, lg);
    return lg;
}

void log_panic(std::string_view what) {
    logger("telemetry")->error("panic: {}", what);
    flush();
    std::fprintf(stderr, "panic: %.*s\n", static_cast<int>(what.size()), what.data());
}

void log_panics() {
    std::set_terminate(on_terminate);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
        struct sigaction sa {};
        sa.sa_handler = on_fatal_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESETHAND;
        sigaction(sig, &sa, nullptr);
    }
}

void log_plugin() {
    auto dir = paths::log_dir();
    if (!dir)
        return;
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    try {
        auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>((*dir / kLogFile).string(),
                                                                           kMaxLogBytes, kKeptLogFiles);
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        attach(r, std::move(sink));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "log file unavailable: %s\n", e.what());
    }
}

void flush() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (r.sink)
        r.sink->flush();
}

void apply(shell::App&) {}

void identify(const std::optional<nlohmann::json>& account) {
    std::optional<ReportUser> user;
    if (account) {
        const auto& id = account->contains("id") ? (*account)["id"] : nlohmann::json(nullptr);
        auto email = account->value("email", nlohmann::json(nullptr));
        user = ReportUser{id.is_string() ? id.get<std::string>() : id.dump(),
                          email.is_string() ? email.get<std::string>() : std::string()};
    }
    std::lock_guard lock(ACCOUNT.mutex);
    ACCOUNT.user = std::move(user);
}

std::optional<ReportUser> report_user() {
    std::lock_guard lock(ACCOUNT.mutex);
    return ACCOUNT.user;
}

std::expected<std::string, ws::AppError> logs_path(shell::App&) {
    auto dir = paths::log_dir();
    if (!dir)
        return std::unexpected(ws::AppError::invalid(dir.error()));
    return (*dir / kLogFile).string();
}

void report_frontend_error(const std::string& message, const std::optional<std::string>&) {
    logger("telemetry")->error("frontend: {}", message);
}

} // namespace telemetry
