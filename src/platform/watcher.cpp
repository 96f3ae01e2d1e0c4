/*
 * Turns raw inotify events into batches of distinct paths and hands them to a callback on a thread
 * of its own. start sets up the watches on the calling thread, then the loop owns the state: it
 * sleeps until an event, a batch deadline, a retry deadline or the stop signal, gathers paths
 * through note and passes them on in flush. Folders refused by the watch limit wait in a list that
 * is retried on a timer. Destroying the watcher signals the thread and joins it before the
 * descriptors are closed.
 */
#include "platform/watcher.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace watcher {

namespace {

// Atomic because watcher threads may read it while another thread sets it.
std::atomic<AddWatch> add_watch_override{nullptr};

int add_watch(int fd, const char* path, std::uint32_t mask) {
    auto add = add_watch_override.load();
    return add ? add(fd, path, mask) : inotify_add_watch(fd, path, mask);
}

// Both errors can pass once watches or kernel memory are freed, so they lead to a retry; other
// errors do not.
bool limit_reached(int err) {
    return err == ENOSPC || err == ENOMEM;
}

// IN_ONLYDIR makes the call fail if the path has stopped being a folder since it was listed.
constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

} // namespace

struct Watcher::State {
    fs::path root;
    Options options;
    Handler handler;
    int inotify = -1;
    int stop = -1; // an eventfd: written once to end the thread
    std::thread thread;
    // Touched only by the thread once it runs (and by start before that).
    std::unordered_map<int, fs::path> dirs;
    // Mirrors the size of dirs, as an atomic, so that folders() can be called from other threads
    // without touching the map.
    std::atomic<std::size_t> watched{0};
    bool limit_told = false;
    // Folders the limit left unwatched (their subfolders were not looked into), and when to try
    // them again.
    std::vector<fs::path> unwatched;
    // Has meaning only while unwatched is not empty.
    Clock::time_point retry_at{};
    // The batch being gathered.
    std::vector<fs::path> batch;
    std::unordered_set<std::string> seen;
    Clock::time_point first{};
    Clock::time_point last{};

    ~State() {
        if (inotify >= 0)
            ::close(inotify);
        if (stop >= 0)
            ::close(stop);
    }

    // Watches one folder: 0, or the errno of the failure (a reached limit is told to options.warn once).
    int add(const fs::path& dir, bool follow) {
        // Only the root may be a symbolic link; below it links are refused, so a link cannot lead
        // the watcher out of the tree or round in a circle.
        auto mask = kMask | (follow ? 0u : static_cast<std::uint32_t>(IN_DONT_FOLLOW));
        int wd = add_watch(inotify, dir.c_str(), mask);
        if (wd < 0) {
            int err = errno;
            if (limit_reached(err) && options.recursive) {
                // The first refused folder sets the deadline; further ones must not push it back.
                if (unwatched.empty())
                    retry_at = Clock::now() + options.retry;
                unwatched.push_back(dir);
            }
            if (limit_reached(err) && !limit_told) {
                limit_told = true;
                if (options.warn)
                    options.warn(fmt::format(
                        "inotify watch limit reached under {}: {} folders watched, the rest are not",
                        root.string(), watched.load()));
            }
            return err;
        }
        // inotify returns the same descriptor for a folder it already watches, for instance after
        // a rename inside the tree. The path is then replaced and the count stays as it is.
        if (dirs.insert_or_assign(wd, dir).second)
            watched.fetch_add(1);
        return 0;
    }

    void note(fs::path p) {
        auto now = Clock::now();
        // first is fixed for the batch and bounds the total wait, while last moves with each
        // event, repeated paths included.
        if (batch.empty())
            first = now;
        last = now;
        if (seen.insert(p.native()).second)
            batch.push_back(std::move(p));
    }

    // Watches the folders below `dir` (not `dir` itself); with `report`, also notes every entry
    // found, so that files written before their folder was watched are not missed.
    void add_below(const fs::path& dir, bool report) {
        std::error_code ec;
        fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
        for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
            if (report)
                note(it->path());
            std::error_code kind_ec;
            if (!it->is_directory(kind_ec) || it->is_symlink(kind_ec))
                continue;
            // A folder that is skipped or could not be watched is not entered. If the limit was
            // the cause, add has queued it and retry_unwatched walks its subfolders later.
            if ((options.skip && options.skip(it->path())) || add(it->path(), false) != 0)
                it.disable_recursion_pending();
        }
    }

    // Tries the unwatched folders again, in order, until the limit stops it; a folder that is gone
    // is forgotten.
    void retry_unwatched() {
        // The list is moved out first because add appends to unwatched while this loop runs.
        auto pending = std::move(unwatched);
        unwatched.clear();
        for (auto dir = pending.begin(); dir != pending.end(); ++dir) {
            int err = add(*dir, false);
            if (err == 0) {
                add_below(*dir, false);
                note(*dir);
            } else if (limit_reached(err)) {
                // add put this folder back among the unwatched: the ones after it wait with it.
                unwatched.insert(unwatched.end(), std::make_move_iterator(dir + 1),
                                 std::make_move_iterator(pending.end()));
                break;
            }
        }
        retry_at = Clock::now() + options.retry;
        if (unwatched.empty()) {
            limit_told = false;
            if (options.recovered)
                options.recovered(fmt::format("inotify watches free again: every folder under {} is "
                                              "watched ({} folders)",
                                              root.string(), watched.load()));
        }
    }

    void read_events() {
        alignas(inotify_event) char buf[64 * 1024];
        for (;;) {
            auto n = ::read(inotify, buf, sizeof buf);
            // The descriptor is non-blocking, so an empty queue ends the loop with an error
            // instead of a wait.
            if (n <= 0)
                return;
            for (char* p = buf; p < buf + n;) {
                auto* ev = reinterpret_cast<inotify_event*>(p);
                // len counts the name with its padding: with a 16-byte header and a len of 16 the
                // next event starts 32 bytes on.
                p += sizeof(inotify_event) + ev->len;
                on_event(*ev);
            }
        }
    }

    void on_event(const inotify_event& ev) {
        // An overflow event belongs to no watch, so it must be handled before the lookup. Events
        // were lost, and the root stands for whatever changed below it.
        if (ev.mask & IN_Q_OVERFLOW) {
            note(root);
            return;
        }
        auto it = dirs.find(ev.wd);
        if (it == dirs.end())
            return;
        // The kernel has dropped this watch, for example because the folder was deleted, so its
        // descriptor must no longer map to a path.
        if (ev.mask & IN_IGNORED) {
            dirs.erase(it);
            watched.fetch_sub(1);
            return;
        }
        fs::path path = ev.len ? it->second / ev.name : it->second;
        bool arrived_dir = (ev.mask & IN_ISDIR) && (ev.mask & (IN_CREATE | IN_MOVED_TO));
        // The watch is placed before the contents are listed: a file created in between is then
        // seen by one or both, and the batch drops the duplicate.
        if (options.recursive && arrived_dir && !(options.skip && options.skip(path)) &&
            add(path, false) == 0)
            add_below(path, true);
        note(std::move(path));
    }

    void flush() {
        auto paths = std::move(batch);
        batch.clear();
        seen.clear();
        try {
            handler(paths);
        } catch (...) {
            // A failing handler must not end the watcher.
        }
    }

    static int until(Clock::time_point due) {
        // Rounded up, so that 0.4 ms left becomes a sleep of 1 ms and not a series of polls with a
        // timeout of 0.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count();
        return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
    }

    int timeout_ms() const {
        if (batch.empty())
            return -1;
        // With the defaults of 300 and 1200 ms and an event every 200 ms from time 0, the quiet
        // period is never reached and the batch goes out at 1200.
        return until(std::min(last + options.debounce, first + options.max_wait));
    }

    int poll_ms() const {
        int batch_ms = timeout_ms();
        if (unwatched.empty())
            return batch_ms;
        int retry_ms = until(retry_at);
        // -1 means no batch is waiting; a plain minimum would choose it and sleep past the retry.
        return batch_ms < 0 ? retry_ms : std::min(batch_ms, retry_ms);
    }

    void loop() {
        for (;;) {
            pollfd fds[2] = {{inotify, POLLIN, 0}, {stop, POLLIN, 0}};
            int r = ::poll(fds, 2, poll_ms());
            if (r < 0 && errno != EINTR)
                return;
            // Stopping comes first, so a batch still being gathered is dropped.
            if (fds[1].revents)
                return;
            if (fds[0].revents & POLLIN)
                read_events();
            if (!unwatched.empty() && Clock::now() >= retry_at)
                retry_unwatched();
            if (!batch.empty() && timeout_ms() == 0)
                flush();
        }
    }
};

std::expected<std::unique_ptr<Watcher>, std::string> Watcher::start(const fs::path& folder, Options options,
                                                                    Handler handler) {
    auto s = std::make_unique<State>();
    s->root = folder;
    s->options = std::move(options);
    s->handler = std::move(handler);
    s->inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (s->inotify < 0)
        return std::unexpected(fmt::format("cannot watch {}: {}", folder.string(), std::strerror(errno)));
    s->stop = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (s->stop < 0)
        return std::unexpected(fmt::format("cannot watch {}: {}", folder.string(), std::strerror(errno)));
    if (int err = s->add(folder, true); err != 0)
        return std::unexpected(fmt::format("cannot watch {}: {}", folder.string(), std::strerror(err)));
    if (s->options.recursive)
        s->add_below(folder, false);
    // The state lives on the heap, so this pointer stays valid when its owner moves into the
    // Watcher.
    auto* state = s.get();
    s->thread = std::thread([state] { state->loop(); });
    return std::unique_ptr<Watcher>(new Watcher(std::move(s)));
}

Watcher::Watcher(std::unique_ptr<State> state) : state_(std::move(state)) {}

Watcher::~Watcher() {
    std::uint64_t one = 1;
    // The eventfd is never read, so it stays readable and the thread sees it even if it was busy
    // when this was written.
    [[maybe_unused]] auto n = ::write(state_->stop, &one, sizeof one);
    if (state_->thread.joinable())
        state_->thread.join();
}

void set_add_watch_for_tests(AddWatch add) {
    add_watch_override.store(add);
}

std::size_t Watcher::folders() const {
    return state_->watched.load();
}

} // namespace watcher
