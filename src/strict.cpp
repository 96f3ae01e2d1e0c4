#include "strict.hpp"

#include <fmt/format.h>
#include <set>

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

template <class Json> Read<Json> parse_as(std::string_view text, bool refuse_duplicate_keys) {
    if (text.find('\0') != std::string_view::npos)
        return std::unexpected(std::string("invalid JSON: a NUL byte in the text"));
    std::vector<std::set<std::string>> seen;
    std::string duplicate;
    bool too_deep = false;
    // Once too deep, nothing more is built: the document is refused, and the parser itself keeps
    // its nesting in a vector, so reading to the end costs no stack.
    auto callback = [&](int depth, typename Json::parse_event_t event, Json& parsed) {
        using E = typename Json::parse_event_t;
        if (too_deep)
            return false;
        if ((event == E::object_start || event == E::array_start) && depth >= kMaxDepth) {
            too_deep = true;
            return false;
        }
        if (!refuse_duplicate_keys)
            return true;
        if (event == E::object_start) {
            seen.emplace_back();
        } else if (event == E::object_end) {
            if (!seen.empty())
                seen.pop_back();
        } else if (event == E::key && !seen.empty()) {
            auto key = parsed.template get<std::string>();
            if (!seen.back().insert(key).second && duplicate.empty())
                duplicate = key;
        }
        return true;
    };
    auto j = Json::parse(text.begin(), text.end(), callback, false);
    if (too_deep)
        return std::unexpected(fmt::format("invalid JSON: nested deeper than {} levels", kMaxDepth));
    if (j.is_discarded())
        return std::unexpected(std::string("invalid JSON"));
    if (!duplicate.empty())
        return std::unexpected(fmt::format("duplicate field `{}`", duplicate));
    return j;
}

} // namespace

Read<nlohmann::json> parse(std::string_view text, bool refuse_duplicate_keys) {
    return parse_as<nlohmann::json>(text, refuse_duplicate_keys);
}

Read<nlohmann::ordered_json> parse_ordered(std::string_view text, bool refuse_duplicate_keys) {
    return parse_as<nlohmann::ordered_json>(text, refuse_duplicate_keys);
}

} // namespace strict
