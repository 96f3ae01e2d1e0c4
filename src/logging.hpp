#pragma once
// The log file, its breadcrumbs for the reports, and the panic hook.
//
// The log is `tavrick.log` in the log folder (paths::log_dir): level info and above, local time,
// 5 MiB per file, 3 earlier files kept. Each line: "[date][time][target][LEVEL] message".

#include <chrono>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <spdlog/logger.h>
#include <string>
#include <string_view>

#include "error.hpp"

namespace app {
class App;
}

namespace logging {

inline constexpr const char* kLogFile = "tavrick.log";
inline constexpr std::size_t kMaxLogBytes = 5 * 1024 * 1024;
inline constexpr std::size_t kKeptLogFiles = 3;
// Every report carries the last log lines (info and above) as its breadcrumbs, oldest first.
inline constexpr std::size_t kMaxBreadcrumbs = 100;
inline constexpr std::size_t kMaxBreadcrumbBytes = 2048; // of one line's message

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
// Sets what log_panic hands each panic to first: crash reporting, once it has started, sends it
// from there as a fatal report.
void capture_panics_with(void (*capture)(std::string_view what));
// Hands a panic caught at the top of a thread to the capture (with crash reports on: a fatal report,
// waiting up to 2 s for it to be sent), then logs it: "panic: <what>".
void log_panic(std::string_view what);
// Flushes the log (before the process ends).
void flush();
// The breadcrumbs a report sent now would carry: {timestamp, category, level, message} each.
nlohmann::json breadcrumbs();
// `at` as the breadcrumbs and reports carry it: "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string iso_utc(std::chrono::system_clock::time_point at);

// The log file's path.
std::expected<std::string, error::AppError> logs_path(app::App& app);

} // namespace logging
