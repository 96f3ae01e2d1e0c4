/*
 * Hands notes to a slow callback from a single detached thread, started on demand. post() and
 * drain() share a queue and a `sending` flag under one mutex, and the flag decides who starts the
 * thread and when it may end.
 */
#include "shell/notify_sender.hpp"

#include "blocking.hpp"

#include <deque>
#include <mutex>
#include <utility>

namespace shell {

namespace {

blocking::ThreadCount g_threads{0};

} // namespace

struct NotifySender::Shared {
    std::function<void(const Note&)> send;
    Limits limits;
    mutable std::mutex mutex; // guards queue and sending
    std::deque<std::pair<Clock::time_point, Note>> queue;
    bool sending = false;

    static void drain(const std::shared_ptr<Shared>& self) {
        std::unique_lock lock(self->mutex);
        for (;;) {
            auto now = self->limits.now();
            // The oldest note is in front, so the scan stops at the first fresh one. By default a
            // note that waited exactly 10,000 ms is still sent.
            while (!self->queue.empty() && now - self->queue.front().first > self->limits.max_wait)
                self->queue.pop_front();
            if (self->queue.empty()) {
                // Cleared under the lock that saw the queue empty, so a concurrent post() either
                // gets its note drained or starts a new thread.
                self->sending = false;
                return;
            }
            auto note = std::move(self->queue.front().second);
            self->queue.pop_front();
            // Unlocked during the call, so post() does not wait for the server.
            lock.unlock();
            self->send(note);
            lock.lock();
        }
    }
};

NotifySender::NotifySender(std::function<void(const Note&)> send, Limits limits)
    : shared_(std::make_shared<Shared>()) {
    shared_->send = std::move(send);
    shared_->limits = std::move(limits);
}

void NotifySender::post(Note note) {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->queue.emplace_back(shared_->limits.now(), std::move(note));
        while (shared_->queue.size() > shared_->limits.queued)
            shared_->queue.pop_front();
        if (shared_->sending)
            return;
        shared_->sending = true;
    }
    auto thread = blocking::start_thread(g_threads, "notification sender",
                                         [shared = shared_] { Shared::drain(shared); });
    if (thread) {
        thread->detach();
        return;
    }
    // Without a thread the notification cannot be shown; the next one tries again.
    std::lock_guard lock(shared_->mutex);
    // Also discards notes that other callers queued while `sending` was set, since no thread will
    // come for them.
    shared_->queue.clear();
    shared_->sending = false;
}

bool NotifySender::sending() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->sending;
}

} // namespace shell
