// The shell's build-time context and the rules it enforces without a window: asset serving with its
// fallbacks and policy header, trusted origins, the opener's allow-list and deep-link arguments.

#include "shell/assets.hpp"
#include "shell/context.hpp"
#include "shell/embedded.hpp"
#include "shell/policy.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <sodium.h>
#include <thread>

namespace {

// Built once, on first use, and shared by the tests as const. Initialising a local static is
// thread-safe, so the threads of the decoding test may call this at the same time.
const shell::Context& context() {
    static const shell::Context c = *shell::make_context();
    return c;
}

// Looks the script up in the embedded table, so that no test depends on a bundle's file name. The
// result is empty when there is no script, which callers must check before using it.
std::string first_script_key() {
    for (std::size_t i = 0; i < shell::embedded::kAssetCount; ++i) {
        std::string key = shell::embedded::kAssets[i].key;
        if (key.ends_with(".js"))
            return key;
    }
    return {};
}

// Builds a hash source as a Content-Security-Policy writes it: the SHA-256 digest in standard,
// padded base64, prefixed with its algorithm and wrapped in single quotes.
std::string sha256_source(std::string_view bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    // The length macro includes the terminating NUL, which is why the buffer can be appended as a
    // C string below.
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return std::string("'sha256-") + b64 + "'";
}

TEST(ShellContext, CarriesTheWindowAndTheProductionPolicyWithScriptHashes) {
    const auto& c = context();
    EXPECT_EQ(c.product_name, "Vantorel Tavrick");
    EXPECT_EQ(c.identifier.size(), 34u);
    EXPECT_EQ(c.window.label, "main");
    EXPECT_EQ(c.window.width, 1200);
    EXPECT_EQ(c.window.height, 780);
    EXPECT_EQ(c.window.min_width, 900);
    EXPECT_EQ(c.window.min_height, 560);
    EXPECT_EQ(c.deep_link_schemes, std::vector<std::string>{"kestrin"});
    ASSERT_FALSE(c.script_hashes.empty());
    std::string hashes;
    for (const auto& h : c.script_hashes) {
        // 8 characters for the opening quote and `sha256-`, 44 for the base64 of 32 bytes, and 1
        // for the closing quote make 53.
        EXPECT_EQ(h.size(), 53u);
        hashes += " " + h;
    }
    // The hashes must follow 'self' directly, in the context's order, and the semicolon must come
    // right after them, so an extra source in `script-src` would fail here.
    EXPECT_NE(c.content_security_policy.find("script-src 'self'" + hashes + ";"), std::string::npos)
        << c.content_security_policy;
    EXPECT_EQ(c.content_security_policy.find("unsafe-inline' http"), std::string::npos);
}

TEST(ShellContext, ScriptHashesMatchTheServedScripts) {
    auto key = first_script_key();
    ASSERT_FALSE(key.empty());
    auto served = shell::serve_asset(context(), key);
    ASSERT_TRUE(served);
    const auto& hashes = context().script_hashes;
    // The hash is taken over the body as served, after decompression, not over the embedded Brotli
    // stream.
    EXPECT_NE(std::find(hashes.begin(), hashes.end(), sha256_source(served->body)), hashes.end());
}

// The sources are added at the end of the `script-src` directive, before its semicolon; the
// directives on either side stay as they were.
TEST(ShellPolicy, ScriptHashesGoIntoScriptSrcOnly) {
    EXPECT_EQ(
        shell::with_script_hashes("default-src 'self'; script-src 'self'; style-src 'self'", {"'a'", "'b'"}),
        "default-src 'self'; script-src 'self' 'a' 'b'; style-src 'self'");
}

TEST(ShellAssets, LookupFallsBackToTheEntryDocumentWithThePolicy) {
    struct Case {
        std::string path;
        std::string key;
    };
    auto script = first_script_key();
    std::string encoded = script;
    // Escapes the last slash of the key, so this path is found only if it is percent-decoded
    // before the lookup.
    encoded.replace(encoded.rfind('/'), 1, "%2F");
    // An unknown path gets the entry document instead of an error, so an address such as
    // `/projects/12/workspace` still loads the page. The path with `..` ends there too. A trailing
    // slash after a script's key is ignored.
    for (const auto& c : std::vector<Case>{{"", "/index.html"},
                                           {"/", "/index.html"},
                                           {"/index.html", "/index.html"},
                                           {"/index", "/index.html"},
                                           {"/projects/12/workspace", "/index.html"},
                                           {"/../../etc/passwd", "/index.html"},
                                           {script, script},
                                           {script + "/", script},
                                           {encoded, script}}) {
        auto r = shell::serve_asset(context(), c.path);
        ASSERT_TRUE(r) << c.path;
        EXPECT_EQ(r->key, c.key) << c.path;
        bool html = c.key == "/index.html";
        EXPECT_EQ(r->mime, html ? "text/html" : "text/javascript") << c.path;
        // Only the HTML document carries the policy; a script is served without one.
        EXPECT_EQ(r->content_security_policy.has_value(), html) << c.path;
        if (html) {
            EXPECT_EQ(*r->content_security_policy, context().content_security_policy);
            EXPECT_NE(r->body.find("<div id=\"root\">"), std::string::npos);
        }
    }
}

TEST(ShellAssets, ContentTypeFromSignatureThenExtension) {
    struct Case {
        std::string key, body, mime;
    };
    // The PNG bytes win over the `.bin` extension, so the signature is looked at first. Text such
    // as CSS has no signature and is typed by its extension, and with neither to go by the type is
    // `application/octet-stream`.
    for (const auto& c : std::vector<Case>{{"/a.bin", "\x89PNG\r\n\x1a\nrest", "image/png"},
                                           {"/f.woff2", "wOF2....", "application/font-woff"},
                                           {"/f.woff", "wOFF....", "application/font-woff"},
                                           {"/x.css", "body{}", "text/css"},
                                           {"/x.js", "1", "text/javascript"},
                                           {"/x.html", "<p>", "text/html"},
                                           {"/x", "?", "application/octet-stream"}})
        EXPECT_EQ(shell::mime_type(c.key, c.body), c.mime) << c.key;
}

// Requests from the main thread meet the warming thread: every one gets the one decoded copy, equal
// to the embedded stream decoded afresh.
TEST(ShellAssets, EachAssetIsDecodedOnceWhileRequestsAndTheWarmingMeet) {
    auto script = first_script_key();
    ASSERT_FALSE(script.empty());
    std::vector<std::thread> threads;
    // One slot for each requesting thread, so the writes need no lock. The views outlive the
    // responses they are taken from, because they point into the shared decoded copy.
    std::vector<std::string_view> bodies(8);
    threads.emplace_back(shell::warm_assets);
    for (std::size_t i = 0; i < bodies.size(); ++i)
        threads.emplace_back([&, i] {
            // The index is captured by value, since the loop goes on changing it. A request that
            // fails leaves its view empty, and the comparison with the fresh copy then reports it.
            auto r = shell::serve_asset(context(), script);
            if (r)
                bodies[i] = r->body;
        });
    for (auto& t : threads)
        t.join();
    // Finds the compressed stream behind the same key, to decode it again without going through
    // the shared copy.
    const auto* asset =
        std::find_if(shell::embedded::kAssets, shell::embedded::kAssets + shell::embedded::kAssetCount,
                     [&](const auto& a) { return script == a.key; });
    auto fresh = shell::brotli_decompress({asset->data, asset->size});
    ASSERT_TRUE(fresh);
    for (auto body : bodies) {
        // Comparing addresses is the point here: equal text would also pass if every thread had
        // decoded a copy of its own.
        EXPECT_EQ(body.data(), bodies[0].data());
        EXPECT_EQ(body, *fresh);
    }
    EXPECT_EQ(shell::serve_asset(context(), script)->body.data(), bodies[0].data());
}

TEST(ShellAssets, CorruptStreamIsAnError) {
    const unsigned char junk[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x12};
    EXPECT_FALSE(shell::brotli_decompress(junk));
    // Empty input is an error as well, not a valid stream with an empty body.
    EXPECT_FALSE(shell::brotli_decompress({}));
}

TEST(ShellPolicy, OnlyTheOwnOriginIsTrusted) {
    struct Case {
        std::string uri;
        bool trusted;
    };
    // Scheme and host are compared as whole parts, ignoring case. A longer host that starts with
    // `localhost`, `localhost` as the user name before an `@`, and the origin repeated in a
    // fragment or in a data URL are all refused. The local HTTP server is refused too, because
    // this context is not in development mode.
    for (const auto& c : std::vector<Case>{{"tavrick://localhost/index.html", true},
                                           {"TAVRICK://LocalHost/", true},
                                           {"tavrick://localhost", true},
                                           {"tavrick://localhost.evil.example/", false},
                                           {"tavrick://localhost@evil.example/", false},
                                           {"tavrick://evil.example/#tavrick://localhost/", false},
                                           {"http://localhost:1420/", false},
                                           {"https://localhost/", false},
                                           {"data:text/html,tavrick://localhost/", false},
                                           {"about:blank", false},
                                           {"", false}})
        EXPECT_EQ(shell::trusted_origin(context(), c.uri), c.trusted) << c.uri;

    // `auto` makes a copy, so turning on development mode does not change the context the other
    // tests share.
    auto dev = context();
    dev.development = true;
    EXPECT_TRUE(shell::trusted_origin(dev, "http://localhost:1420/src/main.tsx"));
    // The port is part of the origin: 1420 is accepted and 1421 is not.
    EXPECT_FALSE(shell::trusted_origin(dev, "http://localhost:1421/"));
}

TEST(ShellPolicy, OpenerTakesOnlyMailTelAndWebUrls) {
    struct Case {
        std::string url;
        bool allowed;
    };
    for (const auto& c : std::vector<Case>{{"mailto:dev@example.com", true},
                                           {"tel:+4930123", true},
                                           {"https://example.com/a?b", true},
                                           {"HTTP://example.com", true},
                                           {"http:example.com", false},
                                           {"https://", false},
                                           {"file:///etc/passwd", false},
                                           {"ftp://example.com", false},
                                           {"javascript:alert(1)", false},
                                           {"kestrin://open/XX-T1", false}}) {
        auto r = shell::check_open_url(context(), c.url);
        EXPECT_EQ(r.has_value(), c.allowed) << c.url;
        if (!r) {
            // The error repeats the URL exactly as it was passed in.
            EXPECT_EQ(r.error(), "Not allowed to open url " + c.url);
        }
    }
    EXPECT_EQ(shell::not_allowed("plugin:window|close"), "Command plugin:window|close not allowed by ACL");
}

TEST(ShellPolicy, DeepLinksAreTheKestrinArguments) {
    // Matching links keep their order and their spelling. The scheme is matched in either case and
    // needs no slashes, so `KESTRIN:run/XX-M3` counts, while `kestrin:` with nothing after the
    // colon is dropped along with the ordinary arguments.
    EXPECT_EQ(shell::deep_links_in(
                  {"--automation", "kestrin://open/XX-T12", "KESTRIN:run/XX-M3", "kestrin:", "x"}, context()),
              (std::vector<std::string>{"kestrin://open/XX-T12", "KESTRIN:run/XX-M3"}));
}

} // namespace
