#pragma once
// Strict reading of JSON that comes from outside (the page, socket lines, tool output):
// no float taken as an integer, no negative as unsigned, ranges checked.
//
// Every parser of outside input parses with strict::parse, parse_ordered or parse_as, never with
// nlohmann's parse directly: they refuse a document nested deeper than kMaxDepth, which nlohmann
// would build, then copy, dump and compare by recursion (one stack frame per level, so a line of
// 100,000 brackets ends the process). They also refuse text holding a NUL byte, which nlohmann
// takes as the end of the input.
//
// strict::read<T>(value) supports integers, bool, text, double, std::optional<T> (null or absent),
// std::vector<T>, nlohmann::json (any value) and records: a record type provides
//   static std::expected<T, std::string> from_json(const nlohmann::json&);
// usually written with strict::field.

#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace strict {

template <class T> using Read = std::expected<T, std::string>;

// How a JSON value is named in mismatch messages: `string "3"`, `floating point `1.5``, `map`.
std::string describe(const nlohmann::json& v);
std::string invalid_type(const nlohmann::json& v, std::string_view expected);
std::string invalid_value(const nlohmann::json& v, std::string_view expected);

// The deepest nesting of arrays and objects accepted (the outermost value counts as one level).
inline constexpr int kMaxDepth = 512;

// The longest description of a fault in located form (it may quote the text it stopped at).
inline constexpr std::size_t kMaxFaultBytes = 240;

struct ParseOptions {
    bool refuse_duplicate_keys = false;
    // Else a key given twice is refused only where one of these paths names it: member names from
    // the outermost object down, joined by "." ("payload.content.text"). Arrays on the way are not
    // named: a path goes on into every item of an array.
    std::span<const std::string_view> refuse_duplicates_at = {};
    // The fault as the parser saw it, with its place ("line 1, column 9: syntax error …"), in place
    // of "invalid JSON"; shortened to kMaxFaultBytes.
    bool locate_faults = false;
};
// Parses text as nlohmann::json or nlohmann::ordered_json (keys in the order the text gives them),
// in time linear in its length, objects of many keys included. A key given twice takes the later
// value at the first one's place, unless refused. A number past the range of a double is a fault.
template <class Json> Read<Json> parse_as(std::string_view text, ParseOptions options = {});
// Parses text, refusing duplicate keys in any object when asked to.
Read<nlohmann::json> parse(std::string_view text, bool refuse_duplicate_keys = false);
// For a text refused for its depth alone: its outermost object without the members that hold a
// value nested deeper than kMaxDepth, so that what the text asked for can still be answered.
// Nothing for any other text (another fault, or an outermost value that is no object).
template <class Json> std::optional<Json> shallow_object(std::string_view text);
// parse, keeping the keys in the order the text gives them.
Read<nlohmann::ordered_json> parse_ordered(std::string_view text, bool refuse_duplicate_keys = false);

// Why `text` is refused, when it is well formed but for strings that are not valid UTF-8 (bytes
// that are not UTF-8, or an escaped surrogate without its other half): where the first such string
// is and what is wrong with it. Nothing for text that parses, or has a fault of another kind.
struct TextFault {
    std::vector<std::string> path; // member names and array positions down to the string
    bool member_name = false;      // the string names a member of the object at `path`
    std::string what;              // "an unpaired surrogate", "ill-formed bytes"
    nlohmann::json mended;         // the document with U+FFFD for what is wrong in its strings
};
std::optional<TextFault> text_fault(std::string_view text);

// At most the first `max_bytes` of outside text for a message, cut at a character and marked "…"
// when cut; invalid UTF-8 replaced.
std::string excerpt(std::string_view text, std::size_t max_bytes);

template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};
template <class T> struct is_vector : std::false_type {};
template <class T> struct is_vector<std::vector<T>> : std::true_type {};

template <class T>
concept Record = requires(const nlohmann::json& j) {
    { T::from_json(j) } -> std::same_as<Read<T>>;
};

template <class T> constexpr std::string_view int_name() {
    if constexpr (std::is_same_v<T, std::int64_t>)
        return "i64";
    else if constexpr (std::is_same_v<T, std::uint64_t>)
        return "u64";
    else if constexpr (std::is_same_v<T, std::int32_t>)
        return "i32";
    else if constexpr (std::is_same_v<T, std::uint32_t>)
        return "u32";
    else if constexpr (std::is_same_v<T, std::uint16_t>)
        return "u16";
    else if constexpr (std::is_same_v<T, std::uint8_t>)
        return "u8";
    else
        return "integer";
}

template <class T> Read<T> read(const nlohmann::json& v);

template <std::integral T> Read<T> read_integer(const nlohmann::json& v) {
    constexpr auto name = int_name<T>();
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return std::unexpected(invalid_value(v, name));
        return static_cast<T>(u);
    }
    if (v.is_number_integer()) {
        auto i = v.get<std::int64_t>();
        if (i < 0 && !std::is_signed_v<T>)
            return std::unexpected(invalid_value(v, name));
        if constexpr (std::is_signed_v<T>) {
            if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max())
                return std::unexpected(invalid_value(v, name));
        } else if (static_cast<std::uint64_t>(i) > std::numeric_limits<T>::max()) {
            return std::unexpected(invalid_value(v, name));
        }
        return static_cast<T>(i);
    }
    return std::unexpected(invalid_type(v, name));
}

template <class T> Read<T> read(const nlohmann::json& v) {
    if constexpr (std::is_same_v<T, nlohmann::json>) {
        return v;
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!v.is_boolean())
            return std::unexpected(invalid_type(v, "a boolean"));
        return v.get<bool>();
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!v.is_string())
            return std::unexpected(invalid_type(v, "a string"));
        return v.get<std::string>();
    } else if constexpr (std::is_same_v<T, double>) {
        if (!v.is_number())
            return std::unexpected(invalid_type(v, "f64"));
        return v.get<double>();
    } else if constexpr (std::integral<T>) {
        return read_integer<T>(v);
    } else if constexpr (is_optional<T>::value) {
        if (v.is_null())
            return T{};
        auto inner = read<typename T::value_type>(v);
        if (!inner)
            return std::unexpected(inner.error());
        return T{std::move(*inner)};
    } else if constexpr (is_vector<T>::value) {
        if (!v.is_array())
            return std::unexpected(invalid_type(v, "a sequence"));
        T out;
        out.reserve(v.size());
        for (const auto& e : v) {
            auto item = read<typename T::value_type>(e);
            if (!item)
                return std::unexpected(item.error());
            out.push_back(std::move(*item));
        }
        return out;
    } else {
        static_assert(Record<T>, "strict::read: unsupported type");
        return T::from_json(v);
    }
}

// A record's member: absent is an error unless T is optional.
template <class T> Read<T> field(const nlohmann::json& obj, std::string_view key) {
    if (!obj.is_object())
        return std::unexpected(invalid_type(obj, "a map"));
    auto it = obj.find(key);
    if (it == obj.end()) {
        if constexpr (is_optional<T>::value)
            return T{};
        else
            return std::unexpected(std::string("missing field `") + std::string(key) + "`");
    }
    return read<T>(*it);
}

} // namespace strict
