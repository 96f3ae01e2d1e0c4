/*
 * Starts programs in pseudo terminals, keeps their output and passes input to them. spawn reserves
 * the id in `starting`, spawn_session builds the terminal with its reader and exit threads, and
 * the finished session moves to `sessions`, where the commands find it. Output goes from the
 * reader through Output::push to the scrollback and the attached page; input goes straight to the
 * terminal or through a queue with its own writer thread. Where both locks are needed, the
 * manager's mutex is taken before an output's. Removing a session or cancelling a start makes its
 * exit thread end without an event.
 */
#include "pty.hpp"

#include "blocking.hpp"
#include "db.hpp"
#include "logging.hpp"
#include "login_shell.hpp"
#include "paths.hpp"
#include "pty_output.hpp"
#include "pty_replay.hpp"
#include "settings.hpp"
#include "socket_server.hpp"
#include "strict.hpp"
#include "text.hpp"
#include "try.hpp"

#include <condition_variable>
#include <deque>
#include <fmt/format.h>
#include <functional>
#include <thread>

namespace fs = std::filesystem;

namespace pty {

// ---------------------------------------------------------------------------------------------
// Output

namespace {

std::span<const std::byte> as_bytes(std::string_view s) {
    return std::as_bytes(std::span<const char>(s.data(), s.size()));
}

} // namespace

// Answers whether this chunk ended a silence that PtyManager::silence had marked quiet. Output
// within the mute period moves last_output only: a redraw 0.4 s after repaint leaves last_activity
// and quiet as they were.
bool Output::push(std::string_view chunk, Clock::time_point now) {
    last_output = now;
    bool resumed = false;
    bool muted = mute_until && now < *mute_until;
    if (!muted) {
        resumed = quiet;
        last_activity = now;
        quiet = false;
    }
    // The three trackers must see the same bytes in the same order, because attach combines
    // positions and sequences from all of them.
    modes.feed(chunk);
    scrollback.append(chunk);
    replay.feed(chunk);
    // A page that cannot be reached is dropped, but the chunk is already in the scrollback for the
    // next attach.
    if (channel && !channel->send_bytes(as_bytes(chunk)))
        channel.reset();
    return resumed;
}

// Sends the kept output to a new page and makes it the receiver of later chunks. The caller holds
// the output's mutex throughout, so no chunk can fall between the replay and the live output.
Attached Output::attach(app::Channel ch, std::optional<EmulatorSize> size) {
    std::string bytes;
    std::size_t prelude = 0; // bytes in front of the output's own
    bool shortened = false;
    auto kept = scrollback.span();
    auto tracked = size ? replay.cut(kept, size->rows, size->scrollback) : std::nullopt;
    // A cut beyond the first kept byte means older output can be left out; the tracker's prelude
    // then stands in for it.
    if (tracked && tracked->from > kept.begin) {
        bytes = std::move(tracked->prelude);
        prelude = bytes.size();
        kept.append_to(bytes, tracked->from);
        shortened = true;
    } else {
        bytes = modes.sequence();
        prelude = bytes.size();
        scrollback.append_to(bytes);
        // Without the tracker's answer the whole output is read for the cut.
        if (size && !tracked) {
            // The cut counts from the start of `bytes`, mode sequence included. With 1000 bytes, a
            // cut at 600 and a new prelude of 30, the page gets 430 bytes, of which 30 are
            // prelude.
            auto cut = pty_replay::replay_cut(bytes, size->rows, size->scrollback);
            if (cut.from > 0) {
                bytes.replace(0, cut.from, cut.prelude);
                prelude = cut.prelude.size();
                shortened = true;
            }
        }
    }
    // Counts the output bytes the page has not seen, limited to what is really sent. With
    // unseen_from 1000 and an end of 1500 that is 500, but only 300 if the shortened replay has
    // 300 bytes after its prelude. The inner minimum keeps the unsigned subtraction from wrapping.
    std::uint64_t unseen = 0;
    if (unseen_from) {
        std::uint64_t end = kept.end();
        unseen = std::min<std::uint64_t>(end - std::min(end, *unseen_from),
                                         bytes.size() - std::min(bytes.size(), prelude));
        // Cleared so that a second attach does not report the same bytes as unseen again.
        unseen_from.reset();
    }
    if (!bytes.empty())
        (void)ch.send_bytes(as_bytes(bytes));
    channel = ch;
    return {shortened, bytes.size(), unseen};
}

// ---------------------------------------------------------------------------------------------
// Threads

namespace {

blocking::ThreadCount g_running_threads{0};

// Starts a detached thread counted in running_threads(); the system's error when it cannot.
std::expected<void, std::string> start_thread(std::move_only_function<void()> body) {
    // Nobody joins these threads, so a body must own what it uses or refer to something that
    // outlives it, as with the App reference in the session threads.
    auto thread = TRY(blocking::start_thread(g_running_threads, "terminal thread", std::move(body)));
    thread.detach();
    return {};
}

} // namespace

std::size_t running_threads() {
    return g_running_threads.load();
}

// ---------------------------------------------------------------------------------------------
// Input

struct Input::Queue {
    std::mutex mutex; // guards items, writing, sender_gone and receiver_gone
    std::condition_variable ready;
    std::deque<std::string> items;
    // Used by the writer thread while `writing`, otherwise by send() under the mutex.
    std::optional<platform::Writer> writer;
    bool writing = false; // the writer thread is writing an item it took
    // Set by ~Input. The writer still writes what is queued before it ends.
    bool sender_gone = false;
    // Nothing more can be written: the writer failed or its thread never started. Queued items are
    // dropped and send() refuses new ones.
    bool receiver_gone = false;
    // Bytes queued or being written. Atomic because send() reads it and drain() lowers it without
    // the mutex.
    std::atomic<std::uint64_t> pending{0};
};

namespace {

// With the queue's mutex held: writing has ended; what is still queued is dropped.
void end_writing(Input::Queue& queue) {
    queue.receiver_gone = true;
    for (const auto& item : queue.items)
        queue.pending.fetch_sub(item.size());
    queue.items.clear();
    queue.ready.notify_all();
}

// The writer thread's loop. It shares ownership of the queue, which therefore outlives the Input
// while the last items are written.
void drain(const std::shared_ptr<Input::Queue>& queue) {
    for (;;) {
        std::string item;
        {
            std::unique_lock lock(queue->mutex);
            queue->writing = false;
            queue->ready.wait(
                lock, [&] { return !queue->items.empty() || queue->sender_gone || queue->receiver_gone; });
            // sender_gone alone does not end the loop while items remain, so input sent just
            // before the terminal's removal is still attempted.
            if (queue->items.empty() || queue->receiver_gone)
                break;
            item = std::move(queue->items.front());
            queue->items.pop_front();
            // Set before the mutex is released, so that send() queues behind this item instead of
            // using the writer at the same time and overtaking it.
            queue->writing = true;
        }
        auto written = queue->writer->write_all(item);
        // Subtracted even after a failure: the item has left the queue, so end_writing will not
        // count it.
        queue->pending.fetch_sub(item.size());
        if (!written)
            break;
    }
    std::lock_guard lock(queue->mutex);
    queue->writing = false;
    end_writing(*queue);
}

} // namespace

Input::Input(platform::Writer writer) : queue_(std::make_shared<Queue>()) {
    queue_->writer.emplace(std::move(writer));
    auto started = start_thread([queue = queue_] { drain(queue); });
    // Without a writer thread a queued item would never leave, so the queue is closed at once and
    // send() reports it.
    if (!started) {
        std::lock_guard lock(queue_->mutex);
        queue_->receiver_gone = true;
    }
}

Input::~Input() {
    // An Input that was moved from has no queue to close.
    if (!queue_)
        return;
    std::lock_guard lock(queue_->mutex);
    queue_->sender_gone = true;
    queue_->ready.notify_all();
}

std::expected<void, std::string> Input::send(std::string_view data) {
    // The limit applies only when something is already waiting. With nothing pending, a paste of
    // any size is accepted; with one byte pending, a further kPendingLimit bytes are refused.
    auto pending = queue_->pending.load();
    if (pending != 0 && pending + data.size() > kPendingLimit)
        return std::unexpected(std::string("the program is not reading its input"));
    std::lock_guard lock(queue_->mutex);
    if (queue_->receiver_gone)
        return std::unexpected(std::string("the terminal no longer takes input"));
    // A keystroke goes straight into the terminal: no hand-over to the writer thread on its echo's
    // way. Only what the terminal does not take now waits for the writer, behind nothing else.
    if (queue_->items.empty() && !queue_->writing) {
        auto written = queue_->writer->write_some(data);
        if (!written) {
            // Writing ends silently at its first failure, as on the writer thread.
            end_writing(*queue_);
            return {};
        }
        // The terminal may take only a part: if it takes 2 bytes of "hello", "llo" is queued for
        // the writer thread.
        data.remove_prefix(*written);
        if (data.empty())
            return {};
    }
    // Counted before the mutex is released, so drain() cannot subtract the item first and wrap the
    // unsigned count.
    queue_->pending.fetch_add(data.size());
    queue_->items.emplace_back(data);
    queue_->ready.notify_one();
    return {};
}

// ---------------------------------------------------------------------------------------------
// Records

std::expected<SpawnOptions, std::string> SpawnOptions::from_json(const nlohmann::json& j) {
    // Reads an object by field name or an array by position in the order of kNames. Since cols and
    // rows are required at positions 5 and 6, an array needs 7 or 8 elements: 7 leaves out
    // `restore`, while 6 fails for want of rows.
    constexpr std::size_t kFields = 8;
    constexpr const char* kNames[kFields] = {"id", "cwd", "cmd", "args", "env", "cols", "rows", "restore"};
    constexpr bool kRequired[kFields] = {true, true, true, false, false, true, true, false};
    // A null pointer marks an absent optional field, which keeps the default of SpawnOptions.
    const nlohmann::json* values[kFields] = {};
    if (j.is_object()) {
        for (std::size_t i = 0; i < kFields; ++i) {
            auto it = j.find(kNames[i]);
            if (it != j.end())
                values[i] = &*it;
            else if (kRequired[i])
                return std::unexpected(fmt::format("missing field `{}`", kNames[i]));
        }
    } else if (j.is_array()) {
        if (j.size() > kFields)
            return std::unexpected(
                fmt::format("invalid length {}, expected fewer elements in array", j.size()));
        for (std::size_t i = 0; i < kFields; ++i) {
            if (i < j.size())
                values[i] = &j[i];
            else if (kRequired[i])
                return std::unexpected(
                    fmt::format("invalid length {}, expected struct SpawnOptions with 8 elements", j.size()));
        }
    } else {
        return std::unexpected(strict::invalid_type(j, "struct SpawnOptions"));
    }

    SpawnOptions o;
    std::string failure;
    // Reads one field into its target. After the first failure the later calls do nothing, so the
    // error reported is that of the earliest bad field.
    auto take = [&](std::size_t i, auto& target) {
        using T = std::decay_t<decltype(target)>;
        if (!failure.empty() || !values[i])
            return;
        auto v = strict::read<T>(*values[i]);
        if (!v)
            failure = v.error();
        else
            target = std::move(*v);
    };
    take(0, o.id);
    take(1, o.cwd);
    take(2, o.cmd);
    take(3, o.args);
    // Read by hand because the target is a list of pairs. An earlier failure skips this block, so
    // that its error is not replaced by one from `env`.
    if (failure.empty() && values[4]) {
        if (!values[4]->is_object())
            return std::unexpected(strict::invalid_type(*values[4], "a map"));
        for (const auto& [name, value] : values[4]->items()) {
            o.env.emplace_back(name, TRY(strict::read<std::string>(value)));
        }
    }
    take(5, o.cols);
    take(6, o.rows);
    take(7, o.restore);
    if (!failure.empty())
        return std::unexpected(failure);
    return o;
}

// ---------------------------------------------------------------------------------------------
// Sessions

std::string_view launch_script() {
    // Static because the function returns a view into it. The exec replaces the shell with the
    // program, which keeps the shell's process id; busy() relies on that when it compares the
    // child's id with the foreground leader.
    static const std::string script = std::string(login_shell::kSourceStartupFiles) + R"( exec "$0" "$@")";
    return script;
}

namespace {

// Waits while the attached page has more than kUnacknowledgedLimit bytes unacknowledged. The
// scrollback holds every byte read already; the wait ends as the page takes bytes, and at once on
// a detach, a new channel, the channel's close, a new page or the terminal's removal.
void wait_for_page(const std::shared_ptr<SharedOutput>& shared, std::unique_lock<std::mutex>& lock) {
    auto& out = shared->output;
    while (out.channel) {
        auto channel = *out.channel;
        // One callback is registered per channel and remains valid over several rounds of the
        // loop; a different channel needs its own.
        if (out.awaited != channel.id) {
            // The weak pointer lets a removed terminal's output go while the callback is still
            // registered. The callback takes the output's mutex, which is held here, so it must
            // not run inside wait_for_room.
            auto room = [weak = std::weak_ptr<SharedOutput>(shared), id = channel.id] {
                auto s = weak.lock();
                if (!s)
                    return;
                std::lock_guard room_lock(s->mutex);
                if (s->output.awaited == id)
                    s->output.awaited.reset();
                s->wake();
            };
            if (!channel.app->wait_for_room(channel.id, kUnacknowledgedLimit, room))
                return;
            out.awaited = channel.id;
        }
        // Comparing a count filters out spurious wake-ups. The loop then looks at the channel
        // afresh, since it may have been detached or replaced meanwhile.
        auto wakes = out.wakes;
        out.held = true;
        shared->room.wait(lock, [&] { return out.wakes != wakes; });
        out.held = false;
    }
}

void read_output(app::App& app, platform::Reader& reader, const std::shared_ptr<SharedOutput>& shared) {
    std::unique_ptr<char[]> buffer(new char[kReadSize]);
    for (;;) {
        auto n = reader.read(std::span<char>(buffer.get(), kReadSize));
        if (!n || *n == 0)
            return;
        bool resumed;
        {
            std::lock_guard lock(shared->mutex);
            resumed = shared->output.push(std::string_view(buffer.get(), *n));
        }
        // Listeners are told with no lock held, so they can ask the manager or the output for its
        // state.
        if (resumed)
            app::tell<Listeners>(app);
        // Waiting comes after the push, so a paused reader withholds nothing it has read. While it
        // pauses, the terminal's buffer fills and the program blocks on its own writes.
        std::unique_lock lock(shared->mutex);
        wait_for_page(shared, lock);
    }
}

void await_exit(app::App& app, platform::Child& child, const std::string& id, std::uint64_t generation) {
    auto waited = child.wait();
    std::optional<std::uint32_t> code;
    if (waited)
        code = *waited;
    // False when the terminal was removed or its id now belongs to a newer session; the page then
    // gets no exit event for it.
    if (!mark_exited(app, id, generation, code))
        return;
    app.emit("pty-exit", nlohmann::ordered_json(ExitEvent{id, code}));
    app::tell<Listeners>(app);
}

// A child whose session could not be completed: hang it up and reap it.
void abandon(platform::Child child) {
    (void)child.killer().hang_up();
    (void)start_thread([child]() mutable { (void)child.wait(); });
}

} // namespace

// Builds a session but does not register it; spawn does that. Once the child exists, each failure
// has to hang it up and reap it through abandon().
std::expected<std::unique_ptr<Session>, std::string>
spawn_session(const SpawnOptions& options, const std::vector<fs::path>& startup,
              const std::vector<std::pair<std::string, std::string>>& extra_env, std::string_view restored,
              std::uint64_t generation, app::App& app) {
    auto pair = TRY(platform::open(options.rows, options.cols));

    platform::Command command;
    command.program = login_shell::kLoginShell;
    command.args = login_shell::login_shell_argv(launch_script(), options.cmd, startup, options.args);
    command.cwd = options.cwd;
    command.env = {{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}, {"KESTRIN_SESSION", options.id}};
    command.env.insert(command.env.end(), extra_env.begin(), extra_env.end());
    command.env.insert(command.env.end(), options.env.begin(), options.env.end());

    auto child = TRY(platform::spawn(pair, command));
    auto reader = pair.master.reader();
    if (!reader) {
        abandon(child);
        return std::unexpected(reader.error());
    }
    auto writer = pair.master.take_writer();
    if (!writer) {
        abandon(child);
        return std::unexpected(writer.error());
    }

    auto output = std::make_shared<SharedOutput>();
    // Pushed before the reader starts, so earlier output comes first and no lock is needed. The
    // modes are cleared so that attach does not send those left on by the previous program ahead
    // of the new one's output.
    if (!restored.empty()) {
        output->output.push(restored);
        output->output.modes.clear();
    }
    // Restored output does not count as unseen: after 4000 restored bytes and 500 new ones, the
    // first attach reports at most 500.
    output->output.unseen_from = output->output.scrollback.span().end();

    // The reader's error is passed on in `waiting`, so the one check below covers both threads.
    auto reading = start_thread(
        [&app, reader = std::move(*reader), output]() mutable { read_output(app, reader, output); });
    auto waiting = reading ? start_thread([&app, child, id = options.id, generation]() mutable {
        await_exit(app, child, id, generation);
    })
                           : reading;
    if (!waiting) {
        abandon(child);
        return std::unexpected("cannot start a terminal thread: " + waiting.error());
    }

    auto session = std::make_unique<Session>(Session{
        .master = std::move(pair.master),
        .input = Input(std::move(*writer)),
        .killer = child.killer(),
        .output = std::move(output),
        .pid = static_cast<std::uint32_t>(child.pid()),
        .exit_code = std::nullopt,
        .generation = generation,
    });
    return session;
}

// Stores the exit code if the id still belongs to this generation. When generation 7 was killed
// and the id started again as 8, the exit of 7 must not mark 8 as ended.
bool mark_exited(app::App& app, const std::string& id, std::uint64_t generation,
                 std::optional<std::uint32_t> code) {
    auto& manager = app.state<PtyManager>();
    std::unique_lock lock(manager.mutex);
    // A program can exit before spawn has registered its session. Without this wait its exit would
    // find no session and be lost.
    manager.settled.wait(lock, [&] { return !manager.starting.contains(id); });
    auto it = manager.sessions.find(id);
    if (it == manager.sessions.end() || it->second->generation != generation)
        return false;
    it->second->exit_code = code;
    return true;
}

// Counts as activity without any output, so the silence is measured from now.
void PtyManager::touch(const std::string& id) {
    std::lock_guard lock(mutex);
    auto it = sessions.find(id);
    if (it == sessions.end())
        return;
    auto& shared = *it->second->output;
    std::lock_guard output_lock(shared.mutex);
    shared.output.last_activity = Clock::now();
    shared.output.quiet = false;
}

// Measures the silence of a running terminal and stores the verdict for push. With a threshold of
// 10 s, 12 s without activity sets quiet, and the next unmuted chunk reports the resumption.
// Without a threshold quiet is cleared.
std::optional<Silence> PtyManager::silence(const std::string& id, std::optional<Clock::duration> threshold) {
    std::lock_guard lock(mutex);
    auto it = sessions.find(id);
    if (it == sessions.end() || it->second->exit_code)
        return std::nullopt;
    auto& shared = *it->second->output;
    std::lock_guard output_lock(shared.mutex);
    auto now = Clock::now();
    Silence s{now - shared.output.last_activity, now - shared.output.last_output, false};
    s.quiet = threshold && s.since_activity >= *threshold;
    shared.output.quiet = s.quiet;
    return s;
}

namespace {

// A removed terminal's reader must not wait for its page: it reads on to the hang-up and ends.
void release_reader(Session& session) {
    std::lock_guard output_lock(session.output->mutex);
    session.output->detach();
}

} // namespace

void forget_sessions(app::App& app, const std::vector<std::int64_t>& session_ids) {
    // A terminal's id is the session's number in decimal, so 42 becomes "42".
    for (auto id : session_ids)
        forget(app, std::to_string(id));
}

// Removes a terminal with its saved output. Unlike kill, it accepts an unknown id and does not
// tell the listeners.
void forget(app::App& app, const std::string& id) {
    pty_output::discard_saved_output(app, id);
    auto& manager = app.state<PtyManager>();
    std::lock_guard lock(manager.mutex);
    // A start in progress has no session to hang up yet; spawn sees the mark when it finishes and
    // does it then.
    if (auto starting = manager.starting.find(id); starting != manager.starting.end())
        starting->second.cancelled = true;
    auto node = manager.sessions.extract(id);
    if (node.empty())
        return;
    if (!node.mapped()->exit_code)
        (void)node.mapped()->killer.hang_up();
    release_reader(*node.mapped());
    node.mapped().reset();
}

// ---------------------------------------------------------------------------------------------
// Commands

namespace {

std::string unknown(const std::string& id) {
    return fmt::format("unknown pty `{}`", id);
}

// The session under the held manager lock, or null.
Session* find(PtyManager& manager, const std::string& id) {
    auto it = manager.sessions.find(id);
    return it == manager.sessions.end() ? nullptr : it->second.get();
}

// Runs `work` on the registered session under the manager lock; "unknown pty" when there is none.
template <class F>
auto with_session(app::App& app, const std::string& id, F&& work)
    -> decltype(work(std::declval<Session&>())) {
    // The manager's mutex is held during `work`, so `work` must not call anything that takes it
    // again.
    auto& manager = app.state<PtyManager>();
    std::lock_guard lock(manager.mutex);
    auto* s = find(manager, id);
    if (!s)
        return std::unexpected(unknown(id));
    return work(*s);
}

} // namespace

// Starts a terminal under an id that is neither registered nor starting. The Db lock is released
// before the manager's is taken, and neither is held while the program is started.
std::expected<void, std::string> spawn(app::App& app, const SpawnOptions& options) {
    std::vector<fs::path> startup;
    {
        auto conn = app.state<db::Db>().lock();
        startup = settings::startup_file_paths(*conn);
    }
    auto& manager = app.state<PtyManager>();
    {
        std::lock_guard lock(manager.mutex);
        if (manager.sessions.contains(options.id) || manager.starting.contains(options.id))
            return std::unexpected(fmt::format("pty `{}` already exists", options.id));
        // Reserves the id: a second spawn is refused, kill and forget have an entry to cancel, and
        // mark_exited waits for it to go.
        manager.starting.emplace(options.id, PtyManager::Starting{});
    }
    std::vector<std::pair<std::string, std::string>> extra;
    if (auto socket = paths::socket_path())
        extra.emplace_back("KESTRIN_SOCKET",
                           text::lossy_utf8(socket_server::name_for_peers(app, *socket).string()));
    auto restored = std::make_shared<const pty_output::Restored>(
        options.restore ? pty_output::restored_output(app, options.id) : pty_output::Restored{});
    // Published so that persist_all can save this output again if it runs before the session is
    // registered. The entry still exists, as only spawn removes it.
    if (!restored->bytes.empty()) {
        std::lock_guard lock(manager.mutex);
        manager.starting[options.id].restored = restored;
    }
    auto session = spawn_session(options, startup, extra, restored->bytes, GENERATION.fetch_add(1), app);
    bool cancelled = false;
    {
        // The cancel mark is read and the session registered under one lock, so a concurrent kill
        // finds either the starting entry or the session.
        std::lock_guard lock(manager.mutex);
        auto node = manager.starting.extract(options.id);
        cancelled = !node.empty() && node.mapped().cancelled;
        if (session && !cancelled)
            manager.sessions.emplace(options.id, std::move(*session));
    }
    // Needed after a failed or cancelled start too, since an exit thread may be waiting for the id
    // to leave `starting`.
    manager.settled.notify_all();
    if (!session) {
        // Hands the restored output back, so that a failed start does not lose it.
        pty_output::put_back(app, options.id, *restored);
        return std::unexpected(session.error());
    }
    if (cancelled)
        (void)(*session)->killer.hang_up();
    app::tell<Listeners>(app);
    return {};
}

std::expected<void, std::string> write(app::App& app, const std::string& id, const std::string& data) {
    return with_session(app, id, [&](Session& s) -> std::expected<void, std::string> {
        // Input for a program that has ended is dropped without an error while its terminal
        // remains registered.
        if (s.exit_code)
            return {};
        return s.input.send(data);
    });
}

std::expected<void, std::string> resize(app::App& app, const std::string& id, std::uint16_t cols,
                                        std::uint16_t rows) {
    // The command takes columns first, the terminal takes rows first.
    return with_session(app, id, [&](Session& s) { return s.master.resize(rows, cols); });
}

std::expected<void, std::string> repaint(app::App& app, const std::string& id, std::uint16_t cols,
                                         std::uint16_t rows) {
    return with_session(app, id, [&](Session& s) {
        {
            std::lock_guard output_lock(s.output->mutex);
            // Set before the resize because the redraw may arrive at once. For one second output
            // is passed on as usual but does not count as activity.
            s.output->output.mute_until = Clock::now() + std::chrono::seconds(1);
        }
        return s.master.resize(rows, cols);
    });
}

std::expected<void, std::string> kill(app::App& app, const std::string& id) {
    pty_output::discard_saved_output(app, id);
    std::unique_ptr<Session> session;
    {
        auto& manager = app.state<PtyManager>();
        std::lock_guard lock(manager.mutex);
        auto node = manager.sessions.extract(id);
        if (node.empty()) {
            auto starting = manager.starting.find(id);
            if (starting == manager.starting.end())
                return std::unexpected(unknown(id));
            // Success is reported now; the program is hung up when spawn finishes.
            starting->second.cancelled = true;
            return {};
        }
        // Taken out of the table under the lock and hung up after it. If the hang-up fails, the
        // caller gets the error though the session is already gone from the table.
        session = std::move(node.mapped());
        release_reader(*session);
    }
    if (!session->exit_code)
        TRY(session->killer.hang_up());
    app::tell<Listeners>(app);
    return {};
}

std::vector<SessionInfo> list(app::App& app) {
    auto& manager = app.state<PtyManager>();
    std::lock_guard lock(manager.mutex);
    std::vector<SessionInfo> out;
    out.reserve(manager.sessions.size());
    for (const auto& [id, s] : manager.sessions)
        out.push_back({id, s->exit_code});
    return out;
}

// Tells whether something other than the started program has the foreground. For a shell with
// process id 500, a leader of 620 means busy and 500 means idle. An ended or unknown terminal is
// not busy.
bool busy(app::App& app, const std::string& id) {
    auto& manager = app.state<PtyManager>();
    std::lock_guard lock(manager.mutex);
    auto* s = find(manager, id);
    if (!s || s->exit_code)
        return false;
    auto leader = s->master.foreground_leader();
    return s->pid && leader && static_cast<pid_t>(*s->pid) != *leader;
}

std::expected<Attached, std::string> attach(app::App& app, const std::string& id, app::Channel channel,
                                            std::optional<EmulatorSize> size) {
    return with_session(app, id, [&](Session& s) -> std::expected<Attached, std::string> {
        std::lock_guard output_lock(s.output->mutex);
        auto attached = s.output->output.attach(channel, size);
        // The reader may be waiting for the previous page; waking it makes it look at the new
        // channel.
        s.output->wake();
        return attached;
    });
}

std::expected<void, std::string> detach(app::App& app, const std::string& id) {
    return with_session(app, id, [&](Session& s) -> std::expected<void, std::string> {
        std::lock_guard output_lock(s.output->mutex);
        s.output->detach();
        return {};
    });
}

// ---------------------------------------------------------------------------------------------
// Saved output

void persist_all(app::App& app) {
    // Collected under the manager's lock and written without it, so slow files do not block the
    // commands. The shared pointers keep the output alive if a terminal is removed meanwhile.
    struct Saved {
        std::string id;
        std::shared_ptr<SharedOutput> output;                 // a registered terminal's
        std::shared_ptr<const pty_output::Restored> restored; // or a starting one's
    };
    std::vector<Saved> all;
    {
        auto& manager = app.state<PtyManager>();
        std::lock_guard lock(manager.mutex);
        for (const auto& [id, session] : manager.sessions)
            all.push_back({id, session->output, nullptr});
        // A cancelled start is left out because kill and forget have discarded its saved output,
        // which must not be written again.
        for (const auto& [id, starting] : manager.starting)
            if (!starting.cancelled && starting.restored && !starting.restored->bytes.empty())
                all.push_back({id, nullptr, starting.restored});
    }
    auto folder = pty_output::make_saved_output_folder(app);
    std::string bytes;
    for (const auto& saved : all) {
        auto file = pty_output::buffer_file(app, saved.id);
        if (!file)
            continue;
        // A missing folder is logged for each terminal and does not stop the loop or reach the
        // caller.
        if (!folder) {
            pty_output::log_not_saved(saved.id, folder.error());
            continue;
        }
        if (saved.output) {
            bytes.clear();
            // Held only for the copy, so the reader can go on while the file is written.
            std::lock_guard output_lock(saved.output->mutex);
            saved.output->output.scrollback.append_to(bytes);
        } else {
            bytes = saved.restored->saved;
        }
        pty_output::save_output(*file, bytes);
    }
}

} // namespace pty
