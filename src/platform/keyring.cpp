#include "platform/keyring.hpp"

#include <libsecret/secret.h>

namespace keyring {

namespace {

// Matched by attributes only, so that items written by `secret-tool` (another schema name) are
// the same items.
const SecretSchema* schema() {
    static const SecretSchema s = {
        "com.vantorel.tavrick.Password",
        SECRET_SCHEMA_DONT_MATCH_NAME,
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
    return &s;
}

std::string take_error(GError* error) {
    std::string text = error && error->message ? error->message : "unknown credential store error";
    if (error)
        g_error_free(error);
    return text;
}

} // namespace

std::expected<std::optional<std::string>, std::string> read(const std::string& service,
                                                            const std::string& account) {
    GError* error = nullptr;
    gchar* password = secret_password_lookup_sync(schema(), nullptr, &error, "service", service.c_str(),
                                                  "account", account.c_str(), nullptr);
    if (error)
        return std::unexpected(take_error(error));
    if (!password)
        return std::optional<std::string>{};
    std::string out = password;
    secret_password_free(password);
    return out;
}

std::expected<void, std::string> write(const std::string& service, const std::string& account,
                                       const std::string& label, const std::string& password) {
    GError* error = nullptr;
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                             password.c_str(), nullptr, &error, "service", service.c_str(),
                                             "account", account.c_str(), nullptr);
    if (!ok || error)
        return std::unexpected(take_error(error));
    return {};
}

std::expected<bool, std::string> remove(const std::string& service, const std::string& account) {
    GError* error = nullptr;
    gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(),
                                                  "account", account.c_str(), nullptr);
    if (error)
        return std::unexpected(take_error(error));
    return removed != FALSE;
}

} // namespace keyring
