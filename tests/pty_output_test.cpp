// The terminal output state: scrollback ring, input-mode tracker and replay, forwarding, activity.

#include "pty.hpp"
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

// The tracker must agree with an independent terminal emulator: @xterm/headless, fed the same
// streams, and fed our replay, ends in the same modes.
TEST(PtyInputModes, AgreesWithXtermHeadless) {
    std::filesystem::path dir = std::filesystem::path(TAVRICK_FIXTURES) / "xterm-modes";
    if (!std::filesystem::exists(dir / "node_modules/@xterm/headless"))
        GTEST_SKIP() << "scripts/bootstrap has not installed " << dir / "node_modules";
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
    auto hex = [](std::string_view s) {
        std::string out;
        for (unsigned char c : s)
            out += fmt::format("{:02x}", c);
        return out;
    };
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
    testing_support::TempDir tmp;
    auto in_file = tmp.path() / "streams.json";
    std::ofstream(in_file) << input.dump();
    auto out = testing_support::sh("node " + text::shell_quote((dir / "modes.js").string()) + " < " +
                                   text::shell_quote(in_file.string()));
    auto result = nlohmann::json::parse(out);
    ASSERT_EQ(result.size(), streams.size() * 2);
    for (std::size_t i = 0; i < streams.size(); ++i) {
        auto live = result[2 * i].get<std::vector<std::uint16_t>>();
        auto replayed = result[2 * i + 1].get<std::vector<std::uint16_t>>();
        EXPECT_EQ(ours[i], live) << "stream " << i << ": " << testing::PrintToString(streams[i]);
        EXPECT_EQ(replayed, live) << "replay of stream " << i;
    }
}

} // namespace
