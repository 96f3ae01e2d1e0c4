#pragma once
// Keeps the machine awake while agents work, or on the user's request, with at most one held
// inhibitor process.
//
// Linux: the hold is `systemd-inhibit --what=idle:sleep … tail --pid=<our pid> -f /dev/null` in a
// process group of its own, so it also ends with the application after a crash; the power source
// is read from /sys/class/power_supply. There is no hold that lapses on battery, so an AC-only
// hold is wanted only while on mains power (the 60-second watchdog follows a change).
//
// Threading: run and evaluate are called from command tasks, socket threads and the module's own
// threads, never with Db, PtyManager or a terminal's output lock held. Terminal activity is told on
// the terminals' threads (a reader's among them): its runs are queued to a thread of the module's
// own, in order, so that no terminal waits for the database or an inhibitor's start. Lock order:
// Db (released) before KeepAwake::mutex, which is held across PtyManager::silence. The watchdog,
// grace, manual-timer and queue threads end when KeepAwake is destroyed. The grace has one waiter for
// every run that arms it: a burst of runs costs no thread each.

#include "platform/process.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace app {
class App;
}

namespace keep_awake {

using WallClock = std::chrono::system_clock;

// Whether a release waits the 30-second grace (changes from agents and terminals) or not (the user).
enum class Grace { None, Grace };

// The timings and outside places of the module; tests shorten and replace them.
struct Config {
    // The inhibitor and the program it holds for as long as the application lives.
    std::string inhibitor = "systemd-inhibit";
    std::string tail = "tail";
    std::filesystem::path power_supply = "/sys/class/power_supply";
    // A hold process that ends within this time after its start has failed to start.
    std::chrono::milliseconds settle{250};
    std::chrono::milliseconds grace{30'000};
    std::chrono::milliseconds watchdog{60'000};
    std::chrono::milliseconds quiet_after{300'000};
    std::function<WallClock::time_point()> now = [] { return WallClock::now(); };
};

// The manual hold.
struct Manual {
    enum class Kind { None, UntilSwitchedOff, Timed };
    Kind kind = Kind::None;
    WallClock::time_point since{}, until{}; // Timed only
};

// The running inhibitor and whether it was taken for AC power only.
struct Hold {
    process::Child child;
    bool ac_only = false;
};

struct Inner {
    Manual manual;
    std::set<std::int64_t> dismissed; // working sessions the user released
    std::optional<Hold> hold;
};

// A working session that holds the machine awake.
struct HoldingSession {
    std::int64_t session_id = 0;
    std::int64_t workspace_id = 0;
    std::string project;
    std::string workspace;              // its name, else its branch
    std::optional<std::string> session; // its name, else its conversation title
    bool operator==(const HoldingSession&) const = default;
};
// A working session as read from the database.
struct Working : HoldingSession {
    bool turn_pending = false;
};
// A working session whose terminal has been silent past the threshold.
struct QuietSession {
    std::int64_t session_id = 0;
    std::int64_t silent_for = 0; // whole seconds since the terminal's last counted activity
    std::int64_t last_write = 0; // whole seconds since its last output of any kind
    bool operator==(const QuietSession&) const = default;
};
// The manual hold as the page sees it: both null until switched off, else milliseconds since the epoch.
struct ManualStatus {
    std::optional<std::int64_t> since, until;
    bool operator==(const ManualStatus&) const = default;
};

// The payload of `keep-awake` and the answer of keep_awake_status.
struct Status {
    bool active = false;
    bool enabled = true;
    bool ac_only = false;
    bool on_battery = false;
    std::vector<HoldingSession> sessions;
    std::vector<QuietSession> quiet;
    std::optional<ManualStatus> manual;
    bool operator==(const Status&) const = default;
};
void to_json(nlohmann::ordered_json& j, const Status& s);

struct Evaluation {
    Status status;
    bool wanted = false;
    bool ac_only = false; // the mode a wanted hold must have
};

// The argument of keep_awake_manual.
struct ManualRequest {
    enum class Kind { Off, UntilSwitchedOff, For };
    Kind kind = Kind::Off;
    std::uint64_t secs = 0;
    static std::expected<ManualRequest, std::string> from_json(const nlohmann::json& j);
};

// The managed state.
class KeepAwake {
  public:
    KeepAwake() = default;
    KeepAwake(const KeepAwake&) = delete;
    KeepAwake& operator=(const KeepAwake&) = delete;
    // Stops and joins the module's threads, then drops the hold.
    ~KeepAwake();

    std::mutex mutex; // guards inner
    Inner inner;
    std::atomic<std::uint64_t> generation{0};

    Config config() const;
    // Replaces the timings and places; waiting threads take the new ones.
    void configure(Config c);
    // Starts a thread that ends with this state; false once stopping (or when no thread starts).
    bool start_thread(std::function<void()> body);
    // Runs `work` on a thread of the module's own after the work queued before it. Work queued while
    // earlier work waits to start takes its place: a run reads the state when it starts, so one run
    // after both changes answers both.
    void queue(std::function<void()> work);
    // Waits until the queued work has run; lets tests read its outcome.
    void settle();
    // Why wait() returned.
    enum class Wake { Deadline, Stopping, Configured };
    // Waits until the deadline (steady clock) that `deadline` finds in the configuration, until
    // stopping, or until configure() is called. The deadline is read under the same lock as the
    // configuration's count, so a configure() between the two is never missed.
    Wake wait(const std::function<std::chrono::steady_clock::time_point(const Config&)>& deadline);
    // Arms the grace: once the grace has passed since the latest arm, with no arm after it,
    // `release` runs with that arm's generation. One waiter thread serves every arm.
    void arm_grace(std::uint64_t generation, std::function<void(std::uint64_t)> release);

  private:
    void reap_finished();
    bool stopping() const;
    void drain();
    void wait_out_grace(const std::function<void(std::uint64_t)>& release);

    mutable std::mutex control_; // guards config_, stopping_, threads_
    std::condition_variable wake_;
    Config config_;
    std::uint64_t configured_ = 0; // counts configure() calls
    bool stopping_ = false;
    struct Thread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Thread> threads_;
    struct GraceArm {
        std::uint64_t generation = 0;
        std::chrono::steady_clock::time_point from;
    };
    std::optional<GraceArm> grace_arm_; // the latest arm not yet waited out
    bool grace_waiting_ = false;        // a thread waits out grace_arm_

    std::mutex queue_mutex_; // guards queued_ and draining_
    std::condition_variable drained_;
    std::function<void()> queued_; // the next work, empty when none waits
    bool draining_ = false;        // a thread runs the queue
};

// Re-evaluates and starts, keeps, replaces or releases the hold, then emits `keep-awake`. With
// grace an unwanted hold is released only after the grace time with no other run.
void run(app::App& app, Grace grace);
// Subscribes to the settings that shape the hold (keep_awake, keep_awake_ac_only), to terminal
// activity and to the agents' sessions (a change the user made is not given the grace).
void listen(app::App& app);
// The current status and whether a hold is wanted. Prunes the dismissed set, expires a timed manual
// hold and marks silent terminals quiet.
Evaluation evaluate(app::App& app);
// Drops the hold under the state's lock.
void release(KeepAwake& state);
// Takes the hold out, kills its process group and reaps it.
void drop_hold(Inner& inner);
// Starts the watchdog (a run with grace every 60 s).
void start_watchdog(app::App& app);
// Threads of the module still running; lets tests end in order.
std::size_t running_threads();
// Whether the machine draws from its battery: a battery discharges and no mains supply is online.
bool on_battery(const std::filesystem::path& power_supply);

// The commands.
Status status(app::App& app);
void manual(app::App& app, const ManualRequest& request);
void dismiss(app::App& app, std::int64_t session_id);

} // namespace keep_awake
