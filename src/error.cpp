/*
 * Turns an AppError into its two outward forms: ordered JSON for the wire and an escaped one-line
 * text for the log. Both look the kind up in one table, which keeps wire name and variant name
 * paired, and both leave the message out for kinds that carry no text.
 */
#include "error.hpp"

#include <fmt/format.h>

namespace error {

namespace {

struct KindNames {
    std::string_view wire;
    std::string_view variant;
};

// Indexed by the enum's value, so the rows must keep the order of AppError::Kind: Db is 5 and
// takes the sixth row. A kind without a row at its position would shift the names or read past the
// end.
constexpr KindNames kKindNames[] = {
    {"ws_not_installed", "WsNotInstalled"},
    {"ws_failed", "WsFailed"},
    {"ws_environment", "WsEnvironment"},
    {"project_missing", "ProjectMissing"},
    {"not_git_repository", "NotGitRepository"},
    {"db", "Db"},
    {"invalid", "Invalid"},
    {"not_connected", "NotConnected"},
    {"unauthorized", "Unauthorized"},
    {"offline", "Offline"},
    {"server", "Server"},
};

const KindNames& names(AppError::Kind k) {
    return kKindNames[static_cast<std::size_t>(k)];
}

} // namespace

std::string_view AppError::wire_kind() const {
    return names(kind).wire;
}

nlohmann::ordered_json AppError::serialize() const {
    nlohmann::ordered_json j;
    j["kind"] = std::string(wire_kind());
    if (carries_text())
        j["message"] = message;
    return j;
}

std::string AppError::log_form() const {
    auto variant = names(kind).variant;
    if (!carries_text())
        return std::string(variant);
    std::string quoted;
    quoted.reserve(message.size() + 2);
    quoted += '"';
    // Unsigned, so that bytes from 0x80 up do not compare below 0x20 and UTF-8 sequences pass
    // through whole.
    for (unsigned char c : message) {
        switch (c) {
        case '"':
            quoted += "\\\"";
            break;
        case '\\':
            quoted += "\\\\";
            break;
        case '\n':
            quoted += "\\n";
            break;
        case '\r':
            quoted += "\\r";
            break;
        case '\t':
            quoted += "\\t";
            break;
        case '\0':
            quoted += "\\0";
            break;
        default:
            if (c < 0x20 || c == 0x7f)
                quoted += fmt::format("\\u{{{:x}}}", c);
            else
                quoted += static_cast<char>(c);
        }
    }
    quoted += '"';
    return fmt::format("{}({})", variant, quoted);
}

} // namespace error
