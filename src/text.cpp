/*
 * Turns raw bytes into lines and valid UTF-8 text, and shortens, trims, quotes and parses short
 * strings. Decoding rests on valid_prefix: lossy_utf8 copies what it accepts and replaces the
 * rest, and lossy_line and code_points build on that, so the code after them may assume
 * well-formed UTF-8. Lines come by two routes: read_line pulls one at a time from a stream, while
 * LineSplitter is fed blocks and keeps the unfinished line between calls. A splitter's owner calls
 * feed for the blocks in order and then finish, or a last line without a line feed is not handed
 * out.
 */
#include "text.hpp"

#include "platform/memory.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace text {

namespace {

// Long lines go back to the system when the read ends (memory::MappedAllocator says why).
using LongLine = std::vector<char, memory::MappedAllocator<char>>;

// A line up to this size is gathered in the caller's own buffer; past it, in a LongLine.
constexpr std::size_t kShortLine = 64u << 10;

// Length of the valid UTF-8 sequence at the start of s, or 0.
std::size_t valid_sequence(std::string_view s) {
    // Bytes are read as unsigned, since a plain char may be signed and would then compare wrongly
    // with 0x80. The caller must pass at least one byte.
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = b(0);
    if (c < 0x80)
        return 1;
    std::size_t len;
    std::uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
        len = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (s.size() < len)
        return 0;
    for (std::size_t i = 1; i < len; ++i) {
        if ((b(i) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b(i) & 0x3F);
    }
    // The length alone does not make a sequence valid. C0 80 decodes to 0, which fits in one byte,
    // so it is overlong; ED A0 80 decodes to D800, a surrogate. Both are refused.
    bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

} // namespace

std::size_t valid_prefix(std::string_view bytes) {
    std::size_t run = 0;
    while (run < bytes.size()) {
        // Eight ASCII bytes at a time: transcripts are read line by line at this rate.
        if (run + 8 <= bytes.size()) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + run, 8);
            // A byte is ASCII when its top bit is clear, so one mask tests all eight, whatever the
            // byte order. The memcpy allows an unaligned start. A word with any other byte falls
            // through to the single steps below, which find the exact place.
            if ((word & 0x8080808080808080ull) == 0) {
                run += 8;
                continue;
            }
        }
        if (static_cast<unsigned char>(bytes[run]) < 0x80) {
            ++run;
            continue;
        }
        auto n = valid_sequence(bytes.substr(run));
        if (n == 0)
            break;
        run += n;
    }
    return run;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        auto run = valid_prefix(bytes);
        out.append(bytes.substr(0, run));
        bytes.remove_prefix(run);
        if (!bytes.empty()) {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped before validation resumes, so a valid character right after
            // a bad byte survives. A cut sequence such as E2 82 therefore gives two U+FFFD, one
            // for each byte.
            bytes.remove_prefix(1);
        }
    }
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_space(s.back()))
        s.remove_suffix(1);
    return s;
}

void lossy_lines(std::istream& in, const std::function<bool(std::string&&)>& line) {
    // With npos as the cap, no line can be too long, so none is skipped.
    lossy_lines_capped(in, std::string::npos, line);
}

std::vector<std::string> lossy_lines(std::istream& in) {
    std::vector<std::string> out;
    lossy_lines(in, [&](std::string&& l) {
        out.push_back(std::move(l));
        return true;
    });
    return out;
}

LineRead read_line(std::istream& in, std::string& line, std::size_t cap) {
    if (line.capacity() > kShortLine)
        std::string().swap(line); // the last line was long: its buffer is not kept for the next
    line.clear();
    LongLine long_line;
    bool any = false, over = false;
    // getline scans the stream's own buffer for the line feed and takes nothing after it.
    char buf[8192];
    for (;;) {
        // One call yields at most 8191 bytes plus the terminator, so a longer line arrives in
        // several pieces and the loop joins them.
        in.getline(buf, sizeof buf);
        if (in.bad())
            return LineRead::End; // a read error ends the lines; a line it cut is not one
        auto got = static_cast<std::size_t>(in.gcount());
        bool ended = in.good(); // the line feed was taken, and counted
        // A full buffer sets failbit without eofbit, which means that the line goes on. A last
        // line without a line feed sets eofbit instead and ends the loop.
        bool full = in.fail() && !in.eof();
        auto part = std::string_view(buf, ended ? got - 1 : got);
        // gcount includes the line feed, so an empty line still counts as read; only a stream with
        // nothing left gives End.
        any = any || got > 0;
        auto held = long_line.empty() ? line.size() : long_line.size();
        // What is held never exceeds cap, so the subtraction cannot wrap. Once over is set, the
        // loop still reads to the line feed, so that the next call starts at a new line.
        if (!over && part.size() > cap - held) {
            over = true;
            std::string().swap(line);
            LongLine().swap(long_line);
        }
        // The gathered start moves over once, when the next piece would pass 64 KiB. From then on
        // a non-empty long_line is the sign that the line is gathered there.
        if (!over && long_line.empty() && held + part.size() > kShortLine) {
            long_line.assign(line.begin(), line.end());
            std::string().swap(line);
        }
        if (!over && long_line.empty())
            line.append(part);
        else if (!over)
            long_line.insert(long_line.end(), part.begin(), part.end());
        if (!full)
            break;
        // While failbit is set, getline extracts nothing, so it must be cleared before the next
        // piece.
        in.clear();
    }
    if (!any)
        return LineRead::End;
    if (over)
        return LineRead::TooLong;
    if (!long_line.empty())
        line.assign(long_line.data(), long_line.size());
    return LineRead::Line;
}

void lossy_lines_capped(std::istream& in, std::size_t cap, const std::function<bool(std::string&&)>& line) {
    std::string raw;
    for (;;) {
        auto got = read_line(in, raw, cap);
        if (got == LineRead::End)
            return;
        if (got == LineRead::TooLong)
            continue;
        if (!line(lossy_line(raw)))
            return;
    }
}

// Without a head test, every line within the cap reaches the sink.
LineSplitter::LineSplitter(std::size_t cap, Sink line, std::size_t head, HeadTest wanted)
    : cap_(cap), line_(std::move(line)), head_(head), wanted_(std::move(wanted)) {}

bool LineSplitter::feed(std::string_view block) {
    while (!block.empty() && !stopped_) {
        auto nl = block.find('\n');
        bool ended = nl != std::string_view::npos;
        auto part = block.substr(0, ended ? nl : block.size());
        block.remove_prefix(ended ? nl + 1 : block.size());
        // The rest of a dropped line is passed over without copying; the block that holds its line
        // feed ends the skipping.
        if (skipping_)
            skipping_ = !ended;
        else if (!pending_ && ended)
            hand_out(part, false);
        else
            take(part, ended);
    }
    return !stopped_;
}

void LineSplitter::finish() {
    // An empty closing piece runs the ordinary end of line, including a head test not yet made
    // because the line is shorter than the head.
    if (pending_ && !stopped_)
        take({}, true);
    drop(true);
}

// A piece of a line that spans blocks; `ended` when it is the last.
void LineSplitter::take(std::string_view part, bool ended) {
    pending_ = true;
    // Checked before copying, so buf_ never grows past cap_ and the subtraction cannot wrap. With
    // a cap of 10 and 8 bytes held, a piece of 3 drops the line.
    if (part.size() > cap_ - buf_.size())
        return drop(ended);
    if (wanted_ && !tested_) {
        // Only as much as the test needs is gathered before it is made.
        auto first = part.substr(0, head_ > buf_.size() ? head_ - buf_.size() : 0);
        if (!append(first))
            return drop(ended);
        part.remove_prefix(first.size());
        // With a head of 16, a first piece of 10 bytes is only gathered. A next piece of 20 gives
        // 6 bytes to complete the head, the test runs once, and the other 14 follow if it passes.
        if (buf_.size() >= head_ || ended) {
            tested_ = true;
            if (!wanted_(std::string_view(buf_.data(), buf_.size())))
                return drop(ended);
        }
    }
    if (!append(part))
        return drop(ended);
    if (!ended)
        return;
    hand_out(std::string_view(buf_.data(), buf_.size()), true);
    drop(true);
}

void LineSplitter::hand_out(std::string_view line, bool tested) {
    // A refused line is just left out and the splitting goes on; only the sink's false sets
    // stopped_, which is never reset.
    if (line.size() > cap_ || (wanted_ && !tested && !wanted_(line.substr(0, head_))))
        return;
    if (!line_(line))
        stopped_ = true;
}

bool LineSplitter::append(std::string_view part) {
    if (part.empty())
        return true;
    try {
        // Capacity at least doubles and starts at 64 KiB, so many small pieces cause few
        // reallocations. A failed allocation returns false, and take then drops that line while
        // later ones still come through.
        if (buf_.size() + part.size() > buf_.capacity())
            buf_.reserve(std::max({buf_.capacity() * 2, buf_.size() + part.size(), kShortLine}));
        buf_.insert(buf_.end(), part.begin(), part.end());
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// The pending line is done with; the rest of it is skipped unless it `ended`.
void LineSplitter::drop(bool ended) {
    // clear keeps the capacity, so the next line that spans blocks reuses the buffer.
    buf_.clear();
    pending_ = tested_ = false;
    skipping_ = !ended;
}

std::string lossy_line(std::string_view raw) {
    auto decoded = lossy_utf8(raw);
    // Just one carriage return goes: "a\r\r" keeps its first.
    if (!decoded.empty() && decoded.back() == '\r')
        decoded.pop_back();
    return decoded;
}

std::string compact(std::string_view s) {
    std::vector<char32_t> out;
    bool space = false;
    for (char32_t c : code_points(s)) {
        if (is_unicode_space(c)) {
            // A space is only noted here and written before the next visible character. Leading
            // space is ignored because out is still empty, and trailing space is never written.
            space = !out.empty();
            continue;
        }
        if (space)
            out.push_back(U' ');
        space = false;
        out.push_back(c);
    }
    if (out.size() > 200) {
        // The limit counts code points, not bytes: 201 become 199 plus the ellipsis, 200 in all.
        out.resize(199);
        out.push_back(U'\u2026');
    }
    return from_code_points(out);
}

std::string plain(std::string_view s) {
    std::string joined;
    for (std::size_t pos = 0, n = 0; pos < s.size(); ++n) {
        auto nl = s.find('\n', pos);
        auto one = s.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        // The carriage return is dropped only as part of a line ending, so one at the very end of
        // the text stays.
        if (nl != std::string_view::npos && one.ends_with('\r'))
            one.remove_suffix(1);
        auto kept = one.find_first_not_of(" #*-");
        one.remove_prefix(kept == std::string_view::npos ? one.size() : kept);
        // The separator depends on the line number, not on the text so far, so a blank line adds
        // its own space: "a\n\nb" gives "a", two spaces, "b".
        if (n > 0)
            joined += ' ';
        joined += one;
        pos = nl == std::string_view::npos ? s.size() : nl + 1;
    }
    std::string out;
    out.reserve(joined.size());
    for (std::size_t i = 0; i < joined.size(); ++i) {
        // Asterisks go in pairs from the left, so a single one stays: "a***" becomes "a*".
        if (joined[i] == '*' && i + 1 < joined.size() && joined[i + 1] == '*') {
            ++i;
            continue;
        }
        out += joined[i];
    }
    std::erase(out, '`');
    return out;
}

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // One pass, and decoded bytes are not looked at again: "%2541" gives "%41". The result can
        // hold any byte, so it need not be valid UTF-8.
        if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
            i += 2;
            continue;
        }
        out += s[i];
    }
    return out;
}

std::optional<std::uint64_t> plain_decimal(std::string_view s) {
    // Nineteen nines are still below the 64-bit maximum of about 1.8e19, so the sum below cannot
    // overflow. Leading zeros count towards the limit.
    if (s.empty() || s.size() > 19)
        return std::nullopt;
    std::uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

std::optional<std::uint16_t> plain_u16(std::string_view s) {
    if (s.starts_with('+'))
        s.remove_prefix(1);
    if (s.empty())
        return std::nullopt;
    std::uint32_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Testing after each digit keeps value small enough that the next multiplication cannot
        // overflow, however long the input is. "65536" fails at its last digit, while leading
        // zeros do no harm.
        if (value > 65535)
            return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

std::string shell_quote(std::string_view arg) {
    std::string out = "'";
    for (char c : arg) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

std::vector<char32_t> code_points(std::string_view s) {
    std::vector<char32_t> out;
    // Repairing first lets the lead byte alone give the length below; a stray continuation byte
    // would otherwise pass for the start of a two-byte sequence.
    auto u = lossy_utf8(s);
    for (std::size_t i = 0; i < u.size();) {
        auto c = static_cast<unsigned char>(u[i]);
        int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; k < n && i + k < u.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(u[i + k]) & 0x3F);
        out.push_back(cp);
        i += static_cast<std::size_t>(n);
    }
    return out;
}

// Expects values that UTF-8 can carry, as code_points returns them; surrogates and values above
// 10FFFF are not checked. U+2026 takes the three-byte branch and gives E2 80 A6.
std::string from_code_points(const std::vector<char32_t>& cps) {
    std::string out;
    for (char32_t c : cps) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string trim_space(std::string_view s) {
    auto cps = code_points(s);
    auto first = std::find_if_not(cps.begin(), cps.end(), is_unicode_space);
    // The backward search stops at first. For text that is all white space both iterators then
    // meet at the end and the range is empty; unbounded, last would land before first.
    auto last = std::find_if_not(cps.rbegin(), std::make_reverse_iterator(first), is_unicode_space).base();
    return from_code_points(std::vector<char32_t>(first, last));
}

} // namespace text
