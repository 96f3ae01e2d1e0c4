// The HTTP client's text helpers: form encoding both ways, status lines, URLs.
#include "platform/http.hpp"

#include <gtest/gtest.h>

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(Form, EncodesComponentsAndDecodesQueries) {
    EXPECT_EQ(http::form_encode({{"scope", "mcp:use"},
                                 {"redirect_uri", "http://127.0.0.1:7757/oauth/callback"},
                                 {"a b", "*-._~+"}}),
              "scope=mcp%3Ause&redirect_uri=http%3A%2F%2F127.0.0.1%3A7757%2Foauth%2Fcallback&a+b=*-._%7E%2B");
    struct Case {
        const char* query;
        Pairs want;
    } cases[] = {
        {"state=1&code=a&state=2", {{"state", "1"}, {"code", "a"}, {"state", "2"}}},
        {"a+b=c%2Bd&&e&f=", {{"a b", "c+d"}, {"e", ""}, {"f", ""}}},
        {"x=%zz%4", {{"x", "%zz%4"}}},
        {"x=%c3%A9", {{"x", "\xc3\xa9"}}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(http::form_decode(c.query), c.want) << c.query;
}

TEST(Status, NamesTheReasonPhrase) {
    EXPECT_EQ(http::status_text(400), "400 Bad Request");
    EXPECT_EQ(http::status_text(503), "503 Service Unavailable");
    EXPECT_EQ(http::status_text(599), "599 <unknown status code>");
}

TEST(Urls, ParseAndAppendQueries) {
    auto u = http::parse_url("KESTRIN://oauth/callback?code=a&state=b");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->scheme, "kestrin");
    EXPECT_EQ(u->host, "oauth");
    EXPECT_EQ(u->path, "/callback");
    EXPECT_EQ(u->query, "code=a&state=b");
    EXPECT_FALSE(http::parse_url("not a url"));
    EXPECT_EQ(http::with_query("https://a.example/oauth/authorize", "x=%3A"),
              "https://a.example/oauth/authorize?x=%3A");
    EXPECT_EQ(http::with_query("https://a.example/p?k=1#f", "x=2"), "https://a.example/p?k=1&x=2#f");
    EXPECT_FALSE(http::with_query("://nothing", "x=1"));
}

} // namespace
