// Tolerant text: UTF-8 repair, line reading, quoting and shortening.
#include "text.hpp"

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

using Lines = std::vector<std::string>;

TEST(LossyLines, SplitsAtNewlinesAndDropsOneCarriageReturn) {
    struct Case {
        std::string bytes;
        Lines lines;
    };
    // One carriage return at most goes with the line feed, and one inside a line stays. A final
    // line feed opens no further line, so "one\ntwo" reads the same with or without it, while
    // "\n\n" is two empty lines. The cut-short \xe2\x82 gives two replacement characters, one for
    // each byte.
    const Case cases[] = {
        {"", {}},
        {"one\n", {"one"}},
        {"one\ntwo", {"one", "two"}},
        {"one\ntwo\n", {"one", "two"}},
        {"crlf\r\nnext\r\n", {"crlf", "next"}},
        {"two returns\r\r\n", {"two returns\r"}},
        {"\n\n", {"", ""}},
        {"mid\rline\n", {"mid\rline"}},
        {"bad \xff byte\n\xe2\x82\n", {"bad \xEF\xBF\xBD byte", "\xEF\xBF\xBD\xEF\xBF\xBD"}},
        {"caf\xc3\xa9\n", {"caf\xc3\xa9"}},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.bytes);
        EXPECT_EQ(text::lossy_lines(in), c.lines) << testing::PrintToString(c.bytes);
    }
}

// Hands out its text, then fails the read.
class FailingBuf : public std::streambuf {
  public:
    explicit FailingBuf(std::string text) : text_(std::move(text)) {
        // The read area is the member's own storage, not the argument's, which is gone after the
        // constructor. All of the text is handed out from it before underflow is called.
        setg(text_.data(), text_.data(), text_.data() + text_.size());
    }

  protected:
    // Reached when the text is used up. Functions such as std::getline catch the exception and set
    // the stream's badbit instead of letting it out.
    int_type underflow() override { throw std::runtime_error("read error"); }

  private:
    std::string text_;
};

// "part" is lost because the read failed before its end was known; at a plain end of input an
// unfinished last line does count.
TEST(LossyLines, StopsSilentlyAtAReadErrorKeepingTheLinesBeforeIt) {
    FailingBuf buf("first\nsecond\npart");
    std::istream in(&buf);
    EXPECT_EQ(text::lossy_lines(in), (Lines{"first", "second"}));
}

TEST(LossyLines, TheCallbackCanStopEarly) {
    std::istringstream in("a\nb\nc\n");
    Lines seen;
    text::lossy_lines(in, [&](std::string&& l) {
        seen.push_back(l);
        // The line is stored before the answer is given: after "b" the size is 2, the answer is
        // false, and "c" is not handed out.
        return seen.size() < 2;
    });
    EXPECT_EQ(seen, (Lines{"a", "b"}));
}

TEST(LossyUtf8, ReplacesEveryInvalidSequence) {
    struct Case {
        std::string in, out;
    };
    const std::string r = "\xEF\xBF\xBD";
    // Each byte of these bad sequences is replaced by itself, so the length of the damage shows:
    // three for the surrogate, four for the value above the range, two for the character cut
    // short.
    const Case cases[] = {
        {"plain", "plain"},
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"}, // a four-byte character
        {"\xc0\xaf", r + r},                      // overlong
        {"\xed\xa0\x80", r + r + r},              // a surrogate
        {"\xf4\x90\x80\x80", r + r + r + r},      // above U+10FFFF
        {"end\xe2\x82", "end" + r + r},           // cut short
    };
    for (const auto& c : cases)
        EXPECT_EQ(text::lossy_utf8(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(ShellQuote, EveryArgumentIsOneWord) {
    EXPECT_EQ(text::shell_quote("plain"), "'plain'");
    EXPECT_EQ(text::shell_quote(""), "''");
    // A single quote cannot stand inside single quotes, so the quoted text is closed, an escaped
    // quote is added and the quoting opens again. The dollar sign and the backquotes stay plain
    // characters within it.
    EXPECT_EQ(text::shell_quote("it's $HOME `x`"), "'it'\\''s $HOME `x`'");
}

TEST(LossyLines, TheCappedReaderSkipsOverLongLinesWithoutStopping) {
    struct Case {
        std::string bytes;
        std::size_t cap;
        Lines lines;
    };
    // The cap counts bytes without the line feed: "exactly10!" has 10 and is kept, the 11 digits
    // after it are dropped. A line over the cap gives no callback, also when the input ends inside
    // it, as with the 66 bytes against a cap of 20.
    const Case cases[] = {
        {"short\n" + std::string(20000, 'x') + "\nafter\n", 10, {"short", "after"}},
        {"exactly10!\n12345678901\n", 10, {"exactly10!"}},
        {std::string(9000, 'y') + "\n", 9000, {std::string(9000, 'y')}}, // across the 8 KiB buffer
        {"last without end", 100, {"last without end"}},
        {"over at the end " + std::string(50, 'z'), 20, {}},
        {"crlf\r\n\xff\n", 100, {"crlf", "\xEF\xBF\xBD"}},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.bytes);
        Lines seen;
        text::lossy_lines_capped(in, c.cap, [&](std::string&& l) {
            seen.push_back(std::move(l));
            return true;
        });
        EXPECT_EQ(seen, c.lines) << c.bytes.substr(0, 40);
    }
}

TEST(ReadLine, LinesUpToTheCapWhateverTheirBytesAndLongerOnesDropped) {
    using text::LineRead;
    const std::size_t piece = 1 << 14; // past the reader's own buffer
    struct Case {
        std::string label;
        std::string bytes;
        std::size_t cap;
        std::vector<std::pair<LineRead, std::string>> reads;
    };
    // With its line feed at_step fills one piece of 16384 bytes exactly; past_step, at 49157
    // bytes, runs over three pieces into a fourth.
    const std::string at_step(piece - 1, 'a'), past_step(3 * piece + 5, 'b'), long_line(300 << 10, 'l');
    // TooLong stands in the place of the dropped line, and the next read begins after that line's
    // feed: "01234567890\nx\n" with a cap of 10 gives TooLong, then "x".
    const Case cases[] = {
        {"empty input", "", 10, {}},
        {"empty lines", "\n\n", 10, {{LineRead::Line, ""}, {LineRead::Line, ""}}},
        {"no final line feed", "one\ntwo", 10, {{LineRead::Line, "one"}, {LineRead::Line, "two"}}},
        {"NUL bytes kept", std::string("a\0b\n", 4), 10, {{LineRead::Line, std::string("a\0b", 3)}}},
        {"exactly the cap", "0123456789\nx\n", 10, {{LineRead::Line, "0123456789"}, {LineRead::Line, "x"}}},
        {"one past the cap", "01234567890\nx\n", 10, {{LineRead::TooLong, ""}, {LineRead::Line, "x"}}},
        {"a step's length", at_step + "\nx", piece, {{LineRead::Line, at_step}, {LineRead::Line, "x"}}},
        {"across steps", past_step + "\n", 4 * piece, {{LineRead::Line, past_step}}},
        {"dropped across steps",
         past_step + "\nx\n",
         piece,
         {{LineRead::TooLong, ""}, {LineRead::Line, "x"}}},
        {"dropped at the end", past_step, 10, {{LineRead::TooLong, ""}}},
        {"a long line", long_line + "\nx", 1 << 20, {{LineRead::Line, long_line}, {LineRead::Line, "x"}}},
        {"a long line of exactly the cap",
         long_line + "\n" + long_line + "l\n",
         long_line.size(),
         {{LineRead::Line, long_line}, {LineRead::TooLong, ""}}},
        {"a long line dropped",
         long_line + "\nx",
         200 << 10,
         {{LineRead::TooLong, ""}, {LineRead::Line, "x"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::istringstream in(c.bytes);
        std::vector<std::pair<LineRead, std::string>> seen;
        std::string line;
        for (LineRead got; (got = text::read_line(in, line, c.cap)) != LineRead::End;)
            seen.emplace_back(got, line);
        EXPECT_EQ(seen, c.reads);
        // End may come only when the stream is used up, so a read that failed or stopped early
        // would show here.
        EXPECT_TRUE(in.eof());
    }
}

TEST(ReadLine, HandsOutEachLineOnceAndKeepsTheCapAcrossTheBuffer) {
    using R = text::LineRead;
    // Unlike the test before, End is recorded with its line too, which must be empty and not the
    // last line's text.
    struct Read {
        R kind;
        std::string line;
        bool operator==(const Read&) const = default;
    };
    struct Case {
        std::string bytes;
        std::size_t cap;
        std::vector<Read> reads; // up to and with the first End
    };
    // Sizes around 8 KiB: 8191 bytes and a line feed make 8192, while over_buffer's line feed is
    // byte 8193. With a cap of 8191 the first is kept and the second is TooLong, though no line
    // feed follows it.
    const std::string at_buffer(8191, 'b'), over_buffer(8192, 'o'), long_line(20000, 'x');
    const Case cases[] = {
        {"", 10, {{R::End, ""}}},
        {"a\nb", 10, {{R::Line, "a"}, {R::Line, "b"}, {R::End, ""}}},
        {"\n\n", 10, {{R::Line, ""}, {R::Line, ""}, {R::End, ""}}},
        {"crlf\r\n\xff\n", 10, {{R::Line, "crlf\r"}, {R::Line, "\xff"}, {R::End, ""}}},
        {"exactly10!\n12345678901\nz",
         10,
         {{R::Line, "exactly10!"}, {R::TooLong, ""}, {R::Line, "z"}, {R::End, ""}}},
        {long_line, 10, {{R::TooLong, ""}, {R::End, ""}}},
        {at_buffer + "\n" + over_buffer + "\nnext",
         1 << 20,
         {{R::Line, at_buffer}, {R::Line, over_buffer}, {R::Line, "next"}, {R::End, ""}}},
        {at_buffer + "\n" + over_buffer, 8191, {{R::Line, at_buffer}, {R::TooLong, ""}, {R::End, ""}}},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.bytes);
        std::vector<Read> seen;
        std::string line;
        // The longest case needs four reads, so a reader that never answers End fails the
        // comparison instead of hanging the test.
        for (int guard = 0; guard < 10; ++guard) {
            auto kind = text::read_line(in, line, c.cap);
            seen.push_back({kind, line});
            if (kind == R::End)
                break;
        }
        EXPECT_EQ(seen.size(), c.reads.size()) << c.bytes.substr(0, 40);
        // Compared as a plain truth, so a failure does not print lines of many thousand bytes.
        EXPECT_TRUE(seen == c.reads) << c.bytes.substr(0, 40);
    }
}

// A stream of one line of `length` bytes, then "after\n", made as it is read.
class LongLineStream : public std::streambuf {
  public:
    explicit LongLineStream(std::size_t length) : left_(length) {}

  protected:
    // Each call refills the same chunk, so the stream itself never holds more than 64 KiB of the
    // line. The order is: pieces of x until left_ is 0, then the tail once, then the end of the
    // stream.
    int_type underflow() override {
        if (left_ == 0 && tail_)
            return traits_type::eof();
        if (left_ == 0) {
            tail_ = true;
            // The first of the 7 bytes is the line feed that ends the long line.
            std::copy_n("\nafter\n", 7, chunk_);
            setg(chunk_, chunk_, chunk_ + 7);
        } else {
            // The last piece may be shorter than the chunk.
            auto n = std::min(left_, sizeof chunk_);
            std::fill_n(chunk_, n, 'x');
            left_ -= n;
            setg(chunk_, chunk_, chunk_ + n);
        }
        return traits_type::to_int_type(*gptr());
    }

  private:
    std::size_t left_;
    bool tail_ = false;
    char chunk_[1 << 16];
};

// Resident memory of the whole process as Linux reports it, in KiB. The number follows the 6
// characters of the label; std::stol skips the blanks before it and stops at the unit. Without
// such a line the answer is 0.
long resident_kib() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmRSS:"))
            return std::stol(line.substr(6));
    return 0;
}

// Pool threads live on: a buffer left behind by one listing would stay with its thread for good.
TEST(ReadLine, ALineOverTheCapLeavesNoBufferWithTheThreadThatReadIt) {
    constexpr int kThreads = 6;
    std::mutex m;
    std::condition_variable cv;
    int read = 0;
    bool done = false;
    std::vector<std::thread> threads;
    // Sized before the threads start and never resized, so each reader can fill its own slot
    // without the lock. The main thread looks at the slots only after the joins.
    std::vector<Lines> seen(kThreads);
    auto before = resident_kib();
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            // One MiB over the cap, so the long line must be dropped and only "after" handed out.
            LongLineStream buf(text::kLineCap + (1 << 20));
            std::istream in(&buf);
            text::lossy_lines_capped(in, text::kLineCap, [&](std::string&& l) {
                seen[i].push_back(std::move(l));
                return true;
            });
            std::unique_lock lock(m);
            ++read;
            cv.notify_all();
            // Keeps the thread alive until memory is measured: its end would free its thread-local
            // storage and hide a buffer left there. The wait releases the lock, which the main
            // thread needs to see the count.
            cv.wait(lock, [&] { return done; });
        });
        std::unique_lock lock(m);
        // One reader at a time: the next starts when this one has finished its lines, so their
        // buffers are not in use together and the measure shows what stays behind.
        cv.wait(lock, [&] { return read == i + 1; });
    }
    // Taken while all six readers still wait; the shift turns KiB into MiB.
    auto grown_mib = (resident_kib() - before) >> 10;
    {
        // Set under the lock, so a reader cannot check the flag, miss the change and then sleep
        // through the notification.
        std::lock_guard lock(m);
        done = true;
    }
    cv.notify_all();
    for (auto& t : threads)
        t.join();
    for (const auto& lines : seen)
        EXPECT_EQ(lines, Lines{"after"});
#ifndef __SANITIZE_THREAD__
    // Each reader held up to the cap while the line lasted; one cap's worth kept by each of them
    // would come to far more. ThreadSanitizer's shadow of the bytes touched stays resident too: the
    // other builds measure the readers alone.
    EXPECT_LT(grown_mib, static_cast<long>(text::kLineCap >> 20)) << "MiB kept after the reads";
#else
    (void)grown_mib;
#endif
}

// The lines of a stream, however it comes in blocks: as a plain split gives them.
TEST(LineSplitter, GivesEveryLineWhateverTheBlocksAndSkipsLongOnes) {
    const std::string long_line(150 << 10, 'l');
    // Seven lines: one is exactly at the cap of 153600 bytes, one is a byte longer, and the last
    // has no line feed.
    const std::string input = "first\r\n\n" + long_line + "\nshort\n" + long_line + "x\n{\"type\":1}\nlast";
    const std::size_t cap = long_line.size();
    Lines want;
    // The expected lines, split with the whole input at hand. The last piece moves pos past the
    // end, which stops the loop.
    for (std::size_t pos = 0; pos <= input.size();) {
        auto nl = input.find('\n', pos);
        auto line = input.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        if (line.size() <= cap)
            want.push_back(line);
        pos = nl == std::string::npos ? input.size() + 1 : nl + 1;
    }
    // All but the line with the added x. The carriage return stays in "first\r", as the splitter
    // hands out lines as they are.
    ASSERT_EQ(want.size(), 6u);
    // From a single byte, which cuts inside every line, to the whole input in one call.
    for (std::size_t block :
         {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{65536}, input.size()}) {
        SCOPED_TRACE(block);
        Lines seen;
        {
            text::LineSplitter lines(cap, [&](std::string_view l) {
                seen.emplace_back(l);
                return true;
            });
            for (std::size_t pos = 0; pos < input.size(); pos += block)
                ASSERT_TRUE(lines.feed(std::string_view(input).substr(pos, block)));
            // Hands out "last", which no line feed has ended.
            lines.finish();
        }
        EXPECT_TRUE(seen == want);

        Lines heads;
        // The filter sees the first 2 bytes of a line and decides whether the line is wanted.
        // "fi", "sh" and the empty line are refused; the line over the cap passes with "ll" but is
        // dropped for its length.
        text::LineSplitter wanted(
            cap,
            [&](std::string_view l) {
                heads.emplace_back(l);
                return heads.size() < 2;
            },
            2, [](std::string_view head) { return head.starts_with("l") || head == "{\""; });
        for (std::size_t pos = 0;
             pos < input.size() && wanted.feed(std::string_view(input).substr(pos, block));)
            pos += block;
        // The callback has already answered false at its second line, so this must hand out
        // nothing more: "last" would pass the filter, yet is not expected.
        wanted.finish();
        EXPECT_TRUE(heads == (Lines{long_line, "{\"type\":1}"})) << heads.size();
    }
    EXPECT_EQ(text::lossy_line("a\xff\r"), "a\uFFFD");
    EXPECT_EQ(text::lossy_line("a\r\r"), "a\r");
}

TEST(ReadLine, TakesNothingAfterTheLineFeed) {
    std::istringstream in("first\nthe rest\n");
    std::string line;
    ASSERT_EQ(text::read_line(in, line, 100), text::LineRead::Line);
    EXPECT_EQ(line, "first");
    // Reads the stream's buffer directly, without skipping white space, so a single byte taken too
    // many would show.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the rest\n");
}

TEST(Decimals, PlainDigitsOnlyWithinTheirRange) {
    struct Case {
        std::string in;
        std::optional<std::uint64_t> u64;
        std::optional<std::uint16_t> u16;
    };
    // The two parsers differ: the 16-bit one takes a leading plus and a long run of zeros, the
    // 64-bit one refuses both. 65536 is one past the 16-bit range, and the nineteen nines fit only
    // an unsigned 64-bit number or a wider one.
    const Case cases[] = {
        {"80", 80, 80},
        {"+80", std::nullopt, 80},
        {"0080", 80, 80},
        {"65535", 65535, 65535},
        {"65536", 65536, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"+", std::nullopt, std::nullopt},
        {"-1", std::nullopt, std::nullopt},
        {"8a", std::nullopt, std::nullopt},
        {" 8", std::nullopt, std::nullopt},
        {"9999999999999999999", 9999999999999999999ull, std::nullopt},
        {"00000000000000000000001", std::nullopt, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::plain_decimal(c.in), c.u64) << c.in;
        EXPECT_EQ(text::plain_u16(c.in), c.u16) << c.in;
    }
}

std::string repeat(std::string_view piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += piece;
    return out;
}

TEST(Compact, FoldsUnicodeWhiteSpaceAndCutsAtTwoHundredCharacters) {
    struct Case {
        std::string in, out;
    };
    // The limit counts characters, not bytes, and the ellipsis is one of them: 200 stay whole, 201
    // become 199 and the ellipsis. Runs of white space become one space and those at the ends go.
    const Case cases[] = {
        {"  one \n\t two  ", "one two"},
        {" \t\r\n ", ""},
        {"a\u00a0b\u3000c\u2028d\u0085e", "a b c d e"},
        {"caf\u00e9\u200bx", "caf\u00e9\u200bx"}, // a zero-width space is not white space
        {std::string(200, 'x'), std::string(200, 'x')},
        {std::string(201, 'x'), std::string(199, 'x') + "\u2026"},
        {repeat("\u20ac", 150), repeat("\u20ac", 150)},            // 450 bytes, 150 characters
        {repeat("\u00e9", 250), repeat("\u00e9", 199) + "\u2026"}, // the cut never splits a character
    };
    for (const auto& c : cases)
        EXPECT_EQ(text::compact(c.in), c.out) << c.in.substr(0, 40);
}

TEST(Plain, StripsLineMarkersBoldAndCodeWithoutFolding) {
    struct Case {
        std::string in, out;
    };
    // A line feed becomes a space, so the empty line between "first" and "second" leaves two.
    // Spaces before a marker go with it, but a tab there keeps the line as it is. Bold marks go in
    // pairs, so three stars leave one.
    const Case cases[] = {
        {"# Title\n- a **bold** word and `code`", "Title a bold word and code"},
        {"first\n\nsecond", "first  second"},
        {"\t- item", "\t- item"},
        {"three   spaces", "three   spaces"},
        {"line\r\n  *-# mixed markers\n", "line mixed markers"},
        {"trailing --\n", "trailing --"},
        {"a ***b***", "a *b*"},
        {"", ""},
        {"\n", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text::plain(c.in), c.out) << c.in;
    EXPECT_EQ(text::trim(" \t x y \n"), "x y");
}

} // namespace
