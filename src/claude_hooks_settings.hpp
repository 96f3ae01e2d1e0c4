#pragma once
// The rules of Claude Code's settings file that read and write nothing: its text read strictly, our
// two worktree-hook entries brought in line, and the command they hold.

#include "error.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace claude_hooks_settings {

// The text of the file as claude_hooks::read_settings takes it (`file` names it in the errors):
// valid UTF-8, one JSON value, read strictly.
error::Result<nlohmann::ordered_json> parse_settings(std::string_view text,
                                                     const std::filesystem::path& file);
// The settings with our entries for any location of the tool removed and, when enabled, the
// current ones appended; the user's keys keep their order.
nlohmann::ordered_json synchronised(nlohmann::ordered_json settings, std::string_view ws_path, bool enabled);
// "<ws> hook <action>", the path single-quoted when it holds more than letters, digits and "-./_".
std::string hook_command(std::string_view ws_path, std::string_view action);
// Both events hold an entry whose command is exactly the current one.
bool installed(const nlohmann::ordered_json& settings, std::string_view ws_path);

} // namespace claude_hooks_settings
