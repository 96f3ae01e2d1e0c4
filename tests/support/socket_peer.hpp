#pragma once
// A stand-in for the running application on a Unix socket: every connection's first line goes to
// `answer`, whose text (if any) is written back before the connection is closed. An answer of
// `SocketPeer::kHold` writes nothing and keeps the connection until the other side closes it: an
// application that never answers, so that the caller's own time limit ends the wait, however
// slow the machine.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class SocketPeer {
  public:
    using Answer = std::function<std::optional<std::string>(const std::string& line)>;
    static inline const std::string kHold = "\x01hold";

    SocketPeer(std::filesystem::path path, Answer answer);
    ~SocketPeer();
    SocketPeer(const SocketPeer&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The first lines received, in order.
    std::vector<std::string> lines() const;

  private:
    void serve(int fd);

    std::filesystem::path path_;
    Answer answer_;
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    mutable std::mutex mutex_; // guards lines_ and workers_
    std::vector<std::string> lines_;
    std::vector<std::thread> workers_;
};

// Connects to a Unix socket; -1 when nobody listens.
int connect_unix(const std::filesystem::path& path);
// Writes `text` (then shuts the sending side when asked) and reads until the peer closes or
// `timeout` passes; what was read.
std::string exchange_unix(int fd, const std::string& text, std::chrono::milliseconds timeout,
                          bool shut_sending = false);

} // namespace testing_support
