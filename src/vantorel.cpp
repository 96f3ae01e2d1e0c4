/*
 * Signs the application in to the account service with OAuth (authorization code and PKCE), keeps
 * the token set in the keyring and calls tools there over JSON-RPC. A sign-in runs from login
 * through the browser to serve_loopback_once or handle_deep_link, and on to complete_login, which
 * trades the code for tokens. Requests take their set from valid_tokens and, when the service
 * answers 401, are repeated once with a newer set. The stored set changes under tokens_mutex, and
 * a generation counter lets slow work notice a sign-in or sign-out that overtook it. Where
 * refresh_mutex and tokens_mutex are both needed, refresh_mutex is taken first.
 */
#include "vantorel.hpp"

#include "app.hpp"
#include "blocking.hpp"
#include "build_config.hpp"
#include "crash.hpp"
#include "db.hpp"
#include "logging.hpp"
#include "overrides.hpp"
#include "platform/keyring.hpp"
#include "platform/net.hpp"
#include "settings.hpp"
#include "strict.hpp"
#include "text.hpp"
#include "try.hpp"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fmt/format.h>
#include <sodium.h>
#include <thread>

namespace vantorel {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

namespace {

// Held by the start-up's read of the keyring and by the status's read, so that a locked keyring
// is asked to unlock by one of them at a time.
std::mutex& first_read_mutex() {
    static std::mutex m;
    return m;
}

// These three settings are written together by store_client_id. The id counts only while the other
// two still match the present redirect address and server; see Config::usable_client_id.
constexpr const char* kClientIdKey = "vantorel_client_id";
constexpr const char* kClientRedirectKey = "vantorel_client_redirect";
constexpr const char* kClientServerKey = "vantorel_client_server";
constexpr std::size_t kBodyExcerpt = 200;
// read_request makes one receive of at most this many bytes, so the request line with the whole
// callback query has to fit in it.
constexpr std::size_t kLoopbackReadSize = 4096;

std::shared_ptr<spdlog::logger> logger() {
    return logging::logger("vantorel");
}

std::int64_t now_seconds() {
    auto s =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    // A clock set before 1970 reads as 0, so the sums in to_tokens can rely on a time that is not
    // negative.
    return s.count() < 0 ? 0 : s.count();
}

// The first `n` characters of a body read as text (invalid UTF-8 replaced), never cut inside one.
// Only the bytes that can hold them are read: a character takes four bytes at most.
std::string excerpt(std::string_view body, std::size_t n = kBodyExcerpt) {
    // Room for one character more than asked: a sequence cut by the substr then lies behind the
    // part that is returned. With n = 200 this reads 804 bytes, and a character cut at their end
    // has at least 201 others before it.
    auto text = text::lossy_utf8(body.substr(0, 4 * (n + 1)));
    std::size_t chars = 0, i = 0;
    for (; i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character, so only the others are counted. With n
        // = 2 and "aéb" the count reaches 2 after the é, the loop stops at the b (index 3) and
        // "aé" is returned.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && chars++ == n)
            break;
    }
    return text.substr(0, i);
}

// The JSON reader's description of a fault, without the library's bracketed prefix.
std::expected<Json, std::string> read_json(std::string_view text) {
    try {
        return Json::parse(text);
    } catch (const Json::exception& e) {
        std::string what = e.what();
        if (what.starts_with("[json.exception.")) {
            if (auto close = what.find("] "); close != std::string::npos)
                what.erase(0, close + 2);
        }
        return std::unexpected(what);
    }
}

// JSON text read into a record by `read` (a from_json).
template <class F> auto read_record(std::string_view text, F&& read) -> std::invoke_result_t<F, const Json&> {
    // Faults of syntax and faults of shape leave through the same error text, so read_answer needs
    // to wrap just one kind.
    auto j = TRY(read_json(text));
    return read(j);
}

// A service answer's body read by `read`; one that does not read is `server` ("invalid <what>: …").
template <class F>
auto read_answer(std::string_view body, std::string_view what, F&& read)
    -> Result<typename std::invoke_result_t<F, const Json&>::value_type> {
    auto r = read_record(body, read);
    if (!r)
        return std::unexpected(AppError::server(fmt::format("invalid {}: {}", what, r.error())));
    return std::move(*r);
}

http::Headers bearer(const std::string& access_token, const char* accept) {
    return {{"Authorization", "Bearer " + access_token}, {"Accept", accept}};
}

// One request of the module; a transport failure or the time limit is `offline`.
Result<http::Response> send(http::Client& client, const http::Request& request) {
    auto response = client.send(request);
    if (!response)
        return std::unexpected(AppError::offline(response.error()));
    return std::move(*response);
}

// `format` filled with the status line and the body's start: a body may be of any size, and the
// message reaches the log and the page.
std::string status_message(fmt::format_string<std::string, std::string> format, const http::Response& r) {
    return fmt::format(format, http::status_text(r.status), excerpt(r.body));
}

// A status outside 200–299: `server`, with the status message.
AppError unexpected_status(fmt::format_string<std::string, std::string> format, const http::Response& r) {
    return AppError::server(status_message(format, r));
}

// A request made with the access token: nothing when the service refuses the token (401); any
// other status outside 200–299 is an error as unexpected_status makes it.
Result<std::optional<http::Response>> send_authorized(http::Client& client, const http::Request& request,
                                                      fmt::format_string<std::string, std::string> format) {
    auto response = TRY(send(client, request));
    // Tested before the success check, which would turn it into a `server` error. The callers must
    // tell a refused token apart, since it is the one answer that a newer token can mend.
    if (response.status == 401)
        return std::nullopt;
    if (!http::success(response.status))
        return std::unexpected(unexpected_status(format, response));
    return response;
}

// While the flag is true, call skips the "initialize" request. It is reset by a sign-in, a
// sign-out and a refused tool call, after which the next call initializes again with the set it
// then holds.
void set_mcp_initialized(Vantorel& v, bool value) {
    std::lock_guard lock(v.mcp_mutex);
    v.mcp_initialized = value;
}

// Reads settings and keyring afresh through status, so it belongs after the change it announces.
// Callers let go of tokens_mutex first, because the keyring read may wait for the user.
void emit_status(app::App& app) {
    app.emit("vantorel-status", OrderedJson(status(app)));
}

// The counter is stepped by a sign-in and a sign-out, not by a refresh. Slow work notes it at the
// start and compares it under tokens_mutex at the end: a refresh that noted 4 and finds 5 drops
// its answer.
std::uint64_t generation(Vantorel& v) {
    std::lock_guard lock(v.tokens_mutex);
    return v.generation;
}

// A refused refresh begun in generation `since`: the token set goes, the registration stays. A
// sign-out or a new sign-in since then has already decided what the keyring holds.
void sign_out(app::App& app, Vantorel& v, std::uint64_t since) {
    {
        // Comparison, step and removal share one hold of the lock. Otherwise a new sign-in could
        // store its set between the comparison and the removal, and lose it.
        std::lock_guard lock(v.tokens_mutex);
        if (v.generation != since)
            return;
        ++v.generation;
        clear_tokens();
    }
    set_mcp_initialized(v, false);
    emit_status(app);
    logger()->info("signed out: the session expired");
}

// The stored set when it is not `sent`: another caller's refresh replaced it. Waits for a refresh
// in flight, whose outcome then counts.
std::optional<Tokens> newer_tokens(Vantorel& v, const Tokens& sent) {
    std::lock_guard wait(v.refresh_mutex);
    // Read only once the lock is held: a refresh stores its set before it gives up refresh_mutex,
    // so a read made earlier could still return the old one.
    auto stored = load_tokens();
    if (stored && *stored != sent)
        return stored;
    return std::nullopt;
}

// The access token, the refresh token (or null) and the expiry member named `expiry`, as T.
template <class T, class Expiry>
std::expected<T, std::string> read_token_set(const Json& j, const char* expiry) {
    auto access = TRY(strict::field<std::string>(j, "access_token"));
    auto refresh = TRY(strict::field<std::optional<std::string>>(j, "refresh_token"));
    auto expires = TRY(strict::field<Expiry>(j, expiry));
    // The braces fill T by position, so Tokens and TokenResponse must both declare access token,
    // refresh token and expiry in this order.
    return T{std::move(access), std::move(refresh), expires};
}

// The token endpoint's answer. Its expiry is a number of seconds from now, and may be absent;
// to_tokens turns it into the point in time that Tokens stores.
struct TokenResponse {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::int64_t> expires_in;

    static std::expected<TokenResponse, std::string> from_json(const Json& j) {
        return read_token_set<TokenResponse, std::optional<std::int64_t>>(j, "expires_in");
    }
};

struct RegistrationResponse {
    std::string client_id;

    static std::expected<RegistrationResponse, std::string> from_json(const Json& j) {
        auto id = TRY(strict::field<std::string>(j, "client_id"));
        return RegistrationResponse{std::move(id)};
    }
};

std::expected<RpcResponse, std::string> rpc_response(const Json& j) {
    if (!j.is_object())
        return std::unexpected(strict::invalid_type(j, "struct RpcResponse"));
    RpcResponse out;
    // A null member counts as absent: {"result": null} leaves `result` unset, which call reports
    // as a response without result. Both members may be set at once, and call looks at the error
    // first.
    if (auto r = j.find("result"); r != j.end() && !r->is_null())
        out.result = *r;
    if (auto e = j.find("error"); e != j.end() && !e->is_null()) {
        auto message = TRY(strict::field<std::string>(*e, "message"));
        out.error = RpcError{std::move(message)};
    }
    return out;
}

// The form pairs of a callback that the sign-in reads; a later pair replaces an earlier one.
struct Callback {
    std::optional<std::string> code;
    std::optional<std::string> state;
    std::optional<std::string> error;
    std::optional<std::string> error_description;
};

Callback read_callback(std::string_view query) {
    Callback c;
    // The pairs belong to the list form_decode returned, which lives as long as the loop, so their
    // values can be moved out. Names other than the four are dropped.
    for (auto& [name, value] : http::form_decode(query)) {
        if (name == "code")
            c.code = std::move(value);
        else if (name == "state")
            c.state = std::move(value);
        else if (name == "error")
            c.error = std::move(value);
        else if (name == "error_description")
            c.error_description = std::move(value);
    }
    return c;
}

// Used where a sign-in ends after login has returned. No caller is left to take the error by then,
// so it goes to the log and, as an event, to the page.
void report_login_failure(app::App& app, const AppError& error) {
    logger()->warn("sign-in failed: {}", error.log_form());
    app.emit("vantorel-login-failed", error.serialize());
}

// Exchanges the code for tokens (a wait on the network) and tells the page when that fails.
void finish_login(app::App& app, const std::string& code, const std::string& state) {
    if (auto done = complete_login(app, code, state); !done)
        report_login_failure(app, done.error());
}

// From a link handed to the window: on a thread of its own, as the long commands.
void start_completion(app::App& app, std::string code, std::string state) {
    // The strings are moved into the task because the caller's own are gone by the time it runs.
    // The application is held by reference and has to outlive the task.
    blocking::start_long(
        [&app, code = std::move(code), state = std::move(state)] { finish_login(app, code, state); });
}

// The service sent the browser back with an error for the pending sign-in: it ends now.
void refuse_login(app::App& app, const std::string& state, const Callback& c) {
    auto& v = app.state<Vantorel>();
    {
        // Test and reset happen under one lock, so of two refusals for the same sign-in just one
        // is reported; the other finds nothing pending and returns silently.
        std::lock_guard lock(v.pending_mutex);
        if (!v.pending || v.pending->state != state)
            return;
        v.pending.reset();
    }
    // Both callers have tested c.error before, and the dereference relies on it. The text comes
    // from a URL of any length, hence the limits of 100 characters here and 200 for the
    // description.
    std::string message = "the sign-in was refused: " + excerpt(*c.error, 100);
    if (c.error_description && !c.error_description->empty())
        message += " (" + excerpt(*c.error_description) + ")";
    report_login_failure(app, AppError::unauthorized(message));
}

// The last "data:" line of an event stream whose data is not blank, trimmed.
std::optional<std::string_view> last_data_line(std::string_view body) {
    // The result is a view into `body`, which must outlive it. From "data: a", "data:" and "data:
    // b" on three lines it is "b"; were the blank one last, the "b" before it would still stand.
    std::optional<std::string_view> found;
    for (std::size_t start = 0;;) {
        auto nl = body.find('\n', start);
        auto line = body.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (line.starts_with("data:") && !text::trim(line.substr(5)).empty())
            found = text::trim(line.substr(5));
        // Tested after the line has been looked at, so a last line without a newline counts too.
        // When the body ends in a newline, `start` equals its size, and substr then yields an
        // empty line instead of throwing.
        if (nl == std::string_view::npos)
            return found;
        start = nl + 1;
    }
}

// The sign-in listener: the fixed port on 127.0.0.1.
std::expected<int, int> bind_loopback() {
    // The descriptor leaves its owning object here, and from then on close_listener has to close
    // it. The error is an errno value, which login compares with EADDRINUSE.
    auto listener = TRY(net::loopback_listen(kLoopbackPort));
    return listener.release();
}

// How many sign-in listeners hold the port: a release waits until none does, however long a
// loaded machine takes their threads to close it, so the next bind finds the port free.
struct Listeners {
    std::mutex mutex; // guards count
    std::condition_variable closed;
    int count = 0;
};

Listeners& listeners() {
    static Listeners l;
    return l;
}

void listener_opened() {
    std::lock_guard lock(listeners().mutex);
    ++listeners().count;
}

// Called once for each counted listener. The descriptor is closed before the count drops, because
// release_loopback takes a count of 0 to mean that the port can be bound again.
void close_listener(int listener) {
    fd::close(listener);
    auto& l = listeners();
    {
        std::lock_guard lock(l.mutex);
        --l.count;
    }
    l.closed.notify_all();
}

std::string page(std::string_view rest) {
    return fmt::format("<!doctype html><meta charset=utf-8><title>Vantorel Tavrick</title>"
                       "<body style=\"font-family:-apple-system,sans-serif;padding:3rem\">{}",
                       rest);
}

// `succeeded` says that a code came with the right state; the exchange follows only after this
// page is sent. Every other request, /cancel included, gets the second page. The status is 200 in
// both cases.
void answer(int conn, bool succeeded) {
    auto body = succeeded ? page("<h1>Vantorel Tavrick is connected</h1><p>You can close this window.</p>")
                          : page("<h1>Login failed</h1><p>Missing code in the callback.</p>");
    auto response =
        fmt::format("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
                    "{}\r\nConnection: close\r\n\r\n{}",
                    body.size(), body);
    net::send_some(conn, response);
}

// What one request to the listener asks for.
struct LoopbackRequest {
    std::string path; // empty when the request line or its target cannot be read
    Callback callback;
};

LoopbackRequest read_request(int conn) {
    net::set_receive_limit(conn, kLoopbackReadTimeout);
    char buf[kLoopbackReadSize];
    // A timeout, an error or a closed connection gives n <= 0 and so an empty text. That leads to
    // an empty path below, and the listener goes on waiting.
    auto n = net::receive(conn, buf, sizeof buf);
    auto request = text::lossy_utf8(std::string_view(buf, n > 0 ? static_cast<std::size_t>(n) : 0));
    auto line = std::string_view(request).substr(0, request.find('\n'));
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    // Finds the second word of the line; in "GET /cancel HTTP/1.1" `start` is 0, `gap` 3 and
    // `target_start` 4. Each step passes npos on, so the single test below covers an empty line as
    // well as one with a single word.
    auto start = line.find_first_not_of(" \t");
    auto gap = start == std::string_view::npos ? start : line.find_first_of(" \t", start);
    auto target_start = gap == std::string_view::npos ? gap : line.find_first_not_of(" \t", gap);
    if (target_start == std::string_view::npos)
        return {};
    // Without a third word the search gives npos. Less target_start that is still far more than
    // the line holds, and substr stops at its end.
    auto target = line.substr(target_start, line.find_first_of(" \t", target_start) - target_start);
    // The target holds just a path and a query, so a fixed origin is put before it to make a URL
    // that parse_url can split.
    auto url = http::parse_url("http://localhost" + std::string(target));
    if (!url)
        return {};
    return {url->path, read_callback(url->query)};
}

Result<Tokens> to_tokens(const TokenResponse& r) {
    // An answer without an expiry is taken to last an hour: received at second 1000, it ends at
    // 4600.
    std::int64_t in = r.expires_in.value_or(3600);
    std::int64_t now = now_seconds();
    // The sum is tested before it is made, since signed overflow is undefined; a lifetime too
    // large for the type ends at INT64_MAX. A negative one cannot underflow, because `now` is at
    // least 0.
    std::int64_t at = in > 0 && now > INT64_MAX - in ? INT64_MAX : now + in;
    return Tokens{r.access_token, r.refresh_token, at};
}

} // namespace

Vantorel::Vantorel() {
    use_request_limit(kRequestLimit);
}

// The limit is part of the client, so a change of limit builds a new one. If that fails, the
// former client is dropped as well and client_ is null.
void Vantorel::use_request_limit(std::chrono::milliseconds limit) {
    auto c = http::Client::create(limit);
    client_ = c ? std::move(*c) : nullptr;
}

// A registration holds for the redirect address and the server it was made with. After a change of
// the account service the stored id no longer counts: status shows no registration, and a refresh
// ends the session instead of sending the id to another server.
std::optional<std::string> Config::usable_client_id() const {
    if (client_id.empty())
        return std::nullopt;
    if (client_redirect == kRedirectUri && client_server == url)
        return client_id;
    return std::nullopt;
}

std::expected<Tokens, std::string> Tokens::from_json(const Json& j) {
    return read_token_set<Tokens, std::int64_t>(j, "expires_at");
}

// The text kept in the keyring, which from_json reads back, so the key names have to agree. An
// absent refresh token is written as null.
std::string Tokens::to_text() const {
    OrderedJson j;
    j["access_token"] = access_token;
    j["refresh_token"] = refresh_token ? OrderedJson(*refresh_token) : OrderedJson(nullptr);
    j["expires_at"] = expires_at;
    return j.dump();
}

std::expected<VantorelAccount, std::string> VantorelAccount::from_json(const Json& j) {
    if (!j.is_object())
        return std::unexpected(strict::invalid_type(j, "struct VantorelAccount"));
    // The id is taken as it stands, whatever its JSON type, and only its presence is checked. A
    // number and a text both pass through to the crash reports.
    auto id = j.find("id");
    if (id == j.end())
        return std::unexpected("missing field `id`");
    auto name = TRY(strict::field<std::string>(j, "name"));
    auto email = TRY(strict::field<std::string>(j, "email"));
    auto avatar = TRY(strict::field<std::optional<std::string>>(j, "avatar"));
    return VantorelAccount{*id, std::move(name), std::move(email), std::move(avatar)};
}

Config config(app::App& app) {
    Config c{overrides::account_service(), {}, {}, {}};
    // The connection stays locked until the return, so the three values are read together and
    // cannot come half from before and half from after a store_client_id.
    auto conn = app.state<db::Db>().lock();
    auto read = [&](const char* key) {
        return std::string(text::trim(settings::read_setting(*conn, key).value_or("")));
    };
    c.client_id = read(kClientIdKey);
    c.client_redirect = read(kClientRedirectKey);
    c.client_server = read(kClientServerKey);
    return c;
}

// An empty id clears the other two values as well, which is how complete_login forgets a
// registration that the server no longer knows.
void store_client_id(app::App& app, const std::string& client_id) {
    std::string redirect, server;
    if (!client_id.empty()) {
        redirect = kRedirectUri;
        server = overrides::account_service();
    }
    auto conn = app.state<db::Db>().lock();
    (void)settings::upsert(*conn, kClientIdKey, client_id);
    (void)settings::upsert(*conn, kClientRedirectKey, redirect);
    (void)settings::upsert(*conn, kClientServerKey, server);
}

// Loading, saving and clearing all take the entry's name from here. A change of it would make the
// sets stored under the old name unreachable.
Result<KeychainEntry> keychain() {
    return KeychainEntry{build::kBundleIdentifier, kKeychainAccount};
}

// Reads the keyring on each call, so a set stored by another thread is seen at once. An unreadable
// keyring, a missing entry and a text that does not parse all give the same answer, as if signed
// out.
std::optional<Tokens> load_tokens() {
    auto entry = keychain();
    if (!entry)
        return std::nullopt;
    auto password = keyring::read(entry->service, entry->account);
    if (!password || !*password)
        return std::nullopt;
    auto tokens = read_record(**password, Tokens::from_json);
    if (!tokens)
        return std::nullopt;
    return *tokens;
}

// Takes no lock itself. Its callers hold tokens_mutex and have checked or stepped the generation
// under it; the same goes for clear_tokens. Without that, a late refresh could store a set again
// after a sign-out.
Result<void> save_tokens(const Tokens& tokens) {
    auto entry = TRY(keychain());
    auto label = fmt::format("{} ({})", build::kProductName, kKeychainAccount);
    if (auto w = keyring::write(entry.service, entry.account, label, tokens.to_text()); !w)
        return std::unexpected(AppError::server(w.error()));
    return {};
}

void clear_tokens() {
    if (auto entry = keychain())
        (void)keyring::remove(entry->service, entry->account);
}

Result<Tokens> exchange(Vantorel& v, const std::string& base_url, const Form& form) {
    http::Request request{
        "POST",
        base_url + "/oauth/token",
        {{"Accept", "application/json"}, {"Content-Type", "application/x-www-form-urlencoded"}},
        http::form_encode(form)};
    auto response = send(*v.client(), request);
    if (!response)
        return std::unexpected(response.error());
    // The kind matters to refresh_tokens, which ends the session for `unauthorized` but keeps it
    // for `offline` or an unreadable answer. The text matters too: complete_login looks for
    // "invalid_client" in the excerpt of the body.
    if (!http::success(response->status))
        return std::unexpected(
            AppError::unauthorized(status_message("token endpoint answered {}: {}", *response)));
    auto parsed = TRY(read_answer(response->body, "token response", TokenResponse::from_json));
    return to_tokens(parsed);
}

Result<Tokens> valid_tokens(app::App& app, Vantorel& v, const Config& config) {
    auto stored = load_tokens();
    if (!stored)
        return std::unexpected(AppError::not_connected());
    // The margin keeps a token from running out on its way. A set that ends at second 4600 is used
    // while the clock is below 4600 less the margin; from that second on it is refreshed first.
    if (now_seconds() < stored->expires_at - kRefreshMargin)
        return *stored;
    return refresh_tokens(app, v, config, *stored);
}

// Trades `current`, the set its caller found expired or refused, for a newer one. The lock is held
// across the request: when two callers hold set 1, the first stores set 2, and the second, let in
// afterwards, finds it and returns it without a request.
Result<Tokens> refresh_tokens(app::App& app, Vantorel& v, const Config& config, const Tokens& current) {
    std::lock_guard one_at_a_time(v.refresh_mutex);
    // Noted before the stored set is read. In the other order a sign-out between the two would go
    // unnoticed, and the refreshed set would be saved over it.
    auto since = generation(v);
    auto stored = load_tokens();
    if (stored && *stored != current)
        return *stored; // refreshed by another caller while this one waited
    const char* expired = "session expired, connect again";
    // With nothing stored the sign-out has already happened, so there is nothing to clear or
    // announce.
    if (!stored)
        return std::unexpected(AppError::unauthorized(expired));
    auto client_id = config.usable_client_id();
    // Without a refresh token, or with a registration made for another server or redirect, no
    // refresh can be asked for. The session ends as if the service had refused it.
    if (!current.refresh_token || !client_id) {
        sign_out(app, v, since);
        return std::unexpected(AppError::unauthorized(expired));
    }
    auto fresh = exchange(v, config.url,
                          {{"grant_type", "refresh_token"},
                           {"client_id", config.client_id},
                           {"refresh_token", *current.refresh_token}});
    if (!fresh) {
        // Only a refusal ends the session. After a transport failure or an unreadable answer the
        // stored set stays, and a later call can try again.
        if (fresh.error().kind == AppError::Kind::Unauthorized) {
            sign_out(app, v, since);
            return std::unexpected(
                AppError::unauthorized(fmt::format("{} ({})", expired, fresh.error().message)));
        }
        return std::unexpected(fresh.error());
    }
    // Not held during the request, so a sign-out need not wait for the network. It covers the
    // comparison and the save together, which leaves no gap for a sign-out between them.
    std::lock_guard lock(v.tokens_mutex);
    if (v.generation != since)
        return std::unexpected(AppError::not_connected()); // signed out while the service answered
    TRY(save_tokens(*fresh));
    return *fresh;
}

VantorelStatus status(app::App& app) {
    auto c = config(app);
    // Taken after config has returned and released the database, so a keyring waiting to be
    // unlocked does not hold up the settings. The last member says that a set is stored, not that
    // the service still accepts it.
    std::lock_guard one_read(first_read_mutex());
    return VantorelStatus{c.url, c.usable_client_id().has_value(), load_tokens().has_value()};
}

// Returns at once. The value read is dropped; the read serves to let the keyring ask for its
// unlocking on a task thread, before a command needs the tokens.
void warm_keyring() {
    asio::post(blocking::tasks(), [] {
        std::lock_guard one_read(first_read_mutex());
        (void)load_tokens();
    });
}

void logout(app::App& app) {
    auto& v = app.state<Vantorel>();
    {
        std::lock_guard lock(v.tokens_mutex);
        ++v.generation;
        clear_tokens();
    }
    set_mcp_initialized(v, false);
    // Comes after the generation step. me names the account under tokens_mutex and only if the
    // generation has not changed, so it has either done so already, which this undoes, or will not
    // do it.
    crash::identify(std::nullopt);
    emit_status(app);
    logger()->info("signed out");
}

Result<std::string> register_client(http::Client& client, const std::string& base_url) {
    OrderedJson body;
    body["client_name"] = build::kProductName;
    body["redirect_uris"] = OrderedJson::array({kRedirectUri});
    http::Request request{"POST",
                          base_url + "/oauth/register",
                          {{"Accept", "application/json"}, {"Content-Type", "application/json"}},
                          body.dump()};
    auto response = send(client, request);
    if (!response)
        return std::unexpected(response.error());
    if (!http::success(response->status))
        return std::unexpected(unexpected_status("client registration refused ({}): {}", *response));
    auto parsed = TRY(read_answer(response->body, "registration response", RegistrationResponse::from_json));
    return parsed.client_id;
}

std::string base64url(std::span<const unsigned char> bytes) {
    constexpr int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    // The length sodium reports includes the closing NUL, which the resize below takes off: a
    // digest of 32 bytes gets a buffer of 44 and leaves as 43 characters.
    std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::string random_token(std::size_t n) {
    std::vector<unsigned char> bytes(n);
    randombytes_buf(bytes.data(), bytes.size());
    auto out = base64url(bytes);
    sodium_memzero(bytes.data(), bytes.size());
    return out;
}

// Hashes the characters of the verifier, not the random bytes behind them, because the text is
// what complete_login later sends and what the server hashes to compare.
std::string pkce_challenge(const std::string& verifier) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
    return base64url(digest);
}

Result<void> login(app::App& app) {
    auto& v = app.state<Vantorel>();
    auto c = config(app);
    auto client_id = register_client(*v.client(), c.url);
    if (!client_id)
        return std::unexpected(client_id.error());
    // Stored before the browser opens, because complete_login reads the client id from the
    // settings again and must send the one used in the authorize address.
    store_client_id(app, *client_id);
    // 24 and 48 random bytes become 32 and 64 characters. The object stays local until the
    // listener is bound, so a failure before that leaves v.pending as it was.
    PendingLogin pending{random_token(24), random_token(48), kRedirectUri};

    auto authorize =
        http::with_query(c.url + "/oauth/authorize",
                         http::form_encode({{"client_id", *client_id},
                                            {"redirect_uri", pending.redirect_uri},
                                            {"response_type", "code"},
                                            {"scope", "mcp:use"},
                                            {"state", pending.state},
                                            {"code_challenge", pkce_challenge(pending.code_verifier)},
                                            {"code_challenge_method", "S256"}}));
    if (!authorize)
        return std::unexpected(AppError::invalid(authorize.error()));

    // The first attempt fails, for example, when an earlier sign-in was completed through a link,
    // since that path does not touch its listener. The second error is then the one that counts.
    auto listener = bind_loopback();
    if (!listener) {
        release_loopback(); // a listener of an earlier sign-in may still wait there
        listener = bind_loopback();
    }
    if (!listener) {
        if (listener.error() == EADDRINUSE)
            return std::unexpected(AppError::server(fmt::format(
                "Port {0} is used by another program, so the browser cannot hand the sign-in back to "
                "Vantorel "
                "Tavrick. Quit that program (`lsof -i :{0}` in a terminal names it) and sign in again.",
                kLoopbackPort)));
        return std::unexpected(AppError::server(
            fmt::format("cannot listen on port {}: {}", kLoopbackPort, std::strerror(listener.error()))));
    }
    // Counted before the thread starts. Otherwise a release_loopback in between would see 0 and
    // return with the port still bound, or the thread could lower the count before it was raised.
    listener_opened();
    // The thread gets its own copy of the state, made before `pending` is moved from below, and
    // takes over the listener. The application is passed by reference and must outlive the thread.
    std::thread(serve_loopback_once, std::ref(app), *listener, pending.state).detach();
    {
        // Set before the browser opens, so that a callback finds it. It replaces an earlier
        // sign-in, whose callback then fails on its state.
        std::lock_guard lock(v.pending_mutex);
        v.pending = std::move(pending);
    }
    logger()->info("sign-in started");
    if (auto opened = app.open_url(*authorize); !opened)
        return std::unexpected(AppError::server(opened.error()));
    return {};
}

void login_cancel(app::App& app) {
    auto& v = app.state<Vantorel>();
    {
        // Dropped before the listener is released: a callback that still slips in meanwhile finds
        // no pending sign-in and is not exchanged.
        std::lock_guard lock(v.pending_mutex);
        v.pending.reset();
    }
    release_loopback();
}

// Owns `listener` and closes it on each way out: a code, a refusal, /cancel, or an accept that
// fails for a reason other than an interruption. Requests are handled one after another, and those
// that are none of these leave it waiting.
void serve_loopback_once(app::App& app, int listener, std::string state) {
    for (;;) {
        net::Accepted why;
        int conn = net::accept(listener, false, why);
        if (conn < 0) {
            if (why == net::Accepted::interrupted)
                continue;
            break;
        }
        auto request = read_request(conn);
        const auto& c = request.callback;
        // A callback without a state is not equal to one either. If a code and an error come
        // together, the code decides.
        bool ours = request.path == "/oauth/callback" && c.state == state;
        bool completes = ours && c.code.has_value();
        bool refused = ours && !completes && c.error.has_value();
        // Sent before the exchange, so the browser does not wait for the token endpoint.
        answer(conn, completes);
        fd::close(conn);
        if (completes) {
            // Closed before the exchange, which may take as long as the request limit; a new
            // sign-in can bind the port in the meantime.
            close_listener(listener);
            // This thread is the sign-in's own: it finishes here, so that nothing outlives it.
            finish_login(app, *c.code, state);
            return;
        }
        if (refused) {
            close_listener(listener);
            refuse_login(app, state, c);
            return;
        }
        if (request.path == "/cancel")
            break;
        // Anything else (another path, another state, a stray /favicon.ico) leaves the sign-in waiting.
    }
    close_listener(listener);
}

void release_loopback() {
    // With nothing listening the connection fails, and the wait below ends at once because the
    // count is 0. If another program holds the port, the poke goes to that program and the count
    // is 0 as well, so login soon learns that the port stays taken.
    if (auto fd = net::loopback_connect(kLoopbackPort)) {
        constexpr std::string_view poke = "GET /cancel HTTP/1.1\r\nConnection: close\r\n\r\n";
        net::send_some(fd.get(), poke);
    }
    // The poke reaches the listener after any connection it is reading (each read has its own
    // limit), so its thread closes the port in bounded time; the limit here only keeps a listener
    // that never took the poke from holding the caller for good.
    auto& l = listeners();
    std::unique_lock lock(l.mutex);
    l.closed.wait_for(lock, kRequestLimit, [&] { return l.count == 0; });
}

// Returns whether the link was taken as the sign-in's callback; the completion itself runs later,
// so true says nothing about its outcome.
bool handle_deep_link(app::App& app, const std::string& url) {
    auto parsed = http::parse_url(url);
    if (!parsed || parsed->scheme != "kestrin" || parsed->host != "oauth" || parsed->path != "/callback")
        return false;
    auto c = read_callback(parsed->query);
    if (!c.state)
        return false;
    auto& v = app.state<Vantorel>();
    bool other_state;
    {
        std::lock_guard lock(v.pending_mutex);
        // False when nothing is pending, too. A code then goes on to complete_login, which reports
        // that no login is in progress, while an error is dropped by refuse_login. Both compare
        // the state again, as the sign-in may end after this lock.
        other_state = v.pending && v.pending->state != *c.state;
    }
    if (other_state) {
        // Any page can open a kestrin: link; only the pending sign-in's own state counts.
        logger()->warn("sign-in callback with another state ignored");
        return false;
    }
    if (c.code) {
        start_completion(app, *c.code, *c.state);
        return true;
    }
    if (c.error) {
        refuse_login(app, *c.state, c);
        return true;
    }
    return false;
}

Result<void> complete_login(app::App& app, const std::string& code, const std::string& state) {
    auto& v = app.state<Vantorel>();
    PendingLogin pending;
    {
        // The pending sign-in is taken out under the lock, so a code that arrives twice, by
        // listener and by link, is exchanged once. A wrong state leaves it in place for the right
        // callback. After the move a failed exchange needs a new login.
        std::lock_guard lock(v.pending_mutex);
        if (!v.pending)
            return std::unexpected(AppError::invalid("no login in progress"));
        if (v.pending->state != state)
            return std::unexpected(AppError::invalid("state mismatch in OAuth callback"));
        pending = std::move(*v.pending);
        v.pending.reset();
    }
    auto c = config(app);
    auto tokens = exchange(v, c.url,
                           {{"grant_type", "authorization_code"},
                            {"client_id", c.client_id},
                            {"redirect_uri", pending.redirect_uri},
                            {"code_verifier", pending.code_verifier},
                            {"code", code}});
    if (!tokens) {
        const auto& e = tokens.error();
        // The stored registration is of no more use, so it is cleared and the page is told. Other
        // failures keep it.
        if (e.kind == AppError::Kind::Unauthorized && e.message.find("invalid_client") != std::string::npos) {
            store_client_id(app, "");
            emit_status(app);
            return std::unexpected(
                AppError::unauthorized("the server no longer knows this app, connect again"));
        }
        return std::unexpected(e);
    }
    {
        std::lock_guard lock(v.tokens_mutex);
        // Makes a refresh still running for the former session drop its result instead of saving
        // it over the new set.
        ++v.generation;
        TRY(save_tokens(*tokens));
    }
    set_mcp_initialized(v, false);
    emit_status(app);
    logger()->info("signed in");
    return {};
}

// An empty optional is a success that means the token was refused; me answers it with one refresh
// and a second request.
Result<std::optional<VantorelAccount>> fetch_account(http::Client& client, const std::string& base_url,
                                                     const std::string& access_token) {
    auto response = TRY(
        send_authorized(client, {"GET", base_url + "/api/user", bearer(access_token, "application/json"), {}},
                        "account endpoint answered {}: {}"));
    if (!response)
        return std::optional<VantorelAccount>{};
    auto account = TRY(read_answer(response->body, "account response", VantorelAccount::from_json));
    return std::optional<VantorelAccount>(std::move(account));
}

Result<VantorelAccount> me(app::App& app) {
    auto& v = app.state<Vantorel>();
    auto c = config(app);
    // Noted before the tokens are read, so a sign-out at any later point shows. The refresh below
    // does not step the counter, so an account fetched after one is still named in the reports.
    auto since = generation(v);
    auto tokens = TRY(valid_tokens(app, v, c));
    auto account = fetch_account(*v.client(), c.url, tokens.access_token);
    if (!account)
        return std::unexpected(account.error());
    if (!*account) {
        auto fresh = TRY(refresh_tokens(app, v, c, tokens));
        account = fetch_account(*v.client(), c.url, fresh.access_token);
        if (!account)
            return std::unexpected(account.error());
        if (!*account)
            return std::unexpected(AppError::unauthorized("Vantorel refused the token"));
    }
    {
        // An answer that arrives after a sign-out names no one in the reports.
        std::lock_guard lock(v.tokens_mutex);
        if (v.generation == since)
            crash::identify(Json{{"id", (*account)->id}, {"email", (*account)->email}});
    }
    return std::move(**account);
}

Result<RpcAnswer> rpc(Vantorel& v, const std::string& base_url, const std::string& access_token,
                      const std::string& method, const OrderedJson& params) {
    OrderedJson request;
    request["jsonrpc"] = "2.0";
    // Taken atomically, so calls running at the same time send different ids.
    request["id"] = v.next_rpc_id.fetch_add(1);
    request["method"] = method;
    request["params"] = params;
    auto headers = bearer(access_token, "application/json, text/event-stream");
    headers.emplace_back("Content-Type", "application/json");
    auto answer = TRY(
        send_authorized(*v.client(), {"POST", base_url + "/mcp/vantorel", std::move(headers), request.dump()},
                        "MCP server answered {}: {}"));
    // A refused token is passed on as a status, not as an error, so that call can choose between a
    // retry and giving up.
    if (!answer)
        return RpcAnswer{401, std::nullopt};
    const auto& response = *answer;
    // A blank body is no fault here: call accepts it as the answer to "initialize" and rejects it
    // for a tool call.
    if (text::trim(response.body).empty())
        return RpcAnswer{response.status, std::nullopt};
    // The JSON reader rejects invalid UTF-8, so such bytes are replaced before the text is read.
    auto parsed = TRY(parse_rpc_body(response.content_type, text::lossy_utf8(response.body)));
    return RpcAnswer{response.status, std::move(parsed)};
}

Result<RpcResponse> parse_rpc_body(const std::string& content_type, const std::string& body) {
    // Compared by its start, because parameters such as "; charset=utf-8" may follow the type.
    // Other types are read as one JSON text.
    if (!content_type.starts_with("text/event-stream"))
        return read_answer(body, "MCP response", rpc_response);
    auto data = last_data_line(body);
    if (!data)
        return std::unexpected(AppError::server("empty event stream"));
    return read_answer(*data, "MCP event", rpc_response);
}

// Joins the texts of the content items with newlines and skips items without one: "a", an image
// and "b" give "a\nb". A result marked isError gives the same text as an error.
Result<std::string> tool_text(const Json& result) {
    std::string text;
    bool first = true;
    if (auto content = result.is_object() ? result.find("content") : result.end();
        content != result.end() && content->is_array()) {
        for (const auto& item : *content) {
            auto t = item.is_object() ? item.find("text") : item.end();
            if (t == item.end() || !t->is_string())
                continue;
            // A flag, not a test for an empty string: after a first text that is empty, the second
            // still gets its separator.
            if (!first)
                text += '\n';
            text += t->get<std::string>();
            first = false;
        }
    }
    auto is_error = result.is_object() ? result.find("isError") : result.end();
    if (is_error != result.end() && is_error->is_boolean() && is_error->get<bool>())
        return std::unexpected(AppError::server(text.empty() ? "tool error" : text));
    return text;
}

Result<std::string> call(app::App& app, const std::string& tool, const Json& args) {
    auto& v = app.state<Vantorel>();
    auto c = config(app);
    auto tokens = valid_tokens(app, v, c);
    if (!tokens)
        return std::unexpected(tokens.error());
    OrderedJson params;
    params["name"] = tool;
    params["arguments"] = OrderedJson(args);
    OrderedJson init;
    init["protocolVersion"] = kMcpProtocolVersion;
    init["capabilities"] = OrderedJson::object();
    init["clientInfo"] = OrderedJson{{"name", "vantorel-tavrick"}, {"version", build::kVersion}};
    const auto refused = AppError::unauthorized("MCP server refused the token");

    // The second attempt exists for a newer token set. If set 1 is refused by tools/call, the
    // refresh stores set 2, the session is reset, and the second attempt initializes and calls
    // with set 2. A refusal then is final.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        bool initialized;
        {
            std::lock_guard lock(v.mcp_mutex);
            initialized = v.mcp_initialized;
        }
        if (!initialized) {
            auto answer = TRY(rpc(v, c.url, tokens->access_token, "initialize", init));
            // On the second attempt newer_tokens is not asked, so another 401 ends the call here.
            if (answer.status == 401) {
                // The session was reset by a call whose refresh replaced the set this one holds:
                // the next attempt sends the stored set. Without a newer set, no refresh.
                auto newer = attempt == 1 ? newer_tokens(v, *tokens) : std::nullopt;
                if (!newer)
                    return std::unexpected(refused);
                tokens = std::move(*newer);
                continue;
            }
            set_mcp_initialized(v, true);
        }
        auto answer = TRY(rpc(v, c.url, tokens->access_token, "tools/call", params));
        if (answer.status == 401) {
            if (attempt == 2)
                return std::unexpected(refused);
            // The session is reset once the refresh has stored its set, so that a call finding it
            // reset finds the new set as well.
            auto fresh = refresh_tokens(app, v, c, *tokens);
            // Reset even if the refresh failed, since the session belonged to the refused token.
            set_mcp_initialized(v, false);
            if (!fresh)
                return std::unexpected(fresh.error());
            tokens = std::move(fresh);
            continue;
        }
        // An answer with an error is reported by its message even if it also holds a result.
        if (!answer.response)
            return std::unexpected(AppError::server("empty MCP response"));
        if (answer.response->error)
            return std::unexpected(AppError::server(answer.response->error->message));
        if (!answer.response->result)
            return std::unexpected(AppError::server("MCP response without result"));
        return tool_text(*answer.response->result);
    }
    // The second attempt returns on each of its paths, so this line just closes the function.
    return std::unexpected(refused);
}

} // namespace vantorel
