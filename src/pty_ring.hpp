#pragma once
// The scrollback ring: a terminal's last output, kept in one mapping that becomes resident as
// output reaches it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pty_ring {

inline constexpr std::size_t kScrollbackLimit = 2'097'152;

// Bytes of a stream from offset `begin` on (counted from the stream's first byte), in two pieces:
// `first`, then `second`.
struct Span {
    std::uint64_t begin = 0;
    std::string_view first;
    std::string_view second;

    std::uint64_t end() const { return begin + first.size() + second.size(); }
    char at(std::uint64_t offset) const {
        auto i = offset - begin;
        return i < first.size() ? first[i] : second[i - first.size()];
    }
    // The last offset in [from, to) holding `byte`, if any.
    std::optional<std::uint64_t> rfind(char byte, std::uint64_t from, std::uint64_t to) const;
    void append_to(std::string& out, std::uint64_t from) const;
};

// The last output, oldest byte first. Its storage is one anonymous mapping of the limit's size,
// reserved at the first output, whose pages become resident only as output reaches them.
class Ring {
  public:
    explicit Ring(std::size_t limit = kScrollbackLimit) : limit_(limit) {}
    Ring(const Ring&) = delete;
    Ring& operator=(const Ring&) = delete;
    ~Ring();

    void append(std::string_view bytes);
    std::size_t size() const { return size_; }
    // The bytes of the mapping that are resident in memory (never above the limit).
    std::size_t resident() const;
    std::string contents() const;
    void append_to(std::string& out) const;
    // The bytes kept, at their offsets in everything ever appended.
    Span span() const;

  private:
    bool reserve();

    std::size_t limit_;
    char* data_ = nullptr; // limit_ bytes once reserved
    std::size_t head_ = 0; // index of the oldest byte
    std::size_t size_ = 0;
    std::uint64_t total_ = 0; // bytes ever appended
};

} // namespace pty_ring
