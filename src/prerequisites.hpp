#pragma once
// Finds the command-line programs the application relies on, the way the user's login shell finds
// them after sourcing the start-up files chosen for terminal commands.

#include "text.hpp"
#include "ws.hpp"

#include <array>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {
class App;
}

namespace prerequisites {

inline constexpr std::array<std::string_view, 9> TOOLS = {"claude", "codex", "git",  "jq", "python3",
                                                          "herd",   "mysql", "psql", "gh"};

// Prints "name<TAB>path" for every tool argument after sourcing the start-up files quietly.
inline constexpr std::string_view kLookupScript =
    R"sh(n=$1; shift; while [ "$n" -gt 0 ]; do source "$1" >/dev/null 2>&1; shift; n=$((n - 1)); done; for tool in "$@"; do printf '%s\t%s\n' "$tool" "$(whence -p "$tool" 2>/dev/null)"; done)sh";

// A start-up file that waits forever would hold the check forever.
inline constexpr std::chrono::seconds kLookupTimeLimit{30};

struct Tool {
    std::string id;
    std::optional<std::string> path; // absolute, or none when missing or not counting
};
RECORD_JSON(Tool, id, path)

// The nine tools as the shell's output names them, in the order of TOOLS.
std::vector<Tool> parse_lookup(std::string_view output, bool command_line_tools);
// Runs the login shell's lookup (blocking).
error::Result<std::vector<Tool>> lookup(const std::vector<std::filesystem::path>& startup_files,
                                        std::chrono::milliseconds time_limit = kLookupTimeLimit);
// macOS's developer tools; on Linux /usr/bin/git and /usr/bin/python3 are the real programs.
bool has_command_line_tools();

// The command: the stored start-up files, then the lookup (blocking: a Long row).
error::Result<std::vector<Tool>> check(app::App& app);

} // namespace prerequisites
