#pragma once
// How much longer a test waits when built with a sanitizer: ThreadSanitizer runs our code several
// times slower, AddressSanitizer about twice. Only waits scale, never what a test checks.

namespace testing_support {

#if defined(__SANITIZE_THREAD__)
inline constexpr int kSanitizerSlowdown = 5;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr int kSanitizerSlowdown = 2;
#else
inline constexpr int kSanitizerSlowdown = 1;
#endif

} // namespace testing_support
