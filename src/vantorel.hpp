#pragma once
// The account service client: the stored client registration, the token set in the desktop
// keyring and its refresh, sign-in through the browser (PKCE, the loopback listener or the deep
// link), the account record, and the tool calls of the service's MCP endpoint.
//
// Threading: every operation runs in a command task (or a completion task) and blocks there on
// the network, the keyring and `db::Db`. The loopback listener runs on a detached thread of its
// own. No mutex here is held together with `db::Db`; only the refresh mutex is held across a
// request, so that concurrent callers wait for one refresh instead of racing a rotating service.
// The tokens mutex is taken inside it, never the other way round.

#include "error.hpp"
#include "platform/http.hpp"
#include "text.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace app {
class App;
}

namespace vantorel {

using error::AppError;
template <class T> using Result = std::expected<T, AppError>;
using Form = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::uint16_t kLoopbackPort = 7757;
inline constexpr const char* kRedirectUri = "http://127.0.0.1:7757/oauth/callback";
inline constexpr const char* kKeychainAccount = "vantorel-oauth";
inline constexpr std::chrono::milliseconds kRequestLimit{20'000};
inline constexpr std::chrono::milliseconds kLoopbackReadTimeout{5'000};
// A token set with this much time left or less is refreshed before use.
inline constexpr std::int64_t kRefreshMargin = 60;
inline constexpr const char* kMcpProtocolVersion = "2025-03-26";

// The sign-in in progress.
struct PendingLogin {
    std::string state;
    std::string code_verifier;
    std::string redirect_uri;
};

// The account client's shared state.
struct Vantorel {
    Vantorel();
    // The HTTPS client; null when it could not be built (the set-up step then fails).
    http::Client* client() const { return client_.get(); }
    // Rebuilds the client with another total limit per request (tests).
    void use_request_limit(std::chrono::milliseconds limit);

    std::mutex pending_mutex; // guards pending
    std::optional<PendingLogin> pending;
    std::mutex mcp_mutex; // guards mcp_initialized
    bool mcp_initialized = false;
    std::atomic<std::uint64_t> next_rpc_id{1};
    std::mutex refresh_mutex; // held for the whole of one refresh
    // Guards generation, and is held while the keyring item is written or deleted as it decides.
    std::mutex tokens_mutex;
    // Grows at every completed sign-in and every sign-out: a refresh begun in one generation writes
    // nothing in a later one, so a sign-out while the service answers a refresh stays.
    std::uint64_t generation = 0;

  private:
    std::unique_ptr<http::Client> client_;
};

// The service configuration, read afresh for every operation.
struct Config {
    std::string url; // the service base URL, no trailing slash
    std::string client_id;
    std::string client_redirect;
    std::string client_server;

    // The stored registration when it was made for the loopback redirect URI and this service.
    std::optional<std::string> usable_client_id() const;
};

// The token set kept in the keyring as compact JSON.
struct Tokens {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::int64_t expires_at = 0; // seconds since the Unix epoch

    static std::expected<Tokens, std::string> from_json(const nlohmann::json& j);
    std::string to_text() const;
    bool operator==(const Tokens&) const = default;
};

struct VantorelStatus {
    std::string url;
    bool registered = false;
    bool connected = false;
};
RECORD_JSON(VantorelStatus, url, registered, connected)

// The signed-in account as the service describes it.
struct VantorelAccount {
    nlohmann::json id; // kept exactly as received
    std::string name;
    std::string email;
    std::optional<std::string> avatar;

    static std::expected<VantorelAccount, std::string> from_json(const nlohmann::json& j);
};
RECORD_JSON(VantorelAccount, id, name, email, avatar)

struct RpcError {
    std::string message;
};
// A JSON-RPC answer; null members count as absent.
struct RpcResponse {
    std::optional<nlohmann::json> result;
    std::optional<RpcError> error;
};
// The HTTP status of an MCP request and its answer (none for 401 or an empty body).
struct RpcAnswer {
    long status = 0;
    std::optional<RpcResponse> response;
};

// Configuration, registration and tokens.
Config config(app::App& app);
// Stores a registration for this service, or forgets it when `client_id` is empty.
void store_client_id(app::App& app, const std::string& client_id);
// The keyring item of the token set.
struct KeychainEntry {
    std::string service; // the bundle identifier
    std::string account;
};
Result<KeychainEntry> keychain();
// The stored token set; none when absent or unreadable.
std::optional<Tokens> load_tokens();
Result<void> save_tokens(const Tokens& tokens);
void clear_tokens();
// One call of the token endpoint with the form pairs in order.
Result<Tokens> exchange(Vantorel& v, const std::string& base_url, const Form& form);
// The stored token set, refreshed first when it expires within kRefreshMargin.
Result<Tokens> valid_tokens(app::App& app, Vantorel& v, const Config& config);
// Replaces `current` by a refreshed set; a refusal signs the user out. Concurrent callers share
// one refresh: whoever comes second gets the set the first one stored. A sign-out (or a new
// sign-in) while the service answers wins: the answer is dropped and the call is `not_connected`.
Result<Tokens> refresh_tokens(app::App& app, Vantorel& v, const Config& config, const Tokens& current);
VantorelStatus status(app::App& app);
// Reads the stored token set once on the tasks pool and drops it: the keyring's service is
// started (or its connection opened) while the web process starts, not when the page first asks
// for the status.
void warm_keyring();
// Clears the token set and the report user; tells the page.
void logout(app::App& app);

// Sign-in.
Result<std::string> register_client(http::Client& client, const std::string& base_url);
// `n` random bytes in unpadded URL-safe base64.
std::string random_token(std::size_t n);
std::string base64url(std::span<const unsigned char> bytes);
// The S256 challenge of a code verifier.
std::string pkce_challenge(const std::string& verifier);
// Registers, binds the loopback listener, and opens the authorization page in the browser.
Result<void> login(app::App& app);
// Drops the pending sign-in and releases a waiting listener.
void login_cancel(app::App& app);
// The body of the listener thread: answers connections until one carries `state` (or an error
// with it) or the cancel request.
void serve_loopback_once(app::App& app, int listener, std::string state);
// Makes a listener that still waits on the port give up, and returns once the port is free.
void release_loopback();
// Takes kestrin://oauth/callback with the pending state; answers whether it took the URL.
bool handle_deep_link(app::App& app, const std::string& url);
// Exchanges the code of a callback for the first token set.
Result<void> complete_login(app::App& app, const std::string& code, const std::string& state);

// Account information.
Result<std::optional<VantorelAccount>> fetch_account(http::Client& client, const std::string& base_url,
                                                     const std::string& access_token);
Result<VantorelAccount> me(app::App& app);

// Tool calls.
Result<RpcAnswer> rpc(Vantorel& v, const std::string& base_url, const std::string& access_token,
                      const std::string& method, const nlohmann::ordered_json& params);
Result<RpcResponse> parse_rpc_body(const std::string& content_type, const std::string& body);
Result<std::string> tool_text(const nlohmann::json& result);
Result<std::string> call(app::App& app, const std::string& tool, const nlohmann::json& args);

} // namespace vantorel
