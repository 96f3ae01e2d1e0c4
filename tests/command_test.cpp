// Reading the page's arguments strictly, through a dispatcher of typed commands shaped like the real ones.
#include "command.hpp"
#include "strict.hpp"
#include "support/support.hpp"

#include <atomic>
#include <gtest/gtest.h>

using Json = nlohmann::json;
using app::App;
using command::Mode;

namespace {

// Stands for a command argument that is a record of its own. The rejection expected for a bad one
// is the dispatcher's "invalid args `request` ..." prefix followed by the text that from_json
// gave.
struct Manual {
    bool on = false;
    // Empty when the request leaves the key out, and the row below then answers null for it.
    std::optional<std::int64_t> minutes;

    // Reads `on` first and stops at the first failure, so a request that is wrong in both fields
    // reports only `on`. Errors are handed up unchanged, because the dispatcher adds the command
    // and argument names itself.
    static strict::Read<Manual> from_json(const Json& j) {
        auto on = strict::field<bool>(j, "on");
        if (!on)
            return std::unexpected(on.error());
        auto minutes = strict::field<std::optional<std::int64_t>>(j, "minutes");
        if (!minutes)
            return std::unexpected(minutes.error());
        // Both reads have succeeded here. `*minutes` is still an optional: the outer layer said
        // whether the read worked, the inner one says whether a value was given.
        return Manual{*on, *minutes};
    }
};

// Counts handler runs over all the tests in this file and is never reset, so only the difference
// around a call means something. It is atomic because Async handlers run off the main thread.
std::atomic<int> calls{0};

// Built on first use and then shared by the tests, which works because the handlers keep no state
// apart from `calls`. Each row pairs its keys with the handler's parameters after App& by
// position, so the two must be changed together: in pty_resize the second key, `cols`, feeds the
// first uint16_t.
const commands::Dispatcher& typed() {
    using command::row;
    static const commands::Dispatcher d(
        {
            row("projects_remove", Mode::Async, {"projectId"},
                [](App&, std::int64_t id) -> std::expected<std::int64_t, error::AppError> {
                    // Counted before the id is looked at, so that a call refused by the handler
                    // itself still shows as having run.
                    ++calls;
                    if (id == 404)
                        return std::unexpected(error::AppError::invalid("no project 404"));
                    return id;
                }),
            row("mcp_respond", Mode::Async, {"id", "result", "error"},
                [](App&, std::uint64_t id, Json result, std::optional<std::string> error) {
                    ++calls;
                    // `result` is plain Json, so null is a value like any other but the key must
                    // be there. `error` is optional, so it may be left out, and both an absent and
                    // a null one are answered as null.
                    return Json{{"id", id}, {"result", result}, {"error", error ? Json(*error) : Json()}};
                }),
            row("pty_resize", Mode::Async, {"id", "cols", "rows"},
                [](App&, std::string id, std::uint16_t cols,
                   std::uint16_t rows) -> std::expected<std::vector<int>, std::string> {
                    ++calls;
                    // The error type is a plain string here, not an AppError, which gives the
                    // rejection a different shape in ResultStyleDecidesErrorStyle.
                    if (id == "gone")
                        return std::unexpected(std::string("no terminal gone"));
                    return std::vector<int>{cols, rows};
                }),
            row("notification_selected", Mode::Async, {"sessionId"},
                [](App&, std::optional<std::int64_t> id) {
                    ++calls;
                    // Answers the text "none" instead of null, so the tests can tell an empty
                    // optional from a handler that returned nothing.
                    return id ? Json(*id) : Json("none");
                }),
            row("keep_awake_manual", Mode::Async, {"request"},
                [](App&, Manual m) {
                    ++calls;
                    return Json{{"on", m.on}, {"minutes", m.minutes ? Json(*m.minutes) : Json()}};
                }),
            row("pty_attach", Mode::Async, {"id", "channel"},
                [](App&, std::string, app::Channel c) {
                    ++calls;
                    // Sent before the command returns, so the message can be read back from
                    // channel_messages once the call has been answered.
                    c.send(Json("hello"));
                    return c.id;
                }),
            row("projects_reorder", Mode::Sync, {"projectIds"},
                [](App&, std::vector<std::int64_t> ids) {
                    ++calls;
                    return ids;
                }),
        });
    return d;
}

// One call and its expected answer. The arguments are kept as text and parsed in check, so that
// forms such as `3.0` and `9223372036854775808` reach the dispatcher as the JSON parser reads
// them.
struct Case {
    const char* command;
    const char* args;
    bool ok;
    Json value; // the result, or the rejection's text
};

// Makes the calls one after another, each answered before the next starts. The comparison of
// `calls` depends on that.
void check(shell::Headless& app, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args);
        // Must be read before the call, as the handler adds to it.
        int before = calls;
        auto out = testing_support::call(typed(), app, c.command, Json::parse(c.args));
        EXPECT_EQ(out.ok, c.ok);
        EXPECT_EQ(out.json(), c.value);
        // A command whose arguments failed never runs.
        if (!c.ok && out.value.is_string() && out.value.get<std::string>().starts_with("invalid args")) {
            // Rejections made by a handler, such as "no terminal gone", lack the "invalid args"
            // prefix and are skipped here, since those handlers did run and count.
            EXPECT_EQ(calls, before);
        }
    }
}

// A whole number written as 3.0 is still a float and is refused. 9223372036854775808 is 2^63, one
// past the largest i64, so it fails as an invalid value and not as an invalid type. Arguments sent
// as the list [3] are not matched by position: the key simply counts as missing.
TEST(StrictArgs, IntegersAreNeitherTextNorFloatsNorOutOfRange) {
    shell::Headless app;
    check(app,
          {
              {"projects_remove", R"({"projectId":3})", true, 3},
              {"projects_remove", R"({"projectId":-3})", true, -3},
              {"projects_remove", R"({"projectId":"3"})", false,
               "invalid args `projectId` for command `projects_remove`: invalid type: string \"3\", "
               "expected i64"},
              {"projects_remove", R"({"projectId":3.0})", false,
               "invalid args `projectId` for command `projects_remove`: invalid type: floating point "
               "`3.0`, expected i64"},
              {"projects_remove", R"({"projectId":1.5})", false,
               "invalid args `projectId` for command `projects_remove`: invalid type: floating point "
               "`1.5`, expected i64"},
              {"projects_remove", R"({"projectId":true})", false,
               "invalid args `projectId` for command `projects_remove`: invalid type: boolean `true`, "
               "expected i64"},
              {"projects_remove", R"({"projectId":9223372036854775808})", false,
               "invalid args `projectId` for command `projects_remove`: invalid value: integer "
               "`9223372036854775808`, expected i64"},
              {"projects_remove", R"({"projectId":null})", false,
               "invalid args `projectId` for command `projects_remove`: invalid type: null, expected i64"},
              {"projects_remove", R"({})", false,
               "invalid args `projectId` for command `projects_remove`: command projects_remove missing "
               "required key projectId"},
              {"projects_remove", R"([3])", false,
               "invalid args `projectId` for command `projects_remove`: command projects_remove missing "
               "required key projectId"},
          });
}

// Covers the edges on both sides: 18446744073709551615 is 2^64 - 1 and must survive the round trip
// exactly, 65535 and 0 are the ends of u16, and 65536 and -1 fall just outside. An integer out of
// range is an "invalid value", while a wrong kind of JSON is an "invalid type".
TEST(StrictArgs, UnsignedRefusesNegativesAndU16ChecksItsRange) {
    shell::Headless app;
    check(app,
          {
              {"mcp_respond", R"({"id":7,"result":{"a":1},"error":null})", true,
               Json{{"id", 7}, {"result", {{"a", 1}}}, {"error", nullptr}}},
              {"mcp_respond", R"({"id":18446744073709551615,"result":null})", true,
               Json{{"id", 18446744073709551615ull}, {"result", nullptr}, {"error", nullptr}}},
              {"mcp_respond", R"({"id":-1,"result":null,"error":null})", false,
               "invalid args `id` for command `mcp_respond`: invalid value: integer `-1`, expected u64"},
              {"mcp_respond", R"({"id":1,"error":"x"})", false,
               "invalid args `result` for command `mcp_respond`: command mcp_respond missing required "
               "key result"},
              {"pty_resize", R"({"id":"1","cols":65535,"rows":0})", true, Json{65535, 0}},
              {"pty_resize", R"({"id":"1","cols":65536,"rows":40})", false,
               "invalid args `cols` for command `pty_resize`: invalid value: integer `65536`, expected u16"},
              {"pty_resize", R"({"id":"1","cols":80,"rows":-1})", false,
               "invalid args `rows` for command `pty_resize`: invalid value: integer `-1`, expected u16"},
              // The first failing argument, in the table's order, is the one reported.
              {"pty_resize", R"({"id":5,"cols":-1})", false,
               "invalid args `id` for command `pty_resize`: invalid type: integer `5`, expected a string"},
          });
}

// Being optional excuses only null and a missing key. Text is refused with the same message as for
// a required i64.
TEST(StrictArgs, OptionalsTakeNullAndAbsentAsNone) {
    shell::Headless app;
    check(app, {
                   {"notification_selected", R"({})", true, "none"},
                   {"notification_selected", R"({"sessionId":null})", true, "none"},
                   {"notification_selected", R"({"sessionId":12})", true, 12},
                   {"notification_selected", R"({"sessionId":"12"})", false,
                    "invalid args `sessionId` for command `notification_selected`: invalid type: string "
                    "\"12\", expected i64"},
               });
}

// A field missing inside a record reads "missing field", while a missing argument reads "missing
// required key". A bad list item is reported by its own value, without its position. The empty
// list is expected as Json::array() because an empty Json{} would be null.
TEST(StrictArgs, RecordsListsAndChannels) {
    shell::Headless app;
    check(app,
          {
              {"keep_awake_manual", R"({"request":{"on":true}})", true,
               Json{{"on", true}, {"minutes", nullptr}}},
              {"keep_awake_manual", R"({"request":{"on":false,"minutes":30}})", true,
               Json{{"on", false}, {"minutes", 30}}},
              {"keep_awake_manual", R"({"request":{"minutes":30}})", false,
               "invalid args `request` for command `keep_awake_manual`: missing field `on`"},
              {"keep_awake_manual", R"({"request":{"on":1}})", false,
               "invalid args `request` for command `keep_awake_manual`: invalid type: integer `1`, "
               "expected a boolean"},
              {"keep_awake_manual", R"({"request":5})", false,
               "invalid args `request` for command `keep_awake_manual`: invalid type: integer `5`, "
               "expected a map"},
              {"projects_reorder", R"({"projectIds":[3,1,2]})", true, Json{3, 1, 2}},
              {"projects_reorder", R"({"projectIds":[]})", true, Json::array()},
              {"projects_reorder", R"({"projectIds":[1,"2"]})", false,
               "invalid args `projectIds` for command `projects_reorder`: invalid type: string \"2\", "
               "expected i64"},
              {"projects_reorder", R"({"projectIds":"1,2"})", false,
               "invalid args `projectIds` for command `projects_reorder`: invalid type: string \"1,2\", "
               "expected a sequence"},
              {"pty_attach", R"({"id":"1","channel":{"__channel":7}})", true, 7},
              {"pty_attach", R"({"id":"1","channel":7})", false,
               "invalid args `channel` for command `pty_attach`: expected a channel"},
              {"pty_attach", R"({"id":"1","channel":{"__channel":"7"}})", false,
               "invalid args `channel` for command `pty_attach`: expected a channel"},
              {"pty_attach", R"({"id":"1"})", false,
               "invalid args `channel` for command `pty_attach`: command pty_attach missing required key "
               "channel"},
          });
    // Of the four pty_attach calls only the first got as far as its handler, so channel 7 holds
    // exactly one message.
    EXPECT_EQ(app.channel_messages(7), std::vector<Json>{Json("hello")});
}

// The error type in the handler's std::expected decides what the page receives: an AppError
// becomes an object with `kind` and `message`, a std::string stays a bare string. Both calls have
// valid arguments, so neither text carries the "invalid args" prefix.
TEST(StrictArgs, ResultStyleDecidesErrorStyle) {
    shell::Headless app;
    check(app, {
                   {"projects_remove", R"({"projectId":404})", false,
                    Json{{"kind", "invalid"}, {"message", "no project 404"}}},
                   {"pty_resize", R"({"id":"gone","cols":80,"rows":24})", false, "no terminal gone"},
               });
}

} // namespace
