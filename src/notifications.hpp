#pragma once
// Desktop notifications and sounds.

#include <cstdint>
#include <mutex>
#include <optional>

namespace notifications {

// The session in view, set by the page.
struct Selection {
    std::mutex mutex; // guards session
    std::optional<std::int64_t> session;
};

} // namespace notifications
