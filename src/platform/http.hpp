#pragma once
// The HTTP(S) client of the application, on libcurl: the account services, the updater and the
// crash reporter. Every request goes to http or https only (redirects too), with TLS verified.
//
// One Client shares DNS answers, open connections and TLS sessions between its requests; every
// request uses an easy handle of its own, so requests from several threads run at once. Proxies
// come from the usual environment variables, certificates from the system's store.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Response {
    long status = 0;
    std::string reason = {};                          // the status line's phrase, else the standard one
    std::optional<std::uint64_t> content_length = {}; // as announced
    std::string content_type;                         // empty when missing or not visible ASCII and tab
    std::string body;                                 // empty when the request takes the body in chunks
};

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::string body;
    // Redirects followed (at most 10), to http and https only; otherwise a redirect is the answer.
    bool follow_redirects = false;
    // Asks for a compressed answer and hands out the body decompressed.
    bool decompress = true;
    // The whole request's limit; none: the client's.
    std::optional<std::chrono::milliseconds> total_limit = {};
    // Connecting's limit; none: libcurl's.
    std::optional<std::chrono::milliseconds> connect_limit = {};
    // A transfer that moves no byte for this long ends; none: no such limit.
    std::optional<std::chrono::seconds> stall_limit = {};
    // Called with the final answer's status, phrase and announced length once its headers are in,
    // before its first chunk (or at the end for an answer without a body).
    std::function<void(const Response&)> on_head = {};
    // Takes the body chunk by chunk as it arrives instead of collecting it in the response.
    std::function<void(std::string_view)> on_chunk = {};
    // Asked while the request runs; true abandons it.
    std::function<bool()> abandon = {};
};

class Client {
  public:
    // A client whose every request ends after `total` (connecting, sending and reading the answer)
    // unless it sets its own limit; zero is no limit.
    static std::expected<std::unique_ptr<Client>, std::string> create(std::chrono::milliseconds total);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Sends the request; a transport failure or the time limit gives the library's description.
    // What a callback of the request throws ends the transfer as a failure, never unwinding libcurl.
    std::expected<Response, std::string> send(const Request& request);

  private:
    struct Shared;
    explicit Client(std::unique_ptr<Shared> shared, std::chrono::milliseconds total);
    std::unique_ptr<Shared> shared_;
    std::chrono::milliseconds total_;
};

// A status from 200 to 299.
inline bool success(long status) {
    return status >= 200 && status <= 299;
}
// "400 Bad Request"; "<unknown status code>" stands for the phrase of a code without one.
std::string status_text(long status);
// One component in application/x-www-form-urlencoded form: a space is "+", every byte but
// letters, digits and "*-._" is percent-encoded.
std::string form_component(std::string_view text);
// name=value pairs joined by "&", in order.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);
// The name/value pairs of a query (form-decoded: "+" is a blank, percent escapes decoded).
std::vector<std::pair<std::string, std::string>> form_decode(std::string_view query);

// The parts of an absolute URL that the account services look at.
struct Url {
    std::string scheme; // lower case
    std::string host;
    std::string path;
    std::string query; // without "?", still encoded
};
// Parses an absolute URL (any scheme); the error is the parser's description.
std::expected<Url, std::string> parse_url(const std::string& text);
// `base` parsed, with `query` (already encoded) appended to its query; the normalised text.
std::expected<std::string, std::string> with_query(const std::string& base, const std::string& query);

} // namespace http
