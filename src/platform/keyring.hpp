#pragma once
// The credential store: generic passwords in the desktop keyring (the Secret Service, through
// libsecret), found by the attributes "service" and "account" as `secret-tool` names them.
//
// Every call blocks on D-Bus: call from command tasks, never from the main thread.

#include <expected>
#include <optional>
#include <string>

namespace keyring {

// The stored password (of the item this module wrote, when another program stored one beside
// it), none when there is no such item, or the store's error text.
std::expected<std::optional<std::string>, std::string> read(const std::string& service,
                                                            const std::string& account);
// Creates or replaces the item, and deletes any other item of the service and account.
std::expected<void, std::string> write(const std::string& service, const std::string& account,
                                       const std::string& label, const std::string& password);
// Deletes every item of the service and account; answers whether one was deleted.
std::expected<bool, std::string> remove(const std::string& service, const std::string& account);

} // namespace keyring
