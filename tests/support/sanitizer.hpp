#pragma once
// How much longer a test waits when built with a sanitizer: ThreadSanitizer runs our code several
// times slower, AddressSanitizer about twice. Only waits scale, never what a test checks.

#include <chrono>

namespace testing_support {

#if defined(__SANITIZE_THREAD__)
inline constexpr int kSanitizerSlowdown = 5;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr int kSanitizerSlowdown = 2;
#else
inline constexpr int kSanitizerSlowdown = 1;
#endif

// The deadline of a wait for an event: the test's own limit (ctest's TIMEOUT, set in
// CMakeLists.txt, already longer under a sanitizer), so that only a test that hangs ends there
// and a loaded machine only makes a test slower.
inline constexpr auto kHungAfter = std::chrono::seconds(TAVRICK_TEST_TIMEOUT_S);

} // namespace testing_support
