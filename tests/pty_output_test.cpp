// The terminal output state: scrollback ring, input-mode tracker and replay, forwarding, activity.

#include "pty.hpp"
#include "pty_replay.hpp"
#include "support/support.hpp"
#include "text.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using pty::InputModes;
using pty::Output;
using pty::Ring;

// An application that records every raw message on a channel, one entry per message.
class RecordingApp final : public testing_support::QuietApp {
  public:
    bool send(shell::ChannelId, const nlohmann::ordered_json&) override { return !fail; }
    bool send_bytes(shell::ChannelId channel, std::span<const std::byte> bytes) override {
        if (fail)
            return false;
        messages[channel].emplace_back(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return true;
    }

    std::map<shell::ChannelId, std::vector<std::string>> messages;
    bool fail = false;
};

TEST(PtyRing, KeepsTheNewestBytesUpToTheLimit) {
    Ring ring(8);
    ring.append("abc");
    EXPECT_EQ(ring.contents(), "abc");
    ring.append("defgh");
    EXPECT_EQ(ring.contents(), "abcdefgh");
    ring.append("ij");
    EXPECT_EQ(ring.contents(), "cdefghij");
    ring.append("0123456789");
    EXPECT_EQ(ring.contents(), "23456789");
    ring.append("xyz");
    EXPECT_EQ(ring.contents(), "56789xyz");
}

TEST(PtyRing, ChunkOfTheWholeLimitReplacesItAndOneByteLessKeepsTheNewestOldByte) {
    Ring ring;
    std::string full(pty::kScrollbackLimit, 'a');
    full.back() = 'z';
    ring.append("old");
    ring.append(full);
    EXPECT_EQ(ring.contents(), full);
    std::string almost(pty::kScrollbackLimit - 1, 'b');
    ring.append(almost);
    auto c = ring.contents();
    ASSERT_EQ(c.size(), pty::kScrollbackLimit);
    EXPECT_EQ(c.front(), 'z');
    EXPECT_EQ(c.substr(1), almost);
    EXPECT_EQ(ring.resident(), pty::kScrollbackLimit);
}

TEST(PtyRing, MemoryGrowsWithOutputUpToTheLimit) {
    Ring ring;
    EXPECT_EQ(ring.resident(), 0u);
    ring.append("hello");
    EXPECT_LE(ring.resident(), 64u * 1024);
    for (int i = 0; i < 5000; ++i)
        ring.append(std::string(16384, 'y'));
    EXPECT_EQ(ring.resident(), pty::kScrollbackLimit);
    EXPECT_EQ(ring.size(), pty::kScrollbackLimit);
}

TEST(PtyInputModes, TracksTheModesProgramsSwitchOn) {
    std::string p29 = std::string(23, '0') + "1;2004"; // 29 parameter bytes
    ASSERT_EQ(p29.size(), 29u);
    std::string p30 = "0" + p29;
    struct Case {
        std::vector<std::string> chunks;
        std::vector<std::uint16_t> want;
    };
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
        InputModes m;
        for (const auto& chunk : c.chunks)
            m.feed(chunk);
        EXPECT_EQ(m.modes(), c.want) << testing::PrintToString(c.chunks);
    }
}

TEST(PtyInputModes, ReplaysInFixedOrder) {
    InputModes m;
    m.feed("\x1b[?2004;1006;1004h\x1b[?1003;1002;1000;1h");
    EXPECT_EQ(m.sequence(), "\x1b[?1h\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1004h\x1b[?1006h\x1b[?2004h");
    m.clear();
    EXPECT_EQ(m.sequence(), "");
}

TEST(PtyOutput, AttachSendsReplayAndScrollbackInOneMessageThenTheLiveStream) {
    RecordingApp app;
    Output out;
    out.modes.feed("\x1b[?2004;1h");
    out.push("abc");
    out.attach({&app, 1});
    ASSERT_EQ(app.messages[1].size(), 1u);
    EXPECT_EQ(app.messages[1][0], "\x1b[?1h\x1b[?2004habc");
    out.push("def");
    EXPECT_EQ(app.messages[1].size(), 2u);
    EXPECT_EQ(app.messages[1][1], "def");
}

TEST(PtyOutput, EmptyAttachSendsNothingAndSecondAttachTakesOver) {
    RecordingApp app;
    Output out;
    out.attach({&app, 1});
    EXPECT_TRUE(app.messages[1].empty());
    out.push("one");
    out.attach({&app, 2});
    out.push("two");
    EXPECT_EQ(app.messages[1], (std::vector<std::string>{"one"}));
    EXPECT_EQ(app.messages[2], (std::vector<std::string>{"one", "two"}));
}

TEST(PtyOutput, FailedSendDetachesButRecordingGoesOn) {
    RecordingApp app;
    Output out;
    out.attach({&app, 1});
    app.fail = true;
    out.push("lost");
    EXPECT_FALSE(out.channel.has_value());
    app.fail = false;
    out.push("kept");
    EXPECT_TRUE(app.messages[1].empty());
    EXPECT_EQ(out.scrollback.contents(), "lostkept");
}

TEST(PtyOutput, MuteWindowAndQuietDecideWhatCountsAsActivity) {
    Output out;
    auto t0 = pty::Clock::now();
    out.quiet = true;
    out.mute_until = t0 + 1s;
    EXPECT_FALSE(out.push("redraw", t0 + 500ms));
    EXPECT_EQ(out.last_output, t0 + 500ms);
    EXPECT_NE(out.last_activity, t0 + 500ms);
    EXPECT_TRUE(out.quiet);
    EXPECT_TRUE(out.push("real", t0 + 1s));
    EXPECT_EQ(out.last_activity, t0 + 1s);
    EXPECT_FALSE(out.push("more", t0 + 2s));
    out.quiet = true;
    EXPECT_TRUE(out.push("again", t0 + 3s));
}

// The fixture folder of the @xterm/headless scripts; empty when its packages are not installed.
std::filesystem::path headless_fixture() {
    std::filesystem::path dir = std::filesystem::path(TAVRICK_FIXTURES) / "xterm-modes";
    return std::filesystem::exists(dir / "node_modules/@xterm/headless") ? dir : std::filesystem::path{};
}

std::string hex(std::string_view s) {
    std::string out;
    for (unsigned char c : s)
        out += fmt::format("{:02x}", c);
    return out;
}

// Runs one of the fixture's scripts on `input` and reads its answer.
nlohmann::json run_headless(const std::filesystem::path& dir, const char* script,
                            const nlohmann::json& input) {
    testing_support::TempDir tmp;
    auto in_file = tmp.path() / "input.json";
    std::ofstream(in_file) << input.dump();
    auto out = testing_support::sh("node " + text::shell_quote((dir / script).string()) + " < " +
                                   text::shell_quote(in_file.string()));
    return nlohmann::json::parse(out);
}

// The tracker must agree with an independent terminal emulator: @xterm/headless, fed the same
// streams, and fed our replay, ends in the same modes.
TEST(PtyInputModes, AgreesWithXtermHeadless) {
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
    std::vector<std::vector<std::uint16_t>> ours;
    nlohmann::json input = nlohmann::json::array();
    for (const auto& chunks : streams) {
        InputModes m;
        nlohmann::json encoded = nlohmann::json::array();
        for (const auto& c : chunks) {
            m.feed(c);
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
        EXPECT_EQ(ours[i], live) << "stream " << i << ": " << testing::PrintToString(streams[i]);
        EXPECT_EQ(replayed, live) << "replay of stream " << i;
    }
}

// Numbered lines of output, each ending in CR LF.
std::string lines(int n, std::string_view tag = "line") {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += fmt::format("{} {}\r\n", tag, i);
    return out;
}

struct ReplayCase {
    const char* name;
    std::string output;
    bool cut;
};

// Outputs for an emulator of 5 rows and 30 lines of scrollback, where a cut needs 40 line feeds after it.
std::vector<ReplayCase> replay_cases() {
    const std::string zsh_prompt =
        "\x1b[?2004h%\x1b[K\r\r\x1b[0m\x1b[27m\x1b[24m\x1b[Jdemo$ \x1b[K\x1b[?1h\x1b="
        "\x1b[?2004hseq\r\r\n\x1b[?1l\x1b>\x1b[?2004l\r\r\n";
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
        {"too few lines", lines(39), false},
        {"scroll region left on the normal buffer", "\x1b[2;4r" + lines(200), false},
        {"tab stops changed", "\x1b[3g\x1bH" + lines(200), false},
        {"palette changed", "\x1b]4;1;rgb:ff/00/00\x07" + lines(200), false},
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

TEST(PtyReplayCut, ShortenedReplayLeavesXtermAsTheWholeOutputDoes) {
    auto dir = headless_fixture();
    if (dir.empty())
        GTEST_SKIP() << "scripts/bootstrap has not installed the xterm-modes fixture's packages";
    constexpr std::size_t cols = 20, rows = 5, scrollback = 30;
    const auto cases = replay_cases();
    // The same outputs for an emulator without scrollback, as the page's first replay is.
    nlohmann::json input = nlohmann::json::array();
    std::vector<std::string> names;
    for (std::size_t keep : {scrollback, std::size_t{0}}) {
        for (const auto& c : cases) {
            auto cut = pty::replay_cut(c.output, rows, keep);
            if (keep == scrollback) {
                EXPECT_EQ(cut.from > 0, c.cut) << c.name << " from " << cut.from << " of " << c.output.size();
                if (c.cut) {
                    EXPECT_LT(cut.prelude.size() + c.output.size() - cut.from, c.output.size() / 2) << c.name;
                }
            }
            std::string replay = cut.from > 0 ? cut.prelude + c.output.substr(cut.from) : c.output;
            input.push_back({{"cols", cols},
                             {"rows", rows},
                             {"scrollback", keep},
                             {"full", hex(c.output)},
                             {"replay", hex(replay)}});
            names.push_back(fmt::format("{} (scrollback {})", c.name, keep));
        }
    }
    auto result = run_headless(dir, "replay.js", input);
    ASSERT_EQ(result.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_TRUE(result[i].is_null()) << names[i] << ": " << result[i].dump();
}

// The tracker's cut, fed `output` in pieces of `piece` bytes, over a ring of `limit` bytes.
std::optional<pty::StreamCut> tracked_cut(std::string_view output, std::size_t piece, std::size_t rows,
                                          std::size_t scrollback, std::size_t limit = pty::kScrollbackLimit) {
    pty::ReplayTracker tracker;
    Ring ring(limit);
    for (std::size_t at = 0; at < output.size(); at += piece) {
        tracker.feed(output.substr(at, piece));
        ring.append(output.substr(at, piece));
    }
    return tracker.cut(ring.span(), rows, scrollback);
}

TEST(PtyReplayTracker, FindsTheWholeScansCutFromTheTailInAnyPieces) {
    constexpr std::size_t rows = 5;
    for (std::size_t keep : {std::size_t{30}, std::size_t{0}}) {
        for (const auto& c : replay_cases()) {
            auto whole = pty::replay_cut(c.output, rows, keep);
            for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
                auto label = fmt::format("{} (scrollback {}, pieces of {})", c.name, keep, piece);
                auto cut = tracked_cut(c.output, piece, rows, keep);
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

TEST(PtyReplayTracker, TailReplayLeavesXtermAsTheWholeOutputDoes) {
    auto dir = headless_fixture();
    if (dir.empty())
        GTEST_SKIP() << "scripts/bootstrap has not installed the xterm-modes fixture's packages";
    constexpr std::size_t cols = 20, rows = 5;
    const std::string image = "\x1bPq" + std::string(6000, '#') + "\n\r\n\x1b\\";
    struct Case {
        const char* name;
        std::string output;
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
            ASSERT_GT(cut->from, 0u) << label;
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

TEST(PtyOutput, AttachWithTheEmulatorsSizeSendsOnlyTheTailItNeeds) {
    RecordingApp app;
    Output out;
    out.modes.feed("\x1b[?2004h");
    out.push("\x1b[?2004h" + lines(1000));
    EXPECT_TRUE(out.attach({&app, 1}, pty::EmulatorSize{5, 30}));
    ASSERT_EQ(app.messages[1].size(), 1u);
    const auto& replay = app.messages[1][0];
    EXPECT_TRUE(replay.starts_with("\x1b[?2004h")) << replay.substr(0, 20);
    EXPECT_TRUE(replay.ends_with("line 999\r\n"));
    EXPECT_LT(replay.size(), 1000u);
}

} // namespace
