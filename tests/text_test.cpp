// Tolerant text: UTF-8 repair, line reading, quoting and shortening.
#include "text.hpp"

#include <gtest/gtest.h>
#include <sstream>
#include <stdexcept>

namespace {

using Lines = std::vector<std::string>;

TEST(LossyLines, SplitsAtNewlinesAndDropsOneCarriageReturn) {
    struct Case {
        std::string bytes;
        Lines lines;
    };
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
        setg(text_.data(), text_.data(), text_.data() + text_.size());
    }

  protected:
    int_type underflow() override { throw std::runtime_error("read error"); }

  private:
    std::string text_;
};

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
        return seen.size() < 2;
    });
    EXPECT_EQ(seen, (Lines{"a", "b"}));
}

TEST(LossyUtf8, ReplacesEveryInvalidSequence) {
    struct Case {
        std::string in, out;
    };
    const std::string r = "\xEF\xBF\xBD";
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
    EXPECT_EQ(text::shell_quote("it's $HOME `x`"), "'it'\\''s $HOME `x`'");
}

TEST(Compact, CollapsesSpaceAndShortensToTwoHundredCharacters) {
    EXPECT_EQ(text::compact("  a \n\t b  "), "a b");
    std::string long_text(250, 'x');
    auto c = text::compact(long_text);
    EXPECT_EQ(c, std::string(199, 'x') + "…");
    std::string accents;
    for (int i = 0; i < 200; ++i)
        accents += "é";
    EXPECT_EQ(text::compact(accents), accents); // 200 characters, not bytes
    EXPECT_EQ(text::plain("**bold** and `code`\n here"), "bold and code here");
    EXPECT_EQ(text::trim(" \t x y \n"), "x y");
}

} // namespace
