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
            telemetry::guard_thread();
            work();
        }).detach();
    } catch (const std::system_error&) {
        asio::post(tasks(), std::move(work));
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
