/*
 * Turns git's raw name bytes into UTF-8 text and back through a reversible escape. from_git copies
 * valid stretches and escapes stray bytes, along with characters already in the escape range;
 * to_git folds each three-byte escape into one byte. Both rely on escaped_at, so they agree on
 * what an escape is.
 */
#include "path_text.hpp"

#include "text.hpp"

namespace path_text {

namespace {

constexpr unsigned char kLead = 0xEF;

// Takes bytes from 0x80 up: 0xFF gives U+F7FF, written EF 9F BF. A smaller byte would encode to
// something escaped_at rejects.
void escape(std::string& out, unsigned char byte) {
    char32_t cp = 0xF700 + byte;
    out += static_cast<char>(kLead);
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
}

// Whether the three bytes at `s` encode a code point of the escape range.
bool escaped_at(std::string_view s) {
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    return s.size() >= 3 && b(0) == kLead && (b(1) == 0x9E || b(1) == 0x9F) && (b(2) & 0xC0) == 0x80;
}

} // namespace

std::string from_git(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        auto valid = bytes.substr(0, text::valid_prefix(bytes));
        for (std::size_t i = 0; i < valid.size();) {
            // A name's own EF 9E 80 becomes three escapes (nine bytes), so to_git restores those
            // three bytes and not the single byte 0x80.
            if (escaped_at(valid.substr(i))) {
                for (int k = 0; k < 3; ++k)
                    escape(out, static_cast<unsigned char>(valid[i + k]));
                i += 3;
            } else {
                out += valid[i++];
            }
        }
        bytes.remove_prefix(valid.size());
        // Consuming one byte here keeps the loop moving when the valid prefix is empty.
        if (!bytes.empty()) {
            escape(out, static_cast<unsigned char>(bytes.front()));
            bytes.remove_prefix(1);
        }
    }
    return out;
}

std::string to_git(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (escaped_at(text.substr(i))) {
            auto b1 = static_cast<unsigned char>(text[i + 1]);
            auto b2 = static_cast<unsigned char>(text[i + 2]);
            char32_t cp = 0xF000 | (static_cast<char32_t>(b1 & 0x3F) << 6) | (b2 & 0x3F);
            out += static_cast<char>(cp - 0xF700);
            i += 3;
        } else {
            out += text[i++];
        }
    }
    return out;
}

} // namespace path_text
