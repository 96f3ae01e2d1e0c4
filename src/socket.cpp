/*
 * Serves kestrin.sock: clients send lines of JSON, either requests answered through mcp or hook
 * events that move a session's agent status. One poll thread holds the idle connections and passes
 * those with bytes to detached worker threads; a worker gives its connection back when the reader
 * would block, or closes it. The lists and counts these threads share are guarded by mutex_. A
 * hook event goes from handle_line to handle_hook, which writes the database in one transaction
 * and only then emits events and notifies. start() has to run first, and stop() waits until no
 * worker is left.
 */
#include "socket.hpp"

#include "agent_sessions.hpp"
#include "attention.hpp"
#include "blocking.hpp"
#include "db.hpp"
#include "keep_awake.hpp"
#include "mcp.hpp"
#include "notifications.hpp"
#include "paths.hpp"
#include "platform/files.hpp"
#include "platform/memory.hpp"
#include "pty.hpp"
#include "sessions.hpp"
#include "shell/app.hpp"
#include "strict.hpp"
#include "telemetry.hpp"
#include "text.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>

namespace fs = std::filesystem;

namespace socket_server {

using shell::App;
using Clock = std::chrono::steady_clock;

// ---- Server ------------------------------------------------------------------------------------

namespace {

void set_timeouts(int fd, std::chrono::milliseconds limit) {
    net::set_receive_limit(fd, limit);
    net::set_send_limit(fd, limit);
}

// Whether an application already listens at `path`: a stale file of a crashed run refuses.
bool answers(const fs::path& path) {
    return static_cast<bool>(net::unix_connect(path));
}

// Counts the poll thread through Counted and the workers by hand in dispatch() and work(), because
// a worker is counted before its thread exists.
std::atomic<std::size_t> g_threads{0};

// Counts the thread it lives on in running_threads().
struct Counted {
    Counted() { g_threads.fetch_add(1); }
    ~Counted() { g_threads.fetch_sub(1); }
};

// How long the listener rests when the process is out of descriptors, so that the poll does not spin
// on a connection it cannot take.
constexpr auto kOutOfDescriptorsRest = std::chrono::milliseconds(100);

} // namespace

// One client's descriptor with the reader that works on it. It owns the descriptor and closes it
// when destroyed, so it is passed on by unique_ptr and cannot be copied. The reader stays with the
// connection, so that the next worker continues with the same one.
struct Server::Connection {
    Connection(int fd, LongLines* budget, std::chrono::milliseconds wait)
        : fd(fd), reader(fd, kLineCap, budget, wait) {}
    ~Connection() { fd::close(fd); }
    Connection(const Connection&) = delete;

    int fd;
    LineReader reader;
    Clock::time_point idle_until; // closed when no byte came by then
};

Server::~Server() {
    stop();
}

void Server::wake() {
    wake_.poke();
}

// Ends the poll thread and the workers, in an order that lets nobody use what is already gone. A
// second call returns at once, so the destructor does nothing after an explicit stop().
void Server::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        stopping_ = true;
        // A worker may be blocked in a read or a send on its connection. Shutting the socket down
        // ends that call, while the descriptor itself stays open until its worker closes it.
        for (int fd : busy_)
            net::shutdown(fd);
    }
    long_lines_.close();
    changed_.notify_all();
    wake();
    if (poll_thread_.joinable())
        poll_thread_.join();
    // Only after the join: the poll loop uses the listener without a lock.
    listener_.reset();
    {
        std::lock_guard lock(mutex_);
        waiting_.clear();
        returned_.clear();
    }
    // app_ is null in a server that start() never set up. Requests still being handled are
    // abandoned before the wait below, which lasts until their workers have returned.
    if (app_)
        mcp::abandon_all(*app_);
    {
        std::unique_lock lock(mutex_);
        // The workers are detached and cannot be joined, so the count is the only sign that none
        // of them uses this object any more.
        changed_.wait(lock, [&] { return active_ == 0; });
    }
    wake_ = {};
}

std::size_t running_threads() {
    return g_threads.load();
}

// Runs on the poll thread until stopping_ is set. The idle list belongs to this thread alone and
// needs no lock; workers put connections into returned_ and poke wake_, so that a poll already
// under way takes notice of them.
void Server::poll_loop() {
    Counted counted;
    telemetry::guard_thread();
    std::vector<std::unique_ptr<Connection>> idle;
    std::vector<net::Watch> fds;
    auto listener_rests_until = Clock::time_point();
    for (;;) {
        // Read anew in each round, so that a changed limit applies to connections that become idle
        // from then on.
        auto timeout = std::chrono::milliseconds(read_timeout_ms.load());
        auto now = Clock::now();
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                return;
            for (auto& c : returned_) {
                // The idle time starts again when a worker gives the connection back, not when it
                // was accepted.
                c->idle_until = now + timeout;
                idle.push_back(std::move(c));
            }
            returned_.clear();
        }
        // Erasing an expired connection destroys it, which closes its descriptor.
        std::erase_if(idle, [&](const auto& c) { return c->idle_until <= now; });

        bool listening = now >= listener_rests_until;
        auto next = listening ? Clock::time_point::max() : listener_rests_until;
        fds.clear();
        fds.push_back({wake_.read_end.get()});
        // The slot is kept even while the listener rests, because the order is fixed: 0 is the
        // wake pipe, 1 the listener, and idle[i] is at i + 2.
        fds.push_back({listening ? listener_.get() : -1});
        for (const auto& c : idle) {
            fds.push_back({c->fd});
            next = std::min(next, c->idle_until);
        }
        // No deadline at all leaves -1, a wait without end. Otherwise the time left is rounded up:
        // with 0.4 ms to go, rounding down would give 0 and the loop would spin until the deadline
        // passed.
        int wait_ms = -1;
        if (next != Clock::time_point::max())
            wait_ms = static_cast<int>(
                std::chrono::ceil<std::chrono::milliseconds>(std::max(next - now, Clock::duration(0)))
                    .count());
        if (!net::wait_readable(fds, wait_ms)) {
            telemetry::logger("socket")->warn("kestrin.sock: poll failed ({})", std::strerror(errno));
            std::this_thread::sleep_for(kOutOfDescriptorsRest);
            continue;
        }
        if (fds[0].ready)
            wake_.drain();
        // Bytes, an end or an error: a thread reads it.
        std::vector<std::unique_ptr<Connection>> ready;
        std::size_t kept = 0;
        // Splits idle into ready and kept in place. This has to come before new connections are
        // accepted, as they have no slot in fds and would break the i + 2 relation.
        for (std::size_t i = 0; i < idle.size(); ++i) {
            if (fds[i + 2].ready)
                ready.push_back(std::move(idle[i]));
            else
                idle[kept++] = std::move(idle[i]);
        }
        idle.resize(kept);

        now = Clock::now();
        // Takes the connections that are pending until accept gives none, so that a burst does not
        // need a poll round for each.
        while (listening && fds[1].readable) {
            net::Accepted why;
            int fd = net::accept(listener_.get(), true, why);
            if (fd < 0) {
                // The pending connection would keep the listener readable, so the listener is left
                // out of the poll until the rest is over; the idle connections are still watched
                // meanwhile.
                if (why == net::Accepted::out_of_descriptors)
                    listener_rests_until = now + kOutOfDescriptorsRest;
                break;
            }
            // The peer runs as this user; anyone else is closed unread.
            if (!net::peer_is_same_user(fd)) {
                fd::close(fd);
                continue;
            }
            timeout = std::chrono::milliseconds(read_timeout_ms.load());
            set_timeouts(fd, timeout);
            // Connections with bytes have already been moved to ready, so only silent ones are
            // counted here. The one with the earliest deadline makes room for the new one.
            if (idle.size() >= kMaxIdleConnections) {
                auto oldest = std::min_element(idle.begin(), idle.end(), [](const auto& a, const auto& b) {
                    return a->idle_until < b->idle_until;
                });
                telemetry::logger("socket")->warn(
                    "kestrin.sock: closing the connection idle the longest: {} connections are idle",
                    kMaxIdleConnections);
                idle.erase(oldest);
            }
            auto c = std::make_unique<Connection>(fd, &long_lines_,
                                                  std::chrono::milliseconds(long_line_wait_ms.load()));
            c->idle_until = now + timeout;
            idle.push_back(std::move(c));
        }
        dispatch(ready);
    }
}

// Starts a worker for each ready connection, up to kMaxConnections; the others queue in waiting_,
// where a worker that finishes picks them up. A connection that is left in the vector, because of
// a stop or a failed thread start, is closed when the caller's vector goes.
void Server::dispatch(std::vector<std::unique_ptr<Connection>>& ready) {
    std::lock_guard lock(mutex_);
    for (auto& c : ready) {
        if (stopping_)
            return;
        if (active_ >= kMaxConnections) {
            waiting_.push_back(std::move(c));
            continue;
        }
        int fd = c->fd;
        // Entered before the thread starts, so that stop() finds the connection in busy_ and waits
        // for its worker even if the thread has not run yet.
        busy_.insert(fd);
        ++active_;
        g_threads.fetch_add(1);
        try {
            // The thread gets a plain pointer and becomes the owner once it runs. release() comes
            // after the constructor has succeeded: if it throws, the vector still owns the
            // connection, and the counts are taken back below.
            std::thread([this, c = c.get()] { work(std::unique_ptr<Connection>(c)); }).detach();
            (void)c.release();
        } catch (const std::system_error& e) {
            busy_.erase(fd);
            --active_;
            g_threads.fetch_sub(1);
            telemetry::logger("socket")->warn("kestrin.sock: no thread for a connection ({})", e.what());
        }
    }
}

// Body of a worker: serves its connection, hands it back or closes it, then goes on with a queued
// one. It holds its place in active_ across connections and gives it up only when the queue is
// empty or the server stops.
void Server::work(std::unique_ptr<Connection> c) {
    telemetry::guard_thread();
    for (;;) {
        auto served = Served::Done;
        // An exception must not leave a detached thread, as that would end the process. served is
        // still Done then, so the connection is closed.
        try {
            served = serve_lines(*app_, c->fd, c->reader);
        } catch (...) {
            telemetry::log_panic("kestrin.sock connection: " +
                                 blocking::describe_panic(std::current_exception()));
        }
        std::lock_guard lock(mutex_);
        // The descriptor leaves busy_ and is closed under the same lock. Otherwise stop() could
        // shut down a number that the system had already given to another file.
        busy_.erase(c->fd);
        if (served == Served::Wait && !stopping_) {
            returned_.push_back(std::move(c));
            wake();
        } else {
            c.reset();
        }
        // The queued connection replaces the finished one within this worker, so active_ stays as
        // it is. The lock is released at the end of the round, before serving.
        if (!waiting_.empty() && !stopping_) {
            c = std::move(waiting_.front());
            waiting_.pop_front();
            busy_.insert(c->fd);
            continue;
        }
        --active_;
        g_threads.fetch_sub(1);
        // Notified with the lock still held: stop() cannot see the count of 0 and go on to destroy
        // the condition variable before this call is over.
        changed_.notify_all();
        return;
    }
}

// The file name has to match the one that start() binds.
std::expected<fs::path, std::string> socket_path() {
    auto dir = paths::support_dir();
    if (!dir)
        return std::unexpected(dir.error());
    return *dir / "kestrin.sock";
}

// Prepares the folder and the socket, then starts the poll thread. Each step that returns an error
// comes before the Server is handed to the app, so that such a failure leaves no half-built one
// behind.
std::expected<void, std::string> start(App& app) {
    auto dir = paths::support_dir(app);
    if (!dir)
        return std::unexpected(dir.error());
    auto path = *dir / "kestrin.sock";
    std::error_code ec;
    bool existed = fs::exists(*dir, ec);
    fs::create_directories(*dir, ec);
    if (ec)
        return std::unexpected(ec.message());
    // Only a folder made here is restricted; one that was there before keeps its permissions.
    if (!existed)
        fs::permissions(*dir, fs::perms::owner_all, ec);
    if (!net::fits_unix_address(path))
        return std::unexpected(
            fmt::format("cannot bind {}: the path is too long for a socket", path.string()));
    // A socket that accepts a connection belongs to a running instance and must not be taken away
    // from it. One that refuses is left over, and is removed below because binding to an existing
    // path fails.
    if (auto st = files::info(path, false); st && st->kind == files::Kind::socket && answers(path))
        return std::unexpected(
            fmt::format("cannot bind {}: another running instance listens on it", path.string()));
    files::remove(path);
    auto wake = net::make_wake();
    if (!wake)
        return std::unexpected(fmt::format("cannot bind {}: {}", path.string(), wake.error()));
    auto listener = net::unix_listen(path);
    if (!listener)
        return std::unexpected(fmt::format("cannot bind {}: {}", path.string(), listener.error()));
    // The folder is the user's alone already; the file is too, in case the folder is loosened.
    files::set_mode(path, 0600);
    // Blocks of a long line's size are mapped and unmapped by themselves. glibc's sliding threshold
    // would serve them from the arena of each connection thread that once held one and keep them
    // there, so that the long-line budget bounded what is used but not what stays resident.
    memory::map_blocks_from(kSmallLine * 4);
    auto& server = app.manage<Server>();
    server.app_ = &app;
    server.listener_ = std::move(*listener);
    server.wake_ = std::move(*wake);
    // Started last, because poll_loop reads app_, listener_ and wake_ without a lock. The thread
    // holds a reference, so the Server must stay in place until stop() has joined it.
    server.poll_thread_ = std::thread([&server] { server.poll_loop(); });
    return {};
}

// Serves one connection on the calling thread, without the poll loop or the shared budget for long
// lines. A reader that would block ends it too, as the result is dropped. The descriptor is left
// open for the caller.
void handle_connection(App& app, int fd, std::chrono::milliseconds read_timeout) {
    set_timeouts(fd, read_timeout);
    LineReader reader(fd, kLineCap);
    (void)serve_lines(app, fd, reader);
}

// Handles lines until one of them has a reply, which is sent and ends the connection. Lines
// without a reply, such as most hook events, may follow each other. Wait means that the connection
// is still good and should be polled again; lines that are too long or refused are skipped without
// closing it.
Served serve_lines(App& app, int fd, LineReader& reader) {
    std::string raw;
    for (;;) {
        switch (reader.next(raw)) {
        case LineReader::Status::WouldBlock:
            return Served::Wait;
        case LineReader::Status::End:
        case LineReader::Status::Error:
            return Served::Done;
        case LineReader::Status::TooLong:
            telemetry::logger("socket")->warn("kestrin.sock: ignoring a line that is not JSON ({})",
                                              fmt::format("longer than {} bytes", kLineCap));
            continue;
        case LineReader::Status::Refused:
            telemetry::logger("socket")->warn(
                "kestrin.sock: ignoring a line longer than {} bytes: other connections kept the memory "
                "for long lines",
                kSmallLine);
            continue;
        case LineReader::Status::Line:
            break;
        }
        // Valid text is taken as it is: a long line is not copied.
        std::string line = text::valid_prefix(raw) == raw.size() ? std::move(raw) : text::lossy_utf8(raw);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (text::trim(line).empty())
            continue;
        if (auto reply = handle_line(app, line)) {
            // In blocking mode a long reply waits for a slow reader instead of failing halfway.
            // The send limit from set_timeouts bounds that wait.
            fd::set_blocking(fd, true);
            (void)net::send_all(fd, *reply + "\n");
            return Served::Done;
        }
    }
}

// Sorts a line into ignored, request or hook event and returns the reply, if there is one. Nothing
// returned means that the connection goes on to its next line.
std::optional<std::string> handle_line(App& app, std::string_view line) {
    auto parsed = parse_line(line);
    if (const auto* ignored = std::get_if<Ignored>(&parsed)) {
        telemetry::logger("socket")->warn("{}", ignored->warning);
        return std::nullopt;
    }
    if (const auto* request = std::get_if<mcp::SocketRequest>(&parsed)) {
        auto response = mcp::handle_request(app, *request);
        try {
            // dump() throws on text that is not valid UTF-8; the request then goes without a
            // reply.
            return mcp::Json(response).dump();
        } catch (const nlohmann::json::exception&) {
            return std::nullopt;
        }
    }
    return handle_hook(app, std::get<HookEvent>(parsed));
}

} // namespace socket_server

// ---- Hook events -------------------------------------------------------------------------------

namespace socket_server {

namespace {

// Payloads come from outside, so a missing key, another type or a payload that is no object all
// count as absent instead of throwing.
std::optional<std::string> text_of(const nlohmann::json& payload, const char* key) {
    if (!payload.is_object())
        return std::nullopt;
    auto it = payload.find(key);
    if (it == payload.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

// An absent value matches no name.
bool is_one_of(const std::optional<std::string>& v, std::initializer_list<std::string_view> names) {
    return v && std::find(names.begin(), names.end(), *v) != names.end();
}

// A path from a payload counts only when it names a regular file: no FIFO, device or folder.
std::optional<std::string> regular_file(const std::optional<std::string>& path) {
    if (!path)
        return std::nullopt;
    std::error_code ec;
    if (!fs::is_regular_file(fs::path(*path), ec))
        return std::nullopt;
    return path;
}

bool is_permission_notification(const std::optional<std::string>& type) {
    return is_one_of(type, {"permission_prompt", "elicitation_dialog", "elicitation_url_dialog"});
}

// The new agent status of a hook, from the stored status; nothing when the event is ignored.
struct Decision {
    std::string status;
    int turn_pending = 0;
    bool resolve_all = false; // the session's open items are resolved first
};

// Chooses the status without touching the database. A decision replaces turn_pending as well as
// the status, so each one except StillWorking clears the mark.
std::optional<Decision> decide(std::string_view hook, const nlohmann::json& payload, std::string_view stored,
                               std::int64_t stored_turn_pending) {
    if (hook == "UserPromptSubmit")
        return Decision{"working", 0, true};
    if (hook == "PermissionRequest")
        return Decision{"waiting", 0, false};
    if (hook == "Notification") {
        auto type = text_of(payload, "notification_type");
        if (is_permission_notification(type) || type == "agent_needs_input")
            return Decision{"waiting", 0, false};
        // turn_pending tells two kinds of "working" apart. After a Stop with a background task
        // running the row holds "working" and 1, and an idle prompt is ignored; with "working" and
        // 0 it turns the session idle.
        if (type == "idle_prompt" && stored == "working" && stored_turn_pending == 0)
            return Decision{"idle", 0, false};
        return std::nullopt;
    }
    if (hook == "Stop") {
        switch (stop_kind(payload)) {
        case StopKind::Ignored:
            return std::nullopt;
        case StopKind::StillWorking:
            return Decision{"working", 1, false};
        case StopKind::Done:
            return Decision{"done", 0, false};
        }
    }
    if (hook == "SessionStart")
        return Decision{"idle", 0, false};
    if (hook == "SessionEnd")
        return Decision{"idle", 0, true};
    return std::nullopt;
}

struct Written {
    AgentStatusEvent event;
    bool resolved = false; // open items were resolved
    std::optional<NewAttention> item;
};

// Steps that change the database for one event, in one transaction: all of them or none.
db::Result<std::optional<Written>> write_event(db::Conn& c, std::int64_t id, const HookEvent& e,
                                               const std::optional<std::string>& title) {
    struct Row {
        std::int64_t workspace_id;
        std::string branch;
        std::string status;
        std::int64_t turn_pending;
    };
    auto row = c.rows("SELECT w.id, w.branch, s.agent_status, s.turn_pending FROM sessions s "
                      "JOIN workspaces w ON w.id = s.workspace_id WHERE s.id = ?1",
                      {id}, [](const db::Row& r) {
                          return Row{r.int64(0), r.text(1), r.text(2), r.int64(3)};
                      });
    if (!row)
        return std::unexpected(row.error());
    if (row->empty())
        return std::nullopt;
    const auto& found = row->front();
    auto decision = decide(e.hook, e.payload, found.status, found.turn_pending);
    if (!decision)
        return std::nullopt;
    return c.transaction<std::optional<Written>>([&]() -> db::Result<std::optional<Written>> {
        auto uuid = text_of(e.payload, "session_id");
        // The conversation id is replaced only if the event also names a transcript that exists as
        // a regular file. Otherwise the stored id stays and only the time of activity moves.
        auto touched =
            regular_file(text_of(e.payload, "transcript_path")) && uuid
                ? c.execute("UPDATE sessions SET claude_session_uuid = ?1, last_active = datetime('now') "
                            "WHERE id = ?2",
                            {*uuid, id})
                : c.execute("UPDATE sessions SET last_active = datetime('now') WHERE id = ?1", {id});
        if (!touched)
            return std::unexpected(touched.error());
        if (auto r = c.execute("UPDATE sessions SET agent_status = ?1, turn_pending = ?2 WHERE id = ?3",
                               {decision->status, std::int64_t{decision->turn_pending}, id});
            !r)
            return std::unexpected(r.error());
        if (title)
            if (auto r = c.execute("UPDATE sessions SET ai_title = ?1 WHERE id = ?2", {*title, id}); !r)
                return std::unexpected(r.error());
        // Comes after the session's own update and in the same transaction; the workspace status
        // it returns goes into the event.
        auto rolled = attention::sync_workspace_status(c, found.workspace_id);
        if (!rolled)
            return std::unexpected(rolled.error());
        Written w;
        if (decision->resolve_all) {
            auto r = c.execute("UPDATE attention SET resolved_at = datetime('now') WHERE session_id = ?1 AND "
                               "resolved_at IS NULL",
                               {id});
            if (!r)
                return std::unexpected(r.error());
            w.resolved = *r > 0;
        }
        if (auto kind = attention_kind(e.hook, e.payload)) {
            // Older open "done" items are resolved before the insert, so that a session has one at
            // most. In the other order the new item would be resolved with them.
            if (*kind == "done")
                if (auto r = resolve_done(c, id); !r)
                    return std::unexpected(r.error());
            auto message = attention_message(e.hook, e.payload);
            db::Param m = message ? db::Param(*message) : db::Param(db::Null{});
            if (auto r = c.execute("INSERT INTO attention (session_id, kind, message) VALUES (?1, ?2, ?3)",
                                   {id, *kind, m});
                !r)
                return std::unexpected(r.error());
            w.item = NewAttention{id, *kind, message, found.branch};
        }
        // Read back, because this event may have changed neither value, and the event sent to the
        // page has to carry what is stored.
        auto stored = c.row("SELECT claude_session_uuid, ai_title FROM sessions WHERE id = ?1", {id},
                            [](const db::Row& r) {
                                return std::pair{r.opt_text(0), r.opt_text(1)};
                            });
        if (!stored)
            return std::unexpected(stored.error());
        w.event = AgentStatusEvent{id,     found.workspace_id, decision->status, *rolled,
                                   e.hook, stored->first,      stored->second};
        return w;
    });
}

// The conversation's title, read without any lock: the agent's own files, else for Codex the
// stored title or the prompt.
std::optional<std::string> title_for(const sessions::Session& record, const nlohmann::json& payload) {
    auto conversation = text_of(payload, "session_id");
    if (!conversation)
        conversation = record.claude_session_uuid;
    auto title = agent_sessions::conversation_title(record.agent, record.cwd, conversation,
                                                    regular_file(text_of(payload, "transcript_path")));
    if (title || record.agent != "codex")
        return title;
    if (record.ai_title)
        return record.ai_title;
    if (auto prompt = text_of(payload, "prompt")) {
        auto shortened = text::compact(*prompt);
        if (!shortened.empty())
            return shortened;
    }
    return std::nullopt;
}

bool in_view(App& app, std::int64_t session_id) {
    return attention::window_focused(app) && app.state<notifications::Selection>().get() == session_id;
}

// Applies the user's preferences to a new item. With session 7 selected in a focused window, an
// item of session 7 is dropped, and one of session 8 is shown only if when_focused is set. The Db
// lock is given back before anything is delivered.
void notify(App& app, const NewAttention& item) {
    notifications::Preferences prefs;
    {
        auto conn = app.state<db::Db>().lock();
        prefs = notifications::Preferences::read(*conn);
    }
    if (prefs.level == notifications::NotifyLevel::None)
        return;
    if (prefs.level == notifications::NotifyLevel::Important && item.kind == "done")
        return;
    if (attention::window_focused(app)) {
        if (!prefs.when_focused || app.state<notifications::Selection>().get() == item.session_id)
            return;
    }
    const char* format = item.kind == "question"     ? "{} is waiting"
                         : item.kind == "permission" ? "{} needs permission"
                                                     : "{} is done";
    // The format is chosen at run time, so fmt::runtime is needed to pass it without the
    // compile-time check.
    notifications::deliver(app, prefs, fmt::format(fmt::runtime(format), item.label),
                           item.message.value_or(""));
}

// The notes of the session's workspace, taken and marked delivered under one hold of Db.
std::optional<std::string> deliver_notes(App& app, std::int64_t session_id) {
    std::optional<std::string> text;
    {
        auto conn = app.state<db::Db>().lock();
        if (auto workspace = mcp::workspace_of_session(*conn, session_id))
            if (auto notes = mcp::take_pending_notes(*conn, *workspace))
                text = mcp::notes_context(*notes);
    }
    if (text)
        app.emit("notes-changed", nullptr);
    return text;
}

// The key is present even without notes, with null as its value. The indent of -1 keeps the reply
// on one line, which the line protocol needs, and invalid UTF-8 is replaced instead of making
// dump() throw.
std::string context_reply(const std::optional<std::string>& text) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["additionalContext"] = text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

db::Result<int> resolve_done(db::Conn& c, std::int64_t session_id) {
    return c.execute(
        "UPDATE attention SET resolved_at = datetime('now') WHERE session_id = ?1 AND kind = 'done' "
        "AND resolved_at IS NULL",
        {session_id});
}

// Tells whether a Stop really ends the turn. The mere presence of "agent_id" makes it ignored,
// whatever its value. A missing or malformed task list means Done.
StopKind stop_kind(const nlohmann::json& payload) {
    if (payload.is_object() && payload.contains("agent_id"))
        return StopKind::Ignored;
    auto tasks = payload.is_object() ? payload.find("background_tasks") : payload.end();
    if (!payload.is_object() || tasks == payload.end() || !tasks->is_array())
        return StopKind::Done;
    for (const auto& task : *tasks) {
        // Tasks of other types do not hold the turn open.
        if (!is_one_of(text_of(task, "type"),
                       {"shell", "agent", "subagent", "teammate", "workflow", "MCP task", "cloud session"}))
            continue;
        auto status = text_of(task, "status");
        // A task without a status counts as running: a completed "shell" beside an "agent" with no
        // status gives StillWorking.
        if (!is_one_of(status, {"completed", "failed", "killed"}))
            return StopKind::StillWorking;
    }
    return StopKind::Done;
}

// Has to agree with decide(): write_event asks for the kind only after a decision was made, so a
// hook that has a kind here but no decision there would never store an item.
std::optional<std::string> attention_kind(std::string_view hook, const nlohmann::json& payload) {
    if (hook == "PermissionRequest")
        return "permission";
    if (hook == "Notification") {
        auto type = text_of(payload, "notification_type");
        if (is_permission_notification(type))
            return "permission";
        if (type == "agent_needs_input")
            return "question";
        return std::nullopt;
    }
    if (hook == "Stop" && stop_kind(payload) == StopKind::Done)
        return "done";
    return std::nullopt;
}

// A permission request is described by its tool and the first line of the tool's description:
// "Bash" with "List files\nin src" gives "Bash: List files". If either is missing the other stands
// alone, and without both there is no message.
std::optional<std::string> attention_message(std::string_view hook, const nlohmann::json& payload) {
    if (hook != "PermissionRequest")
        return text_of(payload, "message");
    auto tool = text_of(payload, "tool_name");
    std::string first;
    if (payload.is_object())
        if (auto input = payload.find("tool_input"); input != payload.end())
            if (auto description = text_of(*input, "description")) {
                std::string_view d = *description;
                d = d.substr(0, d.find('\n'));
                if (d.ends_with('\r'))
                    d.remove_suffix(1);
                first = text::trim_space(d);
            }
    if (first.empty())
        return tool;
    return tool ? fmt::format("{}: {}", *tool, first) : first;
}

// Reads the session, finds its title, writes the event and then tells the rest of the application.
// A prompt gets a reply even when the id is invalid or the write fails; other hooks get none.
std::optional<std::string> handle_hook(App& app, const HookEvent& event) {
    bool prompt = event.hook == "UserPromptSubmit";
    auto id = mcp::parse_session_id(event.session);
    if (!id)
        return prompt ? std::optional(context_reply(std::nullopt)) : std::nullopt;
    std::optional<sessions::Session> record;
    {
        // The lock is held for this read only, because title_for reads files. The session may
        // change or vanish before the second lock, so write_event looks its row up again.
        auto conn = app.state<db::Db>().lock();
        if (auto r = sessions::get_session(*conn, *id); r && *r)
            record = std::move(**r);
    }
    auto title = record ? title_for(*record, event.payload) : std::nullopt;
    db::Result<std::optional<Written>> written{std::nullopt};
    {
        auto conn = app.state<db::Db>().lock();
        written = write_event(*conn, *id, event, title);
    }
    // Reached only after a successful write, so the page never hears of a status that was not
    // stored.
    if (written && *written) {
        const auto& w = **written;
        if (prompt)
            app.state<pty::PtyManager>().touch(std::to_string(*id));
        app.emit("agent-status", nlohmann::ordered_json(w.event));
        keep_awake::run(app, keep_awake::Grace::Grace);
        // A turn that ends before the user's eyes needs no mark: its item is resolved at once and
        // no notification is sent. Permission requests and questions stay open even in view.
        bool seen = w.item && w.item->kind == "done" && in_view(app, *id);
        if (seen) {
            auto conn = app.state<db::Db>().lock();
            (void)resolve_done(*conn, *id);
        }
        // After resolve_done, so that an item already seen is no longer open when the list is
        // published.
        if (w.item || w.resolved)
            attention::publish(app);
        if (w.item && !seen)
            notify(app, *w.item);
    }
    if (!prompt)
        return std::nullopt;
    // Notes are taken only for a prompt, the one hook whose reply can carry them; taking them
    // marks them delivered.
    return context_reply(deliver_notes(app, *id));
}

} // namespace socket_server
