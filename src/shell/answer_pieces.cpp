/*
 * Cuts a long text into bounded pieces and hands them out by id and index. hold stores the text
 * with the offsets piece_ends found, and take cuts each piece from those offsets.
 */
#include "shell/answer_pieces.hpp"

#include <cstring>
#include <fmt/format.h>

namespace shell {

std::vector<std::size_t> piece_ends(std::string_view text, std::size_t limit) {
    std::vector<std::size_t> ends;
    std::size_t start = 0;
    while (text.size() - start > limit) {
        std::size_t end = start + limit;
        // The search covers `limit` bytes from `start`, so a newline found there ends the piece,
        // itself included, within the limit.
        const void* newline = memrchr(text.data() + start, '\n', limit);
        if (newline) {
            end = static_cast<std::size_t>(static_cast<const char*>(newline) - text.data()) + 1;
        } else {
            // A continuation byte is 10xxxxxx; a character is at most four bytes long.
            while (end > start + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
                --end;
        }
        ends.push_back(end);
        start = end;
    }
    ends.push_back(text.size());
    return ends;
}

std::string AnswerPieces::hold(std::string text) {
    if (text.size() <= kPieceBytes)
        return text;
    auto ends = piece_ends(text);
    auto id = next_++;
    auto header = fmt::format(R"({{"pieces":{},"answer":{}}})", ends.size(), id);
    held_.emplace(id, Held{std::move(text), std::move(ends)});
    return header;
}

std::optional<std::string> AnswerPieces::take(std::uint64_t id, std::size_t index) {
    auto it = held_.find(id);
    if (it == held_.end() || index >= it->second.ends.size())
        return std::nullopt;
    const auto& [text, ends] = it->second;
    // An end is the offset just past its piece: with ends {5, 9}, index 1 starts at 5 and is four
    // bytes long.
    std::size_t start = index == 0 ? 0 : ends[index - 1];
    // Copied out before the erase below frees the text.
    std::string piece = text.substr(start, ends[index] - start);
    if (index + 1 == ends.size())
        held_.erase(it);
    return piece;
}

} // namespace shell
