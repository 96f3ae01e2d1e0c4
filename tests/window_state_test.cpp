// The saved window state: read field by field, anything unreadable refused with its reason.
#include "shell/window_state.hpp"
#include "support/support.hpp"

#include <fstream>
#include <gtest/gtest.h>

namespace {

// The 400 and 300 handed to the parser are the smallest width and height it takes, and both ends
// of the range count as inside: 400 by 300 passes, and so does 32767 by 32767.
TEST(WindowState, ReadsWellFormedStates) {
    struct Case {
        const char* text;
        shell::WindowGeometry want;
    };
    // A missing or null maximized reads as false, an unknown key is skipped, and a position may be
    // negative, as with x at -20.
    const Case cases[] = {
        {R"({"width":900,"height":700,"maximized":true})", {900, 700, {}, {}, true}},
        {R"({"width":900,"height":700})", {900, 700, {}, {}, false}},
        {R"({"width":400,"height":300,"maximized":false,"x":-20,"y":15})", {400, 300, -20, 15, false}},
        {R"({"width":32767,"height":32767,"maximized":null,"extra":[1]})", {32767, 32767, {}, {}, false}},
    };
    for (const auto& c : cases) {
        auto got = shell::parse_window_state(c.text, 400, 300);
        ASSERT_TRUE(got) << c.text << ": " << got.error();
        EXPECT_EQ(got->width, c.want.width) << c.text;
        EXPECT_EQ(got->height, c.want.height) << c.text;
        EXPECT_EQ(got->x, c.want.x) << c.text;
        EXPECT_EQ(got->y, c.want.y) << c.text;
        EXPECT_EQ(got->maximized, c.want.maximized) << c.text;
    }
}

TEST(WindowState, RefusesDamagedStatesWithTheirReason) {
    struct Case {
        std::string text;
        std::string error;
    };
    // Number types are strict: 1e3 is whole in value but written as floating point, so it is
    // refused and shown as 1000.0, while 3000000000 is an integer beyond the 32-bit maximum of
    // 2147483647.
    const Case cases[] = {
        {R"({"width":900,"height":700,"maximized":"yes"})",
         "maximized: invalid type: string \"yes\", expected a boolean"},
        {R"({"width":-900,"height":700})", "width: -900 is outside 400..32767"},
        {R"({"width":900,"height":299})", "height: 299 is outside 300..32767"},
        {R"({"width":40000,"height":700})", "width: 40000 is outside 400..32767"},
        {R"({"width":900.5,"height":700})", "width: invalid type: floating point `900.5`, expected i64"},
        {R"({"height":700})", "width: missing field `width`"},
        {R"({"width":900,"height":700,"x":10})", "a position needs both x and y"},
        {R"({"width":900,"height":700,"x":1e3,"y":0})",
         "x: invalid type: floating point `1000.0`, expected i32"},
        {R"({"width":900,"height":700,"x":3000000000,"y":0})",
         "x: invalid value: integer `3000000000`, expected i32"},
        {"[900,700,true]", "invalid type: sequence, expected a map"},
        {"garbage", "invalid JSON"},
        {"", "invalid JSON"},
        {testing_support::nested(100000), "invalid JSON: nested deeper than 512 levels"},
    };
    for (const auto& c : cases) {
        auto got = shell::parse_window_state(c.text, 400, 300);
        ASSERT_FALSE(got) << c.text;
        // Cut to 80 characters so that a failure on the text nested 100000 deep does not flood the
        // log.
        EXPECT_EQ(got.error(), c.error) << c.text.substr(0, 80);
    }
}

TEST(WindowState, FileReadingTellsNoFileFromAnUnreadableOne) {
    testing_support::TempDir dir;
    auto file = dir.path() / ".window-state.json";
    auto missing = shell::read_window_state(file, 400, 300);
    ASSERT_FALSE(missing);
    // An empty error means there is no file, which lets a caller tell a first start from damage.
    EXPECT_EQ(missing.error(), "");

    // One byte over the limit, 65537 spaces. The unnamed stream closes at the end of the
    // statement, so the bytes are on disk before the read.
    std::ofstream(file) << std::string(shell::kMaxWindowStateBytes + 1, ' ');
    auto large = shell::read_window_state(file, 400, 300);
    ASSERT_FALSE(large);
    EXPECT_EQ(large.error(), "larger than 65536 bytes");

    std::ofstream(file, std::ios::trunc) << R"({"width":900,"height":700,"maximized":false})" << '\n';
    auto good = shell::read_window_state(file, 400, 300);
    ASSERT_TRUE(good) << good.error();
    EXPECT_EQ(good->width, 900);

    // A folder under the file's name exists but cannot be read as a file, so the error must not be
    // the empty one.
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);
    auto folder = shell::read_window_state(file, 400, 300);
    ASSERT_FALSE(folder);
    EXPECT_NE(folder.error(), "");
}

} // namespace
