/*
 * Decides whether the machine should stay awake and holds or drops one inhibitor process to match.
 * Changes of settings, sessions and terminals, user commands and timers lead to run(), which asks
 * evaluate() what is wanted, adjusts the hold under KeepAwake::mutex and emits the status. An
 * unwanted hold goes at once or after a grace, and the generation counter lets a later run
 * overrule an armed release. KeepAwake also owns the threads, kept under control_, and a one-slot
 * work queue under queue_mutex_. Where locks nest, control_ is the inner one.
 */
#include "keep_awake.hpp"

#include "app.hpp"
#include "blocking.hpp"
#include "db.hpp"
#include "logging.hpp"
#include "platform/host.hpp"
#include "pty.hpp"
#include "sessions.hpp"
#include "settings.hpp"
#include "strict.hpp"
#include "text.hpp"
#include "try.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <fstream>

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace keep_awake {

namespace {

blocking::ThreadCount g_running_threads{0};

// Longer manual holds are clamped to this, so that the end stays a representable time.
constexpr std::chrono::seconds kLongestManual{std::int64_t{100} * 365 * 24 * 3600};

std::int64_t epoch_millis(WallClock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

std::int64_t whole_seconds(pty::Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

// A file that is empty or cannot be opened gives an empty string, which matches none of the values
// on_battery() looks for.
std::string first_line(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return std::string(text::trim(line));
}

struct Settings {
    bool enabled = true;
    bool ac_only = false;
    std::vector<Working> working;
};

// The database lock ends with this function, so evaluate() can take KeepAwake::mutex afterwards
// without holding both. Without a database, the defaults stand: enabled, not AC-only, no working
// sessions. A failed query also counts as no working sessions.
Settings read_settings(app::App& app) {
    Settings s;
    auto* db = app.try_state<db::Db>();
    if (!db)
        return s;
    auto conn = db->lock();
    s.enabled = settings::on_unless_zero(settings::read_setting(*conn, "keep_awake"));
    s.ac_only = settings::on_only_if_one(settings::read_setting(*conn, "keep_awake_ac_only"));
    auto rows = conn->rows(
        "SELECT s.id, s.workspace_id, p.name, COALESCE(w.name, w.branch), COALESCE(s.name, s.ai_title), "
        "s.turn_pending FROM sessions s JOIN workspaces w ON w.id = s.workspace_id "
        "JOIN projects p ON p.id = w.project_id WHERE s.agent_status = 'working' ORDER BY s.id",
        {}, [](const db::Row& r) {
            Working w;
            w.session_id = r.int64(0);
            w.workspace_id = r.int64(1);
            w.project = r.text(2);
            w.workspace = r.text(3);
            w.session = r.opt_text(4);
            w.turn_pending = r.flag(5);
            return w;
        });
    if (rows)
        s.working = std::move(*rows);
    return s;
}

// Whether a hold runs; a hold whose process has ended (its service went away) is dropped.
bool hold_alive(Inner& inner) {
    if (!inner.hold)
        return false;
    // Clearing the ended hold lets the next run that wants one start afresh. This changes the
    // state, so the caller must hold KeepAwake::mutex.
    if (inner.hold->child.try_wait()) {
        inner.hold.reset();
        return false;
    }
    return true;
}

// Returns the hold once the process has outlived the settle time. run() calls this with
// KeepAwake::mutex held, so a successful start keeps other users of that mutex waiting about that
// long, 250 ms by default.
std::expected<Hold, std::string> start_hold(const Config& cfg, bool ac_only) {
    process::Spec spec;
    spec.program = cfg.inhibitor;
    // With --pid, tail ends when this process does, and the inhibitor ends with tail. Following
    // /dev/null gives tail nothing to print and no reason to end sooner.
    spec.args = {"--what=idle:sleep",
                 "--who=Vantorel Tavrick",
                 "--why=Coding agents are working",
                 cfg.tail,
                 fmt::format("--pid={}", host::process_id()),
                 "-f",
                 "/dev/null"};
    spec.null_output = true;
    auto child = TRY(process::spawn(spec));
    // Without a session manager to ask, the inhibitor gives up at once.
    auto settled = SteadyClock::now() + cfg.settle;
    for (;;) {
        if (auto exit = child.try_wait())
            return std::unexpected(fmt::format("{} ended at once (exit status {})",
                                               fs::path(cfg.inhibitor).filename().string(), exit->code));
        if (SteadyClock::now() >= settled)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return Hold{std::move(child), ac_only};
}

void emit_status(app::App& app, const Status& status) {
    app.emit("keep-awake", nlohmann::ordered_json(status));
}

// Sleeps the configured interval counted from `start`, following changes of the configuration;
// false when the state is stopping.
bool sleep_from(KeepAwake& ka, SteadyClock::time_point start, std::chrono::milliseconds Config::*interval) {
    for (;;) {
        auto wake = ka.wait([&](const Config& c) { return start + c.*interval; });
        // After a new configuration the deadline is worked out again from the same start: 20 s
        // into a 60 s interval, a change to 30 s leaves 10 s, not 30.
        if (wake != KeepAwake::Wake::Configured)
            return wake == KeepAwake::Wake::Deadline;
    }
}

// The end of a grace armed at `generation`: the hold goes unless a run came after it or one is wanted.
void grace_release(app::App& app, KeepAwake& ka, std::uint64_t generation) {
    if (ka.generation.load(std::memory_order_acquire) != generation)
        return;
    // evaluate() locks KeepAwake::mutex itself, so it must run before the lock below is taken; a
    // run can slip into that gap, hence the second comparison.
    if (evaluate(app).wanted)
        return;
    {
        std::lock_guard lock(ka.mutex);
        // A run that came in during the evaluation decides instead.
        if (ka.generation.load(std::memory_order_acquire) != generation)
            return;
        drop_hold(ka.inner);
    }
    emit_status(app, evaluate(app).status);
}

void manual_timer(app::App& app, KeepAwake& ka, WallClock::time_point until) {
    for (;;) {
        auto wake = ka.wait([&](const Config& c) {
            // The end is a wall-clock time but the wait uses the steady clock, so the time left is
            // converted here. An end already past gives zero and an immediate deadline.
            auto remaining = std::chrono::duration_cast<SteadyClock::duration>(until - c.now());
            return SteadyClock::now() + std::max(remaining, SteadyClock::duration::zero());
        });
        if (wake == KeepAwake::Wake::Stopping)
            return;
        if (wake == KeepAwake::Wake::Deadline)
            break;
    }
    // The timer does not clear the manual hold itself; evaluate() does, if the end stored there
    // has come. A timer left over from a replaced request therefore only causes one more
    // evaluation.
    run(app, Grace::None);
}

} // namespace

void to_json(nlohmann::ordered_json& j, const Status& s) {
    using J = nlohmann::ordered_json;
    j = J::object();
    j["active"] = s.active;
    j["enabled"] = s.enabled;
    j["ac_only"] = s.ac_only;
    j["on_battery"] = s.on_battery;
    J sessions = J::array();
    for (const auto& h : s.sessions) {
        J e = J::object();
        e["session_id"] = h.session_id;
        e["workspace_id"] = h.workspace_id;
        e["project"] = h.project;
        e["workspace"] = h.workspace;
        e["session"] = text::or_null<J>(h.session);
        sessions.push_back(std::move(e));
    }
    j["sessions"] = std::move(sessions);
    J quiet = J::array();
    for (const auto& q : s.quiet) {
        J e = J::object();
        e["session_id"] = q.session_id;
        e["silent_for"] = q.silent_for;
        e["last_write"] = q.last_write;
        quiet.push_back(std::move(e));
    }
    j["quiet"] = std::move(quiet);
    // A null `manual` means no manual hold, while an object with two null times means one that
    // lasts until switched off.
    if (!s.manual) {
        j["manual"] = nullptr;
    } else {
        J m = J::object();
        m["since"] = text::or_null<J>(s.manual->since);
        m["until"] = text::or_null<J>(s.manual->until);
        j["manual"] = std::move(m);
    }
}

std::expected<ManualRequest, std::string> ManualRequest::from_json(const nlohmann::json& j) {
    auto kind = TRY(strict::field<std::string>(j, "kind"));
    if (kind == "off")
        return ManualRequest{Kind::Off, 0};
    if (kind == "until-switched-off")
        return ManualRequest{Kind::UntilSwitchedOff, 0};
    if (kind == "for")
        return ManualRequest{Kind::For, TRY(strict::field<std::uint64_t>(j, "secs"))};
    return std::unexpected(
        fmt::format("unknown variant `{}`, expected one of `off`, `until-switched-off`, `for`", kind));
}

// Setting stopping_ and taking the list in one locked step keeps start_thread() from adding a
// thread afterwards. The joins happen without control_, which the threads need in order to see the
// stop. The hold goes last, since a thread still inside run() could otherwise start a new one
// after the drop.
KeepAwake::~KeepAwake() {
    std::vector<Thread> threads;
    {
        std::lock_guard lock(control_);
        stopping_ = true;
        threads = std::move(threads_);
    }
    wake_.notify_all();
    for (auto& t : threads)
        if (t.thread.joinable())
            t.thread.join();
    std::lock_guard lock(mutex);
    drop_hold(inner);
}

Config KeepAwake::config() const {
    std::lock_guard lock(control_);
    return config_;
}

void KeepAwake::configure(Config c) {
    {
        std::lock_guard lock(control_);
        config_ = std::move(c);
        ++configured_;
    }
    wake_.notify_all();
}

bool KeepAwake::start_thread(std::function<void()> body) {
    std::lock_guard lock(control_);
    if (stopping_)
        return false;
    reap_finished();
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto started =
        blocking::start_thread(g_running_threads, "keep-awake thread", [body = std::move(body), done] {
            // Set however the body ends, a panic included, so that the next start reaps the thread.
            struct Finished {
                std::atomic<bool>& done;
                ~Finished() { done.store(true); }
            } finished{*done};
            body();
        });
    if (!started)
        return false;
    threads_.push_back({std::move(*started), std::move(done)});
    return true;
}

// Hands the work to the thread already draining, or starts one. There is a single slot: with A
// running, B queued and then C, C replaces B and runs after A.
void KeepAwake::queue(std::function<void()> work) {
    {
        std::lock_guard lock(queue_mutex_);
        queued_ = std::move(work);
        if (draining_)
            return;
        draining_ = true;
    }
    if (start_thread([this] { drain(); }))
        return;
    // No thread took the work, so it is discarded. If draining_ stayed true, settle() would wait
    // forever and later work would be left to a thread that does not exist.
    std::lock_guard lock(queue_mutex_);
    queued_ = nullptr;
    draining_ = false;
    drained_.notify_all();
}

void KeepAwake::drain() {
    // A panic in the work ends this thread: the queue is left to the next work's thread.
    bool ended = false;
    struct Unwound {
        KeepAwake& ka;
        const bool& ended;
        ~Unwound() {
            // After a normal end, a new queue() may already have set draining_ for its own thread;
            // clearing it again here would let two threads drain at once.
            if (ended)
                return;
            std::lock_guard lock(ka.queue_mutex_);
            ka.draining_ = false;
            ka.drained_.notify_all();
        }
    } unwound{*this, ended};
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(queue_mutex_);
            // The slot and draining_ change under one lock, so work queued at this moment is
            // either seen here or starts a new thread. stopping() takes control_ inside
            // queue_mutex_, so code that holds control_ must not lock queue_mutex_.
            if (!queued_ || stopping()) {
                queued_ = nullptr;
                draining_ = false;
                ended = true;
                drained_.notify_all();
                return;
            }
            work = std::exchange(queued_, nullptr);
        }
        work();
    }
}

void KeepAwake::settle() {
    std::unique_lock lock(queue_mutex_);
    drained_.wait(lock, [&] { return !draining_; });
}

KeepAwake::Wake KeepAwake::wait(const std::function<SteadyClock::time_point(const Config&)>& deadline) {
    std::unique_lock lock(control_);
    auto epoch = configured_;
    // The predicate absorbs spurious wake-ups. If a configure() coincides with the deadline,
    // Configured is returned and the caller works out the deadline again.
    wake_.wait_until(lock, deadline(config_), [&] { return stopping_ || configured_ != epoch; });
    if (stopping_)
        return Wake::Stopping;
    return configured_ != epoch ? Wake::Configured : Wake::Deadline;
}

void KeepAwake::arm_grace(std::uint64_t generation, std::function<void(std::uint64_t)> release) {
    {
        std::lock_guard lock(control_);
        grace_arm_ = GraceArm{generation, SteadyClock::now()};
        // The waiter reads the latest arm when it wakes: the deadline only moves later.
        if (grace_waiting_ || stopping_)
            return;
        grace_waiting_ = true;
    }
    if (start_thread([this, release = std::move(release)] { wait_out_grace(release); }))
        return;
    std::lock_guard lock(control_);
    grace_waiting_ = false;
}

void KeepAwake::wait_out_grace(const std::function<void(std::uint64_t)>& release) {
    std::unique_lock lock(control_);
    while (!stopping_ && grace_arm_) {
        // Reading the latest arm on each turn is what extends the grace: armed at 0 s and again at
        // 10 s with 30 s of grace, the waiter wakes at 30 s, finds the end at 40 s and sleeps on.
        auto arm = *grace_arm_;
        auto deadline = arm.from + config_.grace;
        if (SteadyClock::now() < deadline) {
            // Woken early by a new configuration or the end; a later arm is read at the deadline.
            wake_.wait_until(lock, deadline);
            continue;
        }
        grace_arm_.reset();
        // The release reads the configuration through config(), which locks control_, and a
        // std::mutex cannot be locked twice by one thread. An arm made meanwhile is picked up by
        // the loop.
        lock.unlock();
        release(arm.generation);
        lock.lock();
    }
    // This is still under the lock that saw no arm left, so arm_grace() either has its arm read by
    // the loop or finds the flag down and starts a new waiter.
    grace_waiting_ = false;
}

bool KeepAwake::stopping() const {
    std::lock_guard lock(control_);
    return stopping_;
}

// Needs control_ held. A set `done` flag means the body has ended, so the thread no longer wants
// control_ and joining it under the lock cannot deadlock.
void KeepAwake::reap_finished() {
    std::erase_if(threads_, [](Thread& t) {
        if (!t.done->load())
            return false;
        t.thread.join();
        return true;
    });
}

bool on_battery(const fs::path& power_supply) {
    bool discharging = false, mains = false;
    std::error_code ec;
    // If the directory cannot be opened, the loop is skipped and the answer is false. An error
    // midway leaves the supplies seen so far to decide.
    for (fs::directory_iterator it(power_supply, ec), end; !ec && it != end; it.increment(ec)) {
        auto type = first_line(it->path() / "type");
        if (type == "Battery" && first_line(it->path() / "status") == "Discharging")
            discharging = true;
        else if (type == "Mains" && first_line(it->path() / "online") == "1")
            mains = true;
    }
    return discharging && !mains;
}

// Starts no hold and releases no living one, yet it does change the state: outdated dismissals, an
// expired timed hold and an ended hold process are cleared here, even when status() is the caller.
// The database and the power source are read before the mutex is taken.
Evaluation evaluate(app::App& app) {
    auto& ka = app.state<KeepAwake>();
    auto cfg = ka.config();
    auto read = read_settings(app);
    Evaluation ev;
    ev.status.enabled = read.enabled;
    ev.status.ac_only = read.ac_only;
    ev.ac_only = read.ac_only;
    // The power source is read in AC-only mode alone; otherwise on_battery is reported as false
    // whatever the machine runs on.
    ev.status.on_battery = read.ac_only && on_battery(cfg.power_supply);

    std::lock_guard lock(ka.mutex);
    auto& inner = ka.inner;
    // A dismissal lasts while its session stays in the working list. Once an evaluation finds the
    // session gone from it, its next work can hold the machine awake again.
    std::erase_if(inner.dismissed, [&](std::int64_t id) {
        return std::none_of(read.working.begin(), read.working.end(),
                            [id](const Working& w) { return w.session_id == id; });
    });
    auto* terminals = app.try_state<pty::PtyManager>();
    for (const auto& w : read.working) {
        auto threshold = w.turn_pending ? std::nullopt : std::optional<pty::Clock::duration>(cfg.quiet_after);
        auto silence = terminals ? terminals->silence(std::to_string(w.session_id), threshold) : std::nullopt;
        // A session with no silence report, for instance because there is no terminal manager,
        // lands in neither list and cannot cause a hold.
        if (!silence)
            continue;
        if (silence->quiet)
            ev.status.quiet.push_back(
                {w.session_id, whole_seconds(silence->since_activity), whole_seconds(silence->since_output)});
        else
            ev.status.sessions.push_back(static_cast<const HoldingSession&>(w));
    }
    if (!read.enabled)
        ev.status.sessions.clear();
    else if (!inner.dismissed.empty())
        std::erase_if(ev.status.sessions,
                      [&](const HoldingSession& h) { return inner.dismissed.contains(h.session_id); });

    auto& manual = inner.manual;
    if (manual.kind == Manual::Kind::Timed && cfg.now() >= manual.until)
        manual = Manual{};
    // A manual hold does not depend on the session list, so it is wanted even with the setting off
    // or no agent at work. The battery rule below still overrides it.
    switch (manual.kind) {
    case Manual::Kind::None:
        ev.wanted = !ev.status.sessions.empty();
        break;
    case Manual::Kind::UntilSwitchedOff:
        ev.wanted = true;
        ev.status.manual = ManualStatus{};
        break;
    case Manual::Kind::Timed:
        ev.wanted = true;
        ev.status.manual = ManualStatus{epoch_millis(manual.since), epoch_millis(manual.until)};
        break;
    }
    // No inhibitor lapses on battery by itself: an AC-only hold is only taken on mains power.
    if (ev.status.on_battery)
        ev.wanted = false;
    // This tells whether a process is held now, which can differ from `wanted`: during a grace it
    // is true while `wanted` is false.
    ev.status.active = hold_alive(inner);
    return ev;
}

void release(KeepAwake& state) {
    std::lock_guard lock(state.mutex);
    drop_hold(state.inner);
}

void drop_hold(Inner& inner) {
    // Needs KeepAwake::mutex held. The slot is emptied first, and the wait after the kill collects
    // the exit so that no zombie process remains.
    auto hold = std::exchange(inner.hold, std::nullopt);
    if (!hold)
        return;
    hold->child.kill_group_now();
    (void)hold->child.wait();
}

void listen(app::App& app) {
    app.state<settings::Listeners>().add([](app::App& app, std::string_view key) {
        if (key == "keep_awake" || key == "keep_awake_ac_only")
            run(app, Grace::None);
    });
    app.state<pty::Listeners>().add([](app::App& app) {
        if (auto* ka = app.try_state<KeepAwake>())
            ka->queue([&app] { run(app, Grace::Grace); });
    });
    app.state<sessions::Listeners>().add([](app::App& app, sessions::Change change) {
        run(app, change == sessions::Change::Status ? Grace::Grace : Grace::None);
    });
}

void run(app::App& app, Grace grace) {
    auto* state = app.try_state<KeepAwake>();
    if (!state)
        return;
    auto& ka = *state;
    // fetch_add returns the old value, so 1 is added to get this run's own number: from 7 this run
    // becomes 8, and a grace armed at 7 then leaves the hold alone.
    auto generation = ka.generation.fetch_add(1) + 1;
    auto ev = evaluate(app);
    if (ev.wanted) {
        std::lock_guard lock(ka.mutex);
        // evaluate() has released the mutex, so the hold is checked again. A living hold in the
        // right mode is kept; on a mode change the old one is dropped before the new one starts.
        bool keep = hold_alive(ka.inner) && ka.inner.hold->ac_only == ev.ac_only;
        if (!keep) {
            drop_hold(ka.inner);
            auto hold = start_hold(ka.config(), ev.ac_only);
            if (hold)
                ka.inner.hold = std::move(*hold);
            else
                logging::logger("keep_awake")->error("keep awake unavailable: {}", hold.error());
        }
    } else if (grace == Grace::Grace && ev.status.active) {
        // The hold stays for now. The watchdog's runs re-arm the grace too, so its interval must
        // exceed the grace or the release would keep moving away: 60 s against 30 s by default.
        ka.arm_grace(generation, [&app, &ka](std::uint64_t armed) { grace_release(app, ka, armed); });
    } else {
        release(ka);
    }
    {
        std::lock_guard lock(ka.mutex);
        // The value from evaluate() predates the start or release above.
        ev.status.active = hold_alive(ka.inner);
    }
    emit_status(app, ev.status);
}

void start_watchdog(app::App& app) {
    auto& ka = app.state<KeepAwake>();
    ka.start_thread([&app, &ka] {
        // The start is taken anew on each turn, so the interval counts from the end of the
        // previous run, and the first run comes one interval after the thread starts.
        while (sleep_from(ka, SteadyClock::now(), &Config::watchdog))
            run(app, Grace::Grace);
    });
}

std::size_t running_threads() {
    return g_running_threads.load();
}

Status status(app::App& app) {
    return evaluate(app).status;
}

void manual(app::App& app, const ManualRequest& request) {
    auto& ka = app.state<KeepAwake>();
    std::optional<WallClock::time_point> timer;
    {
        std::lock_guard lock(ka.mutex);
        switch (request.kind) {
        case ManualRequest::Kind::Off:
            ka.inner.manual = Manual{};
            break;
        case ManualRequest::Kind::UntilSwitchedOff:
            ka.inner.manual = Manual{Manual::Kind::UntilSwitchedOff, {}, {}};
            break;
        case ManualRequest::Kind::For: {
            auto now = ka.config().now();
            // The minimum is taken as unsigned before the cast, so a huge request cannot turn
            // negative. The limit is 3,153,600,000 s, which added to the present still fits a
            // clock that counts nanoseconds in 64 bits. A request of 0 s expires at the next
            // evaluation.
            auto secs = std::chrono::seconds(
                static_cast<std::int64_t>(std::min<std::uint64_t>(request.secs, kLongestManual.count())));
            ka.inner.manual = Manual{Manual::Kind::Timed, now, now + secs};
            timer = ka.inner.manual.until;
            break;
        }
        }
    }
    if (timer)
        ka.start_thread([&app, &ka, until = *timer] { manual_timer(app, ka, until); });
    run(app, Grace::None);
}

void dismiss(app::App& app, std::int64_t session_id) {
    auto& ka = app.state<KeepAwake>();
    {
        std::lock_guard lock(ka.mutex);
        // An id that is not working at the moment is pruned by the evaluation in the run below, so
        // it has no later effect.
        ka.inner.dismissed.insert(session_id);
    }
    run(app, Grace::None);
}

} // namespace keep_awake
