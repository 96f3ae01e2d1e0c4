// The replay cut: a shortened replay, in one piece or tracked as the output comes, leaves
// @xterm/headless as the whole output does.
#include "pty_replay.hpp"
#include "pty_ring.hpp"
#include "support/xterm.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using pty_ring::Ring;
using testing_support::headless_fixture;
using testing_support::hex;
using testing_support::lines;
using testing_support::run_headless;

// One output, plus whether the whole scan is expected to find a cut in it with 30 lines of
// scrollback. A case with `cut` set must also give the tracker a cut, with scrollback and without.
struct ReplayCase {
    const char* name;
    std::string output;
    bool cut;
};

// What real programs send. An editor asks for the terminal's colours (OSC 10, 11 and 4 with "?")
// and leaves its modes on; `reset` ends with a full and a soft reset; `tabs -4` on a terminal of
// 20 columns, and of 40.
const std::string kColourQueries = "\x1b]10;?\x07\x1b]11;?\x1b\\\x1b]4;1;?\x07";
// The colour queries are joined in at start-up, so this constant has to stay below
// `kColourQueries`: constants of one file are initialised in the order they are written.
const std::string kFullScreen = "\x1b[?1049h\x1b[22;0;0t\x1b[?1h\x1b=\x1b[?2004h\x1b[?1004h\x1b[?25l" +
                                kColourQueries + "\x1b[1;4r\x1b[H\x1b[2J\x1b)0\x0e\x1b[33mvim\x1b[?1006h";
// The literal is broken after the escape byte because `c` is a hex digit and would be read as part
// of `\x1b`. The same split stands before `7`, `8X` and `31m` in the cases below.
const std::string kReset = "\x1b"
                           "c\x1b]104\x07\x1b[!p\x1b[?3;4l\x1b[4l\x1b>\x1b[?69l\r";
// Clears all tab stops, sets one at column 0, then prints four spaces and sets the next until the
// width is reached. Width 20 gives stops at 0, 4, 8, 12 and 16 in 32 bytes. The columns are
// reached by printing spaces, not by cursor moves, because a stop set after a cursor move allows
// no cut.
std::string tabs_every_4(int width) {
    std::string out = "\x1b[3g\r\x1bH";
    for (int col = 4; col < width; col += 4)
        out += "    \x1bH";
    return out + "\r";
}
const std::string kTabs4 = tabs_every_4(20);
// The stops go up to column 36 while the tests' terminal has 20 columns, so there the spaces run
// past the right edge.
const std::string kTabs4Wide = tabs_every_4(40);

// Outputs for an emulator of 5 rows and 30 lines of scrollback, where a cut needs 40 line feeds after it.
std::vector<ReplayCase> replay_cases() {
    // Each mode the prompt turns on is off again by its end, so lines printed after it start from
    // plain modes. The case puts one prompt before the lines and one after them.
    const std::string zsh_prompt =
        "\x1b[?2004h%\x1b[K\r\r\x1b[0m\x1b[27m\x1b[24m\x1b[Jdemo$ \x1b[K\x1b[?1h\x1b="
        "\x1b[?2004hseq\r\r\n\x1b[?1l\x1b>\x1b[?2004l\r\r\n";
    // The cases marked true come first and those marked false follow. "too few lines" has 39 line
    // feeds, one short of the 40 a cut needs; the other false cases have 200 lines and are refused
    // for the state they leave, such as a scroll region or a changed colour.
    return {
        {"plain lines", lines(200), true},
        {"colours set before the cut stay", "\x1b[31;1mred " + lines(100) + "\x1b[44m" + lines(100), true},
        {"colour reset inside", "\x1b[32m" + lines(100) + "\x1b[0m\x1b[1m" + lines(100), true},
        {"modes, keypad and the mouse protocol's order",
         "\x1b[?1002h\x1b[?1000h\x1b[?1006h\x1b[?2004h\x1b[?1h\x1b=\x1b[?25l\x1b[4h\x1b[?12l\x1b[4 q" +
             lines(200),
         true},
        {"line-drawing character set", "\x1b)0\x0e" + lines(200, "qqx"), true},
        {"a full-screen program earlier",
         lines(50) + "\x1b[?1049h\x1b[2J\x1b[Hvim\x1b[2;4r\x1b(0lqk\x1b(B\x1b[?1049l" + lines(200), true},
        {"a full-screen program open at the end", lines(200) + "\x1b[?1049h\x1b[H\x1b[7mstatus", true},
        {"long lines wrap", std::string(300, 'w') + "\r\n" + lines(200) + std::string(50, 'v'), true},
        {"progress drawn over itself", lines(100) + "10%\r50%\r100%\r\n" + lines(100), true},
        {"listing colours and erase to end of line", lines(200, "\x1b[01;34mdir\x1b[0m\x1b[K"), true},
        {"cursor moves and titles before", "\x1b]0;title\x07\x1b[3;3Hx\x1b[A\x1b[2K\x1b[5X" + lines(200),
         true},
        {"a shell prompt around the output", zsh_prompt + lines(200) + zsh_prompt, true},
        {"a reset forgets tab stops set before it",
         "\x1bH\x1b"
         "c" +
             lines(200),
         true},
        {"a cursor saved before and saved again after",
         "\x1b"
         "7" +
             lines(200) +
             "\x1b"
             "7\x1b"
             "8X",
         true},
        {"colour queries", kColourQueries + lines(200), true},
        {"colours changed and put back",
         "\x1b]4;1;rgb:ff/00/00;2;?\x07\x1b]10;#ffffff\x07\x1b]104\x07\x1b]110\x07" + lines(200), true},
        {"a soft reset",
         "\x1b[?25l\x1b[3;5r\x1b)0\x0e\x1b[?1h\x1b=\x1b[?2004h\x1b[?1000h\x1b[4 q\x1b[4h\x1b[1;33m"
         "\x1b]8;;http://x\x1b\\\x1b[?6h\x1b[!p" +
             lines(200),
         true},
        {"reset's sequences after a full-screen program", kFullScreen + kReset + lines(200), true},
        {"tab stops every 4 columns", kTabs4 + lines(200, "a\tb"), true},
        {"tab stops set at a wider width", kTabs4Wide + lines(200, "a\tb"), true},
        {"tab stops set and cleared after text and wide characters",
         "\n\rab\x1bH\xe4\xb8\xad\x1bH\t\x1b[gx\r" + lines(200, "\tb"), true},
        {"tab stops changed on the alternate screen", "\x1b[?1049h\x1b[3g\x1b[?1049l" + lines(200), true},
        {"too few lines", lines(39), false},
        {"scroll region left on the normal buffer", "\x1b[2;4r" + lines(200), false},
        {"tab stop set after a cursor move", "\x1b[5G\x1bH" + lines(200), false},
        {"tab stop set without line wrapping",
         "\x1b[?7l\r" + std::string(30, ' ') + "\x1bH\x1b[?7h" + lines(200), false},
        {"palette changed", "\x1b]4;1;rgb:ff/00/00\x07" + lines(200), false},
        {"one colour of several changed", "\x1b]4;1;?;2;rgb:ff/00/00\x07" + lines(200), false},
        {"background changed after a query", "\x1b]11;?;#000000\x07" + lines(200), false},
        {"palette changed before a full reset",
         "\x1b]4;1;rgb:ff/00/00\x07\x1b"
         "c" +
             lines(200),
         false},
        {"a cursor restored after from a soft reset before",
         "\x1b[!p" + lines(200) +
             "\x1b"
             "8X",
         false},
        {"hyperlink open across the cut", "\x1b]8;;http://x\x1b\\" + lines(200), false},
        {"a cursor restored after from a save before",
         "\x1b"
         "7\x1b[31m" +
             lines(200) +
             "\x1b"
             "8X",
         false},
        {"origin mode on", "\x1b[?6h" + lines(200), false},
        {"eight-bit control",
         lines(10) +
             "\xc2\x9b"
             "31m" +
             lines(200),
         false},
    };
}

// Runs the whole output and its shortened replay through the emulator for each case and expects a
// null result, which stands for no difference. Cases without a cut are compared as well, with the
// output itself as the replay.
TEST(PtyReplayCut, ShortenedReplayLeavesXtermAsTheWholeOutputDoes) {
    auto dir = headless_fixture();
    if (dir.empty())
        GTEST_SKIP() << "scripts/bootstrap has not installed the xterm-modes fixture's packages";
    constexpr std::size_t cols = 20, rows = 5, scrollback = 30;
    const auto cases = replay_cases();
    // The same outputs for an emulator without scrollback, as the page's first replay is.
    nlohmann::json input = nlohmann::json::array();
    // Grows in step with `input`, so that result `i` can be reported under the name of its case.
    std::vector<std::string> names;
    for (std::size_t keep : {scrollback, std::size_t{0}}) {
        for (const auto& c : cases) {
            auto cut = pty_replay::replay_cut(c.output, rows, keep);
            // The table's `cut` flag holds for 30 lines of scrollback. Without scrollback the test
            // does not say whether a cut is found, only that the emulator ends in the same state.
            if (keep == scrollback) {
                EXPECT_EQ(cut.from > 0, c.cut) << c.name << " from " << cut.from << " of " << c.output.size();
                if (c.cut) {
                    // Prelude and tail together must be under half of the output, so a cut that
                    // drops only a few bytes does not pass.
                    EXPECT_LT(cut.prelude.size() + c.output.size() - cut.from, c.output.size() / 2) << c.name;
                }
            }
            // A `from` of 0 means that there is no cut; the prelude is then left out and the
            // output is replayed whole.
            std::string replay = cut.from > 0 ? cut.prelude + c.output.substr(cut.from) : c.output;
            input.push_back({{"cols", cols},
                             {"rows", rows},
                             {"scrollback", keep},
                             {"full", hex(c.output)},
                             {"replay", hex(replay)}});
            names.push_back(fmt::format("{} (scrollback {})", c.name, keep));
        }
    }
    // The cases go to the script in one batch, and the results are read back by their position in
    // it.
    auto result = run_headless(dir, "replay.js", input);
    ASSERT_EQ(result.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_TRUE(result[i].is_null()) << names[i] << ": " << result[i].dump();
}

// The tracker's cut, fed `output` in pieces of `piece` bytes, over a ring of `limit` bytes.
std::optional<pty_replay::StreamCut> tracked_cut(std::string_view output, std::size_t piece, std::size_t rows,
                                                 std::size_t scrollback,
                                                 std::size_t limit = pty_ring::kScrollbackLimit) {
    // Tracker and ring get the same pieces in the same order, so the positions the tracker has
    // counted match the span it is handed at the end. `substr` shortens the last piece by itself
    // when the output is no multiple of `piece`.
    pty_replay::ReplayTracker tracker;
    Ring ring(limit);
    for (std::size_t at = 0; at < output.size(); at += piece) {
        tracker.feed(output.substr(at, piece));
        ring.append(output.substr(at, piece));
    }
    return tracker.cut(ring.span(), rows, scrollback);
}

// Holds the tracker to the whole scan's answer. Pieces of 1 and 3 bytes break escape sequences and
// multi-byte characters apart, so the tracker has to carry a half-read sequence over to the next
// piece.
TEST(PtyReplayTracker, FindsTheWholeScansCutFromTheTailInAnyPieces) {
    constexpr std::size_t rows = 5;
    for (std::size_t keep : {std::size_t{30}, std::size_t{0}}) {
        for (const auto& c : replay_cases()) {
            auto whole = pty_replay::replay_cut(c.output, rows, keep);
            for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
                auto label = fmt::format("{} (scrollback {}, pieces of {})", c.name, keep, piece);
                auto cut = tracked_cut(c.output, piece, rows, keep);
                // Only the cases marked as cut oblige the tracker to find one. In the others it
                // may give none, but a cut it does give must equal the whole scan's in position
                // and prelude.
                if (c.cut) {
                    ASSERT_TRUE(cut.has_value()) << label;
                }
                if (!cut)
                    continue;
                EXPECT_EQ(cut->from, whole.from) << label;
                EXPECT_EQ(cut->prelude, whole.prelude) << label;
            }
        }
    }
}

// Covers what the shared cases leave out: a ring that has dropped the start of the output, and
// long strings near the cut. It compares emulator states, not the position the whole scan would
// choose.
TEST(PtyReplayTracker, TailReplayLeavesXtermAsTheWholeOutputDoes) {
    auto dir = headless_fixture();
    if (dir.empty())
        GTEST_SKIP() << "scripts/bootstrap has not installed the xterm-modes fixture's packages";
    constexpr std::size_t cols = 20, rows = 5;
    // A device control string, opened by `ESC P` and closed by `ESC \`. Its two line feeds belong
    // to the string and move no line on the screen, so counting them as lines would put the cut in
    // the wrong place.
    const std::string image = "\x1bPq" + std::string(6000, '#') + "\n\r\n\x1b\\";
    struct Case {
        const char* name;
        std::string output;
        // With 4096 bytes the first case has lost most of its 3000 lines from the ring, and the
        // mode and colour set at its start with them. The other cases fit into 64 KiB whole.
        std::size_t limit; // of the ring
    };
    const std::vector<Case> cases = {
        {"more output than the ring keeps", "\x1b[?2004h\x1b[33m" + lines(3000), 4096},
        {"a long string with line feeds inside before the lines", lines(5) + image + lines(30), 1 << 16},
        {"a long string right after the lines", "\x1b[1m" + lines(30) + image, 1 << 16},
        {"colours reset in the tail, set long before",
         "\x1b[35m" + lines(100) + "\x1b[4m" + lines(10) + "\x1b[0mplain\r\n" + "\x1b[2m" + lines(3),
         1 << 16},
        {"colours changed in the tail without a reset",
         "\x1b[35m" + lines(50) + "\x1b[44mtail\r\n" + lines(2), 1 << 16},
    };
    nlohmann::json input = nlohmann::json::array();
    std::vector<std::string> names;
    for (const auto& c : cases) {
        for (std::size_t piece : {std::size_t{7}, std::size_t{16384}}) {
            auto label = fmt::format("{} (pieces of {})", c.name, piece);
            auto cut = tracked_cut(c.output, piece, rows, 0, c.limit);
            ASSERT_TRUE(cut.has_value()) << label;
            // With a cut at 0 the replay would hold the whole output, and the comparison would say
            // nothing about the tail.
            ASSERT_GT(cut->from, 0u) << label;
            // The position counts from the first byte ever fed, not from the oldest byte still in
            // the ring, which is why it can index the whole output here.
            auto from = static_cast<std::size_t>(cut->from);
            input.push_back({{"cols", cols},
                             {"rows", rows},
                             {"scrollback", 0},
                             {"full", hex(c.output)},
                             {"replay", hex(cut->prelude + c.output.substr(from))}});
            names.push_back(label);
        }
    }
    auto result = run_headless(dir, "replay.js", input);
    ASSERT_EQ(result.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_TRUE(result[i].is_null()) << names[i] << ": " << result[i].dump();
}

// What an editor's colour queries, `reset` and `tabs -4` leave needs no earlier output: the cut
// stays where the plain output after them puts it, with a prelude carrying what they left.
TEST(PtyReplayTracker, QueriesResetsAndTabStopsKeepTheCutShort) {
    constexpr std::size_t rows = 5, scrollback = 30;
    const std::string later = lines(300);
    // The reference: where the cut falls when nothing stands before the lines. Each case below
    // must cut at the same line.
    auto plain = tracked_cut(later, 4096, rows, scrollback);
    ASSERT_TRUE(plain && plain->from > 0);
    struct Case {
        const char* name;
        std::string before;
        std::string prelude;
    };
    // Queries change nothing, so their prelude is empty. The tab stops have to be set again, and
    // their prelude is the very sequence that set them.
    const std::vector<Case> cases = {
        {"colour queries", kColourQueries, ""},
        {"reset after a full-screen program", kFullScreen + kReset, "\x1b[?4l\x1b[4l\x1b[?66l"},
        {"tabs -4", kTabs4, kTabs4},
    };
    for (const auto& c : cases) {
        for (std::size_t piece : {std::size_t{1}, std::size_t{16384}}) {
            auto cut = tracked_cut(c.before + later, piece, rows, scrollback);
            ASSERT_TRUE(cut.has_value()) << c.name << " in pieces of " << piece;
            // The cut moves by exactly the bytes put in front: for `tabs -4` that is 32 bytes
            // after the plain one.
            EXPECT_EQ(cut->from, plain->from + c.before.size()) << c.name << " in pieces of " << piece;
            EXPECT_EQ(cut->prelude, c.prelude) << c.name << " in pieces of " << piece;
        }
    }
}

// A longer run of lines after a state that allows no cut (a tab stop at a column not known, a
// colour changed) does not take the place of the earlier run that gives one.
TEST(PtyReplayTracker, KeepsTheEarlierCutPastLinesThatCannotBeCut) {
    for (const std::string change : {"\x1b[5G\x1bH", "\x1b]11;#000000\x07"}) {
        // The first 100 lines are enough for a cut, and the 200 after the change are the longer
        // run that must not replace it. The output ends in a cursor move and one more line.
        const std::string output = lines(100) + change + lines(200) + "\x1b[Ax\r\n";
        auto whole = pty_replay::replay_cut(output, 5, 30);
        auto cut = tracked_cut(output, 4096, 5, 30);
        // Without this the test could pass with both positions at 0, that is, with no cut at all.
        ASSERT_GT(whole.from, 0u);
        ASSERT_TRUE(cut.has_value());
        EXPECT_EQ(cut->from, whole.from);
    }
}

} // namespace
