#pragma once
// A debounced file-system watcher over inotify: one folder, or a folder and every folder below it
// (folders created later are watched as they appear and their contents reported). It never polls:
// its thread sleeps in poll() until inotify or the stop signal wakes it.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace watcher {

struct Options {
    bool recursive = false;
    // A batch is handed over once no event came for this long (and at the latest after max_wait).
    std::chrono::milliseconds debounce{300};
    std::chrono::milliseconds max_wait{1200};
    // Folders for which this answers true are neither watched nor looked into (recursive only).
    std::function<bool(const std::filesystem::path& dir)> skip;
    // Told once, with a line for the log, when the system's limit on watches is reached (the
    // folders beyond it go unwatched); on the starting thread or the watcher's own.
    std::function<void(const std::string& message)> warn;
    // The folders left unwatched by the limit are tried again this often until all are watched
    // (watches freed elsewhere send no event); then `recovered` is told, and the next time the
    // limit is reached `warn` is told again. A folder watched late is reported as changed.
    std::chrono::milliseconds retry{2000};
    std::function<void(const std::string& message)> recovered;
};

// Stands in for inotify_add_watch when set (nullptr restores it): a test reaches the limit on
// watches without using up the machine's.
using AddWatch = int (*)(int fd, const char* path, std::uint32_t mask);
void set_add_watch_for_tests(AddWatch add);

// The changed paths of one batch, absolute, in the order they were seen (duplicates dropped).
using Handler = std::function<void(const std::vector<std::filesystem::path>& paths)>;

class Watcher {
  public:
    // Starts watching; fails with the system's text when inotify or the folder cannot be watched.
    static std::expected<std::unique_ptr<Watcher>, std::string> start(const std::filesystem::path& folder,
                                                                      Options options, Handler handler);
    // Stops the thread and closes the subscription; never call it from the handler.
    ~Watcher();

    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    // How many folders are watched (for logs and tests).
    std::size_t folders() const;

    struct State;

  private:
    explicit Watcher(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace watcher
