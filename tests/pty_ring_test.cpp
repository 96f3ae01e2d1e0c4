// The scrollback ring: the newest bytes up to its limit, and the memory it holds.
#include "pty_ring.hpp"

#include <gtest/gtest.h>
#include <string>

namespace {

using pty_ring::Ring;

// With a limit of 8, "abc" and "defgh" fill the ring exactly, "ij" pushes out "ab", ten digits
// leave their last eight, and "xyz" pushes out "234".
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
    std::string full(pty_ring::kScrollbackLimit, 'a');
    // Marks the newest byte, so that the one old byte left after the second chunk can be told from
    // the rest.
    full.back() = 'z';
    ring.append("old");
    ring.append(full);
    EXPECT_EQ(ring.contents(), full);
    std::string almost(pty_ring::kScrollbackLimit - 1, 'b');
    ring.append(almost);
    auto c = ring.contents();
    ASSERT_EQ(c.size(), pty_ring::kScrollbackLimit);
    EXPECT_EQ(c.front(), 'z');
    EXPECT_EQ(c.substr(1), almost);
    EXPECT_EQ(ring.resident(), pty_ring::kScrollbackLimit);
}

// Five bytes may take 64 KiB at most. The loop then appends about 82 million bytes, and both the
// memory held and the size must end exactly at the limit.
TEST(PtyRing, MemoryGrowsWithOutputUpToTheLimit) {
    Ring ring;
    EXPECT_EQ(ring.resident(), 0u);
    ring.append("hello");
    EXPECT_LE(ring.resident(), 64u * 1024);
    for (int i = 0; i < 5000; ++i)
        ring.append(std::string(16384, 'y'));
    EXPECT_EQ(ring.resident(), pty_ring::kScrollbackLimit);
    EXPECT_EQ(ring.size(), pty_ring::kScrollbackLimit);
}

} // namespace
