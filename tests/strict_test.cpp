// Parsing JSON strictly: duplicate keys, nesting, key order, located faults, strings that are not
// UTF-8, and short excerpts.
#include "strict.hpp"
#include "support/support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

using Json = nlohmann::json;

namespace {

// Both readers parse the text, or both refuse it with `error`.
void expect_outcome(const strict::Read<Json>& plain, const strict::Read<nlohmann::ordered_json>& ordered,
                    const std::string& error) {
    // An empty `error` stands for success, and the return keeps error() from being read on a
    // result that holds a value.
    if (error.empty()) {
        EXPECT_TRUE(plain.has_value());
        EXPECT_TRUE(ordered.has_value());
        return;
    }
    // ASSERT leaves only this helper, so after a text that parsed by mistake the caller's loop
    // still goes on to its next case.
    ASSERT_FALSE(plain);
    ASSERT_FALSE(ordered);
    EXPECT_EQ(plain.error(), error);
    EXPECT_EQ(ordered.error(), error);
}

TEST(StrictParse, RefusesDuplicateKeysOnlyWhenAsked) {
    // Keys are compared within one object: the outer `a` and the `a` inside `b` are no duplicates,
    // even with the check on.
    EXPECT_EQ(strict::parse(R"({"a":1,"b":{"a":2}})", true).value(), Json::parse(R"({"a":1,"b":{"a":2}})"));
    // The inner object is checked as well, and the message gives the bare key without the path
    // that leads to it.
    EXPECT_EQ(strict::parse(R"({"a":1,"b":{"c":2,"c":3}})", true).error(), "duplicate field `c`");
    EXPECT_TRUE(strict::parse(R"({"a":1,"a":2})", false).has_value());
    EXPECT_EQ(strict::parse("{", false).error(), "invalid JSON");
}

TEST(StrictParse, RefusesDocumentsNestedPastTheLimitAndNulBytes) {
    using testing_support::nested;
    const std::string too_deep = "invalid JSON: nested deeper than 512 levels";
    struct Case {
        std::string text;
        std::string error; // empty: parses
    };
    // The limit counts containers, not values. 511 levels around `{}` make 512 and parse, 512
    // around it make 513 and are refused, while the scalar `0` adds no level. The NUL texts need
    // their explicit lengths, since a string made from the literal alone would end at the NUL: 7
    // bytes of object, the NUL and 5 more bytes give 13.
    const Case cases[] = {
        {nested(512), ""},
        {nested(511, "{}"), ""},
        {nested(512, "0", '{'), ""},
        {nested(513), too_deep},
        {nested(512, "{}"), too_deep},
        {nested(513, "0", '{'), too_deep},
        {nested(100000), too_deep},
        {R"({"cmd":"x","args":)" + nested(100000, "0", '{') + "}", too_deep},
        // Deep and unterminated: still refused as too deep, without building it.
        {std::string(100000, '['), too_deep},
        {std::string("{\"a\":1}\0{\"b\":", 13), "invalid JSON: a NUL byte in the text"},
        {std::string("{\"a\":1}\0", 8), "invalid JSON: a NUL byte in the text"},
    };
    for (const auto& c : cases) {
        // Some of these texts are 100000 bytes long, so the trace shows only their beginning.
        SCOPED_TRACE(c.text.substr(0, 60));
        // The duplicate check is on for one reader and off for the other. No text here repeats a
        // key within an object, so both must still agree.
        expect_outcome(strict::parse(c.text, true), strict::parse_ordered(c.text), c.error);
    }
}

TEST(StrictParse, RefusesAKeyGivenTwiceOnlyWhereAPathNamesIt) {
    // A path lists keys from the root, joined by dots, and arrays add no part of their own:
    // `payload.content.text` reaches `text` in each object of the `content` array. `type` alone
    // covers the top level and not `payload.type`.
    static constexpr std::string_view kPaths[] = {"type", "payload", "payload.content",
                                                  "payload.content.text"};
    struct Case {
        const char* text;
        std::string error; // empty: parses
    };
    const Case cases[] = {
        {R"({"type":1,"uuid":2,"uuid":3})", ""},
        {R"({"type":1,"type":2})", "duplicate field `type`"},
        {R"({"payload":{"type":1,"type":2}})", ""},
        {R"({"payload":{"content":[{"text":1},{"text":2,"text":3}]}})", "duplicate field `text`"},
        {R"({"payload":{"content":[{"type":1,"type":2}]}})", ""},
        {R"({"payload":{"content":1,"content":2}})", "duplicate field `content`"},
        {R"({"other":{"content":{"text":1,"text":2}}})", ""},
        {R"({"payload.content":1,"payload.content":2})", ""},
        {R"({"p\u0061yload":{"content":1,"content":2}})", "duplicate field `content`"},
        {R"([{"type":1,"type":2}])", "duplicate field `type`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        expect_outcome(strict::parse_as<Json>(c.text, {.refuse_duplicates_at = kPaths}),
                       strict::parse_as<nlohmann::ordered_json>(c.text, {.refuse_duplicates_at = kPaths}),
                       c.error);
    }
    // A repeated key that no path names is let through, and the value read last replaces the
    // earlier one.
    EXPECT_EQ(
        strict::parse_as<Json>(R"({"uuid":1,"uuid":2})", {.refuse_duplicates_at = kPaths}).value()["uuid"], 2)
        << "the later value counts";
}

TEST(StrictParse, OrderedKeepsTheKeysInTheirOrder) {
    auto j = strict::parse_ordered(R"({"z":1,"a":{"y":2,"b":3}})");
    ASSERT_TRUE(j);
    // The default nlohmann::json sorts its keys and would put `a` before `z`; here the dump must
    // equal the input byte for byte.
    EXPECT_EQ(j->dump(), R"({"z":1,"a":{"y":2,"b":3}})");
    EXPECT_EQ(strict::parse_ordered(R"({"a":1,"a":2})", true).error(), "duplicate field `a`");
}

TEST(StrictParse, AKeyGivenTwiceTakesTheLaterValueAtItsFirstPlace) {
    // Past 16 keys an ordered object finds its keys through a hash set; both ways must agree.
    for (int keys : {3, 40, 5000}) {
        SCOPED_TRACE(keys);
        std::string text = "{";
        for (int i = 0; i < keys; ++i)
            text += fmt::format("\"k{}\":{},", i, i);
        // This repeats a key from near the start and adds an empty key twice, so both a distant
        // and an adjacent repetition are covered, and the empty string is tried as a key.
        text += R"("k1":"again","":1,"":2})";
        auto ordered = strict::parse_ordered(text);
        auto plain = strict::parse(text);
        ASSERT_TRUE(ordered);
        ASSERT_TRUE(plain);
        // The repetitions add no entries: with 3 keys the object holds k0, k1, k2 and the empty
        // key, which makes 4.
        ASSERT_EQ(ordered->size(), static_cast<std::size_t>(keys) + 1);
        // The second entry is still k1, now with the later value; a reader that erased and
        // appended would have moved it to the end.
        EXPECT_EQ(std::next(ordered->begin())->get<std::string>(), "again");
        EXPECT_EQ(std::next(ordered->begin()).key(), "k1");
        EXPECT_EQ(ordered->back(), 2);
        // The last numbered key is never k1, since the smallest count is 3, so its value must
        // still be its own number.
        EXPECT_EQ((*ordered)[fmt::format("k{}", keys - 1)], keys - 1);
        EXPECT_EQ(nlohmann::json(*ordered), *plain);
        // k1 comes round again before the empty key does, so it is the one named although both are
        // repeated.
        EXPECT_EQ(strict::parse_ordered(text, true).error(), "duplicate field `k1`");
        EXPECT_EQ(strict::parse(text, true).error(), "duplicate field `k1`");
    }
}

TEST(StrictParse, LocatedFaultsNameTheirPlaceAndQuoteLittle) {
    struct Case {
        std::string text;
        std::string plain;   // parse's error
        std::string located; // parse_as with locate_faults; a trailing "*" matches any rest
    };
    const std::string long_text(100000, 'x');
    const Case cases[] = {
        {"{", "invalid JSON",
         "line 1, column 2: syntax error while parsing object key - unexpected end of input; "
         "expected string literal"},
        {"[1,\n 1e999]", "invalid JSON", "line 2, column 6: number overflow parsing '1e999'"},
        {"[" + std::string(400, '9') + "]", "invalid JSON",
         "line 1, column 401: number overflow parsing '999*"},
        {"[-1e400]", "invalid JSON", "line 1, column 7: number overflow parsing '-1e400'"},
        {std::string("[1,\n\"a\0b\"]", 10), "invalid JSON: a NUL byte in the text",
         "line 2, column 3: a NUL byte in the text"},
        {testing_support::nested(100000), "invalid JSON: nested deeper than 512 levels",
         "nested deeper than 512 levels"},
        {"\"" + long_text, "invalid JSON",
         "line 1, column 100002: syntax error while parsing value - invalid string: missing closing quote; "
         "last read: '\"xxx*"},
        {"[1] \xff", "invalid JSON",
         "line 1, column 5: syntax error while parsing value - invalid literal; last "
         "read: '1] \xef\xbf\xbd'; expected end of input"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        auto plain = strict::parse(c.text);
        auto located = strict::parse_as<nlohmann::ordered_json>(c.text, {.locate_faults = true});
        ASSERT_FALSE(plain);
        ASSERT_FALSE(located);
        EXPECT_EQ(plain.error(), c.plain);
        // The star itself is dropped before comparing, so only the text in front of it has to
        // match.
        if (c.located.ends_with('*'))
            EXPECT_TRUE(located.error().starts_with(c.located.substr(0, c.located.size() - 1)))
                << located.error();
        else
            EXPECT_EQ(located.error(), c.located);
        // The quoted piece is cut: a message stays short whatever the line.
        EXPECT_LE(located.error().size(), strict::kMaxFaultBytes + 3);
    }
}

TEST(StrictTextFault, NamesTheStringThatIsNotUtf8) {
    // `path` tells two cases apart that look alike: nothing means no text fault is reported, while
    // an empty path means a fault directly in the root object. For a bad member name, the path
    // leads to the object that holds the member and leaves the name out.
    struct Case {
        std::string text;
        std::optional<std::vector<std::string>> path; // nothing: no text fault
        bool member_name = false;
        std::string what = "an unpaired surrogate";
    };
    using Path = std::vector<std::string>;
    // Array positions appear in a path as decimal strings, so the third element of `a` is `a`,
    // `2`. The bytes ed a0 80 are a surrogate written out in three bytes, which UTF-8 does not
    // allow, so they count as ill-formed bytes and not as an unpaired escape.
    const Case cases[] = {
        {R"({"cmd":"pty_write","args":{"id":"1","data":"a\ud800b"}})", Path{"args", "data"}},
        {R"({"a":"\udc00"})", Path{"a"}},
        {R"({"a":"\ud800\u0041"})", Path{"a"}},
        {"{\"a\":\"x\xffy\"}", Path{"a"}, false, "ill-formed bytes"},
        {"{\"a\":\"\xed\xa0\x80\"}", Path{"a"}, false, "ill-formed bytes"},
        // Positions in arrays, and members read before the string left behind.
        {R"({"a":[1,"x","\ud800"]})", Path{"a", "2"}},
        {R"([{"k":"v"},["\ud800"]])", Path{"1", "0"}},
        {R"({"a":{"b":{"c":1}},"d":"\ud800"})", Path{"d"}},
        {R"({"a":{"b":1,"b":"\ud800"}})", Path{"a", "b"}},
        // A member's name.
        {R"({"a":{"ok":1,"\ud800":2}})", Path{"a"}, true},
        {R"({"\ud800":1})", Path{}, true},
        // No text fault: a pair, and faults of other kinds.
        {R"({"a":"\ud83d\ude00"})", std::nullopt},
        {R"({"a":"\u00"})", std::nullopt},
        {R"({"a":"x",})", std::nullopt},
        {R"({"a":"\ud800",})", std::nullopt}, // a fault of another kind after it
        {std::string("{\"a\":\"\\ud800\"}\0", 15), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto fault = strict::text_fault(c.text);
        // This has to end the test on a mismatch, because the path of the case is dereferenced
        // below.
        ASSERT_EQ(fault.has_value(), c.path.has_value());
        if (!fault)
            continue;
        EXPECT_FALSE(strict::parse(c.text)); // the check itself stays as strict
        EXPECT_EQ(fault->path, *c.path);
        EXPECT_EQ(fault->member_name, c.member_name);
        EXPECT_EQ(fault->what, c.what);
    }
    // The document mended, for naming the command wherever it stands.
    auto mended =
        strict::text_fault(R"({"args":{"t":"\ud800","u":"\\ud800 \ud83d\ude00 \udc00"},"cmd":"x"})")->mended;
    EXPECT_EQ(mended, Json::parse(R"({"args":{"t":"\ufffd","u":"\\ud800 \ud83d\ude00 \ufffd"},"cmd":"x"})"));
}

TEST(StrictExcerpt, CutsAtACharacterAndMarksTheCut) {
    EXPECT_EQ(strict::excerpt("short", 10), "short");
    // Two characters of two bytes each make 4 bytes. A limit of 3 falls inside the second one, so
    // the cut moves back to 2, and the mark is added on top of the limit.
    EXPECT_EQ(strict::excerpt("\xc3\xa9\xc3\xa9", 3), "\xc3\xa9\u2026");
    EXPECT_EQ(strict::excerpt("ab\xff", 10), "ab\ufffd");
}

} // namespace
