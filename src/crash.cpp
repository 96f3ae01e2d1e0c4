/*
 * Turns panics and page errors into JSON events and posts them to an ingestion server from a
 * background thread. An event starts in base_event, gets its details from capture_panic or
 * report_frontend_error, and goes through Reporter::capture, which adds breadcrumbs, scrubs it in
 * before_send and queues it as an envelope for run to send. apply starts or stops the Reporter
 * from the stored setting and publishes it through a process-wide weak pointer, so the capture
 * paths need no application object. The account set by identify is kept separately and is read
 * when an event is scrubbed. Delivery is best effort: a failed send is not retried.
 */
#include "crash.hpp"

#include "app.hpp"
#include "build_config.hpp"
#include "db.hpp"
#include "logging.hpp"
#include "overrides.hpp"
#include "platform/host.hpp"
#include "platform/http.hpp"
#include "settings.hpp"
#include "text.hpp"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fmt/format.h>
#include <sodium.h>
#include <string_view>
#include <thread>

namespace crash {

namespace {

// The parts of a DSN: {scheme}://{key}@{host}[:port]/[path/]{project}.
struct Dsn {
    // The DSN as given; capture repeats it in the envelope header.
    std::string text;
    std::string key;
    // Where envelopes are posted, built once here so that sending needs no parsing.
    std::string envelope_url;
};

// Splits by hand and answers none for anything that does not fit. A port stays part of the host.
// The last path segment is the project and what precedes it is kept as a prefix: the path
// "a/b/42/" gives project "42" and a URL path of "a/b/api/42/envelope/".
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
    // The key must be non-empty and end before the first slash; an "@" found later belongs to the
    // path and does not mark a key.
    if (at == std::string::npos || slash == std::string::npos || at > slash || at == 0)
        return std::nullopt;
    auto key = rest.substr(0, at);
    key = key.substr(0, key.find(':')); // a secret after the key is not used
    auto host = rest.substr(at + 1, slash - at - 1);
    auto path = rest.substr(slash + 1);
    // Trailing slashes go first, otherwise the last segment would be empty and the project lost.
    while (path.ends_with('/'))
        path.pop_back();
    auto last = path.rfind('/');
    auto project = last == std::string::npos ? path : path.substr(last + 1);
    auto prefix = last == std::string::npos ? std::string() : path.substr(0, last + 1);
    if (host.empty() || project.empty() || project.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return Dsn{text, key, fmt::format("{}://{}/{}api/{}/envelope/", scheme, host, prefix, project)};
}

// A random version 4 UUID written as 32 hex digits without dashes.
std::string event_id() {
    unsigned char bytes[16];
    randombytes_buf(bytes, sizeof bytes);
    // The high half of byte 6 becomes 4 (the version) and the top two bits of byte 8 become 10
    // (the variant): 0xff turns into 0x4f and 0xbf.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    std::string out;
    for (auto b : bytes)
        out += fmt::format("{:02x}", b);
    return out;
}

std::string utc_now() {
    return logging::iso_utc(std::chrono::system_clock::now());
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
    auto stack = host::backtrace(64);
    auto frames = nlohmann::json::array();
    // The ingestion protocol lists the innermost frame last.
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        // A frame without a symbol keeps its address alone; the function key is left out, not set
        // to null.
        nlohmann::json f = {{"instruction_addr", fmt::format("{}", it->address)}};
        if (it->symbol)
            f["function"] = *it->symbol;
        frames.push_back(std::move(f));
    }
    return frames;
}

} // namespace

// Shared between the threads that call capture and flush and the one thread that sends. Work
// passes through queue_ under mutex_; options_ and dsn_ do not change after construction and are
// read without it.
class Reporter {
  public:
    Reporter(ReporterOptions o, Dsn dsn) : options_(std::move(o)), dsn_(std::move(dsn)) {
        if (auto c = http::Client::create(options_.send_time_limit))
            client_ = std::move(*c);
        // Started in the body, after the members are built and client_ is settled, because run()
        // uses them at once.
        thread_ = std::thread([this] { run(); });
    }
    ~Reporter() {
        // Flushing comes before stop_, since run() returns on stop_ even when reports are still
        // queued. If the wait runs out, stop_ makes the send in progress give up through its
        // abandon callback, and what is left in the queue is lost.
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
        if (auto crumbs = logging::breadcrumbs(); !crumbs.empty())
            event["breadcrumbs"] = {{"values", std::move(crumbs)}};
        auto ready = before_send(std::move(event), options_.home);
        if (!ready)
            return;
        // Invalid UTF-8 is replaced instead of throwing. The compact form has no raw line breaks,
        // so the payload stays on one line of the envelope.
        std::string payload = ready->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        nlohmann::json header = {
            {"event_id", (*ready)["event_id"]}, {"dsn", dsn_.text}, {"sent_at", utc_now()}};
        // The length counts the payload's bytes without the newline added after it: a payload of
        // 120 bytes is announced as 120.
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
        // An empty queue is not enough, because run() takes a report off before sending it;
        // sending_ covers that gap. Answers false when the limit passed first.
        return idle_.wait_for(lock, limit, [this] { return queue_.empty() && !sending_; });
    }

  private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            // The predicate is checked before sleeping, so a report queued before the thread got
            // here is not missed.
            wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            if (stop_)
                return;
            auto envelope = std::move(queue_.front());
            queue_.pop_front();
            // Set under the same lock as the pop, so flush cannot see an empty queue and an idle
            // sender while a report is in hand.
            sending_ = true;
            // The lock is released for the network call: capture can go on queueing, and
            // stopping(), called from within send, can take mutex_ without a deadlock.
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
        // Without a client the report still counts as handled, so the queue drains and flush does
        // not wait for nothing.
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
    // Signalled when a report is queued or stop_ is set.
    std::condition_variable wake_;
    // Signalled after each report is handled; flush waits on it.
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
    // Weak, so that a stopped reporter is not kept alive from here.
    std::weak_ptr<Reporter> reporter;
};

Current& current() {
    static auto* c = new Current(); // outlives static destructors, as panics may come late
    return *c;
}

// The returned pointer keeps the reporter alive while the caller uses it, even if apply() drops
// its own handle meanwhile. Null when reporting is off.
std::shared_ptr<Reporter> current_reporter() {
    auto& c = current();
    std::lock_guard lock(c.mutex);
    return c.reporter.lock();
}

// Runs on the panicking thread. It does the sender's waiting itself, up to shutdown_wait, because
// the report leaves on another thread and the process may end right after.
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
    reporter->flush(reporter->options().shutdown_wait);
}

} // namespace

// The account must be a JSON object when present. An id that is not a string is kept as its JSON
// text, so 42 becomes "42" and a missing id "null"; an email that is not a string becomes empty.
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
std::optional<std::string> report_home() {
    const char* home = std::getenv("HOME");
    if (!home)
        return std::nullopt;
    std::string h(home);
    // A home of "/" would turn each slash of a report into "~", and one that is not valid UTF-8
    // could not be written as JSON for the search.
    if (h.size() < 2 || text::lossy_utf8(h) != h)
        return std::nullopt;
    return h;
}

// The waiting times keep their defaults. An empty DSN is passed on as it is; apply() takes it to
// mean that nothing is to be started.
ReporterOptions options(std::optional<std::string> home) {
    ReporterOptions o;
    o.dsn = overrides::crash_dsn();
    o.release = fmt::format("vantorel-tavrick@{}", build::kVersion);
    o.home = std::move(home);
    return o;
}

// Works on the serialized event, so the home folder is found in keys, nested values and
// breadcrumbs alike: with home "/home/u", "/home/u/x.log" becomes "~/x.log".
std::optional<nlohmann::json> before_send(nlohmann::json event, const std::optional<std::string>& home) {
    event.erase("server_name");
    event.erase("user");
    if (home) {
        try {
            auto text = event.dump();
            // The home folder is searched for as JSON writes it, with quotes and backslashes
            // escaped; the substr takes off the surrounding quotes.
            auto escaped = nlohmann::json(*home).dump();
            escaped = escaped.substr(1, escaped.size() - 2);
            for (auto at = text.find(escaped); at != std::string::npos; at = text.find(escaped, at + 1))
                text.replace(at, escaped.size(), "~");
            event = nlohmann::json::parse(text);
        } catch (const nlohmann::json::exception&) {
            // Reached, for one, when the event holds invalid UTF-8, which dump refuses. The report
            // is given up, not sent with the folder in it.
            return std::nullopt;
        }
    }
    // Added after the replacement, so the id and email are sent as they were stored.
    if (auto user = report_user())
        event["user"] = {{"id", user->id}, {"email", user->email}};
    return event;
}

// Safe to repeat: when the setting and the running state agree, nothing changes. Locks are taken
// in the order reporting.mutex, then the one in Current; the database lock is released before
// either.
void apply(app::App& app) {
    std::optional<std::string> value;
    if (auto* db = app.try_state<db::Db>()) {
        auto conn = db->lock();
        value = settings::read_setting(*conn, "crash_reports");
    }
    bool on = settings::on_unless_zero(value);
    auto& reporting = app.state<Reporting>();
    std::lock_guard lock(reporting.mutex);
    if (on && !reporting.reporter) {
        auto o = options(report_home());
        if (o.dsn.empty())
            return;
        auto dsn = parse_dsn(o.dsn);
        if (!dsn) {
            logging::logger("telemetry")->error("crash reports are off: invalid value for DSN");
            return;
        }
        reporting.reporter = std::make_shared<Reporter>(std::move(o), std::move(*dsn));
        // The hook stays installed after reporting is switched off; capture_panic then finds no
        // current reporter and returns.
        logging::capture_panics_with(capture_panic);
        auto& c = current();
        std::lock_guard bind(c.mutex);
        c.reporter = reporting.reporter;
    } else if (!on && reporting.reporter) {
        // Dropping the handle flushes what is queued (at most 2 s) and stops the sender.
        auto stopped = std::move(reporting.reporter);
        {
            auto& c = current();
            std::lock_guard unbind(c.mutex);
            // Unpublished before the handle is dropped, so that new events do not find a reporter
            // that is shutting down.
            c.reporter.reset();
        }
        stopped.reset();
    }
}

void listen(app::App& app) {
    app.state<settings::Listeners>().add([](app::App& app, std::string_view key) {
        if (key == "crash_reports")
            apply(app);
    });
}

// The log line is written even when reporting is off. Unlike a panic, this only queues the event
// and does not wait for it to be sent.
void report_frontend_error(const std::string& message, const std::optional<std::string>& stack) {
    logging::logger("telemetry")->error("frontend: {}", message);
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

} // namespace crash
