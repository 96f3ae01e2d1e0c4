#pragma once
// Terminal sessions: programs running in pseudo-terminals under the user's login shell, their
// output (a 2 MiB scrollback, the input modes the program switched on, activity times), their
// input queue, the page's terminal commands, and the save of their output at the quit.
//
// Threading: per session a reader thread (pushes output), a waiter thread (reports the exit) and a
// writer thread (drains the input queue), all detached. The reader waits, with the output mutex
// released, while the attached page has more than kUnacknowledgedLimit bytes unacknowledged. Lock order:
// PtyManager::mutex, then a session's output mutex; the reader takes only its output mutex; the listeners are
// never told with either held, and db::Db is released before PtyManager is taken. No file work, fork or wait
// for a child happens under PtyManager::mutex: a spawn only reserves its id under it.

#include "app.hpp"
#include "platform/pty.hpp"
#include "pty_modes.hpp"
#include "pty_output.hpp"
#include "pty_replay.hpp"
#include "pty_ring.hpp"
#include "text.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace pty {

using Clock = std::chrono::steady_clock;

inline constexpr std::size_t kReadSize = 16'384;
inline constexpr std::uint64_t kPendingLimit = 1'048'576;
// The attached page's share of a terminal's output in flight: past this many bytes the page has
// not acknowledged, the reader stops reading, so that the program waits on its full terminal
// instead of the page drowning (and an interrupt takes effect at once on the screen).
inline constexpr std::uint64_t kUnacknowledgedLimit = 1'048'576;
// Sources the start-up files (their output reaches the terminal), then becomes the program.
std::string_view launch_script();

// The emulator a replay is written into, when the page says.
struct EmulatorSize {
    std::size_t rows = 0;
    std::size_t scrollback = 0;
};

// What an attach sent. The replay's bytes are the first on the channel; the page tells them from
// the live output that follows (an emulator answers the queries it parses, and a replayed query
// was answered when the program asked it).
struct Attached {
    bool shortened = false;   // earlier output was left out of the replay
    std::uint64_t replay = 0; // bytes of the replay message, 0 when none was sent
    // The replay's last bytes that the program printed since it started and that no view had been
    // sent: their queries are still unanswered, and the view that started the program answers them.
    std::uint64_t unseen = 0;
};
RECORD_JSON(Attached, shortened, replay, unseen)

// Everything a terminal printed, and its activity bookkeeping. Guarded by the owner's mutex.
struct Output {
    pty_ring::Ring scrollback;
    pty_modes::InputModes modes;
    pty_replay::ReplayTracker replay; // follows everything pushed, so that an attach reads only what it sends
    Clock::time_point last_output = Clock::now();
    Clock::time_point last_activity = last_output;
    std::optional<Clock::time_point> mute_until;
    std::optional<app::Channel> channel;
    bool quiet = false;
    // Flow control of the attached channel: `wakes` counts the reasons a waiting reader has to look
    // again (the page took bytes, the channel changed, the terminal is going away).
    std::uint64_t wakes = 0;
    std::optional<app::ChannelId> awaited; // the channel whose room the shell will announce
    bool held = false;                     // the reader waits for the page
    // Where the program's own output begins (after restored output) until a view is first sent it.
    std::optional<std::uint64_t> unseen_from;

    // Records a chunk and forwards it; true when the terminal was quiet and this counts as activity.
    bool push(std::string_view chunk, Clock::time_point now = Clock::now());
    // Sends the mode replay and the scrollback on `channel` (only the tail an emulator of `size`
    // needs, when given) and makes it the attached one.
    Attached attach(app::Channel channel, std::optional<EmulatorSize> size = std::nullopt);
};

struct SharedOutput {
    std::mutex mutex;             // guards output
    std::condition_variable room; // the reader waits here while the page is behind
    Output output;

    // With the mutex held: a waiting reader looks again.
    void wake() {
        ++output.wakes;
        room.notify_all();
    }
    // With the mutex held: forwarding stops (recording goes on) and the reader stops waiting.
    void detach() {
        output.channel.reset();
        wake();
    }
};

// The input side: written to the terminal at once while nothing is queued before it, otherwise
// queued for the writer thread, which waits while the terminal's input buffer is full.
class Input {
  public:
    // Starts the writer thread on `writer`.
    explicit Input(platform::Writer writer);
    Input(Input&&) noexcept = default;
    Input& operator=(Input&&) noexcept = default;
    ~Input();

    // Writes or queues a copy of `data`; refuses it when more than 1 MiB would be pending.
    std::expected<void, std::string> send(std::string_view data);

    struct Queue;

  private:
    std::shared_ptr<Queue> queue_;
};

struct SpawnOptions {
    std::string id;
    std::string cwd;
    std::string cmd;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
    bool restore = false;

    // From the object, or from an array of the eight values in field order.
    static std::expected<SpawnOptions, std::string> from_json(const nlohmann::json& j);
};

struct Session {
    platform::Master master;
    Input input;
    platform::Killer killer;
    std::shared_ptr<SharedOutput> output;
    std::optional<std::uint32_t> pid;
    std::optional<std::uint32_t> exit_code; // present once the program has ended
    std::uint64_t generation = 0;
};

struct SessionInfo {
    std::string id;
    std::optional<std::uint32_t> exit_code;
};
RECORD_JSON(SessionInfo, id, exit_code)

// The payload of `pty-exit`.
struct ExitEvent {
    std::string id;
    std::optional<std::uint32_t> exit_code; // null when no code could be obtained
};
RECORD_JSON(ExitEvent, id, exit_code)

struct Silence {
    Clock::duration since_activity;
    Clock::duration since_output;
    bool quiet;
};

// The terminal sessions by id, exited ones included until they are removed.
class PtyManager {
  public:
    // Marks activity now; an unknown id is ignored.
    void touch(const std::string& id);
    // Times since activity and output, and whether the terminal is quiet past `threshold`;
    // nothing for an unknown or exited terminal.
    std::optional<Silence> silence(const std::string& id, std::optional<Clock::duration> threshold);

    // A terminal being started: its id is taken, but it is registered only once its program runs.
    struct Starting {
        std::shared_ptr<const pty_output::Restored> restored; // the saved output it was restored with
        bool cancelled = false;                               // killed or forgotten before it was registered
    };

    std::mutex mutex;                                                   // guards sessions and starting
    std::unordered_map<std::string, std::unique_ptr<Session>> sessions; // by terminal id
    std::unordered_map<std::string, Starting> starting;                 // by terminal id
    // Notified when a terminal leaves `starting`: a program that ends before its terminal is
    // registered has its exit stored once it is.
    std::condition_variable settled;
};

// Who hears of terminal activity: a terminal started, ended or was killed, or printed again after a
// quiet spell. Told on the thread where it happened, with neither lock held.
struct Listeners : app::Listeners<> {};

// The process-wide spawn counter.
inline std::atomic<std::uint64_t> GENERATION{0};

// Threads of terminal sessions still running; lets tests and benchmarks end in order.
std::size_t running_threads();
// Starts a terminal; it is registered by the caller.
std::expected<std::unique_ptr<Session>, std::string>
spawn_session(const SpawnOptions& options, const std::vector<std::filesystem::path>& startup,
              const std::vector<std::pair<std::string, std::string>>& extra_env, std::string_view restored,
              std::uint64_t generation, app::App& app);
// Stores the exit of the session of this generation, waiting while its id is still starting; false
// when it was removed or replaced.
bool mark_exited(app::App& app, const std::string& id, std::uint64_t generation,
                 std::optional<std::uint32_t> code);
// Removes a terminal (hanging up a running one) and its saved output; an unknown id is ignored.
void forget(app::App& app, const std::string& id);
// forget for the terminals of these session records (a session's terminal id is its id as text).
void forget_sessions(app::App& app, const std::vector<std::int64_t>& session_ids);

// The page's terminal commands.
std::expected<void, std::string> spawn(app::App& app, const SpawnOptions& options);
std::expected<void, std::string> write(app::App& app, const std::string& id, const std::string& data);
std::expected<void, std::string> resize(app::App& app, const std::string& id, std::uint16_t cols,
                                        std::uint16_t rows);
// A resize whose redraw, for one second, does not count as activity.
std::expected<void, std::string> repaint(app::App& app, const std::string& id, std::uint16_t cols,
                                         std::uint16_t rows);
std::expected<void, std::string> kill(app::App& app, const std::string& id);
std::vector<SessionInfo> list(app::App& app);
// Whether a program other than the terminal's own runs in its foreground.
bool busy(app::App& app, const std::string& id);
// Attaches `channel` to the terminal `id` (see Output::attach).
std::expected<Attached, std::string> attach(app::App& app, const std::string& id, app::Channel channel,
                                            std::optional<EmulatorSize> size = std::nullopt);
std::expected<void, std::string> detach(app::App& app, const std::string& id);

// Saves the scrollback of every terminal (at the confirmed quit), and the restored output of one
// still starting. Each scrollback is copied under its own lock only; the files are written and
// synced with no lock held, so it may run on any thread while the terminals go on.
void persist_all(app::App& app);

} // namespace pty
