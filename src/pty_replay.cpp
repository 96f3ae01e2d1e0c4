// The shortest tail of a terminal's output that brings a fresh emulator to the state the whole
// output brings it to.
//
// The emulator keeps `scrollback + rows` lines. A run of plain output (text, CR, LF, colours,
// erase-in-line) that starts at column 0 and holds `scrollback + 2 * rows` line feeds pushes every
// earlier line out: its first `rows` line feeds bring the cursor to the bottom row from wherever it
// was, and each further one scrolls a line made inside the run into the buffer. From the end of
// such a run on, the buffer, the cursor and what is drawn are the same whatever came before, as
// long as the rest of the emulator's state is too: the modes, the character sets, the colours in
// effect, the cursor style, the tab stops, no scroll region or margins, the normal buffer, no
// hyperlink open, no colour changed from the theme's, and no cursor restored later from a save made
// before the cut. That rest is read from the output before the cut and written again as a short
// prelude; any sequence whose lasting effect is not modelled here (a tab stop set where the column
// is not known, single shifts, 8-bit controls) keeps the whole output.

#include "pty_replay.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fmt/format.h>
#include <optional>
#include <utility>
#include <vector>

namespace pty_replay {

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

// Whether `t` sets or clears tab stops where the cursor stands, or clears them all (HTS, TBC).
bool sets_stops(std::string_view s, const Token& t) {
    std::string_view seq = s.substr(t.begin, t.end - t.begin);
    if (t.kind == Kind::Esc)
        return seq == "\x1bH";
    if (t.kind != Kind::Csi || t.odd)
        return false;
    auto c = split_csi(seq);
    return c.prefix == 0 && c.intermediates.empty() && c.final == 'g';
}

// The modes a soft reset (DECSTR) puts back to their defaults; the mouse modes are not among them.
constexpr std::array<std::string_view, 9> kSoftResetModes = {"4",   "?1",    "?7",    "?25",  "?45",
                                                             "?66", "?1004", "?2004", "?2026"};
// The colours a program can change: the 256 indexed ones, then the default foreground, background
// and cursor colours (OSC 10, 11 and 12).
constexpr std::size_t kColours = 259;
// A line followed for the tab stops set on it, and the bytes that set them again, are given up
// past these sizes.
constexpr std::size_t kLineLimit = 1024;
constexpr std::size_t kStopsLimit = 8192;

bool colour_osc(std::string_view number) {
    for (std::string_view n : {"4", "10", "11", "12", "104", "110", "111", "112"})
        if (number == n)
            return true;
    return false;
}

bool digits(std::string_view s) {
    return !s.empty() && s.size() < 4 && s.find_first_not_of("0123456789") == std::string_view::npos;
}
std::size_t number_of(std::string_view s) {
    std::size_t v = 0;
    for (char c : s)
        v = v * 10 + static_cast<std::size_t>(c - '0');
    return v;
}
std::vector<std::string_view> split(std::string_view s, char by) {
    std::vector<std::string_view> out;
    for (std::size_t at = 0;;) {
        auto next = s.find(by, at);
        out.push_back(s.substr(at, next - at));
        if (next == std::string_view::npos)
            return out;
        at = next + 1;
    }
}

// What the output before a cut leaves behind besides the buffer, as far as it is modelled.
struct State {
    // DEC private and ANSI modes by their last change, oldest first: several of them share one
    // setting (the mouse protocols), so the order of the last changes is kept.
    std::vector<std::pair<std::string, bool>> modes; // "?1000", "4"
    std::string sgr;                                 // attribute changes since the last reset
    std::array<std::string, 4> designations;         // G0..G3, empty: the default set
    int shift = 0;                                   // GL is G0 or G1
    // GL holds the set a cursor restore brought back, which may not be the one designated.
    bool charset_unknown = false;
    std::string cursor_style; // the last DECSCUSR, empty: none
    bool alternate = false;
    bool origin = false;
    bool margins = false;
    // The scroll regions set on the normal buffer since one that covers every row whatever the
    // emulator's height (top and bottom as sent): whether one is left depends on that height.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> regions;
    bool link = false;
    bool saved = false; // a cursor save was made
    std::array<std::string, 2> saved_sgr;
    std::array<bool, 2> saved_plain_charset{true, true};
    // Colours changed from the theme's. The emulator keeps them through a full reset.
    std::bitset<kColours> colours;
    // The normal buffer's tab stops, as the bytes that set them again in an emulator that has the
    // default ones (empty: untouched). A stop is set where the cursor stands, so each change is
    // kept with what was printed on its line from the carriage return on: printed again at the same
    // width it leaves the cursor in the same column, whatever the width is.
    std::string tab_stops;
    std::string line;       // printed since the last carriage return, while that is all that moved the cursor
    bool line_known = true; // the cursor's column is where `line` leaves it
    std::size_t line_in_stops = std::string::npos; // how much of `line` tab_stops holds, npos: none
    bool stops_unknown = false;                    // a stop changed at a column not known
    // The tracker's own: the bytes of the line were not at hand when a stop changed on it.
    bool line_lost = false;
    bool stops_lost = false;
    bool refused = false;

    bool plain_charset() const {
        return shift == 0 && !charset_unknown &&
               std::all_of(designations.begin(), designations.end(),
                           [](const std::string& d) { return d.empty(); });
    }

    const bool* mode(std::string_view key) const {
        for (const auto& [k, on] : modes)
            if (k == key)
                return &on;
        return nullptr;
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
        // The emulator restores the set in GL, not the designations.
        if (!plain_charset() || !saved_plain_charset[alternate])
            charset_unknown = true;
        sgr = saved_sgr[alternate];
    }

    void designate(std::size_t g, std::string seq) {
        designations[g] = std::move(seq);
        if (static_cast<int>(g) == shift)
            charset_unknown = false;
    }

    // DECSTR, as the emulator applies it: the cursor shown, the scroll region of the active buffer,
    // the pen, the character sets, the saved cursor, origin mode and the modes of kSoftResetModes.
    void soft_reset() {
        std::erase_if(modes, [](const auto& m) {
            return std::find(kSoftResetModes.begin(), kSoftResetModes.end(), m.first) !=
                   kSoftResetModes.end();
        });
        cursor_style.clear();
        if (!alternate)
            regions.clear();
        sgr.clear();
        link = false;
        designations = {};
        shift = 0;
        charset_unknown = false;
        origin = false;
        save(); // to the top left with the default pen
    }

    // A stop set or cleared where the cursor stands; `op` its bytes.
    void stop_at_cursor(std::string_view op) {
        if (alternate)
            return; // the alternate buffer's stops are reset when it is left
        if (line_lost)
            return void(stops_lost = true);
        const bool* wrap = mode("?7");
        if (!line_known || (wrap && !*wrap)) {
            stops_unknown = true;
            return;
        }
        if (line_in_stops == std::string::npos) {
            tab_stops += '\r';
            line_in_stops = 0;
        }
        tab_stops.append(line, line_in_stops);
        tab_stops += op;
        line_in_stops = line.size();
        if (tab_stops.size() > kStopsLimit)
            stops_unknown = true;
    }

    void tab_clear(std::string_view seq, std::string_view params) {
        auto args = numbers(params);
        if (!args)
            return void(stops_unknown = true);
        auto which = args->empty() ? 0 : args->front();
        if (which == 0)
            return stop_at_cursor(seq);
        if (which != 3 || alternate)
            return;
        tab_stops = "\x1b[3g";
        line_in_stops = std::string::npos;
        stops_unknown = stops_lost = false;
    }

    void lose_line() {
        line_known = false;
        line.clear();
        line_in_stops = std::string::npos;
    }
    // After output that moves the cursor in a way not followed.
    void forget_line() {
        lose_line();
        line_lost = false;
    }

    // Plain output, for the column the cursor is in.
    void follow_line(std::string_view s, const Token& t) {
        if (t.kind == Kind::Control && s[t.begin] == '\r') {
            line.clear();
            line_known = true;
            line_lost = false;
            line_in_stops = std::string::npos;
            return;
        }
        if (!line_known)
            return;
        if (t.kind == Kind::Text || (t.kind == Kind::Control && s[t.begin] == '\t'))
            line.append(s.substr(t.begin, t.end - t.begin));
        else if (t.kind == Kind::Control && s[t.begin] != '\x07')
            line_known = false; // a line feed: the column stays, but not where the text says
        if (!line_known || line.size() > kLineLimit)
            lose_line();
    }

    // The plain output before a token that changes tab stops, as the tracker has it: `whole` when
    // it is all the plain output since the last other token, otherwise only its end.
    void follow(std::string_view before, bool whole) {
        if (!whole) {
            auto cr = before.rfind('\r');
            if (cr == std::string_view::npos) {
                lose_line();
                line_lost = true;
                return;
            }
            before.remove_prefix(cr);
        }
        for (std::size_t pos = 0; pos < before.size();) {
            Token t = next_token(before, pos);
            follow_line(before, t);
            pos = t.end;
        }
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
            // DECANM: the emulator designates the default set in G0..G3 on set, and ignores reset.
            if (on)
                for (std::size_t g = 0; g < designations.size(); ++g)
                    designate(g, "");
            return;
        case 3:
            return; // DECCOLM: the emulator ignores it unless it may resize its window
        default:
            set_mode(fmt::format("?{}", mode), on);
        }
    }

    void csi(std::string_view seq) {
        auto c = split_csi(seq);
        if (c.intermediates.empty() && (c.final == 'h' || c.final == 'l') &&
            (c.prefix == 0 || c.prefix == '?')) {
            auto args = numbers(c.params);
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
                auto args = numbers(c.params);
                if (!args)
                    return void(refused = true);
                std::uint32_t top = args->empty() || (*args)[0] == 0 ? 1 : (*args)[0];
                std::uint32_t bottom = args->size() < 2 ? 0 : (*args)[1];
                if (top == 1 && bottom == 0)
                    regions.clear();
                else if (regions.size() < 16)
                    regions.emplace_back(top, bottom);
                else
                    refused = true;
                return;
            }
            case 's':
                return save();
            case 'u':
                return restore();
            case 'g':
                return tab_clear(seq, c.params);
            default:
                return; // cursor, erase, scroll, reports: the buffer and the reply only
            }
        }
        if (c.prefix == 0 && c.intermediates == " " && c.final == 'q') {
            cursor_style = c.params == "0" ? "" : std::string(seq);
            return;
        }
        if (c.prefix == 0 && c.intermediates == "!" && c.final == 'p')
            return soft_reset();
        if (c.intermediates == "\"" && c.final == 'q')
            refused = true;
    }

    void esc(std::string_view seq) {
        std::string_view body = seq.substr(1);
        if (body.size() == 2 && std::string_view("()*+-.").find(body[0]) != std::string_view::npos) {
            static constexpr std::array<int, 6> slot = {0, 1, 2, 3, 1, 2};
            auto g = slot[std::string_view("()*+-.").find(body[0])];
            designate(static_cast<std::size_t>(g), body[1] == 'B' ? "" : std::string(seq));
            return;
        }
        if (body == "7")
            return save();
        if (body == "8")
            return restore();
        if (body == "=" || body == ">")
            return set_mode("?66", body == "=");
        if (body == "H")
            return stop_at_cursor(seq);
        if (body == "c") {
            const bool* blink = mode("?12");
            std::optional<bool> kept_blink = blink ? std::optional(*blink) : std::nullopt;
            auto kept_colours = colours;
            *this = State{};
            if (kept_blink)
                set_mode("?12", *kept_blink); // options of the emulator, not reset with it
            colours = kept_colours;
            return;
        }
        if (body == "n" || body == "o" || body == "|" || body == "}" || body == "~" ||
            (!body.empty() && (body[0] == '/' || body[0] == '%' || (body[0] == '#' && body != "#8"))))
            refused = true;
    }

    // OSC 4, 10, 11 and 12 set colours or ask for them ("?"); OSC 104, 110, 111 and 112 put them back.
    void colour(std::string_view number, std::string_view data) {
        if (number == "4") {
            auto slots = split(data, ';');
            for (std::size_t i = 0; i + 1 < slots.size(); i += 2)
                if (digits(slots[i]) && number_of(slots[i]) < 256 && slots[i + 1] != "?")
                    colours.set(number_of(slots[i]));
            return;
        }
        if (number == "10" || number == "11" || number == "12") {
            auto slots = split(data, ';');
            for (std::size_t i = 0, slot = 256 + number_of(number) - 10; i < slots.size() && slot < kColours;
                 ++i, ++slot)
                if (slots[i] != "?")
                    colours.set(slot);
            return;
        }
        if (number == "104") {
            if (data.empty())
                for (std::size_t i = 0; i < 256; ++i)
                    colours.reset(i);
            for (auto slot : split(data, ';'))
                if (digits(slot) && number_of(slot) < 256)
                    colours.reset(number_of(slot));
            return;
        }
        colours.reset(256 + number_of(number) - 110);
    }

    void osc(std::string_view seq) {
        std::string_view body = seq.substr(2);
        if (!body.empty() && body.back() == '\x07')
            body.remove_suffix(1);
        auto semicolon = body.find(';');
        std::string_view number = body.substr(0, semicolon);
        auto rest = semicolon == std::string_view::npos ? std::string_view{} : body.substr(semicolon + 1);
        if (colour_osc(number)) {
            colour(number, rest);
        } else if (number == "8") {
            // "8;params;uri": an empty address closes the link.
            auto second = rest.find(';');
            link = second != std::string_view::npos && second + 1 < rest.size();
        }
    }

    void feed(std::string_view s, const Token& t) {
        std::string_view seq = s.substr(t.begin, t.end - t.begin);
        if (plain(s, t)) {
            follow_line(s, t);
            if (t.kind == Kind::Csi)
                csi(seq);
            return;
        }
        if (!sets_stops(s, t))
            forget_line();
        if (t.odd || t.kind == Kind::C1)
            return void(refused = true);
        switch (t.kind) {
        case Kind::Control:
            if (seq[0] == '\x0e' || seq[0] == '\x0f') {
                shift = seq[0] == '\x0e' ? 1 : 0;
                charset_unknown = false;
            }
            return;
        case Kind::Csi:
            return csi(seq);
        case Kind::Esc:
            return esc(seq);
        case Kind::Osc:
            return osc(seq);
        default:
            return;
        }
    }

    // Whether a scroll region short of the whole screen is left in an emulator of `rows` rows.
    bool region(std::size_t rows) const {
        bool set = false;
        for (auto [top, sent_bottom] : regions) {
            std::size_t bottom = sent_bottom == 0 || sent_bottom > rows ? rows : sent_bottom;
            if (bottom > top)
                set = !(top == 1 && bottom == rows);
        }
        return set;
    }

    // Whether nothing but the prelude is needed from before a cut here, the scroll region aside.
    bool cuttable() const { return !refused && carried(); }
    // The same, whether the output was refused or not.
    bool carried() const {
        return !alternate && !origin && !margins && !link && !charset_unknown && !stops_unknown &&
               colours.none();
    }
    // A one-row emulator is left out: a region reset there leaves the earlier one in place.
    bool can_cut(std::size_t rows) const { return rows > 1 && cuttable() && !region(rows); }

    std::string prelude() const {
        std::string out = tab_stops;
        if (!out.empty())
            out += '\r'; // the stops' lines printed, the output goes on from column 0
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
            if (cuts[next] == pos && state.can_cut(rows)) {
                best = ReplayCut{state.prelude(), pos};
                at_best = state;
            }
            ++next;
        }
        if (next >= cuts.size())
            break;
        Token t = next_token(output, pos);
        state.feed(output, t);
        pos = t.end;
    }
    if (!best)
        return {};
    if (at_best->saved && restores_first(output.substr(best->from)))
        return {};
    return *best;
}

namespace {

// Whether `seq` saves the cursor: DECSC, SCOSC, or a private mode set holding 1048 or 1049.
bool saves_cursor(std::string_view seq, Kind kind) {
    if (kind == Kind::Esc)
        return seq == "\x1b"
                      "7";
    if (kind != Kind::Csi)
        return false;
    auto c = split_csi(seq);
    if (!c.intermediates.empty())
        return false;
    if (c.prefix == 0)
        return c.final == 's';
    auto args = numbers(c.params);
    return c.prefix == '?' && c.final == 'h' && args &&
           std::any_of(args->begin(), args->end(), [](auto m) { return m == 1048 || m == 1049; });
}

// Whether `t` leaves the cursor where it is, as far as a save before it is concerned.
bool keeps_cursor(std::string_view s, const Token& t) {
    std::string_view seq = s.substr(t.begin, t.end - t.begin);
    if (t.kind == Kind::Osc || t.kind == Kind::String)
        return true;
    if (t.kind == Kind::Esc)
        return seq == "\x1b=" || seq == "\x1b>" ||
               (seq.size() == 3 && std::string_view("()*+-.").find(seq[1]) != std::string_view::npos);
    if (t.kind != Kind::Csi || t.odd)
        return false;
    auto c = split_csi(seq);
    auto args = numbers(c.params);
    if (!c.intermediates.empty() || !args)
        return false;
    if (c.prefix == 0)
        return c.final == 'm';
    return c.prefix == '?' && (c.final == 'h' || c.final == 'l') &&
           std::none_of(args->begin(), args->end(), [](auto m) { return m == 6; });
}

// The modes that change what the terminal sends or how it prints, with their defaults.
constexpr std::array<std::pair<std::string_view, bool>, 18> kEndedModes = {{
    {"?1", false},
    {"?7", true},
    {"?25", true},
    {"?45", false},
    {"?66", false},
    {"?9", false},
    {"?1000", false},
    {"?1002", false},
    {"?1003", false},
    {"?1004", false},
    {"?1005", false},
    {"?1006", false},
    {"?1015", false},
    {"?1016", false},
    {"?2004", false},
    {"?2026", false},
    {"4", false},
    {"20", false},
}};

} // namespace

Ending ending(std::string_view output) {
    State state;
    bool saved_here = false; // the normal buffer's saved cursor is where its cursor stands
    bool back_here = false;  // leaving the alternate buffer with a restore puts the cursor back
    std::size_t keep = 0;
    for (std::size_t pos = 0; pos < output.size();) {
        Token t = next_token(output, pos);
        if (t.kind == Kind::Unfinished)
            break;
        bool was_alternate = state.alternate;
        state.feed(output, t);
        std::string_view seq = output.substr(t.begin, t.end - t.begin);
        if (!was_alternate && state.alternate)
            back_here = saved_here || saves_cursor(seq, t.kind);
        else if (!state.alternate)
            saved_here = saves_cursor(seq, t.kind) || (saved_here && keeps_cursor(output, t));
        pos = keep = t.end;
    }

    Ending out{keep, {}};
    auto put = [&](std::string_view bytes) {
        out.bytes += bytes;
        for (std::size_t pos = 0; pos < bytes.size();) {
            Token t = next_token(bytes, pos);
            state.feed(bytes, t);
            pos = t.end;
        }
    };
    // Leaving the alternate buffer, the emulator puts the normal buffer's cursor where the
    // alternate one was, or with 1049 where the last save on the normal buffer was. Only a save
    // made just before going over is where the lines end; without one, the bottom row is below all.
    bool to_bottom = false;
    if (state.alternate) {
        put(back_here ? "\x1b[?1049l" : "\x1b[?1047l");
        to_bottom = !back_here;
    }
    if (!state.plain_charset()) {
        static constexpr std::array<std::string_view, 4> kDefaultSets = {"\x1b(B", "\x1b)B", "\x1b*B",
                                                                         "\x1b+B"};
        for (std::size_t g = 0; g < state.designations.size(); ++g)
            if (!state.designations[g].empty())
                put(kDefaultSets[g]);
        put("\x0f");
    }
    // These move the cursor to the top: it goes back where it was.
    if (state.origin || state.margins || !state.regions.empty()) {
        std::string wrapped = "\x1b"
                              "7";
        if (state.origin)
            wrapped += "\x1b[?6l";
        if (state.margins)
            wrapped += "\x1b[?69l";
        if (!state.regions.empty())
            wrapped += "\x1b[r";
        put(wrapped + "\x1b"
                      "8");
    }
    if (to_bottom)
        put("\x1b[9999B");
    if (!state.sgr.empty())
        put("\x1b[0m");
    if (state.link)
        put("\x1b]8;;\x1b\\");
    if (!state.cursor_style.empty())
        put("\x1b[0 q");
    for (auto [key, fallback] : kEndedModes) {
        const bool* now = state.mode(key);
        if (now && *now != fallback)
            put(fmt::format("\x1b[{}{}", key, fallback ? 'h' : 'l'));
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Tracker

namespace {

constexpr std::uint64_t kNone = ~std::uint64_t{0};
// An unfinished token is held whole up to this size; a longer string (an image, a clipboard
// transfer) is followed to its end without its bytes, any other token ends the tracking.
constexpr std::size_t kHeldToken = 4096;
// Runs of plain output remembered besides the one in progress.
constexpr std::size_t kRuns = 32;

bool string_intro(char c) {
    return c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_';
}

// How the tracker takes a byte outside a token: most output is text and line ends, which change
// nothing but the run in progress, so they are taken a byte at a time without reading tokens.
enum class Byte : unsigned char {
    Text,  // text, TAB and BEL: the run grows
    Lf,    // the run counts it
    Cr,    // the run may begin at the first
    Inert, // a control the parser drops: it ends the run and changes nothing else
    C2,    // text, unless it begins an eight-bit control
    Token, // ESC, SO and SI: read as a token
};

constexpr std::array<Byte, 256> kBytes = [] {
    std::array<Byte, 256> bytes{};
    for (std::size_t b = 0; b < 0x20; ++b)
        bytes[b] = Byte::Inert;
    bytes[0x7f] = Byte::Inert;
    bytes['\t'] = bytes['\x07'] = Byte::Text;
    bytes['\n'] = Byte::Lf;
    bytes['\r'] = Byte::Cr;
    bytes[0x1b] = bytes[0x0e] = bytes[0x0f] = Byte::Token;
    bytes[0xc2] = Byte::C2;
    return bytes;
}();

// The first byte at or after `i` that is a control, DEL or 0xc2 (which may begin an eight-bit
// control), read eight at a time while there is none.
std::size_t skip_text(const unsigned char* p, std::size_t i, std::size_t n) {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    auto zero_byte = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (((w - ones * 0x20) & ~w & highs) | zero_byte(w ^ (ones * 0x7f)) | zero_byte(w ^ (ones * 0xc2)))
            break;
    }
    while (i < n && p[i] >= 0x20 && p[i] != 0x7f && p[i] != 0xc2)
        ++i;
    return i;
}

} // namespace

struct ReplayTracker::Impl {
    // A run of plain output: [begin, end) of the stream.
    struct Run {
        std::uint64_t begin = 0;
        std::uint64_t end = 0;
        std::size_t lfs = 0;
        std::uint64_t first_cr = kNone;
        std::uint64_t first_lf = kNone;
        std::uint64_t refused_at = kNone; // the colour change that made the attributes too long
        std::string sgr_begin;            // the attributes in effect at its start
        bool refused_begin = false;
    };
    struct Closed {
        Run run;
        State state; // at its end
    };

    State state; // after every complete token
    Run run;     // in progress
    std::deque<Closed> runs;
    std::uint64_t total = 0;
    std::string held; // the start of a token not finished yet
    std::uint64_t held_begin = 0;
    bool long_string = false; // held is the start of a longer string, skipped to its end
    bool string_c2 = false;   // the long string's last byte so far is 0xc2
    bool lost = false;
    // The run in progress from its last carriage return, or from its start, up to the last piece's
    // end: what a tab stop set in the next piece needs.
    enum class Head { None, Cr, RunStart };
    Head head = Head::None;
    std::string line_head;

    void take(std::string_view s, const Token& t, std::uint64_t base);
    std::size_t tokens(std::string_view s, std::uint64_t base);
    std::size_t skim(std::string_view s, std::size_t pos, std::uint64_t base);
    void keep_line(std::string_view s, std::uint64_t base, std::size_t done);
    void start_run(std::uint64_t at);
    void close_run();
    void feed(std::string_view bytes);
    void hold(std::string_view s, std::uint64_t at);
    std::size_t skip_string(std::string_view bytes, std::uint64_t base);
    void end_string(bool odd, bool bel, std::uint64_t end);

    // The outcome of one run: no cut in it, a cut, or an answer only a scan can give.
    enum class Verdict { None, Cut, Unknown };
    Verdict cut_in(const Run& r, const State& at_end, const pty_ring::Span& kept, std::size_t rows,
                   std::size_t needed, StreamCut& out) const;
};

void ReplayTracker::Impl::start_run(std::uint64_t at) {
    run.begin = run.end = at;
    run.lfs = 0;
    run.first_cr = run.first_lf = run.refused_at = kNone;
    run.sgr_begin = state.sgr;
    run.refused_begin = state.refused;
}

void ReplayTracker::Impl::close_run() {
    if (run.lfs < 2 || run.refused_begin || !state.carried())
        return;
    // A newer run that gives a cut for any height and line count an older one gives wins over it.
    if (run.refused_at == kNone && run.first_cr < run.first_lf && state.regions.empty())
        std::erase_if(runs, [&](const Closed& c) { return c.run.lfs <= run.lfs; });
    runs.push_back({run, state});
    if (runs.size() > kRuns)
        runs.pop_front();
}

void ReplayTracker::Impl::take(std::string_view s, const Token& t, std::uint64_t base) {
    std::uint64_t begin = base + t.begin;
    if (!plain(s, t)) {
        // Tab stops are set where the cursor stands: the plain output before them tells where.
        if (sets_stops(s, t)) {
            std::string_view here = s.substr(0, t.begin);
            if (run.begin >= base)
                state.follow(here.substr(static_cast<std::size_t>(run.begin - base)), true);
            else if (head == Head::None || here.find('\r') != std::string_view::npos)
                state.follow(here, false);
            else
                state.follow(line_head + std::string(here), head == Head::RunStart);
        }
        close_run();
        state.feed(s, t);
        start_run(base + t.end);
        return;
    }
    if (t.kind == Kind::Control && s[t.begin] == '\r') {
        if (run.first_cr == kNone)
            run.first_cr = begin;
    } else if (t.kind == Kind::Control && s[t.begin] == '\n') {
        if (run.lfs++ == 0)
            run.first_lf = begin;
    } else if (t.kind == Kind::Csi) {
        bool was = state.refused;
        state.feed(s, t);
        if (!was && state.refused && run.refused_at == kNone)
            run.refused_at = begin;
    }
    run.end = base + t.end;
}

// Takes the complete tokens of `s` (at offset `base` of the stream); the index of the first byte
// not taken: an unfinished token, or a last 0xc2 that may begin an eight-bit control.
std::size_t ReplayTracker::Impl::tokens(std::string_view s, std::uint64_t base) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        pos = skim(s, pos, base);
        if (pos == s.size())
            break;
        Token t = next_token(s, pos);
        if (t.kind == Kind::Unfinished)
            break;
        if (t.kind == Kind::Text && t.end == s.size() && static_cast<unsigned char>(s.back()) == 0xc2) {
            if (t.end - 1 > t.begin)
                take(s, {Kind::Text, t.begin, t.end - 1}, base);
            pos = s.size() - 1;
            break;
        }
        take(s, t, base);
        pos = t.end;
    }
    keep_line(s, base, pos);
    return pos;
}

// Keeps the end of the run in progress from its last carriage return (or its start) up to the
// byte `done` of `s`, for a tab stop set on that line in a later piece.
void ReplayTracker::Impl::keep_line(std::string_view s, std::uint64_t base, std::size_t done) {
    bool starts = run.begin >= base;
    auto from = starts ? static_cast<std::size_t>(run.begin - base) : 0;
    std::string_view part = s.substr(from, done - from);
    auto cr = part.rfind('\r');
    if (cr != std::string_view::npos)
        part.remove_prefix(cr);
    if (cr != std::string_view::npos || starts) {
        head = part.size() > kLineLimit       ? Head::None
               : cr != std::string_view::npos ? Head::Cr
                                              : Head::RunStart;
        if (head != Head::None)
            line_head.assign(part);
    } else if (head != Head::None && line_head.size() + part.size() <= kLineLimit) {
        line_head.append(part);
    } else {
        head = Head::None;
    }
}

// Takes the bytes of `s` from `pos` on that need no token, as take() would take their tokens; the
// index of the first byte that does.
std::size_t ReplayTracker::Impl::skim(std::string_view s, std::size_t pos, std::uint64_t base) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t grown = pos; // the run has taken the bytes before this
    std::size_t i = pos;
    auto grow = [&] {
        if (i > grown)
            run.end = base + i;
        return i;
    };
    while (i < n) {
        i = skip_text(p, i, n);
        if (i == n)
            break;
        switch (kBytes[p[i]]) {
        case Byte::Text:
            ++i;
            continue;
        case Byte::Lf:
            if (run.lfs++ == 0)
                run.first_lf = base + i;
            ++i;
            continue;
        case Byte::Cr:
            if (run.first_cr == kNone)
                run.first_cr = base + i;
            ++i;
            continue;
        case Byte::C2:
            if (i + 1 < n && (p[i + 1] < 0x80 || p[i + 1] > 0x9f)) {
                ++i;
                continue;
            }
            return grow(); // an eight-bit control, or a last byte that may begin one
        case Byte::Inert: {
            grow();
            // After the first, each one ends an empty run: only where the next begins is left.
            std::size_t j = i + 1;
            while (j < n && kBytes[p[j]] == Byte::Inert)
                ++j;
            close_run();
            state.forget_line();
            start_run(base + j);
            grown = i = j;
            continue;
        }
        case Byte::Token:
            return grow();
        }
    }
    return grow();
}

void ReplayTracker::Impl::hold(std::string_view s, std::uint64_t at) {
    held.assign(s);
    held_begin = at;
}

// The token held, a string of more than kHeldToken bytes, has ended before `end`: taken as its
// first bytes.
void ReplayTracker::Impl::end_string(bool odd, bool bel, std::uint64_t end) {
    long_string = false;
    string_c2 = false;
    if (held[1] == ']' && (held.starts_with("\x1b]8;") || colour_osc(held.substr(2, held.find(';') - 2)))) {
        lost = true; // whether a link stays open, or a colour changes, depends on the bytes left out
        return;
    }
    if (bel)
        held += '\x07';
    take(held, {held[1] == ']' ? Kind::Osc : Kind::String, 0, held.size(), odd}, held_begin);
    start_run(end);
    held.clear();
}

// Skips the rest of a long string; the bytes of `bytes` it took.
std::size_t ReplayTracker::Impl::skip_string(std::string_view bytes, std::uint64_t base) {
    bool osc = held[1] == ']';
    std::size_t i = 0;
    if (bytes.empty())
        return 0;
    if (string_c2 && !bytes.empty() && static_cast<unsigned char>(bytes[0]) == 0x9c) {
        // The string ended at the 0xc2 before, which begins the next token.
        end_string(true, false, base - 1);
        hold("\xc2", base - 1);
        return 0;
    }
    for (; i < bytes.size(); ++i) {
        auto c = static_cast<unsigned char>(bytes[i]);
        if (c == 0x1b || c == 0x18 || c == 0x1a) {
            end_string(c != 0x1b, false, base + i);
            return i;
        }
        if (osc && c == 0x07) {
            end_string(false, true, base + i + 1);
            return i + 1;
        }
        if (c == 0xc2 && i + 1 < bytes.size() && static_cast<unsigned char>(bytes[i + 1]) == 0x9c) {
            end_string(true, false, base + i);
            return i;
        }
    }
    string_c2 = !bytes.empty() && static_cast<unsigned char>(bytes.back()) == 0xc2;
    return i;
}

void ReplayTracker::Impl::feed(std::string_view bytes) {
    std::uint64_t base = total;
    total += bytes.size();
    auto advance = [&](std::size_t n) {
        bytes.remove_prefix(n);
        base += n;
    };
    while (!lost) {
        if (long_string) {
            auto n = skip_string(bytes, base);
            if (long_string)
                return;
            advance(n);
            continue;
        }
        if (held.empty()) {
            auto done = tokens(bytes, base);
            if (done < bytes.size())
                hold(bytes.substr(done), base + done);
            return;
        }
        // The held token with as many new bytes as may complete it.
        auto old = held.size();
        auto added = std::min(bytes.size(), kHeldToken > old ? kHeldToken - old : 0);
        std::string joined = std::move(held);
        held.clear();
        joined.append(bytes.substr(0, added));
        auto done = tokens(joined, held_begin);
        if (done >= old) {
            advance(done - old);
        } else if (joined.size() < kHeldToken) {
            return hold(joined, held_begin); // still unfinished, every new byte in it
        } else if (string_intro(joined[1])) {
            long_string = true;
            hold(joined, held_begin);
            advance(added);
        } else {
            lost = true;
        }
    }
}

namespace {

// The colour change beginning at `at`, an ESC inside a run of plain output: its bytes, or nothing
// for an erase.
std::optional<std::string> colour_change(const pty_ring::Span& kept, std::uint64_t at) {
    std::string seq;
    for (auto i = at; i < kept.end(); ++i) {
        char c = kept.at(i);
        seq += c;
        if (i > at + 1 && c >= 0x40 && c <= 0x7e)
            return c == 'm' ? std::optional(seq) : std::nullopt;
    }
    return std::nullopt;
}

bool resets_colours(std::string_view seq) {
    return seq == "\x1b[m" || seq == "\x1b[0m";
}

} // namespace

ReplayTracker::Impl::Verdict ReplayTracker::Impl::cut_in(const Run& r, const State& at_end,
                                                         const pty_ring::Span& kept, std::size_t rows,
                                                         std::size_t needed, StreamCut& out) const {
    if (r.lfs < needed || r.refused_begin)
        return Verdict::None;
    if (r.end > kept.end() || r.end <= kept.begin)
        return Verdict::Unknown;
    // Only line feeds and carriage returns of the run hold those bytes, so they are found without
    // reading its tokens.
    std::uint64_t low = std::max(r.begin, kept.begin);
    std::uint64_t lf = r.end;
    for (std::size_t n = 0; n < needed; ++n) {
        auto hit = kept.rfind('\n', low, lf);
        if (!hit)
            return Verdict::Unknown;
        lf = *hit;
    }
    auto cr = kept.rfind('\r', low, lf);
    if (!cr)
        return r.begin < kept.begin ? Verdict::Unknown : Verdict::None;
    std::uint64_t from = *cr + 1;

    // The attributes at the cut: those at the run's end without the changes after the cut, or, past
    // a reset among those, the ones since the last reset before the cut.
    std::vector<std::string> after;
    bool reset_after = false;
    for (auto esc = kept.rfind('\x1b', from, r.end); esc; esc = kept.rfind('\x1b', from, *esc)) {
        if (auto seq = colour_change(kept, *esc)) {
            reset_after = reset_after || resets_colours(*seq);
            after.push_back(std::move(*seq));
        }
    }
    std::string sgr;
    if (!reset_after) {
        std::string changes;
        for (auto it = after.rbegin(); it != after.rend(); ++it)
            changes += *it;
        if (!std::string_view(at_end.sgr).ends_with(changes))
            return Verdict::Unknown;
        sgr = at_end.sgr.substr(0, at_end.sgr.size() - changes.size());
    } else {
        std::vector<std::string> before;
        bool reset_before = false;
        for (auto esc = kept.rfind('\x1b', low, from); esc; esc = kept.rfind('\x1b', low, *esc)) {
            auto seq = colour_change(kept, *esc);
            if (seq && resets_colours(*seq)) {
                reset_before = true;
                break;
            }
            if (seq)
                before.push_back(std::move(*seq));
        }
        if (!reset_before && r.begin < kept.begin)
            return Verdict::Unknown;
        if (!reset_before)
            sgr = r.sgr_begin;
        for (auto it = before.rbegin(); it != before.rend(); ++it)
            sgr += *it;
    }

    if (at_end.stops_lost)
        return Verdict::Unknown;
    State state = at_end;
    state.sgr = std::move(sgr);
    state.refused = r.refused_at < from;
    if (!state.can_cut(rows))
        return Verdict::None;
    if (state.saved) {
        std::string tail;
        kept.append_to(tail, from);
        if (restores_first(tail)) {
            out = {};
            return Verdict::Cut;
        }
    }
    out = {state.prelude(), from};
    return Verdict::Cut;
}

ReplayTracker::ReplayTracker() : impl_(std::make_unique<Impl>()) {}
ReplayTracker::ReplayTracker(ReplayTracker&&) noexcept = default;
ReplayTracker& ReplayTracker::operator=(ReplayTracker&&) noexcept = default;
ReplayTracker::~ReplayTracker() = default;

void ReplayTracker::feed(std::string_view bytes) {
    impl_->feed(bytes);
}

std::uint64_t ReplayTracker::fed() const {
    return impl_->total;
}

std::optional<StreamCut> ReplayTracker::cut(const pty_ring::Span& kept, std::size_t rows,
                                            std::size_t scrollback) const {
    const Impl& t = *impl_;
    if (rows == 0)
        return StreamCut{};
    if (t.lost || kept.end() != t.total)
        return std::nullopt;
    std::size_t needed = scrollback + 2 * rows;
    // The run in progress first, then the remembered ones from the newest.
    std::vector<std::pair<const Impl::Run*, const State*>> candidates{{&t.run, &t.state}};
    for (auto it = t.runs.rbegin(); it != t.runs.rend(); ++it)
        candidates.emplace_back(&it->run, &it->state);
    StreamCut out;
    for (auto [run, state] : candidates) {
        auto verdict = t.cut_in(*run, *state, kept, rows, needed, out);
        if (verdict == Impl::Verdict::Cut)
            return out;
        if (verdict == Impl::Verdict::Unknown)
            return std::nullopt;
    }
    return std::nullopt;
}

} // namespace pty_replay
