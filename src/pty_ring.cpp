#include "pty_ring.hpp"

#include "platform/memory.hpp"

#include <algorithm>
#include <cstring>

namespace pty {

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
    if (bytes.empty() || !reserve())
        return;
    if (bytes.size() >= limit_) {
        std::memcpy(data_, bytes.data() + (bytes.size() - limit_), limit_);
        head_ = 0;
        size_ = limit_;
        return;
    }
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

std::string Ring::contents() const {
    std::string out;
    out.reserve(size_);
    append_to(out);
    return out;
}

} // namespace pty
