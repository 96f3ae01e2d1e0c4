/*
 * Answers page requests from the assets compiled into the program. serve_asset turns the path into
 * a key, load finds the asset by binary search and decodes it on first use, and the response then
 * views the decoded body in the cache instead of copying it. warm_assets goes through the same
 * once-flags from its own thread, so requests and the warm-up share their results.
 */
#include "shell/assets.hpp"

#include "logging.hpp"
#include "shell/embedded.hpp"
#include "text.hpp"

#include <algorithm>
#include <brotli/decode.h>
#include <cstring>
#include <memory>
#include <mutex>

namespace shell {

namespace {

constexpr std::size_t kPiece = 4096;

// The binary search needs kAssets sorted by key in byte order. lower_bound gives the first key not
// less than the one asked for, so the equality test tells a match from a mere neighbour.
const embedded::Asset* find(std::string_view key) {
    const auto* begin = embedded::kAssets;
    const auto* end = embedded::kAssets + embedded::kAssetCount;
    const auto* it = std::lower_bound(begin, end, key, [](const embedded::Asset& a, std::string_view k) {
        return std::string_view(a.key) < k;
    });
    return it != end && std::string_view(it->key) == key ? it : nullptr;
}

// One asset decoded: by whichever thread asks first, the others waiting on the flag.
struct Decoded {
    std::once_flag once;
    bool ok = false;
    std::string body;
    std::string mime;
};

Decoded& decode_once(const embedded::Asset& asset) {
    static const auto cache = std::make_unique<Decoded[]>(embedded::kAssetCount);
    // The asset's position in kAssets picks its slot, so `asset` must refer into that array and
    // not to a copy. The slots are never moved or resized, which keeps views of a body valid.
    auto& d = cache[static_cast<std::size_t>(&asset - embedded::kAssets)];
    // A caller that finds the decoding under way waits for it, and call_once makes the finished
    // fields visible to it, so they are read without a lock.
    std::call_once(d.once, [&] {
        auto body = brotli_decompress({asset.data, asset.size});
        if (!body) {
            logging::logger("shell")->warn("asset `{}` does not decompress: {}", asset.key, body.error());
            // A plain return still spends the flag: an asset that fails is not tried again and
            // counts as absent from then on.
            return;
        }
        d.body = std::move(*body);
        d.mime = mime_type(asset.key, d.body);
        d.ok = true;
    });
    return d;
}

const Decoded* load(const std::string& key) {
    const auto* asset = find(key);
    if (!asset)
        return nullptr;
    const auto& d = decode_once(*asset);
    return d.ok ? &d : nullptr;
}

} // namespace

std::expected<std::string, std::string> brotli_decompress(std::span<const unsigned char> data) {
    auto* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state)
        return std::unexpected("out of memory");
    std::string out;
    out.reserve(data.size());
    const uint8_t* next_in = data.data();
    size_t avail_in = data.size();
    BrotliDecoderResult r;
    // Each turn writes at most 4096 bytes, and what avail_out has lost is what was written: a body
    // of 10000 bytes can come out as 4096, 4096 and 1808. The whole input is offered at once, so a
    // request for more input means that the stream was cut short.
    do {
        uint8_t piece[kPiece];
        uint8_t* next_out = piece;
        size_t avail_out = sizeof piece;
        r = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(piece), sizeof piece - avail_out);
    } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    // The error is read from the state, so this must come before the state is destroyed.
    std::string error = r == BROTLI_DECODER_RESULT_SUCCESS ? ""
                        : r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT
                            ? "truncated stream"
                            : BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state));
    BrotliDecoderDestroyInstance(state);
    if (!error.empty())
        return std::unexpected(error);
    return out;
}

std::string mime_type(std::string_view key, std::string_view body) {
    if (body.starts_with("\x89PNG\r\n\x1a\n"))
        return "image/png";
    if (body.starts_with("wOFF") || body.starts_with("wOF2"))
        return "application/font-woff";
    // The last dot counts: "/app.js.map" gives "map" and so application/json. The comparison is
    // case-sensitive.
    auto dot = key.rfind('.');
    auto ext = dot == std::string_view::npos ? std::string_view() : key.substr(dot + 1);
    if (ext == "html" || ext == "htm")
        return "text/html";
    if (ext == "js" || ext == "mjs")
        return "text/javascript";
    if (ext == "css")
        return "text/css";
    if (ext == "svg")
        return "image/svg+xml";
    if (ext == "json" || ext == "map")
        return "application/json";
    if (ext == "ico")
        return "image/x-icon";
    return "application/octet-stream";
}

void warm_assets() {
    if (const auto* entry = find("/index.html"))
        decode_once(*entry);
    // The entry document comes round again here, but its flag is spent and the call returns at
    // once.
    for (std::size_t i = 0; i < embedded::kAssetCount; ++i)
        decode_once(embedded::kAssets[i]);
}

std::expected<AssetResponse, std::string> serve_asset(const Context& context, std::string_view path) {
    auto log = logging::logger("shell");
    // Every leading slash goes but just one trailing slash: "//docs/" becomes "docs".
    while (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    if (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    auto decoded = text::percent_decode(path);
    if (decoded.empty())
        decoded = "index.html";

    std::string key = "/" + decoded;
    const auto* found = load(key);
    if (!found) {
        log->debug("Asset `{}` not found; fallback to {}.html", decoded, decoded);
        // Each attempt assigns `key` as it looks, so `key` ends up naming the asset that answered.
        // For "docs" the order is "/docs", "/docs.html", "/docs/index.html", "/index.html".
        found = load(key = "/" + decoded + ".html");
    }
    if (!found) {
        log->debug("Asset `{}` not found; fallback to {}/index.html", decoded, decoded);
        found = load(key = "/" + decoded + "/index.html");
    }
    if (!found) {
        log->debug("Asset `{}` not found; fallback to index.html", decoded);
        found = load(key = "/index.html");
    }
    if (!found)
        return std::unexpected("the embedded UI has no index.html");

    AssetResponse r;
    r.key = std::move(key);
    r.body = found->body;
    r.mime = found->mime;
    if (r.mime == "text/html")
        r.content_security_policy = context.content_security_policy;
    return r;
}

} // namespace shell
