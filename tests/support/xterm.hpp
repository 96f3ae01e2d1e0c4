#pragma once
// Terminal output for the tests of the terminal's state, and @xterm/headless (the fixture of
// tests/fixtures/xterm-modes) to hold it against.

#include "support/support.hpp"
#include "text.hpp"

#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace testing_support {

// The fixture folder of the @xterm/headless scripts; empty when its packages are not installed.
inline std::filesystem::path headless_fixture() {
    std::filesystem::path dir = std::filesystem::path(TAVRICK_FIXTURES) / "xterm-modes";
    return std::filesystem::exists(dir / "node_modules/@xterm/headless") ? dir : std::filesystem::path{};
}

inline std::string hex(std::string_view s) {
    std::string out;
    for (unsigned char c : s)
        out += fmt::format("{:02x}", c);
    return out;
}

// Runs one of the fixture's scripts on `input` and reads its answer.
inline nlohmann::json run_headless(const std::filesystem::path& dir, const char* script,
                                   const nlohmann::json& input) {
    testing_support::TempDir tmp;
    auto in_file = tmp.path() / "input.json";
    std::ofstream(in_file) << input.dump();
    auto out = testing_support::sh("node " + text::shell_quote((dir / script).string()) + " < " +
                                   text::shell_quote(in_file.string()));
    return nlohmann::json::parse(out);
}

// Numbered lines of output, each ending in CR LF.
inline std::string lines(int n, std::string_view tag = "line") {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += fmt::format("{} {}\r\n", tag, i);
    return out;
}

} // namespace testing_support
