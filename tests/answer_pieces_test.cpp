// Long answers cut into pieces for the page to pull: every piece bounded, cut after a newline or
// between UTF-8 characters, joined back into the same text; kept answers forgotten once taken
// whole or when a new page comes.

#include "shell/answer_pieces.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using shell::AnswerPieces;
using shell::kPieceBytes;
using shell::piece_ends;

namespace {

std::string repeat(std::string_view unit, std::size_t bytes) {
    std::string text;
    while (text.size() < bytes)
        text += unit;
    return text;
}

// Checks the cuts of `text` against the rules and answers the pieces.
std::vector<std::string> cut(const std::string& text, std::size_t limit) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (auto end : piece_ends(text, limit)) {
        EXPECT_TRUE(end > start || text.empty()); // an empty text is one empty piece
        EXPECT_LE(end - start, limit);
        pieces.push_back(text.substr(start, end - start));
        start = end;
    }
    EXPECT_EQ(start, text.size());
    return pieces;
}

} // namespace

TEST(AnswerPieces, CutsAfterNewlinesOrBetweenCharactersAndJoinsBackWhole) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t limit;
        bool at_newlines;
    };
    std::vector<Case> cases = {
        {"lines", repeat("{\"path\":\"src/a.ts\"},\n", 5000), 1000, true},
        {"one long line of two-byte letters", repeat("é", 5000), 999, false},
        {"four-byte characters", repeat("😀a", 5000), 1001, false},
        {"three-byte characters among lines", repeat("\"文字\",\n", 3000), 64, true},
        {"exactly the limit", std::string(1000, 'x'), 1000, false},
        {"empty", "", 1000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pieces = cut(c.text, c.limit);
        std::string joined;
        for (const auto& p : pieces) {
            joined += p;
            // Each piece is text on its own: it never starts inside a character.
            if (!p.empty())
                EXPECT_NE(static_cast<unsigned char>(p.front()) & 0xC0, 0x80);
            if (c.at_newlines && &p != &pieces.back())
                EXPECT_EQ(p.back(), '\n');
        }
        EXPECT_EQ(joined, c.text);
    }
}

TEST(AnswerPieces, ShortAnswersGoWholeAndLongOnesArePulledOnceInPieces) {
    AnswerPieces held;
    std::string small = R"({"ok":true,"value":[]})";
    EXPECT_EQ(held.hold(small), small);
    EXPECT_EQ(held.size(), 0u);

    auto text = repeat("{\"status\":\"added\"},\n", 3 * kPieceBytes);
    auto header = nlohmann::json::parse(held.hold(text));
    auto id = header.at("answer").get<std::uint64_t>();
    auto count = header.at("pieces").get<std::size_t>();
    EXPECT_GE(count, 3u);
    EXPECT_EQ(held.size(), 1u);
    EXPECT_FALSE(held.take(id, count)); // past the end
    EXPECT_FALSE(held.take(id + 1, 0)); // not kept
    std::string joined;
    for (std::size_t i = 0; i < count; ++i) {
        auto piece = held.take(id, i);
        ASSERT_TRUE(piece);
        EXPECT_LE(piece->size(), kPieceBytes);
        joined += *piece;
    }
    EXPECT_EQ(joined, text);
    EXPECT_EQ(held.size(), 0u); // forgotten with its last piece
    EXPECT_FALSE(held.take(id, 0));

    // A new page drops what the one before left, and ids are never used again.
    auto second = nlohmann::json::parse(held.hold(text)).at("answer").get<std::uint64_t>();
    EXPECT_NE(second, id);
    held.clear();
    EXPECT_FALSE(held.take(second, 0));
}
