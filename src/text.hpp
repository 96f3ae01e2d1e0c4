#pragma once
// Text helpers shared by every module: tolerant UTF-8, tolerant line reading, shortening.

#include <functional>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace text {

// Replaces invalid UTF-8 sequences by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// Trims ASCII white space at both ends.
std::string_view trim(std::string_view s);
// Calls `line` for each "\n"-separated line (one trailing "\r" dropped, UTF-8 made valid);
// stops silently at a read error. `line` answers false to stop early.
void lossy_lines(std::istream& in, const std::function<bool(std::string&&)>& line);
std::vector<std::string> lossy_lines(std::istream& in);
// Runs of white space become one space; over 200 characters: the first 199 and "…".
std::string compact(std::string_view s);
// Runs of white space become one space, "**" and backticks removed.
std::string plain(std::string_view s);
// Quotes one argument for a POSIX shell ('…' with embedded quotes escaped).
std::string shell_quote(std::string_view arg);

// The code points of `s`, invalid sequences read as U+FFFD.
std::vector<char32_t> code_points(std::string_view s);
std::string from_code_points(const std::vector<char32_t>& cps);
// Unicode White_Space.
bool is_unicode_space(char32_t c);
// Trims Unicode white space at both ends.
std::string trim_space(std::string_view s);

} // namespace text
