/*
 * Turns the saved window state into a WindowGeometry or a reason why it cannot be used.
 * read_window_state loads a bounded amount of the file and hands the text to parse_window_state,
 * which stops at the first check that fails, so that a caller gets a whole geometry or none.
 */
#include "shell/window_state.hpp"

#include "strict.hpp"
#include "try.hpp"

#include <fmt/format.h>
#include <fstream>

namespace shell {

namespace {

// Read as 64 bits and range-checked before the cast, so that 5000000000 is reported as out of
// range instead of wrapping into a plausible int.
std::expected<int, std::string> side(const nlohmann::json& j, const char* key, int min) {
    auto v = strict::field<std::int64_t>(j, key);
    if (!v)
        return std::unexpected(fmt::format("{}: {}", key, v.error()));
    if (*v < min || *v > kMaxWindowSide)
        return std::unexpected(fmt::format("{}: {} is outside {}..{}", key, *v, min, kMaxWindowSide));
    return static_cast<int>(*v);
}

} // namespace

std::expected<WindowGeometry, std::string> parse_window_state(std::string_view text, int min_width,
                                                              int min_height) {
    auto saved = TRY(strict::parse(text));
    if (!saved.is_object())
        return std::unexpected(strict::invalid_type(saved, "a map"));
    WindowGeometry g;
    g.width = TRY(side(saved, "width", min_width));
    g.height = TRY(side(saved, "height", min_height));
    auto maximized = strict::field<std::optional<bool>>(saved, "maximized");
    if (!maximized)
        return std::unexpected("maximized: " + maximized.error());
    g.maximized = maximized->value_or(false);
    auto x = strict::field<std::optional<std::int32_t>>(saved, "x");
    auto y = strict::field<std::optional<std::int32_t>>(saved, "y");
    if (!x || !y)
        return std::unexpected(!x ? "x: " + x.error() : "y: " + y.error());
    if (x->has_value() != y->has_value())
        return std::unexpected(std::string("a position needs both x and y"));
    g.x = *x;
    g.y = *y;
    return g;
}

std::expected<WindowGeometry, std::string> read_window_state(const std::filesystem::path& file, int min_width,
                                                             int min_height) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::unexpected(std::string());
    // One byte over the limit is asked for: a file of 65536 bytes passes, while a longer one fills
    // the buffer and is refused rather than parsed cut short.
    std::string text(kMaxWindowStateBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer sets eofbit and failbit, which is the usual case, so only
    // badbit counts as a failure.
    if (in.bad())
        return std::unexpected(std::string("cannot be read"));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxWindowStateBytes)
        return std::unexpected(fmt::format("larger than {} bytes", kMaxWindowStateBytes));
    return parse_window_state(text, min_width, min_height);
}

} // namespace shell
