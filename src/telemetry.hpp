#pragma once
// The log file, the panic hook, and the page's error reports.
//
// The log is `tavrick.log` in the log folder (paths::log_dir): level info and above, local time,
// 5 MiB per file, 3 earlier files kept. Each line: "[date][time][target][LEVEL] message".

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <spdlog/logger.h>
#include <string>
#include <string_view>

#include "error.hpp"

namespace shell {
class App;
}

namespace telemetry {

inline constexpr const char* kLogFile = "tavrick.log";
inline constexpr std::size_t kMaxLogBytes = 5 * 1024 * 1024;
inline constexpr std::size_t kKeptLogFiles = 3;
// Every report carries the last log lines (info and above) as its breadcrumbs, oldest first.
inline constexpr std::size_t kMaxBreadcrumbs = 100;
inline constexpr std::size_t kMaxBreadcrumbBytes = 2048; // of one line's message

// The crash reporter's settings, fixed when reporting starts.
struct ReporterOptions {
    std::string dsn;
    std::string release;                           // "vantorel-tavrick@<version>"
    std::optional<std::string> home;               // replaced by "~" in every report
    std::chrono::milliseconds shutdown_wait{2000}; // for queued reports when stopping or panicking
    std::chrono::seconds send_time_limit{10};
};
// HOME when it is set, valid UTF-8 and at least 2 characters long.
std::optional<std::string> report_home();
// The options for a reporter holding `home`; the DSN is TAVRICK_CRASH_DSN over the build's.
ReporterOptions options(std::optional<std::string> home);
// The before-send hook: the report without server name, the home folder as "~", then the report
// user; none when the home folder cannot be replaced (the report is then dropped).
std::optional<nlohmann::json> before_send(nlohmann::json event, const std::optional<std::string>& home);

// Sends reports as the ingestion protocol's envelopes from a thread of its own.
class Reporter;

// Crash reporting's managed state: the running reporter, or none while reporting is off.
struct Reporting {
    std::mutex mutex; // guards reporter
    std::shared_ptr<Reporter> reporter;
};

// The signed-in account as crash reports name it, and nothing more.
struct ReportUser {
    std::string id;
    std::string email;
    bool operator==(const ReportUser&) const = default;
};
// The process-wide report user: none until the account is fetched, none again after sign-out.
struct ReportAccount {
    std::mutex mutex; // guards user
    std::optional<ReportUser> user;
};
inline ReportAccount ACCOUNT;

// Installs the process-wide panic hook: std::terminate, uncaught exceptions and fatal signals are
// logged as "panic: …" before the process ends. A fatal signal's line is written with write(2)
// alone, on an alternate signal stack, so it is logged after a stack overflow too and never waits
// on a lock or the allocator.
void log_panics();
// Gives the calling thread an alternate signal stack (once; freed when the thread ends). Every
// thread that runs our code calls it: the main thread through log_panics, terminal threads, and the
// tasks of both pools.
void guard_thread();
// Test-only lever behind TAVRICK_AUTOMATION=1: with TAVRICK_TEST_FAULT set to "main" or "thread",
// overflows the stack of the main thread or of a new thread.
void fault_if_asked();
// Opens the log file; until it is open, log lines go to standard error.
void log_plugin();
// The logger of one module; its name is the line's target ("vantorel_tavrick_lib::<module>").
std::shared_ptr<spdlog::logger> logger(std::string_view module);
// Reports a panic caught at the top of a thread as a fatal report (waiting up to 2 s for it to be
// sent), then logs it: "panic: <what>".
void log_panic(std::string_view what);
// Flushes the log (before the process ends).
void flush();
// The breadcrumbs a report sent now would carry: {timestamp, category, level, message} each.
nlohmann::json breadcrumbs();

// Starts or stops crash reporting from the setting `crash_reports` (on unless "0").
void apply(shell::App& app);
// Sets the report user from an account record ({id: any JSON value, email: text, …}), or clears it.
void identify(const std::optional<nlohmann::json>& account);
// A copy of the report user.
std::optional<ReportUser> report_user();
// The log file's path.
std::expected<std::string, error::AppError> logs_path(shell::App& app);
// Writes the page's error to the log and hands it to the running reporter.
void report_frontend_error(const std::string& message, const std::optional<std::string>& stack);

} // namespace telemetry
