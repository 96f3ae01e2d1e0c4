/*
 * Builds the menu bar as a tree of items and routes clicks on it. Accelerators are not written
 * beside the items: each item's id is looked up in the key table embedded in the build, which is
 * parsed once and turned into GTK accelerator strings. install() hands the finished tree to the
 * application together with handle(), which closes the window itself or forwards the id to the
 * page.
 */
#include "menu.hpp"

#include "build_config.hpp"
#include "key_table.hpp"

#include <cctype>
#include <map>
#include <nlohmann/json.hpp>

namespace menu {

namespace {

using Item = app::MenuItem;
using Kind = app::MenuItem::Kind;

// What an item takes from the table: label is the text to show, binding the GTK accelerator if the
// chord could be translated, and alternates the labels of further chords.
struct Keys {
    std::string label;
    std::optional<std::string> binding;
    std::vector<std::string> alternates;
};

// The key symbol GTK names for a chord's key: the character printed on the key where the table
// names one (`key`), as GTK matches accelerators; the symbol of the physical key it names (`code`)
// otherwise. Nothing for a key that has no name here (the table's keys have).
std::optional<std::string> key_symbol(const nlohmann::json& chord) {
    // Serves both lookups below, so it mixes printed keys such as "," with physical names such as
    // "BracketLeft".
    static const std::map<std::string, std::string> symbols = {
        {",", "comma"},      {"PageDown", "Page_Down"},      {"PageUp", "Page_Up"},
        {"Enter", "Return"}, {"BracketLeft", "bracketleft"}, {"BracketRight", "bracketright"},
    };
    // A string "key" settles the matter: if it has no symbol here the result is nothing, and
    // "code" is not tried.
    if (auto key = chord.find("key"); key != chord.end() && key->is_string()) {
        auto k = key->get<std::string>();
        // Letters are lowered because Shift is written as a modifier: "N" gives "n". The size
        // check leaves longer names such as "Enter" to the map.
        if (k.size() == 1 && std::isalnum(static_cast<unsigned char>(k[0])))
            return std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(k[0]))));
        if (auto it = symbols.find(k); it != symbols.end())
            return it->second;
        return std::nullopt;
    }
    auto code = chord.find("code");
    if (code == chord.end() || !code->is_string())
        return std::nullopt;
    auto c = code->get<std::string>();
    // "Digit5" has six characters, and what follows the first five is the symbol "5".
    if (c.size() == 6 && c.starts_with("Digit"))
        return c.substr(5);
    if (auto it = symbols.find(c); it != symbols.end())
        return it->second;
    return std::nullopt;
}

// A chord of the table as a GTK accelerator: "<Control><Shift>n".
std::optional<std::string> binding(const nlohmann::json& chord) {
    auto symbol = key_symbol(chord);
    if (!symbol)
        return std::nullopt;
    std::string mods;
    // Comparing as JSON means that a missing or non-boolean modifier counts as not pressed instead
    // of throwing.
    if (chord.value("ctrl", nlohmann::json()) == true)
        mods += "<Control>";
    if (chord.value("shift", nlohmann::json()) == true)
        mods += "<Shift>";
    return mods + *symbol;
}

// The key table by id; an unreadable table leaves every item without an accelerator.
const std::map<std::string, Keys>& key_table() {
    // A function-local static: parsed on first use, with initialization that C++ makes
    // thread-safe, and shared by later calls.
    static const auto table = [] {
        std::map<std::string, Keys> out;
        // With exceptions turned off, bad text yields a discarded value, which is not an object
        // and so ends in the empty table. The object test must come first, since doc["keys"]
        // throws on other types such as an array.
        auto doc = nlohmann::json::parse(build::kKeyTable, nullptr, false);
        if (!doc.is_object() || !doc["keys"].is_array())
            return out;
        for (const auto& k : doc["keys"]) {
            // A malformed entry is skipped alone; the entries around it still load.
            if (!k.is_object() || !k.value("id", nlohmann::json()).is_string() ||
                !k.value("label", nlohmann::json()).is_string())
                continue;
            // The entry is itself the chord, with its modifiers beside id and label. If it cannot
            // be translated, the label is kept and the binding stays empty.
            Keys keys{k["label"].get<std::string>(), binding(k), {}};
            if (auto alt = k.find("alternates"); alt != k.end() && alt->is_array())
                for (const auto& a : *alt)
                    if (a.is_object() && a.value("label", nlohmann::json()).is_string())
                        keys.alternates.push_back(a["label"].get<std::string>());
            // emplace keeps the first entry when an id appears twice.
            out.emplace(k["id"].get<std::string>(), std::move(keys));
        }
        return out;
    }();
    return table;
}

// An item whose events go to handle(). The lookup uses i.id because the parameter has been moved
// from; an id absent from the table leaves the item without an accelerator.
Item own(std::string id, std::string title) {
    Item i{Kind::Item, std::move(id), std::move(title), std::nullopt, {}, {}};
    if (auto it = key_table().find(i.id); it != key_table().end()) {
        i.accelerator = it->second.label;
        i.binding = it->second.binding;
        i.alternates = it->second.alternates;
    }
    return i;
}

// A predefined item; its accelerator, where the key table has one, is shown and handled by the
// shell as the platform's own.
Item predefined(std::string id, std::string title) {
    Item i{Kind::Predefined, std::move(id), std::move(title), std::nullopt, {}, {}};
    if (auto it = key_table().find(i.id); it != key_table().end()) {
        i.accelerator = it->second.label;
        // Alternates are not copied here, unlike in own().
        i.binding = it->second.binding;
    }
    return i;
}

Item separator() {
    return Item{Kind::Separator, {}, {}, std::nullopt, {}, {}};
}

// Has no id, so it neither looks up a key nor reports a click of its own.
Item submenu(std::string title, std::vector<Item> items) {
    return Item{Kind::Submenu, {}, std::move(title), std::nullopt, {}, std::move(items)};
}

} // namespace

// The ids link three places: the key table, handle() and, for own items, the page that receives
// them. Renaming one here alone loses its accelerator or its action.
std::vector<app::MenuItem> bar() {
    return {
        submenu(build::kProductName,
                {
                    predefined("about", std::string("About ") + build::kProductName),
                    own("check-updates", "Check for Updates…"),
                    separator(),
                    own("settings", "Settings…"),
                    separator(),
                    predefined("quit", "Quit"),
                }),
        submenu("File",
                {
                    own("new-workspace", "New Workspace…"),
                    own("new-shell-tab", "New Shell Tab"),
                    own("new-agent-tab", "New Agent Tab"),
                    separator(),
                    own("close-tab", "Close Tab"),
                    own("close-window", "Close Window"),
                }),
        submenu("Edit",
                {
                    predefined("undo", "Undo"),
                    predefined("redo", "Redo"),
                    separator(),
                    predefined("cut", "Cut"),
                    predefined("copy", "Copy"),
                    predefined("paste", "Paste"),
                    predefined("select-all", "Select All"),
                }),
        submenu("View",
                {
                    own("command-palette", "Command Palette"),
                    own("toggle-sidebar", "Toggle Sidebar"),
                    separator(),
                    own("next-tab", "Next Tab"),
                    own("previous-tab", "Previous Tab"),
                    separator(),
                    predefined("fullscreen", "Full Screen"),
                }),
        submenu("Window",
                {
                    predefined("minimize", "Minimize"),
                    predefined("zoom", "Zoom"),
                }),
        submenu("Help", {own("help", "Vantorel Tavrick Help")}),
    };
}

void handle(app::App& app, const std::string& id) {
    if (id == "close-window") {
        // Handled here and not forwarded, so the page gets no `menu` event for it.
        app.close_window();
        return;
    }
    app.emit("menu", id);
}

std::expected<void, std::string> install(app::App& app) {
    // The handler holds app by reference, so app must outlive the menu bar's use of it.
    return app.set_menu_bar(bar(), [&app](const std::string& id) { handle(app, id); });
}

} // namespace menu
