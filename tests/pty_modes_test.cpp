// The input-mode tracker: the modes programs switch on, their replay, and an independent emulator
// that agrees.
#include "pty_modes.hpp"
#include "support/xterm.hpp"

#include <gtest/gtest.h>

namespace {

using pty_modes::InputModes;
using testing_support::headless_fixture;
using testing_support::hex;
using testing_support::run_headless;

TEST(PtyInputModes, TracksTheModesProgramsSwitchOn) {
    // 23 zeros and the 6 characters of "1;2004" make 29 bytes. The leading zeros leave the first
    // value at 1, so the modes are 1 and 2004.
    std::string p29 = std::string(23, '0') + "1;2004"; // 29 parameter bytes
    ASSERT_EQ(p29.size(), 29u);
    // One more leading zero changes no value but makes 30 bytes, and the case below expects the
    // whole sequence to be dropped.
    std::string p30 = "0" + p29;
    struct Case {
        std::vector<std::string> chunks;
        std::vector<std::uint16_t> want;
    };
    // Expected modes are in ascending order, whatever order they were switched on in. Modes such
    // as 25, 1049 and 65535 are read but not tracked, and 70000 does not fit the 16-bit mode type.
    // A new escape abandons an unfinished sequence, so "?10" followed by a full 2004 sequence
    // gives 2004 alone. In "?1;x1000h" the x ends the sequence, and what follows is plain text.
    std::vector<Case> cases = {
        {{"\x1b[?20", "04h"}, {2004}},
        {{"\x1b[?1;1000;2004h"}, {1, 1000, 2004}},
        {{"\x1b[?1;1000;2004h", "\x1b[?1000l"}, {1, 2004}},
        {{"\x1b[?25h\x1b[?1049h"}, {}},
        // "+" is no parameter byte: the sequence is dropped, as a terminal drops it.
        {{"\x1b[?+2004h"}, {}},
        {{"\x1b[?;2004h"}, {2004}},
        {{"\x1b[?h"}, {}},
        {{"\x1b[?70000h"}, {}},
        {{"\x1b[?10\x1b[?2004h"}, {2004}},
        {{"\x1b[?" + p29 + "h"}, {1, 2004}},
        {{"\x1b[?" + p30 + "h"}, {}},
        {{"\x1b", "[", "?", "1", "0", "0", "6", "h"}, {1006}},
        {{"\x1b[?1004h\x1b[?1003h\x1b[?1002h"}, {1002, 1003, 1004}},
        {{"\x1b[?2004$h", "\x1b[?++1h", "\x1b[?1-h", "\x1b[2004h", "\x1b?2004h"}, {}},
        {{"\x1b[?1h\x1b[?1l\x1b[?2004h\x1b[?2004l"}, {}},
        {{"\x1b[?65535h\x1b[?1;x1000h"}, {}},
    };
    for (const auto& c : cases) {
        // The tracker is new for every case but shared by its chunks, so a sequence cut between
        // two feeds has to be remembered across them.
        InputModes m;
        for (const auto& chunk : c.chunks)
            m.feed(chunk);
        EXPECT_EQ(m.modes(), c.want) << testing::PrintToString(c.chunks);
    }
}

TEST(PtyInputModes, ReplaysInFixedOrder) {
    InputModes m;
    // The modes arrive as 2004, 1006, 1004 and then 1003, 1002, 1000, 1. The replay sorts them and
    // gives each its own sequence.
    m.feed("\x1b[?2004;1006;1004h\x1b[?1003;1002;1000;1h");
    EXPECT_EQ(m.sequence(), "\x1b[?1h\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1004h\x1b[?1006h\x1b[?2004h");
    m.clear();
    EXPECT_EQ(m.sequence(), "");
}

// The tracker must agree with an independent terminal emulator: @xterm/headless, fed the same
// streams, and fed our replay, ends in the same modes.
TEST(PtyInputModes, AgreesWithXtermHeadless) {
    // An empty path means the emulator's packages are not installed, and the test is skipped
    // instead of failing.
    auto dir = headless_fixture();
    if (dir.empty())
        GTEST_SKIP() << "scripts/bootstrap has not installed the xterm-modes fixture's packages";
    std::vector<std::vector<std::string>> streams = {
        {"\x1b[?2004h"},
        {"\x1b[?20", "04h"},
        {"\x1b", "[?1;1000", ";2004h"},
        {"\x1b[?1;1000;2004h\x1b[?1000l"},
        {"\x1b[?1002h", "\x1b[?1006h\x1b[?1004h"},
        {"\x1b[?1003h\x1b[?1003l\x1b[?1h"},
        {"\x1b[?25h\x1b[?1049h\x1b[?7h"},
        {"\x1b[?;2004h"},
        {"\x1b[?+2004h"},
        {"\x1b[?h\x1b[?70000h"},
        {"\x1b[?10\x1b[?2004h"},
        {"\x1b[?2004$h\x1b[2004h"},
        {"\x1b[?100", "x", "6h\x1b[?1h"},
        {"text \x1b[1mbold\x1b[0m \x1b[?1006;1000h more", "\x1b[?1006l"},
        {"\x1b[?1004h\x1b[?1004l\x1b[?1004h"},
    };
    // Every stream adds two entries to the input: its own chunks at index 2i and our replay at 2i
    // + 1. A stream that leaves no mode on still adds a replay entry, holding an empty string, so
    // the indexes stay aligned.
    std::vector<std::vector<std::uint16_t>> ours;
    nlohmann::json input = nlohmann::json::array();
    for (const auto& chunks : streams) {
        InputModes m;
        nlohmann::json encoded = nlohmann::json::array();
        for (const auto& c : chunks) {
            m.feed(c);
            // Hex carries the escape bytes through JSON unchanged and keeps the chunk boundaries.
            encoded.push_back(hex(c));
        }
        ours.push_back(m.modes());
        input.push_back(encoded);
        input.push_back(nlohmann::json::array({hex(m.sequence())}));
    }
    auto result = run_headless(dir, "modes.js", input);
    ASSERT_EQ(result.size(), streams.size() * 2);
    for (std::size_t i = 0; i < streams.size(); ++i) {
        auto live = result[2 * i].get<std::vector<std::uint16_t>>();
        auto replayed = result[2 * i + 1].get<std::vector<std::uint16_t>>();
        // The first comparison checks how the tracker reads the stream, the second whether its
        // replay rebuilds the same modes in the emulator.
        EXPECT_EQ(ours[i], live) << "stream " << i << ": " << testing::PrintToString(streams[i]);
        EXPECT_EQ(replayed, live) << "replay of stream " << i;
    }
}

} // namespace
