/*
 * Decides which origins count as the application's own, which URLs go to the opener, and which
 * script hashes the content security policy carries. The checks work on a Context and text alone.
 * Origins are reduced by origin_of to one lower-case form before they are compared, and a URI that
 * cannot be reduced is refused.
 */
#include "shell/policy.hpp"

#include <algorithm>
#include <cctype>
#include <fmt/format.h>

namespace shell {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

} // namespace

std::string origin_of(std::string_view uri) {
    auto colon = uri.find(':');
    if (colon == std::string_view::npos || colon == 0 || uri.substr(colon + 1, 2) != "//")
        return {};
    auto scheme = uri.substr(0, colon);
    if (!std::all_of(scheme.begin(), scheme.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; }))
        return {};
    auto rest = uri.substr(colon + 3);
    auto authority = rest.substr(0, rest.find_first_of("/?#"));
    // Credentials before '@' are not part of the origin, and would let "tavrick://localhost@evil"
    // pass a prefix test.
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
        authority = authority.substr(at + 1);
    if (authority.empty())
        return {};
    return lower(scheme) + "://" + lower(authority);
}

bool trusted_origin(const Context& context, std::string_view uri) {
    auto origin = origin_of(uri);
    if (origin.empty())
        return false;
    // The asset origin is only lower-cased, so it has to be stored as a bare origin without a path
    // or trailing slash. dev_url goes through origin_of and may have one.
    if (origin == lower(context.asset_origin))
        return true;
    return context.development && origin == origin_of(context.dev_url);
}

std::string not_allowed(std::string_view command) {
    return fmt::format("Command {} not allowed by ACL", command);
}

std::expected<void, std::string> check_open_url(const Context& context, std::string_view url) {
    // Only this much is compared, so a prefix has to be lower-case and, with its "//", at most 16
    // characters long to match.
    auto head = lower(url.substr(0, std::min<std::size_t>(url.size(), 16)));
    for (const auto& prefix : context.open_url_prefixes) {
        // "http:" alone is no URL; the opener's patterns are "http://*" and "https://*".
        bool web = prefix == "http:" || prefix == "https:";
        auto wanted = web ? prefix + "//" : prefix;
        if (head.starts_with(wanted) && url.size() > wanted.size())
            return {};
    }
    return std::unexpected(fmt::format("Not allowed to open url {}", url));
}

std::string with_script_hashes(std::string_view policy, const std::vector<std::string>& script_hashes) {
    std::string out;
    std::size_t start = 0;
    // Empty pieces, as after a final ';', are dropped. A policy without a script-src directive
    // gets no hashes.
    while (start <= policy.size()) {
        auto end = policy.find(';', start);
        if (end == std::string_view::npos)
            end = policy.size();
        auto directive = policy.substr(start, end - start);
        while (!directive.empty() && directive.front() == ' ')
            directive.remove_prefix(1);
        if (!directive.empty()) {
            if (!out.empty())
                out += "; ";
            out += directive;
            // The space keeps "script-src-elem" from matching.
            if (directive.starts_with("script-src ") || directive == "script-src")
                for (const auto& h : script_hashes)
                    out += " " + h;
        }
        start = end + 1;
    }
    return out;
}

// Something has to follow the colon: "kestrin:" has 8 characters, not more than 7 + 1, and is left
// out.
std::vector<std::string> deep_links_in(const std::vector<std::string>& args, const Context& context) {
    std::vector<std::string> out;
    for (const auto& a : args)
        for (const auto& scheme : context.deep_link_schemes)
            if (a.size() > scheme.size() + 1 && lower(a.substr(0, scheme.size() + 1)) == scheme + ":")
                out.push_back(a);
    return out;
}

} // namespace shell
