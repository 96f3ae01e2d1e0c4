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

Read<nlohmann::json> parse(std::string_view text, bool refuse_duplicate_keys) {
    std::vector<std::set<std::string>> seen;
    std::string duplicate;
    auto callback = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using E = nlohmann::json::parse_event_t;
        if (!refuse_duplicate_keys)
            return true;
        if (event == E::object_start) {
            seen.emplace_back();
        } else if (event == E::object_end) {
            if (!seen.empty())
                seen.pop_back();
        } else if (event == E::key && !seen.empty()) {
            auto key = parsed.get<std::string>();
            if (!seen.back().insert(key).second && duplicate.empty())
                duplicate = key;
        }
        (void)depth;
        return true;
    };
    auto j = nlohmann::json::parse(text.begin(), text.end(), callback, false);
    if (j.is_discarded())
        return std::unexpected(std::string("invalid JSON"));
    if (!duplicate.empty())
        return std::unexpected(fmt::format("duplicate field `{}`", duplicate));
    return j;
}

} // namespace strict
