// The menu bar of the GtkApplication: a menu model whose own items share one action, "app.menu"
// with the item id as its target, and actions of the shell's own for the predefined items.

#include "build_config.hpp"
#include "shell/gtk_impl.hpp"

namespace shell {

namespace {

// Turns the core's list of menus into a GMenu, with a GAction on the application behind its
// entries, and routes each activation back. Gtk::set_menu_bar stores the callback and then calls
// build_menu_bar. An own item ends in on_own_item, which passes its id to on_menu; a predefined
// one ends in run_predefined, which acts on the window, the view or the exit road. For automation,
// menu_items_on_screen reads the drawn widgets back, while activate_menu_item fires the same
// actions as a click, so both ways meet in the same handlers.
constexpr const char* kMenuAction = "menu";

// The last return serves "select-all" and also any id not tested above, so a new predefined item
// without a branch of its own in run_predefined would select everything.
const char* editing_command(const std::string& id) {
    if (id == "undo")
        return WEBKIT_EDITING_COMMAND_UNDO;
    if (id == "redo")
        return WEBKIT_EDITING_COMMAND_REDO;
    if (id == "cut")
        return WEBKIT_EDITING_COMMAND_CUT;
    if (id == "copy")
        return WEBKIT_EDITING_COMMAND_COPY;
    if (id == "paste")
        return WEBKIT_EDITING_COMMAND_PASTE;
    return WEBKIT_EDITING_COMMAND_SELECT_ALL;
}

// The user data of one predefined action. The signal connection owns it and deletes it; `impl` is
// borrowed and has to outlive the action.
struct Predefined {
    Gtk::Impl* impl;
    std::string id;
};

// The two toggles go by the `fullscreen` and `maximized` fields and leave them as they are: GTK's
// calls are requests to the window manager, which may come into force later.
void run_predefined(Gtk::Impl& impl, const std::string& id) {
    if (id == "quit") {
        // Goes through the exit handler, which may refuse; 0 is the exit code if it agrees.
        impl.request_exit(app::ExitCause::System, 0);
    } else if (id == "about") {
        gtk_show_about_dialog(impl.window, "program-name", build::kProductName, "version", build::kVersion,
                              nullptr);
    } else if (id == "fullscreen") {
        if (impl.fullscreen)
            gtk_window_unfullscreen(impl.window);
        else
            gtk_window_fullscreen(impl.window);
    } else if (id == "minimize") {
        gtk_window_iconify(impl.window);
    } else if (id == "zoom") {
        if (impl.maximized)
            gtk_window_unmaximize(impl.window);
        else
            gtk_window_maximize(impl.window);
    } else if (impl.view) {
        // Whatever id is left counts as an editing command for the focused element of the page;
        // without a view it does nothing.
        webkit_web_view_execute_editing_command(impl.view, editing_command(id));
    }
}

// One handler for all own items: the target string tells them apart. It is a string because the
// action was created with that parameter type.
void on_own_item(GSimpleAction*, GVariant* target, gpointer data) {
    auto* impl = static_cast<Gtk::Impl*>(data);
    if (impl->on_menu && target)
        impl->on_menu(g_variant_get_string(target, nullptr));
}

void on_predefined(GSimpleAction*, GVariant*, gpointer data) {
    auto* p = static_cast<Predefined*>(data);
    run_predefined(*p->impl, p->id);
}

// The bare name, as the action map wants it; menu entries and accelerators need "app." before it.
// A predefined "quit" gives "predefined-quit", while every own item gives "menu".
std::string action_of(const app::MenuItem& item) {
    return item.kind == app::MenuItem::Kind::Item ? std::string(kMenuAction) : "predefined-" + item.id;
}

// Only the item's own chord is bound. GTK matches accelerators by key symbol, so a chord of Shift
// and a symbol key (the alternates Ctrl+Shift+] and Ctrl+Shift+[) never matches: Shift turns "]"
// into "}". The page presses those by physical key instead (pageWiring.ts); every other chord it
// matches by key symbol as GTK does (lib/keys.ts).
void set_accel(GtkApplication* app, const std::string& detailed, const app::MenuItem& item) {
    // GTK reads the list up to the null. Without a binding the list is empty, which also takes
    // away accelerators set for this action before.
    const char* list[] = {item.binding ? item.binding->c_str() : nullptr, nullptr};
    gtk_application_set_accels_for_action(app, detailed.c_str(), list);
}

// The Edit commands keep their plain Ctrl keys for the page (a terminal owns them there): they are
// shown, not bound.
bool shown_only(const app::MenuItem& item) {
    static const char* edit[] = {"undo", "redo", "cut", "copy", "paste", "select-all"};
    for (auto id : edit)
        if (item.id == id)
            return true;
    return false;
}

} // namespace

// Later calls keep the first model, because the window is bound to that object: build_menu_bar
// changes its content instead of replacing it.
void Gtk::Impl::set_menu_model() {
    if (menu_model)
        return;
    menu_model = g_menu_new();
    gtk_application_set_menubar(application, G_MENU_MODEL(menu_model));
}

// Can run again: adding an action replaces the one of the same name, and the bar is emptied before
// it is filled. The menus appear in the window as they are appended to the model.
std::expected<void, std::string> Gtk::Impl::build_menu_bar(const std::vector<app::MenuItem>& menus) {
    auto* own = g_simple_action_new(kMenuAction, G_VARIANT_TYPE_STRING);
    g_signal_connect(own, "activate", G_CALLBACK(on_own_item), this);
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(own));
    // The action map holds its own reference, so ours is dropped.
    g_object_unref(own);

    set_menu_model();
    GMenu* bar = menu_model;
    g_menu_remove_all(bar);
    for (const auto& top : menus) {
        GMenu* menu = g_menu_new();
        GMenu* section = g_menu_new();
        // Ends the running section and starts an empty one. GTK draws the separators between
        // sections, so empty ones are dropped: for A, separator, separator, B the second separator
        // finds nothing to append, and the menu has two sections with one line between them.
        auto close_section = [&] {
            if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0)
                g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
            g_object_unref(section);
            section = g_menu_new();
        };
        for (const auto& item : top.items) {
            if (item.kind == app::MenuItem::Kind::Separator) {
                close_section();
                continue;
            }
            auto action = action_of(item);
            GMenuItem* entry = g_menu_item_new(item.title.c_str(), nullptr);
            std::string detailed;
            if (item.kind == app::MenuItem::Kind::Item) {
                // Kept for activate_menu_item: the own items share one action, so asking the
                // application for the action cannot tell whether an id exists.
                own_menu_ids.insert(item.id);
                // Starts as a floating reference, which the entry takes over in the next call;
                // `target` stays valid below for as long as `entry` lives.
                GVariant* target = g_variant_new_string(item.id.c_str());
                g_menu_item_set_action_and_target_value(entry, ("app." + action).c_str(), target);
                // Action and target in one text, such as "app.menu::new-tab" for the id "new-tab".
                // The accelerator is bound to this text, so a chord picks one item although the
                // action is shared.
                gchar* d = g_action_print_detailed_name(("app." + action).c_str(), target);
                detailed = d;
                g_free(d);
            } else {
                // Freed by the connection's destroy notify below, when the action goes or is
                // replaced.
                auto* p = new Predefined{this, item.id};
                auto* simple = g_simple_action_new(action.c_str(), nullptr);
                g_signal_connect_data(
                    simple, "activate", G_CALLBACK(on_predefined), p,
                    [](gpointer data, GClosure*) { delete static_cast<Predefined*>(data); },
                    GConnectFlags(0));
                g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(simple));
                g_object_unref(simple);
                g_menu_item_set_detailed_action(entry, ("app." + action).c_str());
                detailed = "app." + action;
            }
            if (shown_only(item)) {
                // The "accel" attribute only draws the chord beside the label; it binds no key.
                if (item.binding)
                    g_menu_item_set_attribute(entry, "accel", "s", item.binding->c_str());
            } else {
                set_accel(application, detailed, item);
            }
            g_menu_append_item(section, entry);
            g_object_unref(entry);
        }
        // The last section has no separator after it, so it is appended here. The call leaves a
        // fresh empty section behind, which the next line releases.
        close_section();
        g_object_unref(section);
        g_menu_append_submenu(bar, top.title.c_str(), G_MENU_MODEL(menu));
        g_object_unref(menu);
    }
    return {};
}

namespace {

// Searches depth first and answers the first menu bar, or null when the tree holds none.
GtkWidget* find_menu_bar(GtkWidget* widget) {
    if (GTK_IS_MENU_BAR(widget))
        return widget;
    if (!GTK_IS_CONTAINER(widget))
        return nullptr;
    GtkWidget* found = nullptr;
    // forall, not foreach: the window holds its menu bar as an internal child.
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget* child, gpointer data) {
            // The walk cannot be stopped early, so children after a hit are passed over.
            auto* out = static_cast<GtkWidget**>(data);
            if (!*out)
                *out = find_menu_bar(child);
        },
        &found);
    return found;
}

// `menu` is the label of the bar item whose menu `shell` is; empty for the bar itself.
void add_items(GtkWidget* shell, const std::string& menu, nlohmann::ordered_json& out) {
    // The list is ours to free, the widgets in it are not.
    GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
    for (GList* l = children; l; l = l->next) {
        auto* item = GTK_WIDGET(l->data);
        // An unmapped item belongs to a closed menu or is hidden, so it has no place on the
        // screen.
        if (!GTK_IS_MENU_ITEM(item) || GTK_IS_SEPARATOR_MENU_ITEM(item) || !gtk_widget_get_mapped(item))
            continue;
        // An open menu is a popup with a toplevel of its own, so the origin is looked up per item
        // rather than once for the main window.
        GtkWidget* top = gtk_widget_get_toplevel(item);
        int x = 0, y = 0, ox = 0, oy = 0;
        if (!gtk_widget_translate_coordinates(item, top, 0, 0, &x, &y))
            continue;
        // With the toplevel's origin at (100, 200) and the item at (12, 30) inside it, the item is
        // reported at (112, 230).
        gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(item));
        std::string label = GTK_IS_LABEL(child) ? gtk_label_get_text(GTK_LABEL(child)) : "";
        std::string accel;
        if (GTK_IS_ACCEL_LABEL(child)) {
            // An accel label is a label too, so the same child gives both texts; a key of 0 means
            // that no chord is shown.
            guint key = 0;
            GdkModifierType mods{};
            gtk_accel_label_get_accel(GTK_ACCEL_LABEL(child), &key, &mods);
            if (key) {
                gchar* text = gtk_accelerator_get_label(key, mods);
                accel = text;
                g_free(text);
            }
        }
        out.push_back({{"menu", menu},
                       {"label", label},
                       {"accel", accel},
                       {"x", ox + x},
                       {"y", oy + y},
                       {"width", gtk_widget_get_allocated_width(item)},
                       {"height", gtk_widget_get_allocated_height(item)}});
        // Goes down only into a submenu that is open, so its items follow their parent in the list
        // and carry its label as "menu".
        if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item));
            sub && gtk_widget_get_mapped(sub))
            add_items(sub, label, out);
    }
    g_list_free(children);
}

} // namespace

// An empty array when there is no window or no bar in it.
nlohmann::ordered_json Gtk::Impl::menu_items_on_screen() {
    auto out = nlohmann::ordered_json::array();
    if (GtkWidget* bar = window ? find_menu_bar(GTK_WIDGET(window)) : nullptr)
        add_items(bar, "", out);
    return out;
}

// Predefined items are tried first, so an id used by both kinds activates the predefined one.
bool Gtk::Impl::activate_menu_item(const std::string& id) {
    auto* group = G_ACTION_GROUP(application);
    if (g_action_group_has_action(group, ("predefined-" + id).c_str())) {
        g_action_group_activate_action(group, ("predefined-" + id).c_str(), nullptr);
        return true;
    }
    if (!own_menu_ids.contains(id))
        return false;
    // The new variant is floating and is consumed by the activation.
    g_action_group_activate_action(group, kMenuAction, g_variant_new_string(id.c_str()));
    return true;
}

std::expected<void, std::string> Gtk::set_menu_bar(std::vector<app::MenuItem> menus,
                                                   std::function<void(const std::string&)> on_item) {
    if (!impl_->application)
        return std::unexpected(std::string("the menu bar needs the running application"));
    // Stored before the menu is built, so that the new items report to the new callback.
    impl_->on_menu = std::move(on_item);
    return impl_->build_menu_bar(menus);
}

// Posted, so any thread may call it; the window is looked up when the work runs. Closing this way
// asks like the title bar's button, so the window's close handling still applies.
void Gtk::close_window() {
    post_main([this] {
        if (impl_->window)
            gtk_window_close(impl_->window);
    });
}

} // namespace shell
