#pragma once
// Long answers to the page's commands, kept until the page has pulled them a piece at a time. One
// reply of megabytes holds the main thread, which also takes the X keys, while WebKit copies it,
// and then the page's thread while it receives it; pieces of bounded size, each pulled by the
// installed script with a message of its own, let keys and frames go between them. Main thread
// only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace shell {

// The largest piece, and so the largest answer sent whole.
inline constexpr std::size_t kPieceBytes = 128 << 10;

// Where the pieces of `text` end, each at most `limit` bytes (at least 4): after its last newline
// when it holds one (a list's items stand on lines of their own, so the page parses each piece as
// it comes), else on the start of a UTF-8 character, never inside one.
std::vector<std::size_t> piece_ends(std::string_view text, std::size_t limit = kPieceBytes);

class AnswerPieces {
  public:
    // What the page is answered with: `text` itself when it fits in a piece, else the header
    // {"pieces": n, "answer": id} of the answer kept here.
    std::string hold(std::string text);
    // Piece `index` of the kept answer `id`; the answer is forgotten once its last piece is taken.
    // None for an answer not kept or an index past its end.
    std::optional<std::string> take(std::uint64_t id, std::size_t index);
    // A new page: what the one before did not pull is dropped.
    void clear() { held_.clear(); }
    std::size_t size() const { return held_.size(); }

  private:
    struct Held {
        std::string text;
        std::vector<std::size_t> ends;
    };
    std::unordered_map<std::uint64_t, Held> held_;
    std::uint64_t next_ = 1;
};

} // namespace shell
