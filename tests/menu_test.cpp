// The native menu bar as the shell records it: its menus, ids, titles and the key table's
// accelerators; what choosing an own item does.
#include "menu.hpp"
#include "support/support.hpp"

#include <fstream>
#include <gtest/gtest.h>

using Json = nlohmann::json;
using Kind = app::MenuItem::Kind;
using testing_support::AppFixture;

namespace {

// The bar as compact text: "Title[accelerator]" items, "-" separators, "*id" predefined items.
Json outline(const std::vector<app::MenuItem>& items) {
    Json out = Json::array();
    for (const auto& i : items) {
        switch (i.kind) {
        case Kind::Separator:
            out.push_back("-");
            break;
        case Kind::Predefined:
            // A predefined item's accelerator is left out of the outline, so a test that cares
            // about it has to read the item itself.
            out.push_back("*" + i.id);
            break;
        case Kind::Submenu:
            // A submenu becomes an object whose one key is its title and whose value is the
            // outline of its own items, so the recursion mirrors the nesting of the bar.
            out.push_back(Json{{i.title, outline(i.items)}});
            break;
        case Kind::Item:
            out.push_back(i.id + " " + i.title + (i.accelerator ? " [" + *i.accelerator + "]" : ""));
            // Alternates are appended to the string just pushed, after the main accelerator:
            // next-tab ends up as "next-tab Next Tab [Ctrl+PageDown] [Ctrl+Shift+]]".
            for (const auto& alt : i.alternates)
                out.back() = out.back().get<std::string>() + " [" + alt + "]";
            break;
        }
    }
    return out;
}

TEST(Menu, TheRecordedBarIsTheTableWithTheKeyTablesAccelerators) {
    AppFixture f;
    Json expected = Json::parse(R"([
      {"Vantorel Tavrick": ["*about", "check-updates Check for Updates…", "-", "settings Settings… [Ctrl+,]",
                            "-", "*quit"]},
      {"File": ["new-workspace New Workspace… [Ctrl+Shift+N]", "new-shell-tab New Shell Tab [Ctrl+Shift+T]",
                "new-agent-tab New Agent Tab [Ctrl+Shift+A]", "-", "close-tab Close Tab [Ctrl+Shift+W]",
                "close-window Close Window [Ctrl+Shift+Q]"]},
      {"Edit": ["*undo", "*redo", "-", "*cut", "*copy", "*paste", "*select-all"]},
      {"View": ["command-palette Command Palette [Ctrl+Shift+K]", "toggle-sidebar Toggle Sidebar [Ctrl+Shift+S]",
                "-", "next-tab Next Tab [Ctrl+PageDown] [Ctrl+Shift+]]",
                "previous-tab Previous Tab [Ctrl+PageUp] [Ctrl+Shift+[]", "-", "*fullscreen"]},
      {"Window": ["*minimize", "*zoom"]},
      {"Help": ["help Vantorel Tavrick Help"]}
    ])");
    EXPECT_EQ(outline(f.app().menu_bar()), expected);
    // The predefined items that have keys take them from the table too.
    auto edit = f.app().menu_bar()[2].items;
    // An empty optional never equals a string, so a missing accelerator fails here too. The
    // indexes rely on the menu order compared above: 2 is Edit, 0 the application menu, whose last
    // item is quit.
    EXPECT_EQ(edit[0].accelerator, "Ctrl+Z");
    EXPECT_EQ(edit[1].accelerator, "Ctrl+Shift+Z");
    EXPECT_EQ(f.app().menu_bar()[0].items.back().accelerator, "Ctrl+Q");
}

TEST(Menu, EveryOwnItemButCloseWindowEmitsItsIdOnce) {
    AppFixture f;
    // Written out by hand, not taken from the bar: a new own item is covered only once its id is
    // added here.
    const char* ids[] = {
        "check-updates",   "settings",       "new-workspace", "new-shell-tab", "new-agent-tab", "close-tab",
        "command-palette", "toggle-sidebar", "next-tab",      "previous-tab",  "help"};
    for (const char* id : ids) {
        auto before = f.app().events("menu").size();
        ASSERT_TRUE(f.app().activate_menu(id)) << id;
        auto events = f.app().events("menu");
        // Fatal, because back() below needs an event to look at. Counting from `before` lets one
        // app serve the whole loop.
        ASSERT_EQ(events.size(), before + 1) << id;
        EXPECT_EQ(events.back().payload, id);
        // The wire form is the payload as JSON text, so help travels with its quotes, as "help".
        EXPECT_EQ(events.back().wire, Json(id).dump());
    }
    EXPECT_FALSE(f.app().activate_menu("quit")); // predefined: the shell performs it
}

TEST(Menu, CloseWindowAsksThePageNotTheMenuEvent) {
    AppFixture f;
    // The item still counts as handled, although it sends no "menu" event.
    ASSERT_TRUE(f.app().activate_menu("close-window"));
    EXPECT_TRUE(f.app().events("menu").empty());
    EXPECT_EQ(f.app().events("window-close-requested").size(), 1u);
    // Choosing the item only asks for the close: the app has no exit code at this point.
    EXPECT_FALSE(f.app().exit_code());
}

TEST(Menu, TheTableIsTheOneThePageReads) {
    std::ifstream in(std::string(TAVRICK_FIXTURES) + "/../../config/keys.json");
    // A file that cannot be opened reads as empty input, on which parse throws, so a wrong path
    // fails the test instead of comparing nothing.
    auto table = Json::parse(in);
    std::map<std::string, std::string> labels;
    for (const auto& k : table["keys"])
        labels[k["id"]] = k["label"];
    for (const auto& menu : menu::bar())
        for (const auto& item : menu.items)
            if (item.accelerator) {
                // An id the table lacks gets an empty label from operator[], which differs from a
                // real accelerator and fails with the id printed.
                EXPECT_EQ(*item.accelerator, labels[item.id]) << item.id;
            }
}

// The menu binds the chord the page matches: a letter or punctuation key by the character printed
// on it (GTK's key symbol), so that on AZERTY or Dvorak the menu and the page take the same key.
TEST(Menu, EachAcceleratorIsBoundAsTheTablesChord) {
    // The value stays optional so that an item without a chord (nullopt) can be told from one that
    // is not in the bar (no entry).
    std::map<std::string, std::optional<std::string>> bound;
    for (const auto& menu : menu::bar())
        for (const auto& item : menu.items)
            if (!item.id.empty())
                bound[item.id] = item.binding;
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"settings", "<Control>comma"},         {"quit", "<Control>q"},
        {"new-workspace", "<Control><Shift>n"}, {"new-agent-tab", "<Control><Shift>a"},
        {"close-window", "<Control><Shift>q"},  {"next-tab", "<Control>Page_Down"},
        {"previous-tab", "<Control>Page_Up"},   {"select-all", "<Control>a"},
        {"redo", "<Control><Shift>z"},          {"help", std::nullopt},
        {"check-updates", std::nullopt},
    };
    // at() throws for an id that is not in the bar. With operator[], a removed "help" would yield
    // nullopt and pass as an item without a chord.
    for (const auto& [id, binding] : cases)
        EXPECT_EQ(bound.at(id), binding) << id;
}

} // namespace
