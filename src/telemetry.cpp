/*
 * Routes the program's log lines to one shared sink and a ring of recent lines, and turns panics
 * and page errors into crash reports. A logger made before the log file opens writes to standard
 * error, and log_plugin later moves all loggers to the rotating file. An uncaught exception is
 * reported, logged and then aborts; a fatal signal is only written out as text, since its handler
 * may neither allocate nor lock. A report takes the ring's lines, passes before_send and is queued
 * for the Reporter's own thread to send. The registry and the handle to the current Reporter are
 * never destroyed, so a panic during shutdown can still use them.
 */
#include "telemetry.hpp"

#include "app.hpp"
#include "build_config.hpp"
#include "db.hpp"
#include "overrides.hpp"
#include "paths.hpp"
#include "platform/fd.hpp"
#include "platform/host.hpp"
#include "platform/http.hpp"
#include "platform/signals.hpp"
#include "settings.hpp"
#include "text.hpp"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <exception>
#include <execinfo.h>
#include <fmt/format.h>
#include <mutex>
#include <sodium.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <thread>
#include <unordered_map>

namespace telemetry {

namespace {

// Declared early because log_panic calls it, while its definition needs the complete Reporter
// further down.
void capture_panic(std::string_view what);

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
            // Errors and critical lines share this name; the breadcrumbs keep them apart as
            // "error" and "fatal".
            name = "ERROR";
            break;
        }
        dest.append(name.data(), name.data() + name.size());
    }
    // spdlog duplicates a pattern formatter through its flags' clone, so a custom flag has to be
    // able to copy itself.
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<UpperLevel>(); }
};

// Formats a time as UTC with milliseconds: 1500 ms after the epoch gives
// "1970-01-01T00:00:01.500Z". The whole seconds come from to_time_t and the remainder from the
// count modulo 1000.
std::string iso_utc(std::chrono::system_clock::time_point at) {
    auto secs = std::chrono::system_clock::to_time_t(at);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count() % 1000;
    std::tm tm{};
    gmtime_r(&secs, &tm);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                       tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
}

// Keeps the last log lines for the reports. The panic capture reads it, so nothing may throw while
// its lock is held.
class BreadcrumbSink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    // Trace and debug lines never enter the ring, even if a logger's own level were lowered.
    BreadcrumbSink() { set_level(spdlog::level::info); }

    // Copies the ring under the sink's own mutex, the one base_sink holds while sink_it_ runs, so
    // a report sees whole entries and can change its copy freely.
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
            // The length limit counts bytes and can split a character, so the UTF-8 repair runs on
            // the text after the cut, not before it.
            std::string_view payload(msg.payload.data(), msg.payload.size());
            // Valid UTF-8 always: one stray byte would make the whole report unserialisable.
            nlohmann::json crumb = {
                {"timestamp", iso_utc(msg.time)},
                {"category", std::string(msg.logger_name.data(), msg.logger_name.size())},
                {"level", level_name(msg.level)},
                {"message", text::lossy_utf8(payload.substr(0, kMaxBreadcrumbBytes))},
            };
            // The oldest line leaves before the new one enters, so the ring never holds more than
            // kMaxBreadcrumbs.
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

// The state behind logger(): each named logger writes to the one sink and to the breadcrumbs. The
// sink is null until the first logger is made or the log file opens; the breadcrumbs exist from
// the start and stay the same object when the sink is replaced.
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

// The flag has to be added before set_pattern, which compiles the pattern and looks up "%*" among
// the flags known by then. Each sink owns its formatter, so each call builds a new one.
std::unique_ptr<spdlog::formatter> line_format() {
    auto f = std::make_unique<spdlog::pattern_formatter>();
    f->add_flag<UpperLevel>('*');
    f->set_pattern("[%Y-%m-%d][%H:%M:%S][%n][%*] %v");
    return f;
}

// The caller holds r.mutex. Loggers already handed out are changed in place, so code that kept one
// from before the log file opened writes to the file from then on. Clearing first keeps the former
// sink from receiving the lines as well.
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

// Rethrowing the current exception is the way to reach its message. With no exception in flight,
// as when std::terminate is called directly, the first text stays; a thrown value not derived from
// std::exception gives "Box<Any>".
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
// Worked out ahead because localtime_r may take locks and read files, which a signal handler must
// not do.
std::atomic<long> utc_offset{0};              // seconds east of UTC when the log opened

// A line built on the handler's stack: no allocation, no locale, no lock.
struct FixedLine {
    char text[256];
    std::size_t size = 0;

    void add(const char* s) {
        while (*s && size < sizeof text)
            text[size++] = *s++;
    }
    // Digits are produced lowest first and written out in reverse, with zeros added up to width: 5
    // at width 2 is stored as '5', '0' and comes out as "05". The width must not exceed the 24
    // places of the buffer.
    void number(long v, int width = 0) {
        char digits[24];
        int n = 0;
        bool negative = v < 0;
        // Negating in unsigned arithmetic is defined for the smallest long too, where plain -v
        // would overflow.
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
        // Rounds towards minus infinity, as C++ division would round towards zero: t = -1 gives
        // day -1 and second 86399, which is 23:59:59 of the day before.
        long days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
        long secs = t - days * 86400;
        // Counts days from 1 March of year 0, so that the leap day falls at the end of a counted
        // year. Day 0 of the epoch gives z 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10,
        // hence day 1, month 1 and year 369 + 1600 + 1 = 1970.
        long z = days + 719468;
        long era = (z >= 0 ? z : z - 146096) / 146097;
        long doe = z - era * 146097;
        long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
        long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
        long mp = (5 * doy + 2) / 153;
        long day = doy - (153 * mp + 2) / 5 + 1;
        long month = mp < 10 ? mp + 3 : mp - 9;
        // January and February belong to the counted year that began the March before, so they
        // need one added.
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
    // The first of an exception or a signal to arrive claims the report; a second fault, also one
    // raised on another thread, goes straight to raise_default.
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
        // add stops at a NUL, so the message must be terminated before it is copied into the line.
        // A message that fills the buffer gives up its last byte for this.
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
    // The offset is taken once, so the handler's stamps keep it even if the clock later changes to
    // or from summer time.
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (::localtime_r(&now, &local))
        utc_offset.store(local.tm_gmtoff, std::memory_order_relaxed);
    // Never freed: a handler may be reading the previous one.
    crash_path.store(strdup(file.c_str()), std::memory_order_release);
    int fd = signals::open_append(file.c_str(), true);
    fd::close(crash_fd.exchange(fd, std::memory_order_acq_rel));
}

// Uses up the stack on purpose, at least 4 KiB a level, so a stack of 8 MiB ends after about 2,000
// calls. The volatile frame, read again after the inner call returns, keeps each level's memory in
// use.
[[gnu::noinline]] int overflow(volatile char* previous, int depth) {
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    frame[4095] = previous ? previous[0] : 0;
    if (depth < 0) // never: keeps the recursion from being turned into a loop
        return frame[0];
    return overflow(frame, depth + 1) + frame[4095];
}

} // namespace

// Returns the one logger for a module, making it on first use. It takes the registry's mutex,
// which is not recursive, so it must not be called with that mutex held.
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
    // Every accepted line is flushed at once, so the lines before a crash are already out of the
    // process's buffers.
    lg->flush_on(spdlog::level::info);
    r.loggers.emplace(name, lg);
    return lg;
}

// The report is captured before the panic is logged, so its breadcrumbs end with the lines that
// led up to the panic and do not repeat it.
void log_panic(std::string_view what) {
    capture_panic(what);
    logger("telemetry")->error("panic: {}", what);
    flush();
    // The precision bounds the print, because a string_view need not end in a NUL.
    std::fprintf(stderr, "panic: %.*s\n", static_cast<int>(what.size()), what.data());
}

void guard_thread() {
    signals::guard_thread();
}

void log_panics() {
    std::set_terminate(on_terminate);
    // An alternate signal stack belongs to one thread, so this covers only the caller; other
    // threads have to call guard_thread themselves.
    guard_thread();
    signals::on_fatal_signals(on_fatal_signal);
}

// Does nothing unless TAVRICK_AUTOMATION is exactly "1" and TAVRICK_TEST_FAULT is "main" or
// "thread"; then it overflows the stack of this thread or of a new one to exercise the
// fatal-signal path.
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
    // A failure here is not examined: opening the file below then fails too, and its exception is
    // what gets printed.
    std::filesystem::create_directories(*dir, ec);
    try {
        // Opening the file comes first, because it may throw. In that case neither the crash path
        // nor the registry has changed, and the loggers keep the sink they had.
        auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>((*dir / kLogFile).string(),
                                                                           kMaxLogBytes, kKeptLogFiles);
        prepare_crash_log(*dir / kLogFile);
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

nlohmann::json breadcrumbs() {
    return registry().breadcrumbs->values();
}

// Sets the user for later reports, or clears it when there is no account. The account must be a
// JSON object, as value() throws for other types. An id that is not text is kept as its JSON: 42
// becomes "42" and a missing one "null".
void identify(const std::optional<nlohmann::json>& account) {
    std::optional<ReportUser> user;
    if (account) {
        const auto& id = account->contains("id") ? (*account)["id"] : nlohmann::json(nullptr);
        auto email = account->value("email", nlohmann::json(nullptr));
        user = ReportUser{id.is_string() ? id.get<std::string>() : id.dump(),
                          email.is_string() ? email.get<std::string>() : std::string()};
    }
    // The new user is built before the lock is taken, so readers wait only for the move.
    std::lock_guard lock(ACCOUNT.mutex);
    ACCOUNT.user = std::move(user);
}

std::optional<ReportUser> report_user() {
    std::lock_guard lock(ACCOUNT.mutex);
    return ACCOUNT.user;
}

std::expected<std::string, error::AppError> logs_path(shell::App&) {
    auto dir = paths::log_dir();
    if (!dir)
        return std::unexpected(error::AppError::invalid(dir.error()));
    return (*dir / kLogFile).string();
}

// --- Crash reports ----------------------------------------------------------------------------

namespace {

// The parts of a DSN: {scheme}://{key}@{host}[:port]/[path/]{project}.
struct Dsn {
    std::string text;
    std::string key;
    std::string envelope_url;
};

// Splits the text at the first "@" and the first "/" after the scheme. A path of "a/b/42" gives
// project "42" and prefix "a/b/", and the prefix goes in front of "api/42/envelope/". Nothing is
// returned for an empty key or host, a project that is not all digits, or an "@" that first comes
// after the slash.
std::optional<Dsn> parse_dsn(const std::string& text) {
    auto scheme_end = text.find("://");
    if (scheme_end == std::string::npos)
        return std::nullopt;
    auto scheme = text.substr(0, scheme_end);
    if (scheme != "https" && scheme != "http")
        return std::nullopt;
    auto rest = text.substr(scheme_end + 3);
    auto at = rest.find('@');
    auto slash = rest.find('/');
    if (at == std::string::npos || slash == std::string::npos || at > slash || at == 0)
        return std::nullopt;
    auto key = rest.substr(0, at);
    key = key.substr(0, key.find(':')); // a secret after the key is not used
    auto host = rest.substr(at + 1, slash - at - 1);
    auto path = rest.substr(slash + 1);
    while (path.ends_with('/'))
        path.pop_back();
    auto last = path.rfind('/');
    auto project = last == std::string::npos ? path : path.substr(last + 1);
    auto prefix = last == std::string::npos ? std::string() : path.substr(0, last + 1);
    if (host.empty() || project.empty() || project.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return Dsn{text, key, fmt::format("{}://{}/{}api/{}/envelope/", scheme, host, prefix, project)};
}

// Sixteen random bytes as 32 hex digits without dashes. The two masks set the version and variant
// bits of a version 4 UUID: 0xff becomes 0x4f in byte 6 and 0xbf in byte 8.
std::string event_id() {
    unsigned char bytes[16];
    randombytes_buf(bytes, sizeof bytes);
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    std::string out;
    for (auto b : bytes)
        out += fmt::format("{:02x}", b);
    return out;
}

std::string utc_now() {
    return iso_utc(std::chrono::system_clock::now());
}

// What the reporter fills into every event before the hook runs: the machine's contexts.
nlohmann::json base_event(const ReporterOptions& o, std::string_view level) {
    auto u = host::kernel();
    auto server = host::name();
    return {
        {"event_id", event_id()},
        {"timestamp", utc_now()},
        {"platform", "native"},
        {"level", level},
        {"release", o.release},
        {"environment", "production"},
        {"server_name", server},
        {"sdk", {{"name", "tavrick.native"}, {"version", build::kVersion}}},
        {"contexts",
         {{"os", {{"name", "Linux"}, {"version", u.release}, {"kernel_version", u.version}}},
          {"device", {{"arch", u.machine}}},
          {"runtime", {{"name", "tavrick"}, {"version", build::kVersion}}}}},
    };
}

nlohmann::json stack_frames() {
    void* addrs[64];
    int n = ::backtrace(addrs, 64);
    // One allocation holds all the names, so a single free releases them. It is null when memory
    // runs out; the frames then carry addresses alone.
    char** names = ::backtrace_symbols(addrs, n);
    auto frames = nlohmann::json::array();
    // The ingestion protocol lists the innermost frame last.
    for (int i = n - 1; i >= 0; --i) {
        nlohmann::json f = {{"instruction_addr", fmt::format("{}", addrs[i])}};
        if (names)
            f["function"] = names[i];
        frames.push_back(std::move(f));
    }
    std::free(names);
    return frames;
}

} // namespace

// Owns the queue of finished envelopes and the thread that sends them one at a time. capture does
// its work on the calling thread and takes the mutex only to add the envelope, so callers do not
// wait for the network.
class Reporter {
  public:
    Reporter(ReporterOptions o, Dsn dsn) : options_(std::move(o)), dsn_(std::move(dsn)) {
        if (auto c = http::Client::create(options_.send_time_limit))
            client_ = std::move(*c);
        // Started last, when the members that run() reads are all set up.
        thread_ = std::thread([this] { run(); });
    }
    ~Reporter() {
        // Waits for the queue for a limited time, then stops: the flag makes run() return and also
        // abandons a request in progress. Without that, the join could last as long as the
        // request's own time limit.
        flush(options_.shutdown_wait);
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    const ReporterOptions& options() const { return options_; }

    // Adds the breadcrumbs, runs the hook (its scrub covers them too) and queues the event; a
    // dropped event is not queued.
    void capture(nlohmann::json event) {
        if (auto crumbs = breadcrumbs(); !crumbs.empty())
            event["breadcrumbs"] = {{"values", std::move(crumbs)}};
        // Runs before the event is turned into text, so what is queued has already been scrubbed.
        auto ready = before_send(std::move(event), options_.home);
        if (!ready)
            return;
        // Invalid UTF-8 is replaced because dump would otherwise throw, here possibly in the
        // middle of a panic. No indentation keeps the payload on one line, and the item header's
        // length counts its bytes without the final newline.
        std::string payload = ready->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        nlohmann::json header = {
            {"event_id", (*ready)["event_id"]}, {"dsn", dsn_.text}, {"sent_at", utc_now()}};
        nlohmann::json item = {
            {"type", "event"}, {"length", payload.size()}, {"content_type", "application/json"}};
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(header.dump() + "\n" + item.dump() + "\n" + payload + "\n");
        }
        wake_.notify_all();
    }

    // Waits until every queued report was sent or `limit` passed.
    bool flush(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        // An empty queue is not enough, since the envelope being sent has already left it. The
        // result is false when the limit passed first.
        return idle_.wait_for(lock, limit, [this] { return queue_.empty() && !sending_; });
    }

  private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            // Stopping goes before the queue: what the destructor's flush did not get sent in time
            // is dropped.
            if (stop_)
                return;
            auto envelope = std::move(queue_.front());
            queue_.pop_front();
            // Set under the same lock that removes the envelope, so flush never sees an empty
            // queue while a report is still on its way.
            sending_ = true;
            // Sending without the lock lets capture add events meanwhile, and stopping() needs the
            // mutex during the request.
            lock.unlock();
            send(envelope);
            lock.lock();
            sending_ = false;
            idle_.notify_all();
        }
    }

    bool stopping() {
        std::lock_guard lock(mutex_);
        return stop_;
    }

    // Failures are the reporter's own: a report that cannot be delivered is lost.
    void send(const std::string& envelope) {
        if (!client_)
            return;
        http::Request request{
            "POST",
            dsn_.envelope_url,
            {{"Content-Type", "application/x-sentry-envelope"},
             {"X-Sentry-Auth", fmt::format("Sentry sentry_version=7, sentry_key={}, sentry_client=tavrick/{}",
                                           dsn_.key, build::kVersion)}},
            envelope};
        request.decompress = false;
        request.on_chunk = [](std::string_view) {}; // the answer is not read
        // Stopping abandons a report still being sent.
        request.abandon = [this] { return stopping(); };
        (void)client_->send(request);
    }

    ReporterOptions options_;
    Dsn dsn_;
    std::unique_ptr<http::Client> client_; // null when it could not be built: reports are lost
    std::mutex mutex_;                     // guards queue_, sending_ and stop_
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::string> queue_;
    bool sending_ = false;
    bool stop_ = false;
    std::thread thread_;
};

namespace {

// The process's current reporter: the one Reporting holds, reachable without the application
// from the panic capture and the page's reports.
struct Current {
    std::mutex mutex; // guards reporter
    // A weak pointer, so that this handle does not keep the reporter alive once reporting is
    // turned off.
    std::weak_ptr<Reporter> reporter;
};

Current& current() {
    static auto* c = new Current(); // outlives static destructors, as panics may come late
    return *c;
}

// The caller receives a share of its own, which keeps the reporter alive until its capture is
// finished. The result is null when reports are off.
std::shared_ptr<Reporter> current_reporter() {
    auto& c = current();
    std::lock_guard lock(c.mutex);
    return c.reporter.lock();
}

void capture_panic(std::string_view what) {
    auto reporter = current_reporter();
    if (!reporter)
        return;
    auto event = base_event(reporter->options(), "fatal");
    event["exception"] = {{"values",
                           {{{"type", "panic"},
                             {"value", what.empty() ? std::string("Box<Any>") : std::string(what)},
                             {"mechanism", {{"type", "panic"}, {"handled", false}}},
                             {"stacktrace", {{"frames", stack_frames()}}}}}}};
    reporter->capture(std::move(event));
    // The process may abort right after this, so it waits for the sending thread, but no longer
    // than shutdown_wait.
    reporter->flush(reporter->options().shutdown_wait);
}

} // namespace

std::optional<std::string> report_home() {
    const char* home = std::getenv("HOME");
    if (!home)
        return std::nullopt;
    std::string h(home);
    // A home of "/" is refused, as replacing it would turn each slash in a report into "~". One
    // that is not valid UTF-8 would make the dump in before_send throw, and every event would be
    // dropped.
    if (h.size() < 2 || text::lossy_utf8(h) != h)
        return std::nullopt;
    return h;
}

ReporterOptions options(std::optional<std::string> home) {
    ReporterOptions o;
    o.dsn = overrides::crash_dsn();
    o.release = fmt::format("vantorel-tavrick@{}", build::kVersion);
    o.home = std::move(home);
    return o;
}

// Replaces the home directory in the event's whole text, keys and nested values included: with
// home "/home/u", "/home/u/x" becomes "~/x". If the event cannot be written out or read back,
// nothing is returned and the event is dropped rather than sent unscrubbed.
std::optional<nlohmann::json> before_send(nlohmann::json event, const std::optional<std::string>& home) {
    event.erase("server_name");
    event.erase("user");
    if (home) {
        try {
            auto text = event.dump();
            // The path is searched for as it looks inside JSON text, with quotes and backslashes
            // escaped; the substr takes off the surrounding quotes.
            auto escaped = nlohmann::json(*home).dump();
            escaped = escaped.substr(1, escaped.size() - 2);
            // The search resumes after the "~" just written, so replaced text is not looked at
            // again.
            for (auto at = text.find(escaped); at != std::string::npos; at = text.find(escaped, at + 1))
                text.replace(at, escaped.size(), "~");
            event = nlohmann::json::parse(text);
        } catch (const nlohmann::json::exception&) {
            return std::nullopt;
        }
    }
    // Added after the scrub, so the id and email stay as identify stored them, and any user the
    // event came with has been removed above.
    if (auto user = report_user())
        event["user"] = {{"id", user->id}, {"email", user->email}};
    return event;
}

// Brings the reporter into line with the stored setting. It can be called again at any time: when
// the state already matches, neither branch runs.
void apply(shell::App& app) {
    std::optional<std::string> value;
    if (auto* db = app.try_state<db::Db>()) {
        auto conn = db->lock();
        value = settings::read_setting(*conn, "crash_reports");
    }
    bool on = settings::on_unless_zero(value);
    auto& reporting = app.state<Reporting>();
    // Held through the start or stop, so two calls at once cannot create two reporters. current's
    // mutex is taken inside it, and this order has to be kept.
    std::lock_guard lock(reporting.mutex);
    if (on && !reporting.reporter) {
        auto o = options(report_home());
        // An empty DSN leaves reports off without a message, while a malformed one is logged,
        // without quoting its value.
        if (o.dsn.empty())
            return;
        auto dsn = parse_dsn(o.dsn);
        if (!dsn) {
            logger("telemetry")->error("crash reports are off: invalid value for DSN");
            return;
        }
        reporting.reporter = std::make_shared<Reporter>(std::move(o), std::move(*dsn));
        auto& c = current();
        std::lock_guard bind(c.mutex);
        c.reporter = reporting.reporter;
    } else if (!on && reporting.reporter) {
        // Dropping the handle flushes what is queued (at most 2 s) and stops the sender.
        auto stopped = std::move(reporting.reporter);
        {
            // Unbound before the handle is dropped, so no new capture finds a reporter that is
            // stopping. A capture already under way holds its own share, and the destructor then
            // runs when that one is released.
            auto& c = current();
            std::lock_guard unbind(c.mutex);
            c.reporter.reset();
        }
        stopped.reset();
    }
}

// Logged before the capture, so the line is also in the report's own breadcrumbs. The event is
// only queued: unlike a panic, the process goes on and nothing waits for the sending.
void report_frontend_error(const std::string& message, const std::optional<std::string>& stack) {
    logger("telemetry")->error("frontend: {}", message);
    auto reporter = current_reporter();
    if (!reporter)
        return;
    auto event = base_event(reporter->options(), "error");
    event["logger"] = "frontend";
    event["message"] = {{"formatted", message}};
    if (stack)
        event["extra"] = {{"stack", *stack}};
    reporter->capture(std::move(event));
}

} // namespace telemetry
