// The tracked input modes of a terminal's output, byte by byte, across chunk boundaries.
#include "pty_modes.hpp"

#include "text.hpp"

#include <cstring>
#include <fmt/format.h>
#include <optional>

namespace pty_modes {

namespace {

// The index returned here also picks the bit in InputModes::set, so both follow the order of
// kTrackedModes. Untracked modes give nullopt.
std::optional<std::size_t> tracked_index(std::uint32_t mode) {
    for (std::size_t i = 0; i < kTrackedModes.size(); ++i)
        if (kTrackedModes[i] == mode)
            return i;
    return std::nullopt;
}

// One parameter: an unsigned 16-bit decimal number, "+" allowed in front.
std::optional<std::uint16_t> parse_mode(std::string_view part) {
    return text::plain_u16(part);
}

} // namespace

void InputModes::feed(std::string_view bytes) {
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    while (p < end) {
        // Outside a sequence only ESC matters: skip to the next one.
        if (scratch_len == 0) {
            p = static_cast<const char*>(std::memchr(p, '\x1b', static_cast<std::size_t>(end - p)));
            if (!p)
                return;
        }
        step(*p++);
    }
}

// Drops the sequence in progress. An ESC that broke it off is kept as the start of the next, so
// ESC ESC [?1h still switches mode 1 on.
void InputModes::reset(char b) {
    scratch_len = 0;
    if (b == '\x1b')
        scratch[scratch_len++] = b;
}

// scratch_len is the parser's whole state: below 3 it counts the introducer bytes matched, from 3
// on parameters are collected. It outlives feed(), so a sequence may be split between two chunks.
void InputModes::step(char b) {
    static constexpr std::string_view kIntroducer = "\x1b[?";
    if (scratch_len < kIntroducer.size()) {
        if (b == kIntroducer[scratch_len])
            scratch[scratch_len++] = b;
        else
            reset(b);
        return;
    }
    // Room for 29 parameter bytes is left after the introducer; one more falls through to reset()
    // and the sequence is ignored.
    if (scratch_len < scratch.size() && ((b >= '0' && b <= '9') || b == ';')) {
        scratch[scratch_len++] = b;
        return;
    }
    if (scratch_len > kIntroducer.size() && (b == 'h' || b == 'l'))
        complete(b == 'h');
    reset(b);
}

// Needs the introducer in scratch. With "1000;1006" the loop sets both modes; an untracked or
// unreadable part is skipped and the others still count.
void InputModes::complete(bool enable) {
    std::string_view params(scratch.data() + 3, scratch_len - 3u);
    for (;;) {
        auto semicolon = params.find(';');
        auto part = params.substr(0, semicolon);
        if (auto mode = parse_mode(part))
            if (auto i = tracked_index(*mode))
                set[*i] = enable;
        if (semicolon == std::string_view::npos)
            break;
        params.remove_prefix(semicolon + 1);
    }
}

bool InputModes::on(std::uint16_t mode) const {
    auto i = tracked_index(mode);
    return i && set[*i];
}

std::vector<std::uint16_t> InputModes::modes() const {
    std::vector<std::uint16_t> out;
    for (std::size_t i = 0; i < kTrackedModes.size(); ++i)
        if (set[i])
            out.push_back(kTrackedModes[i]);
    return out;
}

std::string InputModes::sequence() const {
    std::string out;
    for (auto mode : modes())
        out += fmt::format("\x1b[?{}h", mode);
    return out;
}

// The unfinished sequence goes too, otherwise later bytes could complete it and switch a mode back
// on.
void InputModes::clear() {
    set.reset();
    scratch_len = 0;
}

} // namespace pty_modes
