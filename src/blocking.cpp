#include "blocking.hpp"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace blocking {

asio::thread_pool& tasks() {
    // A task that waits for blocking work keeps its thread; enough threads that a few long waits
    // (a workspace creation, a push) never hold up the short commands behind them.
    static asio::thread_pool p(std::max(32u, std::thread::hardware_concurrency()));
    return p;
}

asio::thread_pool& pool() {
    static asio::thread_pool p(64);
    return p;
}

void start_long(std::function<void()> work) {
    try {
        std::thread([work]() {
            logging::guard_thread();
            work();
        }).detach();
    } catch (const std::system_error&) {
        asio::post(tasks(), std::move(work));
    }
}

std::expected<std::thread, std::string> start_thread(ThreadCount& count, std::string_view name,
                                                     std::move_only_function<void()> body) {
    count.fetch_add(1);
    try {
        return std::thread([&count, name = std::string(name), body = std::move(body)]() mutable {
            logging::guard_thread();
            try {
                body();
            } catch (...) {
                logging::log_panic(name + ": " + describe_panic(std::current_exception()));
            }
            count.fetch_sub(1);
        });
    } catch (const std::system_error& e) {
        count.fetch_sub(1);
        return std::unexpected(std::string(e.what()));
    }
}

void each(std::string_view name, std::size_t count, std::size_t at_once,
          const std::function<void(std::size_t)>& work) {
    // Helpers the pool starts only after every item is done find none left and touch only this
    // state: the caller waits for the items, not for the helpers, so that it never waits on a pool
    // that is busy (with callers of this, say).
    struct State {
        std::atomic<std::size_t> next{0};
        std::mutex mutex;
        std::condition_variable finished_all;
        std::size_t finished = 0; // guarded by mutex
    };
    auto state = std::make_shared<State>();
    auto take = [state, count, &work, name = std::string(name)] {
        for (auto i = state->next++; i < count; i = state->next++) {
            try {
                work(i);
            } catch (...) {
                logging::log_panic(name + ": " + describe_panic(std::current_exception()));
            }
            std::lock_guard lock(state->mutex);
            if (++state->finished == count)
                state->finished_all.notify_all();
        }
    };
    auto helpers = std::min(count, std::max<std::size_t>(at_once, 1));
    for (std::size_t h = 1; h < helpers; ++h)
        asio::post(pool(), [take] {
            logging::guard_thread();
            take();
        });
    // The caller takes items too, so that all are done even while the pool runs other work.
    take();
    std::unique_lock lock(state->mutex);
    state->finished_all.wait(lock, [&] { return state->finished == count; });
}

std::string describe_panic(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::future_error&) {
        return "task was cancelled";
    } catch (const std::exception& ex) {
        return fmt::format("task panicked: {}", ex.what());
    } catch (...) {
        return "task panicked: Box<Any>";
    }
}

} // namespace blocking
