#include "strict.hpp"

#include "text.hpp"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <memory>
#include <unordered_set>

namespace strict {

std::string describe(const nlohmann::json& v) {
    switch (v.type()) {
    case nlohmann::json::value_t::null:
        return "null";
    case nlohmann::json::value_t::boolean:
        return fmt::format("boolean `{}`", v.get<bool>());
    case nlohmann::json::value_t::string:
        return fmt::format("string {}", v.dump());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
        return fmt::format("integer `{}`", v.dump());
    case nlohmann::json::value_t::number_float:
        return fmt::format("floating point `{}`", v.dump());
    case nlohmann::json::value_t::array:
        return "sequence";
    case nlohmann::json::value_t::object:
        return "map";
    default:
        return "value";
    }
}

std::string invalid_type(const nlohmann::json& v, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe(v), expected);
}

std::string invalid_value(const nlohmann::json& v, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", describe(v), expected);
}

namespace {

// How many keys an object may have before its keys are looked up through a hash set.
constexpr std::size_t kScannedKeys = 16;

// Where an object's keys are, by key: positions in the object's own member vector, looked up by
// the key text, so no key is stored twice.
template <class Members> class KeyPositions {
  public:
    explicit KeyPositions(const Members& members)
        : positions_(members.size() * 2, Hash{&members}, Equal{&members}) {
        for (std::size_t i = 0; i < members.size(); ++i)
            positions_.insert(i);
    }
    std::optional<std::size_t> find(std::string_view key) const {
        auto it = positions_.find(key);
        if (it == positions_.end())
            return std::nullopt;
        return *it;
    }
    void add(std::size_t position) { positions_.insert(position); }

  private:
    struct Hash {
        using is_transparent = void;
        const Members* members;
        std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
        std::size_t operator()(std::size_t i) const { return (*this)(std::string_view((*members)[i].first)); }
    };
    struct Equal {
        using is_transparent = void;
        const Members* members;
        std::string_view at(std::size_t i) const { return (*members)[i].first; }
        bool operator()(std::size_t a, std::size_t b) const { return at(a) == at(b); }
        bool operator()(std::string_view a, std::size_t b) const { return a == at(b); }
        bool operator()(std::size_t a, std::string_view b) const { return at(a) == b; }
    };
    std::unordered_set<std::size_t, Hash, Equal> positions_;
};

// An ordered object's member vector (ordered_map derives from it); std::map for the other.
template <class Object, class = void> struct Members { using type = Object; };
template <class Object> struct Members<Object, std::void_t<typename Object::Container>> {
    using type = typename Object::Container;
};

// Builds the document from the parser's events without recursion and without nlohmann's per-key
// search of an ordered object (which makes an object of n keys cost n² / 2 comparisons): an ordered
// object's members are appended to its vector, and its keys are found again through KeyPositions.
// A key given twice keeps its first place and takes the later value, as nlohmann's own reader does.
template <class Json> class Builder {
  public:
    using string_t = typename Json::string_t;
    using object_t = typename Json::object_t;
    using array_t = typename Json::array_t;
    static constexpr bool kOrdered = !std::is_same_v<object_t, typename nlohmann::json::object_t>;
    using Keys = KeyPositions<typename Members<object_t>::type>;

    // With `cut_deep`, a value nested deeper than kMaxDepth is passed over in place of failing,
    // and the member of the outermost object that holds it is named in cut_keys_.
    explicit Builder(bool refuse_duplicate_keys, bool cut_deep = false,
                     std::span<const std::string_view> refused_at = {})
        : refuse_duplicate_keys_(refuse_duplicate_keys), cut_deep_(cut_deep), refused_at_(refused_at) {}

    bool null() { return skipping_ || put(Json(nullptr)); }
    bool boolean(bool v) { return skipping_ || put(Json(v)); }
    bool number_integer(typename Json::number_integer_t v) { return skipping_ || put(Json(v)); }
    bool number_unsigned(typename Json::number_unsigned_t v) { return skipping_ || put(Json(v)); }
    bool number_float(typename Json::number_float_t v, const string_t&) { return skipping_ || put(Json(v)); }
    bool string(string_t& v) { return skipping_ || put(Json(std::move(v))); }
    bool binary(typename Json::binary_t& v) { return skipping_ || put(Json::binary(std::move(v))); }
    bool start_object(std::size_t) { return open(Json(Json::value_t::object)); }
    bool start_array(std::size_t) { return open(Json(Json::value_t::array)); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t& k) {
        if (skipping_)
            return true;
        if (cut_deep_ && open_.size() == 1)
            top_key_ = k;
        auto& frame = open_.back();
        auto& members = frame.value->template get_ref<object_t&>();
        if constexpr (kOrdered) {
            // The vector's own members: ordered_map's emplace and [] would search every key again.
            auto& vector = static_cast<typename object_t::Container&>(members);
            std::optional<std::size_t> found;
            if (frame.keys) {
                found = frame.keys->find(k);
            } else {
                for (std::size_t i = 0; i < vector.size() && !found; ++i)
                    if (vector[i].first == k)
                        found = i;
            }
            if (found) {
                duplicate(k);
                slot_ = &vector[*found].second;
                frame.key = &vector[*found].first;
                *slot_ = Json();
                return true;
            }
            vector.emplace_back(std::move(k), Json());
            if (frame.keys)
                frame.keys->add(vector.size() - 1);
            else if (vector.size() >= kScannedKeys)
                frame.keys = std::make_unique<Keys>(vector);
            slot_ = &vector.back().second;
            frame.key = &vector.back().first;
        } else {
            auto [it, fresh] = members.try_emplace(std::move(k));
            if (!fresh) {
                duplicate(it->first);
                it->second = Json();
            }
            slot_ = &it->second;
            frame.key = &it->first;
        }
        return true;
    }

    // Where the parser was: the member names and array positions of the open values, down to
    // the value being read; `member_name` when that is a member's name.
    std::vector<std::string> where(bool& member_name) const {
        std::vector<std::string> path;
        member_name = false;
        for (std::size_t i = 0; i < open_.size(); ++i) {
            const auto& frame = open_[i];
            bool innermost = i + 1 == open_.size();
            if (frame.value->is_array()) {
                auto size = frame.value->size();
                path.push_back(std::to_string(innermost ? size : size - 1));
            } else if (frame.key) {
                path.push_back(*frame.key);
            } else {
                member_name = true;
            }
        }
        return path;
    }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
        fault_position_ = position;
        fault_ = e.what();
        failed_ = true;
        return false;
    }

    Json root;
    bool failed_ = false;
    bool too_deep_ = false;
    std::size_t fault_position_ = 0;
    std::string fault_;                    // nlohmann's own message
    std::optional<std::string> duplicate_; // the first key given twice, when refused
    std::vector<std::string> cut_keys_;    // members of the outermost object passed over (cut_deep)

  private:
    struct Frame {
        Json* value;
        std::unique_ptr<Keys> keys;    // ordered objects past kScannedKeys only
        const string_t* key = nullptr; // an object's member being read, until its value is read
    };

    void duplicate(const std::string& k) {
        if (!duplicate_ && (refuse_duplicate_keys_ || named(k)))
            duplicate_ = k;
    }

    // Whether a path of refused_at_ names key `k` of the innermost open object.
    bool named(std::string_view k) const {
        for (std::string_view path : refused_at_) {
            bool same = true;
            for (std::size_t i = 0; same && i + 1 < open_.size(); ++i) {
                const auto& frame = open_[i];
                if (!frame.value->is_object())
                    continue;
                auto dot = path.find('.');
                same = dot != std::string_view::npos && frame.key && path.substr(0, dot) == *frame.key;
                path.remove_prefix(same ? dot + 1 : 0);
            }
            if (same && path == k && path.find('.') == std::string_view::npos)
                return true;
        }
        return false;
    }

    // Where the next value goes: the root, the end of the open array, or the slot of the last key.
    // Only the innermost open value grows, so pointers to the open values stay valid.
    Json* place(Json&& v) {
        if (open_.empty()) {
            root = std::move(v);
            return &root;
        }
        auto& top = *open_.back().value;
        if (top.is_array()) {
            auto& items = top.template get_ref<array_t&>();
            items.push_back(std::move(v));
            return &items.back();
        }
        *slot_ = std::move(v);
        return slot_;
    }
    bool put(Json&& v) {
        place(std::move(v));
        member_read();
        return true;
    }
    void member_read() {
        if (!open_.empty())
            open_.back().key = nullptr;
    }
    bool open(Json&& v) {
        if (skipping_) {
            ++skipping_;
            return true;
        }
        if (open_.size() >= static_cast<std::size_t>(kMaxDepth)) {
            too_deep_ = true;
            if (!cut_deep_)
                return false;
            skipping_ = 1;
            if (cut_keys_.empty() || cut_keys_.back() != top_key_)
                cut_keys_.push_back(top_key_);
            return true;
        }
        open_.push_back(Frame{place(std::move(v)), nullptr});
        return true;
    }
    bool close() {
        if (skipping_) {
            --skipping_;
        } else {
            open_.pop_back();
            member_read();
        }
        return true;
    }

    bool refuse_duplicate_keys_;
    bool cut_deep_;
    std::span<const std::string_view> refused_at_;
    std::size_t skipping_ = 0; // levels open inside a value passed over
    string_t top_key_;         // the outermost object's member being read (cut_deep)
    std::vector<Frame> open_;
    Json* slot_ = nullptr;
};

// "line 2, column 5" after `position` bytes, counted as nlohmann counts them: the column is the
// number of bytes read on the line, the fault's own included.
std::string place_of(std::string_view text, std::size_t position) {
    position = std::min(position, text.size());
    auto before = text.substr(0, position);
    auto lines = std::count(before.begin(), before.end(), '\n');
    auto line_start = before.rfind('\n');
    auto column = line_start == std::string_view::npos ? position : position - line_start - 1;
    return fmt::format("line {}, column {}", lines + 1, column);
}

// nlohmann's message without its tag: "[json.exception.parse_error.101] parse error at line 1,
// column 2: …" gives "line 1, column 2: …", another kind gets its place from the byte position.
std::string located(std::string_view text, std::size_t position, std::string_view what) {
    if (auto at = what.find("] "); at != std::string_view::npos)
        what.remove_prefix(at + 2);
    if (what.starts_with("parse error at "))
        return std::string(what.substr(std::strlen("parse error at ")));
    return fmt::format("{}: {}", place_of(text, position), what);
}

} // namespace

std::string excerpt(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes)
        return text::lossy_utf8(text);
    auto cut = text.substr(0, max_bytes);
    // Back to the start of a character, so that a cut one is not replaced.
    while (!cut.empty() && (static_cast<unsigned char>(text[cut.size()]) & 0xC0) == 0x80)
        cut.remove_suffix(1);
    return text::lossy_utf8(cut) + "\u2026";
}

template <class Json> Read<Json> parse_as(std::string_view text, ParseOptions options) {
    auto fault = [&](std::string place, std::string_view what) -> Read<Json> {
        if (!options.locate_faults)
            return std::unexpected(what.empty() ? std::string("invalid JSON")
                                                : "invalid JSON: " + std::string(what));
        return std::unexpected(place.empty() ? std::string(what) : place + ": " + std::string(what));
    };
    if (auto nul = text.find('\0'); nul != std::string_view::npos)
        return fault(place_of(text, nul + 1), "a NUL byte in the text");
    Builder<Json> builder(options.refuse_duplicate_keys, false, options.refuse_duplicates_at);
    bool ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true,
                              false);
    if (builder.too_deep_)
        return fault("", fmt::format("nested deeper than {} levels", kMaxDepth));
    if (!ok || builder.failed_) {
        if (!options.locate_faults)
            return fault("", "");
        return std::unexpected(
            excerpt(located(text, builder.fault_position_, builder.fault_), kMaxFaultBytes));
    }
    if (builder.duplicate_)
        return std::unexpected(fmt::format("duplicate field `{}`", *builder.duplicate_));
    return std::move(builder.root);
}

template Read<nlohmann::json> parse_as<nlohmann::json>(std::string_view, ParseOptions);
template Read<nlohmann::ordered_json> parse_as<nlohmann::ordered_json>(std::string_view, ParseOptions);

template <class Json> std::optional<Json> shallow_object(std::string_view text) {
    // An outermost array or text is no object: nothing is built for it.
    auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || text[first] != '{' || text.find('\0') != std::string_view::npos)
        return std::nullopt;
    Builder<Json> builder(false, true);
    bool ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true,
                              false);
    if (!ok || builder.failed_ || !builder.root.is_object())
        return std::nullopt;
    for (const auto& key : builder.cut_keys_)
        builder.root.erase(key);
    return std::move(builder.root);
}

template std::optional<nlohmann::json> shallow_object<nlohmann::json>(std::string_view);

namespace {

// The four hexadecimal digits of a \u escape at `at` (the backslash), or nothing.
std::optional<unsigned> escaped_unit(std::string_view text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u')
        return std::nullopt;
    unsigned unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        char c = text[i];
        int digit = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
        if (digit < 0)
            return std::nullopt;
        unit = unit * 16 + static_cast<unsigned>(digit);
    }
    return unit;
}

// JSON text with ill-formed bytes and escaped surrogates without their other half replaced by
// U+FFFD, everything else as it was.
std::string with_texts_mended(std::string_view raw) {
    auto text = text::lossy_utf8(raw);
    std::string out;
    out.reserve(text.size());
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (!in_string || c != '\\') {
            if (c == '"')
                in_string = !in_string;
            out += c;
            continue;
        }
        auto unit = escaped_unit(text, i);
        if (!unit || *unit < 0xD800 || *unit > 0xDFFF) {
            // Any other escape: its two characters as they are.
            out.append(text.substr(i, 2));
            ++i;
            continue;
        }
        auto low = *unit < 0xDC00 ? escaped_unit(text, i + 6) : std::nullopt;
        if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
            out.append(text.substr(i, 12));
            i += 11;
        } else {
            out += "\\ufffd";
            i += 5;
        }
    }
    return out;
}

} // namespace

std::optional<TextFault> text_fault(std::string_view text) {
    if (text.find('\0') != std::string_view::npos)
        return std::nullopt;
    Builder<nlohmann::json> builder(false);
    bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                                        nlohmann::json::input_format_t::json, true, false);
    if (ok || !builder.failed_ || builder.too_deep_)
        return std::nullopt;
    // The lexer's words for a string it stopped in.
    std::string_view fault = builder.fault_;
    std::string what;
    if (fault.find("invalid string: ill-formed UTF-8 byte") != std::string_view::npos)
        what = "ill-formed bytes";
    else if (fault.find("invalid string: surrogate U+") != std::string_view::npos)
        what = "an unpaired surrogate";
    else
        return std::nullopt;
    // The rest must be well formed: the text with its strings mended parses.
    auto mended = parse(with_texts_mended(text));
    if (!mended)
        return std::nullopt;
    TextFault out;
    out.path = builder.where(out.member_name);
    out.what = std::move(what);
    out.mended = std::move(*mended);
    return out;
}
template std::optional<nlohmann::ordered_json> shallow_object<nlohmann::ordered_json>(std::string_view);

Read<nlohmann::json> parse(std::string_view text, bool refuse_duplicate_keys) {
    return parse_as<nlohmann::json>(text, {.refuse_duplicate_keys = refuse_duplicate_keys});
}

Read<nlohmann::ordered_json> parse_ordered(std::string_view text, bool refuse_duplicate_keys) {
    return parse_as<nlohmann::ordered_json>(text, {.refuse_duplicate_keys = refuse_duplicate_keys});
}

} // namespace strict
