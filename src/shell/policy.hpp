#pragma once
// The page's security rules: which origins may call commands or be navigated to, which URLs the
// opener takes, and the content security policy sent with HTML.

#include "shell/context.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace shell {

// "scheme://host[:port]" of an absolute URL, lower-cased; empty when it has none (data:, about:).
std::string origin_of(std::string_view uri);
// Whether a page at `uri` is the application's own (or, in development builds, the dev server's).
bool trusted_origin(const Context& context, std::string_view uri);
// "Command {} not allowed by ACL".
std::string not_allowed(std::string_view command);
// Accepts only URLs with one of the opener's prefixes; else "Not allowed to open url {url}".
std::expected<void, std::string> check_open_url(const Context& context, std::string_view url);
// `policy` with `script_hashes` appended to its script-src directive.
std::string with_script_hashes(std::string_view policy, const std::vector<std::string>& script_hashes);
// The arguments that are URLs of the application's deep-link schemes ("kestrin:…"), in order.
std::vector<std::string> deep_links_in(const std::vector<std::string>& args, const Context& context);

} // namespace shell
