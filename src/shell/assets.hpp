#pragma once
// Serving the embedded UI: lookup by path with fallback to the entry document, each asset decoded
// once and kept for the process's life, content type, and the policy header on HTML.

#include "shell/context.hpp"

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace shell {

struct AssetResponse {
    std::string key; // the asset that answered
    std::string mime;
    std::string_view body; // the decoded asset, which the cache holds for the process's life
    // Set for HTML: the Content-Security-Policy header.
    std::optional<std::string> content_security_policy;
};

// Decompresses one Brotli stream in pieces of at most 4 KiB.
std::expected<std::string, std::string> brotli_decompress(std::span<const unsigned char> data);
// The content type from the signature (PNG, WOFF, WOFF2), else from the extension.
std::string mime_type(std::string_view key, std::string_view body);
// Decodes every embedded asset that no request has asked for yet, the entry document first: run on
// a thread of its own while the core sets up, so that the page's first requests find their
// answers decoded. Safe beside any number of requests.
void warm_assets();
// Answers a request path (as it appears in the URL, percent-encoded); an error only when the
// entry document itself is missing.
std::expected<AssetResponse, std::string> serve_asset(const Context& context, std::string_view path);

} // namespace shell
