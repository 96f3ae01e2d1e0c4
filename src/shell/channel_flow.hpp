#pragma once
// The flow control of one byte channel, shared by the shells: the bytes sent that the page has
// not acknowledged, and the senders waiting for it to take more. Guarded by its owner's lock; the
// resume functions it hands out are called by the owner once that lock is released.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace shell {

struct ChannelFlow {
    using Resume = std::vector<std::function<void()>>;

    std::uint64_t unacknowledged = 0;
    bool closed = false; // the page closed the channel: nothing more is sent

    // Keeps `resume` when more than `limit` bytes are unacknowledged; false when there is nothing
    // to wait for.
    bool wait(std::uint64_t limit, std::function<void()> resume) {
        if (closed || unacknowledged <= limit)
            return false;
        waiters_.emplace_back(limit, std::move(resume));
        return true;
    }
    void acknowledge(std::uint64_t bytes, Resume& out) {
        unacknowledged -= std::min(bytes, unacknowledged);
        take(false, out);
    }
    // Every waiter goes on: the channel closed, or (without `close`) its page is gone.
    void release(bool close, Resume& out) {
        closed = closed || close;
        unacknowledged = 0;
        take(true, out);
    }

  private:
    void take(bool all, Resume& out) {
        std::erase_if(waiters_, [&](auto& waiter) {
            if (!all && unacknowledged > waiter.first)
                return false;
            out.push_back(std::move(waiter.second));
            return true;
        });
    }

    std::vector<std::pair<std::uint64_t, std::function<void()>>> waiters_; // limit, resume
};

// Calls the resume functions taken from flows (with the owner's lock released).
inline void resume_all(ChannelFlow::Resume& resume) {
    for (auto& r : resume)
        r();
}

} // namespace shell
