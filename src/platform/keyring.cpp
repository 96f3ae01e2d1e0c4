#include "platform/keyring.hpp"

#include <libsecret/secret.h>

namespace keyring {

namespace {

constexpr const char* kSchemaName = "com.vantorel.tavrick.Password";

// A store through the schema adds its name as the attribute `xdg:schema`, which the Secret Service
// counts when it decides which item a store replaces; items that `secret-tool` or another program
// stored with the same service and account lack it (or carry another name). `match_name` finds our
// own items only; without it, every item of the service and account is found.
const SecretSchema* schema(bool match_name) {
    static const auto make = [](SecretSchemaFlags flags) {
        return SecretSchema{
            kSchemaName,
            flags,
            {
                {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
            },
            0,
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            nullptr,
        };
    };
    static const SecretSchema ours = make(SECRET_SCHEMA_NONE);
    static const SecretSchema any = make(SECRET_SCHEMA_DONT_MATCH_NAME);
    return match_name ? &ours : &any;
}

std::string take_error(GError* error) {
    std::string text = error && error->message ? error->message : "unknown credential store error";
    if (error)
        g_error_free(error);
    return text;
}

std::expected<std::optional<std::string>, std::string> lookup(bool match_name, const std::string& service,
                                                              const std::string& account) {
    GError* error = nullptr;
    gchar* password = secret_password_lookup_sync(schema(match_name), nullptr, &error, "service",
                                                  service.c_str(), "account", account.c_str(), nullptr);
    if (error)
        return std::unexpected(take_error(error));
    if (!password)
        return std::optional<std::string>{};
    std::string out = password;
    secret_password_free(password);
    return out;
}

bool is_ours(SecretItem* item) {
    gchar* name = secret_item_get_schema_name(item);
    bool ours = name && std::string_view(name) == kSchemaName;
    g_free(name);
    return ours;
}

// Deletes every unlocked item of the service and account but the newest of our own: a store
// replaces only an item with the very same attributes in the same collection, so an item stored
// otherwise would stay beside ours. An item that cannot be deleted stays; a read still finds ours.
void keep_one(const std::string& service, const std::string& account) {
    GHashTable* attributes = secret_attributes_build(schema(false), "service", service.c_str(), "account",
                                                     account.c_str(), nullptr);
    GError* error = nullptr;
    GList* items =
        secret_service_search_sync(nullptr, schema(false), attributes, SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(attributes);
    if (error) {
        g_error_free(error);
        return;
    }
    SecretItem* kept = nullptr;
    for (GList* l = items; l; l = l->next) {
        auto* item = static_cast<SecretItem*>(l->data);
        if (is_ours(item) && !secret_item_get_locked(item) &&
            (!kept || secret_item_get_modified(item) > secret_item_get_modified(kept)))
            kept = item;
    }
    for (GList* l = items; l; l = l->next) {
        auto* item = static_cast<SecretItem*>(l->data);
        if (item == kept || secret_item_get_locked(item))
            continue;
        if (!secret_item_delete_sync(item, nullptr, &error))
            g_clear_error(&error);
    }
    g_list_free_full(items, g_object_unref);
}

} // namespace

std::expected<std::optional<std::string>, std::string> read(const std::string& service,
                                                            const std::string& account) {
    auto ours = lookup(true, service, account);
    if (!ours || *ours)
        return ours;
    return lookup(false, service, account);
}

std::expected<void, std::string> write(const std::string& service, const std::string& account,
                                       const std::string& label, const std::string& password) {
    GError* error = nullptr;
    gboolean ok = secret_password_store_sync(schema(true), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                             password.c_str(), nullptr, &error, "service", service.c_str(),
                                             "account", account.c_str(), nullptr);
    if (!ok || error)
        return std::unexpected(take_error(error));
    keep_one(service, account);
    return {};
}

std::expected<bool, std::string> remove(const std::string& service, const std::string& account) {
    GError* error = nullptr;
    gboolean removed = secret_password_clear_sync(schema(false), nullptr, &error, "service", service.c_str(),
                                                  "account", account.c_str(), nullptr);
    if (error)
        return std::unexpected(take_error(error));
    return removed != FALSE;
}

} // namespace keyring
