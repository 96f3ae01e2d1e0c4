/*
 * Keeps the last `limit_` bytes of a stream in a circular buffer and gives them out as copies or
 * as views. Appending overwrites the oldest bytes by moving `head_`, while `total_` goes on
 * counting, which lets a span carry stream offsets. Kept bytes run from `head_` to the mapping's
 * end and then on from its start, hence the two pieces in the reads. A span points into the
 * mapping, so a later append can change what it shows.
 */
#include "pty_ring.hpp"

#include "platform/memory.hpp"

#include <algorithm>
#include <cstring>

namespace pty_ring {

Ring::~Ring() {
    memory::unmap(data_, limit_);
}

bool Ring::reserve() {
    if (data_)
        return true;
    data_ = static_cast<char*>(memory::map(limit_, true));
    return data_ != nullptr;
}

void Ring::append(std::string_view bytes) {
    // If the mapping fails, the bytes are dropped uncounted, and the next append tries again.
    if (bytes.empty() || !reserve())
        return;
    total_ += bytes.size();
    if (bytes.size() >= limit_) {
        std::memcpy(data_, bytes.data() + (bytes.size() - limit_), limit_);
        head_ = 0;
        size_ = limit_;
        return;
    }
    // With a limit of 10, head 8 and size 9, 3 new bytes drop 2: the head wraps to 0, the size
    // falls to 7, and the bytes land at 7 to 9.
    if (auto needed = size_ + bytes.size(); needed > limit_) {
        auto drop = needed - limit_;
        head_ = (head_ + drop) % limit_;
        size_ -= drop;
    }
    auto tail = (head_ + size_) % limit_;
    auto first = std::min(bytes.size(), limit_ - tail);
    std::memcpy(data_ + tail, bytes.data(), first);
    std::memcpy(data_, bytes.data() + first, bytes.size() - first);
    size_ += bytes.size();
}

std::size_t Ring::resident() const {
    if (!data_)
        return 0;
    return memory::resident(data_, limit_);
}

void Ring::append_to(std::string& out) const {
    if (size_ == 0)
        return;
    auto first = std::min(size_, limit_ - head_);
    out.append(data_ + head_, first);
    out.append(data_, size_ - first);
}

Span Ring::span() const {
    Span s{total_ - size_, {}, {}};
    if (size_ == 0)
        return s;
    auto first = std::min(size_, limit_ - head_);
    s.first = std::string_view(data_ + head_, first);
    s.second = std::string_view(data_, size_ - first);
    return s;
}

std::optional<std::uint64_t> Span::rfind(char byte, std::uint64_t from, std::uint64_t to) const {
    from = std::max(from, begin);
    to = std::min(to, end());
    auto split = begin + first.size();
    auto search = [&](std::string_view piece, std::uint64_t piece_begin, std::uint64_t lo,
                      std::uint64_t hi) -> std::optional<std::uint64_t> {
        if (lo >= hi)
            return std::nullopt;
        const char* start = piece.data() + (lo - piece_begin);
        const void* hit = memrchr(start, byte, hi - lo);
        if (!hit)
            return std::nullopt;
        return lo + static_cast<std::uint64_t>(static_cast<const char*>(hit) - start);
    };
    // The second piece holds the later offsets, so a hit there is already the last one.
    if (auto hit = search(second, split, std::max(from, split), to))
        return *hit;
    return search(first, begin, from, std::min(to, split));
}

void Span::append_to(std::string& out, std::uint64_t from) const {
    from = std::max(from, begin);
    auto split = begin + first.size();
    if (from < split)
        out.append(first.substr(from - begin));
    out.append(second.substr(from < split ? 0 : from - split));
}

std::string Ring::contents() const {
    std::string out;
    out.reserve(size_);
    append_to(out);
    return out;
}

} // namespace pty_ring
