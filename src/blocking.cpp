#include "blocking.hpp"

#include <algorithm>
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
