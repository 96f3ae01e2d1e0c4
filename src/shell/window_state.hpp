#pragma once
// The main window's saved size, position and maximised state, as the window-state file holds them:
// {"width", "height", "maximized", "x"?, "y"?}. The file is outside input (a crash, a full disk or a
// hand edit can leave anything there), so it is read field by field with types checked.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

struct WindowGeometry {
    int width = 0;
    int height = 0;
    std::optional<int> x, y;
    bool maximized = false;
};

inline constexpr int kMaxWindowSide = 32767;
// Larger than any state this application writes.
inline constexpr std::size_t kMaxWindowStateBytes = 64 << 10;

// The saved state in `text`, or why it cannot be used: width and height integers within
// [min, kMaxWindowSide], "maximized" a boolean when present, "x" and "y" integers, both or neither.
std::expected<WindowGeometry, std::string> parse_window_state(std::string_view text, int min_width,
                                                              int min_height);
// parse_window_state of the file; no file is "no saved state" too, with an empty reason.
std::expected<WindowGeometry, std::string> read_window_state(const std::filesystem::path& file, int min_width,
                                                             int min_height);

} // namespace shell
