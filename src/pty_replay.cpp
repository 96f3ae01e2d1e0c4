// The shortest tail of a terminal's output that brings a fresh emulator to the state the whole
// output brings it to.
//
// The emulator keeps `scrollback + rows` lines. A run of plain output (text, CR, LF, colours,
// erase-in-line) that starts at column 0 and holds `scrollback + 2 * rows` line feeds pushes every
// earlier line out: its first `rows` line feeds bring the cursor to the bottom row from wherever it
// was, and each further one scrolls a line made inside the run into the buffer. From the end of
// such a run on, the buffer, the cursor and what is drawn are the same whatever came before, as
// long as the rest of the emulator's state is too: the modes, the character sets, the colours in
// effect, the cursor style, no scroll region or margins, the normal buffer, no hyperlink open, and
// no cursor restored later from a save made before the cut. That rest is read from the output
// before the cut and written again as a short prelude; any sequence whose lasting effect is not
// modelled here (tab stops, colour palette changes, soft reset, single shifts, 8-bit controls)
// keeps the whole output.

#include "pty_replay.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fmt/format.h>
#include <optional>
#include <utility>
#include <vector>

namespace pty {

namespace {

enum class Kind { Text, Control, Csi, Esc, Osc, String, C1, Unfinished };

struct Token {
    Kind kind;
    std::size_t begin;
    std::size_t end;
    bool odd = false; // holds bytes the parser would handle in a way not modelled here
};

bool csi_param(unsigned char b) {
    return b >= 0x30 && b <= 0x3f;
}
bool intermediate(unsigned char b) {
    return b >= 0x20 && b <= 0x2f;
}

// One token at `pos`, split the way the emulator's parser splits its input.
Token next_token(std::string_view s, std::size_t pos) {
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const std::size_t n = s.size();
    unsigned char b = at(pos);
    if (b == 0xc2 && pos + 1 < n && at(pos + 1) >= 0x80 && at(pos + 1) <= 0x9f)
        return {Kind::C1, pos, pos + 2};
    if (b != 0x1b && (b < 0x20 || b == 0x7f))
        return {Kind::Control, pos, pos + 1};
    if (b != 0x1b) {
        std::size_t end = pos + 1;
        while (end < n) {
            unsigned char c = at(end);
            if (c < 0x20 || c == 0x7f ||
                (c == 0xc2 && end + 1 < n && at(end + 1) >= 0x80 && at(end + 1) <= 0x9f))
                break;
            ++end;
        }
        return {Kind::Text, pos, end};
    }
    std::size_t i = pos + 1;
    if (i >= n)
        return {Kind::Unfinished, pos, n};
    unsigned char intro = at(i);
    if (intro == '[') {
        ++i;
        bool odd = false;
        while (i < n && csi_param(at(i)))
            ++i;
        while (i < n && intermediate(at(i)))
            ++i;
        if (i >= n)
            return {Kind::Unfinished, pos, n};
        unsigned char f = at(i);
        if (f < 0x40 || f > 0x7e)
            odd = true; // a control inside, or a parameter after an intermediate
        if (f == 0x1b)
            return {Kind::Csi, pos, i, true};
        return {Kind::Csi, pos, i + 1, odd};
    }
    if (intro == ']' || intro == 'P' || intro == 'X' || intro == '^' || intro == '_') {
        // A string ends at BEL (OSC only), or at ESC, which also begins the next token (ST or not).
        std::size_t j = i + 1;
        while (j < n) {
            unsigned char c = at(j);
            if (c == 0x1b)
                return {intro == ']' ? Kind::Osc : Kind::String, pos, j};
            if (intro == ']' && c == 0x07)
                return {Kind::Osc, pos, j + 1};
            if (c == 0x18 || c == 0x1a || (c == 0xc2 && j + 1 < n && at(j + 1) == 0x9c))
                return {intro == ']' ? Kind::Osc : Kind::String, pos, j, true};
            ++j;
        }
        return {Kind::Unfinished, pos, n};
    }
    while (i < n && intermediate(at(i)))
        ++i;
    if (i >= n)
        return {Kind::Unfinished, pos, n};
    unsigned char f = at(i);
    if (f < 0x30 || f > 0x7e)
        return {Kind::Esc, pos, i, true};
    return {Kind::Esc, pos, i + 1};
}

struct Csi {
    char prefix = 0;
    std::string_view params;
    std::string_view intermediates;
    char final = 0;
};

Csi split_csi(std::string_view seq) {
    Csi c;
    seq.remove_prefix(2);
    if (!seq.empty() && seq.front() >= 0x3c && seq.front() <= 0x3f) {
        c.prefix = seq.front();
        seq.remove_prefix(1);
    }
    std::size_t p = 0;
    while (p < seq.size() && csi_param(static_cast<unsigned char>(seq[p])))
        ++p;
    c.params = seq.substr(0, p);
    std::size_t q = p;
    while (q < seq.size() && intermediate(static_cast<unsigned char>(seq[q])))
        ++q;
    c.intermediates = seq.substr(p, q - p);
    c.final = q < seq.size() ? seq[q] : 0;
    return c;
}

// The numbers of a parameter list; nullopt when one is not a plain number (sub-parameters).
std::optional<std::vector<std::uint32_t>> numbers(std::string_view params) {
    std::vector<std::uint32_t> out;
    if (params.empty())
        return out;
    std::uint32_t v = 0;
    for (char ch : params) {
        if (ch == ';') {
            out.push_back(v);
            v = 0;
        } else if (ch >= '0' && ch <= '9') {
            v = std::min<std::uint32_t>(v * 10 + static_cast<std::uint32_t>(ch - '0'), 1u << 20);
        } else {
            return std::nullopt;
        }
    }
    out.push_back(v);
    return out;
}

// Output the emulator turns into buffer content only, the same for every line it is on.
bool plain(std::string_view s, const Token& t) {
    switch (t.kind) {
    case Kind::Text:
        return true;
    case Kind::Control: {
        char b = s[t.begin];
        return b == '\r' || b == '\n' || b == '\t' || b == '\x07';
    }
    case Kind::Csi: {
        if (t.odd)
            return false;
        auto c = split_csi(s.substr(t.begin, t.end - t.begin));
        if (c.prefix || !c.intermediates.empty())
            return false;
        return c.final == 'm' ||
               (c.final == 'K' && c.params.find_first_not_of("012") == std::string_view::npos);
    }
    default:
        return false;
    }
}

// The positions just after a CR from which a run of plain output holds `needed` line feeds, the
// latest of each run.
std::vector<std::size_t> candidate_cuts(std::string_view s, std::size_t needed) {
    std::vector<std::size_t> cuts;
    std::vector<std::size_t> crs; // in the current run
    std::vector<std::size_t> lfs;
    auto close_run = [&] {
        if (lfs.size() >= needed && !crs.empty()) {
            std::size_t last_allowed = lfs[lfs.size() - needed]; // a cut must come before this LF
            auto it = std::lower_bound(crs.begin(), crs.end(), last_allowed);
            if (it != crs.begin())
                cuts.push_back(*std::prev(it) + 1);
        }
        crs.clear();
        lfs.clear();
    };
    for (std::size_t pos = 0; pos < s.size();) {
        Token t = next_token(s, pos);
        if (!plain(s, t)) {
            close_run();
        } else if (t.kind == Kind::Control) {
            if (s[t.begin] == '\r')
                crs.push_back(t.begin);
            else if (s[t.begin] == '\n')
                lfs.push_back(t.begin);
        }
        pos = t.end;
    }
    close_run();
    return cuts;
}

// What the output before a cut leaves behind besides the buffer, as far as it is modelled.
struct State {
    // DEC private and ANSI modes by their last change, oldest first: several of them share one
    // setting (the mouse protocols), so the order of the last changes is kept.
    std::vector<std::pair<std::string, bool>> modes; // "?1000", "4"
    std::string sgr;                                 // attribute changes since the last reset
    std::array<std::string, 4> designations;         // G0..G3, empty: the default set
    int shift = 0;                                   // GL is G0 or G1
    std::string cursor_style;                        // the last DECSCUSR, empty: none
    bool alternate = false;
    bool origin = false;
    bool margins = false;
    bool region = false; // a scroll region set on the normal buffer
    bool link = false;
    bool saved = false; // a cursor save was made
    std::array<std::string, 2> saved_sgr;
    std::array<bool, 2> saved_plain_charset{true, true};
    bool refused = false;

    bool plain_charset() const {
        return shift == 0 && std::all_of(designations.begin(), designations.end(),
                                         [](const std::string& d) { return d.empty(); });
    }

    void set_mode(std::string key, bool on) {
        std::erase_if(modes, [&](const auto& m) { return m.first == key; });
        modes.emplace_back(std::move(key), on);
    }

    void save() {
        saved = true;
        saved_sgr[alternate] = sgr;
        saved_plain_charset[alternate] = plain_charset();
    }

    void restore() {
        if (!plain_charset() || !saved_plain_charset[alternate])
            refused = true;
        sgr = saved_sgr[alternate];
    }

    void private_mode(std::uint32_t mode, bool on) {
        switch (mode) {
        case 1049:
            if (on) {
                save();
                alternate = true;
            } else {
                alternate = false;
                restore();
            }
            return;
        case 47:
        case 1047:
            alternate = on;
            return;
        case 1048:
            on ? save() : restore();
            return;
        case 6:
            origin = on;
            return;
        case 69:
            margins = on;
            return;
        case 2:
        case 3:
            refused = true;
            return;
        default:
            set_mode(fmt::format("?{}", mode), on);
        }
    }

    void csi(std::string_view seq, std::size_t rows) {
        auto c = split_csi(seq);
        auto args = numbers(c.params);
        if (c.intermediates.empty() && (c.final == 'h' || c.final == 'l') &&
            (c.prefix == 0 || c.prefix == '?')) {
            if (!args)
                return void(refused = true);
            for (auto m : *args) {
                if (c.prefix == '?')
                    private_mode(m, c.final == 'h');
                else
                    set_mode(fmt::format("{}", m), c.final == 'h');
            }
            return;
        }
        if (c.prefix == 0 && c.intermediates.empty()) {
            switch (c.final) {
            case 'm':
                if (c.params.empty() || c.params == "0")
                    sgr.clear();
                else
                    sgr += seq;
                if (sgr.size() > 65536)
                    refused = true;
                return;
            case 'r': {
                if (alternate)
                    return;
                if (!args)
                    return void(refused = true);
                std::uint32_t top = args->empty() || (*args)[0] == 0 ? 1 : (*args)[0];
                std::uint32_t bottom = args->size() < 2 || (*args)[1] == 0 || (*args)[1] > rows
                                           ? static_cast<std::uint32_t>(rows)
                                           : (*args)[1];
                if (bottom > top)
                    region = !(top == 1 && bottom == rows);
                return;
            }
            case 's':
                return save();
            case 'u':
                return restore();
            case 'g':
                return void(refused = true);
            default:
                return; // cursor, erase, scroll, reports: the buffer and the reply only
            }
        }
        if (c.prefix == 0 && c.intermediates == " " && c.final == 'q') {
            cursor_style = std::string(seq);
            return;
        }
        if ((c.intermediates == "!" && c.final == 'p') || (c.intermediates == "\"" && c.final == 'q'))
            refused = true;
    }

    void esc(std::string_view seq) {
        std::string_view body = seq.substr(1);
        if (body.size() == 2 && std::string_view("()*+-.").find(body[0]) != std::string_view::npos) {
            static constexpr std::array<int, 6> slot = {0, 1, 2, 3, 1, 2};
            auto g = slot[std::string_view("()*+-.").find(body[0])];
            designations[static_cast<std::size_t>(g)] = body[1] == 'B' ? "" : std::string(seq);
            return;
        }
        if (body == "7")
            return save();
        if (body == "8")
            return restore();
        if (body == "=" || body == ">")
            return set_mode("?66", body == "=");
        if (body == "c") {
            bool blink_set = false, blink = false;
            for (auto& [key, on] : modes)
                if (key == "?12")
                    blink_set = true, blink = on;
            *this = State{};
            if (blink_set)
                set_mode("?12", blink); // an option of the emulator, not reset with it
            return;
        }
        if (body == "H" || body == "n" || body == "o" || body == "|" || body == "}" || body == "~" ||
            (!body.empty() && (body[0] == '/' || body[0] == '%' || (body[0] == '#' && body != "#8"))))
            refused = true;
    }

    void osc(std::string_view seq) {
        std::string_view body = seq.substr(2);
        if (!body.empty() && body.back() == '\x07')
            body.remove_suffix(1);
        auto semicolon = body.find(';');
        std::string_view number = body.substr(0, semicolon);
        if (number == "4" || number == "10" || number == "11" || number == "12" || number == "104" ||
            number == "110" || number == "111" || number == "112") {
            refused = true;
        } else if (number == "8") {
            // "8;params;uri": an empty address closes the link.
            auto rest = semicolon == std::string_view::npos ? std::string_view{} : body.substr(semicolon + 1);
            auto second = rest.find(';');
            link = second != std::string_view::npos && second + 1 < rest.size();
        }
    }

    void feed(std::string_view s, const Token& t, std::size_t rows) {
        std::string_view seq = s.substr(t.begin, t.end - t.begin);
        if (t.odd || t.kind == Kind::C1)
            return void(refused = true);
        switch (t.kind) {
        case Kind::Control:
            if (seq[0] == '\x0e' || seq[0] == '\x0f')
                shift = seq[0] == '\x0e' ? 1 : 0;
            return;
        case Kind::Csi:
            return csi(seq, rows);
        case Kind::Esc:
            return esc(seq);
        case Kind::Osc:
            return osc(seq);
        default:
            return;
        }
    }

    bool can_cut() const { return !refused && !alternate && !origin && !margins && !region && !link; }

    std::string prelude() const {
        std::string out;
        static constexpr std::array<char, 4> intros = {'(', ')', '*', '+'};
        for (std::size_t g = 0; g < designations.size(); ++g)
            if (!designations[g].empty())
                out += fmt::format("\x1b{}{}", intros[g], designations[g].back());
        if (shift == 1)
            out += '\x0e';
        for (const auto& [key, on] : modes)
            out += fmt::format("\x1b[{}{}", key, on ? 'h' : 'l');
        out += cursor_style;
        out += sgr;
        return out;
    }
};

// Whether a cursor restore comes before any save in `s` (it would read a save from before a cut).
bool restores_first(std::string_view s) {
    for (std::size_t pos = 0; pos < s.size();) {
        Token t = next_token(s, pos);
        std::string_view seq = s.substr(t.begin, t.end - t.begin);
        pos = t.end;
        if (t.kind == Kind::Esc && seq.size() == 2 && (seq[1] == '7' || seq[1] == '8'))
            return seq[1] == '8';
        if (t.kind != Kind::Csi)
            continue;
        auto c = split_csi(seq);
        if (!c.intermediates.empty())
            continue;
        if (c.prefix == 0 && (c.final == 's' || c.final == 'u'))
            return c.final == 'u';
        if (c.prefix == '?' && (c.final == 'h' || c.final == 'l')) {
            auto args = numbers(c.params);
            if (!args)
                return true;
            for (auto m : *args)
                if (m == 1048 || m == 1049)
                    return c.final == 'l';
        }
    }
    return false;
}

} // namespace

ReplayCut replay_cut(std::string_view output, std::size_t rows, std::size_t scrollback) {
    if (rows == 0)
        return {};
    auto cuts = candidate_cuts(output, scrollback + 2 * rows);
    if (cuts.empty())
        return {};
    State state;
    std::optional<ReplayCut> best;
    std::optional<State> at_best;
    std::size_t next = 0;
    for (std::size_t pos = 0; pos < output.size() && next < cuts.size();) {
        while (next < cuts.size() && cuts[next] <= pos) {
            if (cuts[next] == pos && state.can_cut()) {
                best = ReplayCut{state.prelude(), pos};
                at_best = state;
            }
            ++next;
        }
        if (next >= cuts.size())
            break;
        Token t = next_token(output, pos);
        state.feed(output, t, rows);
        pos = t.end;
    }
    if (!best)
        return {};
    if (at_best->saved && restores_first(output.substr(best->from)))
        return {};
    return *best;
}

} // namespace pty
