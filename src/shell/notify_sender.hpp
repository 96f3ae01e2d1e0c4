#pragma once
// The sender of desktop notifications. The notification server is a D-Bus peer that may answer each
// call late or not at all: one thread sends, in order, and what comes meanwhile waits in a queue
// deep enough for every agent of a user stopping at once. A notification that waited too long is
// dropped unshown, so that once the server is well again the fresh one shows within a call's limit
// instead of after a backlog. The thread starts with the first notification and ends when none
// waits; it keeps the queue alive by itself, so the sender may go while a call is still out.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace shell {

// How many notifications wait and for how long; tests shorten them and set the clock.
struct NotifyLimits {
    // Waiting besides the one being sent; past it the oldest goes. Far above any burst: what limits
    // a backlog is max_wait.
    std::size_t queued = 1000;
    std::chrono::milliseconds max_wait{10'000};
    std::function<std::chrono::steady_clock::time_point()> now = [] {
        return std::chrono::steady_clock::now();
    };
};

class NotifySender {
  public:
    using Clock = std::chrono::steady_clock;
    using Limits = NotifyLimits;
    struct Note {
        std::string summary, body;
    };

    // `send` shows one notification and may take as long as the server does.
    explicit NotifySender(std::function<void(const Note&)> send, Limits limits = {});
    NotifySender(const NotifySender&) = delete;
    NotifySender& operator=(const NotifySender&) = delete;

    // Queues the notification and returns at once.
    void post(Note note);
    // Whether the sending thread runs.
    bool sending() const;

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

} // namespace shell
