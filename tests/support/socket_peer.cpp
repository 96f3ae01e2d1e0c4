/*
 * One thread accepts connections and starts a worker thread for each; the worker reads a line,
 * records it, asks answer_ and replies. These threads share lines_ and workers_ under mutex_, and
 * stopping_ tells them to end. The client functions at the end do not use the class and work on a
 * plain descriptor.
 */
#include "support/socket_peer.hpp"

#include "platform/fd.hpp"
#include "platform/net.hpp"

#include <cstring>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testing_support {

SocketPeer::SocketPeer(std::filesystem::path path, Answer answer)
    : path_(std::move(path)), answer_(std::move(answer)) {
    auto listener = net::unix_listen(path_);
    EXPECT_TRUE(listener) << (listener ? "" : listener.error());
    if (listener)
        listener_ = listener->release();
    // Its accept loop waits for a connection, and ends when the listener is shut down.
    fd::set_blocking(listener_, true);
    thread_ = std::thread([this] {
        for (;;) {
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (stopping_)
                    return;
                continue;
            }
            std::lock_guard lock(mutex_);
            workers_.emplace_back([this, fd] { serve(fd); });
        }
    });
}

SocketPeer::~SocketPeer() {
    // Set before the shutdown makes accept fail, so that the loop sees it and returns. Once that
    // thread is joined no worker can be added, and the list can be taken.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
    // Joined outside the lock, since a worker may still need mutex_ to record its line.
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        workers.swap(workers_);
    }
    for (auto& w : workers)
        w.join();
    ::unlink(path_.c_str());
}

std::vector<std::string> SocketPeer::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

void SocketPeer::serve(int fd) {
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n')
        line += c;
    {
        // Recorded before the answer goes out, so a client that has its reply finds its line in
        // lines(). answer_ runs outside the lock, and several connections can call it at once.
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
    }
    auto reply = answer_(line);
    // The poll wakes every 50 ms to look at stopping_; bytes that still arrive are read and
    // dropped.
    if (reply == kHold) {
        // Until the other side closes (the end of the stream) or the peer stops.
        for (pollfd p{fd, POLLIN, 0}; !stopping_;)
            if (::poll(&p, 1, 50) > 0 && ::read(fd, &c, 1) <= 0)
                break;
    } else if (reply) {
        (void)::send(fd, reply->data(), reply->size(), MSG_NOSIGNAL);
    }
    ::close(fd);
}

int connect_unix(const std::filesystem::path& path) {
    return net::unix_connect(path).release();
}

std::string exchange_unix(int fd, const std::string& text, std::chrono::milliseconds timeout,
                          bool shut_sending) {
    std::string_view rest = text;
    while (!rest.empty()) {
        auto n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n <= 0)
            break;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (shut_sending)
        ::shutdown(fd, SHUT_WR);
    std::string out;
    // One deadline covers all the reads: with 500 ms and a first piece after 200 ms, the next poll
    // waits at most 300. The time spent sending is not counted.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return out;
        char buf[4096];
        auto n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            return out;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

} // namespace testing_support
