#pragma once
// The scrollback ring: a terminal's last output, kept in one mapping that becomes resident as
// output reaches it.

#include <cstddef>
#include <string>
#include <string_view>

namespace pty {

inline constexpr std::size_t kScrollbackLimit = 2'097'152;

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

  private:
    bool reserve();

    std::size_t limit_;
    char* data_ = nullptr; // limit_ bytes once reserved
    std::size_t head_ = 0; // index of the oldest byte
    std::size_t size_ = 0;
};

} // namespace pty
