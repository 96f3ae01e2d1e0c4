#include "logging.hpp"

#include "paths.hpp"
#include "platform/fd.hpp"
#include "platform/files.hpp"
#include "platform/signals.hpp"
#include "text.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <exception>
#include <fmt/format.h>
#include <mutex>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <thread>
#include <unordered_map>

namespace logging {

namespace {

// Crash reporting's capture of a panic, once reporting has started.
std::atomic<void (*)(std::string_view)> panic_capture{nullptr};

void capture_panic(std::string_view what) {
    if (auto capture = panic_capture.load(std::memory_order_acquire))
        capture(what);
}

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

// Keeps the last log lines for the reports. The panic capture reads it, so nothing may throw while
// its lock is held.
class BreadcrumbSink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    BreadcrumbSink() { set_level(spdlog::level::info); }

    nlohmann::json values() {
        std::lock_guard lock(mutex_);
        auto out = nlohmann::json::array();
        for (const auto& crumb : ring_)
            out.push_back(crumb);
        return out;
    }

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        try {
            std::string_view payload(msg.payload.data(), msg.payload.size());
            // Valid UTF-8 always: one stray byte would make the whole report unserialisable.
            nlohmann::json crumb = {
                {"timestamp", iso_utc(msg.time)},
                {"category", std::string(msg.logger_name.data(), msg.logger_name.size())},
                {"level", level_name(msg.level)},
                {"message", text::lossy_utf8(payload.substr(0, kMaxBreadcrumbBytes))},
            };
            if (ring_.size() == kMaxBreadcrumbs)
                ring_.pop_front();
            ring_.push_back(std::move(crumb));
        } catch (...) {
            // a line that cannot be kept is left out
        }
    }
    void flush_() override {}

  private:
    static const char* level_name(spdlog::level::level_enum level) {
        switch (level) {
        case spdlog::level::warn:
            return "warning";
        case spdlog::level::err:
            return "error";
        case spdlog::level::critical:
            return "fatal";
        case spdlog::level::trace:
        case spdlog::level::debug:
            return "debug";
        default:
            return "info";
        }
    }

    std::deque<nlohmann::json> ring_;
};

// The log file, rotated before a line would take it past kMaxLogBytes: tavrick.log becomes
// tavrick.1.log and so on, the oldest of kKeptLogFiles earlier files going. A line the file cannot
// take (no space, no inode for the new file of a rotation, the folder gone) goes to standard error,
// and the next line tries the file again: the log comes back by itself once the disk has room.
class RotatingLog final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    explicit RotatingLog(std::filesystem::path file) : file_(std::move(file)) {
        if (!open(false))
            unavailable(errno);
    }

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        std::string_view line(formatted.data(), formatted.size());
        if (write(line)) {
            out_ = false;
            return;
        }
        if (!out_)
            unavailable(errno);
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
    void flush_() override { std::fflush(stderr); }

  private:
    std::filesystem::path numbered(std::size_t n) const {
        if (n == 0)
            return file_;
        auto name = file_;
        return name.replace_extension(fmt::format("{}{}", n, file_.extension().string()));
    }

    bool open(bool truncate) {
        fd_ = files::open_append(file_, truncate);
        auto st = fd_ ? files::info(fd_.get()) : std::nullopt;
        if (!st) {
            int err = errno;
            fd_.reset();
            errno = err;
            return false;
        }
        size_ = static_cast<std::size_t>(st->size);
        return true;
    }

    // The earlier files move up one number, making room for a new file that write opens.
    void rotate() {
        fd_.reset();
        for (std::size_t n = kKeptLogFiles; n > 0; --n) {
            auto from = numbered(n - 1);
            std::error_code ec;
            if (!std::filesystem::exists(from, ec))
                continue;
            // The rename replaces the older file of that number in one step.
            if (!files::rename(from, numbered(n))) {
                // The file starts again in place rather than grow past its limit.
                open(true);
                return;
            }
        }
    }

    // Writes the whole line or none of it, so that a line cut by a full disk never runs into the
    // next; false with errno set.
    bool write(std::string_view line) {
        if (!fd_ && !open(false))
            return false;
        if (size_ > 0 && size_ + line.size() > kMaxLogBytes) {
            rotate();
            if (!fd_ && !open(false))
                return false;
        }
        if (fd::write_all(fd_.get(), line)) {
            size_ += line.size();
            return true;
        }
        int err = errno;
        files::truncate_to(fd_.get(), size_);
        errno = err;
        return false;
    }

    void unavailable(int err) {
        std::fprintf(stderr, "log file unavailable: %s: %s\n", file_.c_str(), std::strerror(err));
        out_ = true;
    }

    std::filesystem::path file_;
    fd::Fd fd_;
    std::size_t size_ = 0;
    bool out_ = false; // lines go to standard error since the last one the file refused
};

struct Registry {
    std::mutex mutex; // guards sink and loggers
    spdlog::sink_ptr sink;
    std::shared_ptr<BreadcrumbSink> breadcrumbs = std::make_shared<BreadcrumbSink>();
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
        lg->sinks().push_back(r.breadcrumbs);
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

// What the fatal-signal handler reads: set when the log opens, before any fault can use them.
std::atomic<int> crash_fd{-1};                // the log file, opened for appending
std::atomic<const char*> crash_path{nullptr}; // the log file's path, to follow a rotation
std::atomic<long> utc_offset{0};              // seconds east of UTC when the log opened

// A line built on the handler's stack: no allocation, no locale, no lock.
struct FixedLine {
    char text[256];
    std::size_t size = 0;

    void add(const char* s) {
        while (*s && size < sizeof text)
            text[size++] = *s++;
    }
    void number(long v, int width = 0) {
        char digits[24];
        int n = 0;
        bool negative = v < 0;
        unsigned long u = negative ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
        do {
            digits[n++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u && n < 20);
        while (n < width)
            digits[n++] = '0';
        if (negative && size < sizeof text)
            text[size++] = '-';
        while (n > 0 && size < sizeof text)
            text[size++] = digits[--n];
    }
    // "[YYYY-MM-DD][HH:MM:SS]" in the local time of the log's opening (days to civil date by
    // arithmetic alone).
    void stamp() {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        long t = now.tv_sec + utc_offset.load(std::memory_order_relaxed);
        long days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
        long secs = t - days * 86400;
        long z = days + 719468;
        long era = (z >= 0 ? z : z - 146096) / 146097;
        long doe = z - era * 146097;
        long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
        long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
        long mp = (5 * doy + 2) / 153;
        long day = doy - (153 * mp + 2) / 5 + 1;
        long month = mp < 10 ? mp + 3 : mp - 9;
        long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
        add("[");
        number(year, 4);
        add("-");
        number(month, 2);
        add("-");
        number(day, 2);
        add("][");
        number(secs / 3600, 2);
        add(":");
        number(secs / 60 % 60, 2);
        add(":");
        number(secs % 60, 2);
        add("]");
    }
};

// Runs on the thread's alternate stack: only async-signal-safe calls.
void on_fatal_signal(int sig) {
    if (!panicking.exchange(true)) {
        FixedLine message;
        message.add("panic: fatal signal ");
        message.number(sig);
        message.add(" (");
        message.add(signals::describe(sig));
        message.add(")\n");
        FixedLine line;
        line.stamp();
        line.add("[");
        line.add(kTargetPrefix);
        line.add("telemetry][ERROR] ");
        message.text[message.size < sizeof message.text ? message.size : sizeof message.text - 1] = '\0';
        line.add(message.text);
        // The path first: after a rotation the descriptor opened at start names an older file.
        int fd = -1;
        if (const char* path = crash_path.load(std::memory_order_acquire))
            fd = signals::open_append(path, false);
        signals::write_raw(fd >= 0 ? fd : crash_fd.load(std::memory_order_acquire), line.text, line.size);
        signals::write_raw(signals::kStandardError, message.text, message.size);
    }
    signals::raise_default(sig);
}

// Opens the descriptor and keeps the path the fatal-signal handler writes to.
void prepare_crash_log(const std::filesystem::path& file) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (::localtime_r(&now, &local))
        utc_offset.store(local.tm_gmtoff, std::memory_order_relaxed);
    // Never freed: a handler may be reading the previous one.
    crash_path.store(strdup(file.c_str()), std::memory_order_release);
    int fd = signals::open_append(file.c_str(), true);
    fd::close(crash_fd.exchange(fd, std::memory_order_acq_rel));
}

[[gnu::noinline]] int overflow(volatile char* previous, int depth) {
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    frame[4095] = previous ? previous[0] : 0;
    if (depth < 0) // never: keeps the recursion from being turned into a loop
        return frame[0];
    return overflow(frame, depth + 1) + frame[4095];
}

} // namespace

std::string iso_utc(std::chrono::system_clock::time_point at) {
    auto secs = std::chrono::system_clock::to_time_t(at);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count() % 1000;
    std::tm tm{};
    gmtime_r(&secs, &tm);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                       tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
}

std::shared_ptr<spdlog::logger> logger(std::string_view module) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    std::string name = kTargetPrefix + std::string(module);
    if (auto it = r.loggers.find(name); it != r.loggers.end())
        return it->second;
    if (!r.sink)
        attach(r, std::make_shared<spdlog::sinks::stderr_sink_mt>());
    auto lg = std::make_shared<spdlog::logger>(name, spdlog::sinks_init_list{r.sink, r.breadcrumbs});
    lg->set_level(spdlog::level::info);
    lg->flush_on(spdlog::level::info);
    r.loggers.emplace(name, lg);
    return lg;
}

void capture_panics_with(void (*capture)(std::string_view what)) {
    panic_capture.store(capture, std::memory_order_release);
}

void log_panic(std::string_view what) {
    capture_panic(what);
    logger("telemetry")->error("panic: {}", what);
    flush();
    std::fprintf(stderr, "panic: %.*s\n", static_cast<int>(what.size()), what.data());
}

void guard_thread() {
    signals::guard_thread();
}

void log_panics() {
    std::set_terminate(on_terminate);
    guard_thread();
    signals::on_fatal_signals(on_fatal_signal);
}

void fault_if_asked() {
    const char* automation = std::getenv("TAVRICK_AUTOMATION");
    const char* where = std::getenv("TAVRICK_TEST_FAULT");
    if (!automation || std::string_view(automation) != "1" || !where)
        return;
    if (std::string_view(where) == "main")
        overflow(nullptr, 0);
    if (std::string_view(where) == "thread")
        std::thread([] {
            guard_thread();
            overflow(nullptr, 0);
        }).join();
}

void log_plugin() {
    auto dir = paths::log_dir();
    if (!dir)
        return;
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    auto sink = std::make_shared<RotatingLog>(*dir / kLogFile);
    prepare_crash_log(*dir / kLogFile);
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    attach(r, std::move(sink));
}

void flush() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (r.sink)
        r.sink->flush();
}

nlohmann::json breadcrumbs() {
    return registry().breadcrumbs->values();
}

std::expected<std::string, error::AppError> logs_path(app::App&) {
    auto dir = paths::log_dir();
    if (!dir)
        return std::unexpected(error::AppError::invalid(dir.error()));
    return (*dir / kLogFile).string();
}

} // namespace logging
