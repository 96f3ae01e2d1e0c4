#pragma once
// The asynchronous runtime: a pool for command tasks, a separate pool for long blocking work
// (git, the workspace tool, transcript scans), so that blocking work never starves the tasks, a
// thread per long command, and the counted threads of the modules that keep threads of their own.

#include "error.hpp"
#include "logging.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <cstddef>
#include <exception>
#include <expected>
#include <fmt/format.h>
#include <functional>
#include <future>
#include <string>
#include <string_view>
#include <thread>

namespace blocking {

// The pool that runs asynchronous command tasks.
asio::thread_pool& tasks();
// The pool that runs blocking work handed over by blocking::run.
asio::thread_pool& pool();

// Runs `work` on a thread of its own, for a command that waits on an outside program for its whole
// run; on the tasks pool when no thread can be started.
void start_long(std::function<void()> work);

// Describes the exception in flight as the runtime's failure text ("task panicked: …").
std::string describe_panic(std::exception_ptr e);

// Threads of one module still running (its running_threads()), so that tests and benchmarks can
// wait for them to end.
using ThreadCount = std::atomic<std::size_t>;
// Starts `body` on a new thread, counted in `count` until `body` has returned. The thread has the
// signal guard every thread of ours has; a panic leaving `body` is logged as "<name>: task
// panicked: …". The caller detaches or joins the thread. The system's error when no thread can be
// started, with nothing counted.
std::expected<std::thread, std::string> start_thread(ThreadCount& count, std::string_view name,
                                                     std::move_only_function<void()> body);

// Runs `work(i)` for every i below `count`, at most `at_once` at a time: on the calling thread and on
// the blocking pool, and waits until all have run (never for the pool to have a thread free). A panic leaving
// `work` is logged as "<name>: task panicked: …" and the other items still run.
void each(std::string_view name, std::size_t count, std::size_t at_once,
          const std::function<void(std::size_t)>& work);

// Runs `work` (returning std::expected<T, error::AppError>) on the blocking pool and waits for it.
// A panic becomes AppError invalid "background task failed: …".
template <class F> auto run(F&& work) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    auto failed = [](std::exception_ptr e) -> R {
        return std::unexpected(error::AppError::invalid("background task failed: " + describe_panic(e)));
    };
    std::promise<R> promise;
    auto done = promise.get_future();
    // A panic becomes the error on the pool's thread: no exception object crosses threads. The
    // caller waits for the answer, so `work` outlives the task.
    asio::post(pool(), [&work, &failed, promise = std::move(promise)]() mutable {
        logging::guard_thread();
        try {
            promise.set_value(work());
        } catch (...) {
            promise.set_value(failed(std::current_exception()));
        }
    });
    try {
        return done.get();
    } catch (...) {
        return failed(std::current_exception());
    }
}

} // namespace blocking
