// Blocking work handed to the blocking pool.
#include "blocking.hpp"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

namespace {

using error::AppError;

// The work compares its own thread id with the caller's and returns the answer, so `true` proves
// both that it ran elsewhere and that its value came back.
TEST(Blocking, ReturnsTheWorksValueOrError) {
    auto caller = std::this_thread::get_id();
    auto ok = blocking::run(
        [&]() -> std::expected<bool, AppError> { return std::this_thread::get_id() != caller; });
    EXPECT_EQ(ok.value(), true); // ran on another thread
    auto err = blocking::run(
        []() -> std::expected<int, AppError> { return std::unexpected(AppError::ws_failed("x")); });
    EXPECT_EQ(err.error(), AppError::ws_failed("x"));
}

// An exception thrown by the work must come back as an error value and not escape into the pool or
// the caller. A std::exception adds its own text; anything else, like the thrown 42, gets a fixed
// placeholder.
TEST(Blocking, APanicBecomesBackgroundTaskFailed) {
    struct Case {
        std::function<std::expected<int, AppError>()> work;
        const char* message;
    };
    const Case cases[] = {
        {[]() -> std::expected<int, AppError> { throw std::runtime_error("index out of range"); },
         "background task failed: task panicked: index out of range"},
        {[]() -> std::expected<int, AppError> { throw 42; },
         "background task failed: task panicked: Box<Any>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(blocking::run(c.work).error(), AppError::invalid(c.message));
}

// Each caller expects its own number back, so an answer delivered to the wrong waiter shows as
// well as one that never arrives.
TEST(Blocking, ManyWaitsAtOnceAllFinish) {
    std::vector<std::thread> callers;
    std::atomic<int> done{0};
    for (int i = 0; i < 16; ++i)
        callers.emplace_back([&, i] {
            auto r = blocking::run([i]() -> std::expected<int, AppError> { return i; });
            if (r && *r == i)
                ++done;
        });
    for (auto& t : callers)
        t.join();
    EXPECT_EQ(done, 16);
}

// Every item runs once, a panicking one included, also while every thread of the pool is taken.
TEST(Blocking, EachRunsEveryItemOnceEvenWhileThePoolIsBusy) {
    std::promise<void> release;
    // Shared, because all the posted tasks wait on the same gate; a plain future has a single
    // owner.
    auto released = release.get_future().share();
    std::atomic<int> blocked{0};
    for (int i = 0; i < 64; ++i)
        asio::post(blocking::pool(), [released, &blocked] {
            ++blocked;
            released.wait();
        });
    // Ends only when all 64 tasks have begun, so the pool's threads are really held before `each`
    // is called.
    while (blocked.load() < 64)
        std::this_thread::yield();
    std::vector<std::atomic<int>> runs(33);
    // The gate opens only after this returns. If `each` relied on a free pool thread to make
    // progress, the test would hang here.
    blocking::each("test", runs.size(), 8, [&](std::size_t i) {
        ++runs[i];
        // Thrown after the count, so item 5 still shows one run. The exception must neither stop
        // the other items nor reach this test, which does not catch it.
        if (i == 5)
            throw std::runtime_error("boom");
    });
    for (const auto& r : runs)
        EXPECT_EQ(r.load(), 1);
    release.set_value();
}

TEST(Blocking, AThreadIsCountedFromItsStartUntilItsBodyEndsAPanicIncluded) {
    blocking::ThreadCount count{0};
    std::promise<void> release;
    auto gate = release.get_future();
    // A body that can only be moved, as a terminal's reader is.
    auto owned = std::make_unique<int>(7);
    // The count must be up by the time this returns, not whenever the new thread gets going; the
    // gate keeps the body alive while that is checked.
    auto held = blocking::start_thread(count, "test thread", [&gate, owned = std::move(owned)] {
        gate.wait();
        EXPECT_EQ(*owned, 7);
    });
    ASSERT_TRUE(held);
    EXPECT_EQ(count.load(), 1u);
    release.set_value();
    held->join();
    EXPECT_EQ(count.load(), 0u);

    // Capturing starts before the thread does and is read after the join, so the thread's message
    // cannot slip past it.
    testing::internal::CaptureStderr();
    auto failing = blocking::start_thread(count, "test thread", [] { throw std::runtime_error("boom"); });
    ASSERT_TRUE(failing);
    failing->join();
    EXPECT_EQ(count.load(), 0u);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("panic: test thread: task panicked: boom"),
              std::string::npos);
}

} // namespace
