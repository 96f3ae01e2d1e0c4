#pragma once
// Text helpers shared by every module: tolerant UTF-8, tolerant line reading, shortening.

#include "platform/memory.hpp"

#include <cstdint>
#include <functional>
#include <istream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace text {

// An optional value as a JSON value of type J: the value, or null when absent.
template <class J, class T> J or_null(const std::optional<T>& v) {
    return v ? J(*v) : J(nullptr);
}

// A record's member as a JSON value of type J; an empty optional is null.
template <class J, class T> J field_json(const T& v) {
    return J(v);
}
template <class J, class T> J field_json(const std::optional<T>& v) {
    return or_null<J>(v);
}

// Replaces invalid UTF-8 sequences by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// The length of the longest valid UTF-8 start of `bytes`.
std::size_t valid_prefix(std::string_view bytes);
// Trims ASCII white space at both ends.
std::string_view trim(std::string_view s);
// Calls `line` for each "\n"-separated line (one trailing "\r" dropped, UTF-8 made valid);
// stops silently at a read error. `line` answers false to stop early.
void lossy_lines(std::istream& in, const std::function<bool(std::string&&)>& line);
std::vector<std::string> lossy_lines(std::istream& in);
// One "\n"-terminated line (without it, bytes as they are) of at most `cap` bytes; nothing after
// the line feed is taken from the stream. A longer line is read to its end and dropped: TooLong,
// with `line` empty. A read error ends the lines: End, a line it cut is not one.
enum class LineRead { Line, TooLong, End };
LineRead read_line(std::istream& in, std::string& line, std::size_t cap);
// The longest line read from a file or a peer.
inline constexpr std::size_t kLineCap = 16u << 20;
// lossy_lines over read_line: every line longer than `cap` bytes is skipped without being held
// whole.
void lossy_lines_capped(std::istream& in, std::size_t cap, const std::function<bool(std::string&&)>& line);
// Splits a stream handed over in blocks into raw lines: the bytes as they are, without the line
// feed (see lossy_line). A line that ends in the block it began in is handed out in place; one that
// spans blocks is gathered in one buffer kept for the whole stream, taken from the system and given
// back when the splitter goes (so no reading thread keeps it, and a long line costs no mapping of
// its own). A line longer than `cap` bytes is skipped without being held. With a head test, a line
// whose first `head` bytes (the whole line when shorter) fail it is skipped without being gathered.
class LineSplitter {
  public:
    using Sink = std::function<bool(std::string_view)>; // false: no more lines
    using HeadTest = std::function<bool(std::string_view)>;
    LineSplitter(std::size_t cap, Sink line, std::size_t head = 0, HeadTest wanted = {});
    LineSplitter(const LineSplitter&) = delete;
    LineSplitter& operator=(const LineSplitter&) = delete;
    // Takes the next block; false once the sink wants no more lines.
    bool feed(std::string_view block);
    // The stream has ended: its last line, when no line feed closed it, is handed out.
    void finish();

  private:
    void take(std::string_view part, bool ended);
    void hand_out(std::string_view line, bool tested);
    bool append(std::string_view part);
    void drop(bool ended);

    std::size_t cap_;
    Sink line_;
    std::size_t head_;
    HeadTest wanted_;
    std::vector<char, memory::MappedAllocator<char>> buf_; // the start of a line that spans blocks
    bool pending_ = false;                                 // a line has begun in an earlier block
    bool tested_ = false;                                  // the pending line's head has passed
    bool skipping_ = false;                                // the rest of a skipped line is still to come
    bool stopped_ = false;
};
// A raw line as text: invalid UTF-8 replaced by U+FFFD, one carriage return at its end dropped.
std::string lossy_line(std::string_view raw);
// One line: runs of Unicode white space become one space, the ends trimmed; over 200 characters,
// the first 199 and "…".
std::string compact(std::string_view s);
// One line without Markdown markers: each line loses its leading spaces, "#", "*" and "-", the
// lines are joined with one space, then "**" and backticks are removed. No folding, no limit.
std::string plain(std::string_view s);
// Decodes %XX escapes (either case); a "%" without two hexadecimal digits stays as it is.
std::string percent_decode(std::string_view s);
// A number of 1 to 19 ASCII digits and nothing else.
std::optional<std::uint64_t> plain_decimal(std::string_view s);
// An unsigned 16-bit decimal number, "+" allowed in front, nothing else.
std::optional<std::uint16_t> plain_u16(std::string_view s);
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

// `to_json` for a record of plain members, for nlohmann::json and nlohmann::ordered_json alike:
// one key per member, named as the member, in the order listed; an empty optional is written as
// null, never left out. Stands in the record's namespace, after the record. (nlohmann's own
// NLOHMANN_DEFINE_TYPE_* write nlohmann::json only and know no std::optional.)
#define RECORD_JSON(Type, ...)                                                                               \
    template <class J> void to_json(J& j, const Type& record_) {                                             \
        j = J::object();                                                                                     \
        NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(RECORD_JSON_FIELD, __VA_ARGS__))                            \
    }
#define RECORD_JSON_FIELD(member) j[#member] = ::text::field_json<J>(record_.member);
