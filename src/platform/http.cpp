/*
 * Sends HTTP requests through libcurl and handles the URL and form text that goes with them.
 * `send` makes a new easy handle for the request, and a Transfer on its stack carries the state
 * between libcurl's callbacks: header lines fill the response, the first body bytes trigger
 * `on_head`, and the body is passed to `on_chunk` or collected. What a callback throws waits in
 * the Transfer until libcurl has returned, then becomes the error text. Requests of one Client
 * share DNS results, TLS sessions and connections under a set of mutexes, which `create` installs
 * before a `send` can use them. The form and URL helpers need no Client.
 */
#include "platform/http.hpp"

#include "text.hpp"
#include "try.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <curl/curl.h>
#include <exception>
#include <mutex>
#include <new>

namespace http {

namespace {

// libcurl's global set-up belongs to the whole process, so clients created on several threads go
// through this one flag.
std::once_flag global_init;
constexpr long kKeptConnections = 32;

// The reason phrases of the IANA status registry.
std::string_view reason_phrase(long status) {
    switch (status) {
    case 100:
        return "Continue";
    case 101:
        return "Switching Protocols";
    case 102:
        return "Processing";
    case 103:
        return "Early Hints";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 203:
        return "Non-Authoritative Information";
    case 204:
        return "No Content";
    case 205:
        return "Reset Content";
    case 206:
        return "Partial Content";
    case 207:
        return "Multi-Status";
    case 208:
        return "Already Reported";
    case 226:
        return "IM Used";
    case 300:
        return "Multiple Choices";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 305:
        return "Use Proxy";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 402:
        return "Payment Required";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 406:
        return "Not Acceptable";
    case 407:
        return "Proxy Authentication Required";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 411:
        return "Length Required";
    case 412:
        return "Precondition Failed";
    case 413:
        return "Payload Too Large";
    case 414:
        return "URI Too Long";
    case 415:
        return "Unsupported Media Type";
    case 416:
        return "Range Not Satisfiable";
    case 417:
        return "Expectation Failed";
    case 418:
        return "I'm a teapot";
    case 421:
        return "Misdirected Request";
    case 422:
        return "Unprocessable Entity";
    case 423:
        return "Locked";
    case 424:
        return "Failed Dependency";
    case 426:
        return "Upgrade Required";
    case 428:
        return "Precondition Required";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 451:
        return "Unavailable For Legal Reasons";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    case 505:
        return "HTTP Version Not Supported";
    case 506:
        return "Variant Also Negotiates";
    case 507:
        return "Insufficient Storage";
    case 508:
        return "Loop Detected";
    case 510:
        return "Not Extended";
    case 511:
        return "Network Authentication Required";
    default:
        // An empty phrase means unknown: `send` then leaves the reason empty, while `status_text`
        // puts a placeholder in its place.
        return {};
    }
}

// One request on its way through libcurl's callbacks.
struct Transfer {
    // Held by reference, so the request has to outlive the transfer; it does, because `send`
    // blocks until libcurl is done.
    const Request& request;
    Response response;
    // Set once the first body bytes have arrived. A new status line clears it, and `send` reads it
    // at the end to find answers that had no body.
    bool head_done = false;
    // What a callback threw (an allocation that failed, the caller's own callback): libcurl must
    // never be unwound, so the transfer is aborted and `send` answers this as its failure.
    std::exception_ptr thrown = {};
};

// libcurl hands over one header line at a time, status lines included, without a terminating zero.
// The full byte count must be returned even for lines that are ignored, since any other number
// makes libcurl abort the transfer.
size_t take_header(char* data, size_t size, size_t count, Transfer* t) {
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new answer (after a redirect or an interim answer) starts over.
        t->response = Response{};
        t->head_done = false;
        // For "HTTP/1.1 404 Not Found" the blanks are at 8 and 12, so the status is the 3
        // characters from 9 and the reason starts at 13. With no second blank the length wraps to
        // a huge number, which substr cuts to the end of the line.
        auto first = line.find(' ');
        auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
        if (first != std::string_view::npos)
            t->response.status = static_cast<long>(
                text::plain_decimal(text::trim(line.substr(first + 1, second - first - 1))).value_or(0));
        if (second != std::string_view::npos)
            t->response.reason = std::string(text::trim(line.substr(second + 1)));
        return size * count;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        std::string name(line.substr(0, colon));
        // Header names are case-insensitive, so the name is lowered before comparing. The cast to
        // unsigned char is needed because tolower is undefined for negative values.
        for (auto& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name == "content-length")
            t->response.content_length = text::plain_decimal(text::trim(line.substr(colon + 1)));
    }
    return size * count;
}

size_t take_body(char* data, size_t size, size_t count, Transfer* t) {
    // `on_head` runs before the first chunk is delivered, so a caller can prepare for the body. It
    // sees what the header lines gave; the content type is added by `send` after the transfer.
    if (!t->head_done) {
        t->head_done = true;
        if (t->request.on_head)
            t->request.on_head(t->response);
    }
    std::string_view chunk(data, size * count);
    // With `on_chunk` set the response's body stays empty, so a large download need not fit in
    // memory. The chunk points into libcurl's buffer and must be copied if it is needed after the
    // call.
    if (t->request.on_chunk)
        t->request.on_chunk(chunk);
    else
        t->response.body.append(chunk);
    return size * count;
}

// libcurl's callbacks: what the work throws is kept for `send`, and libcurl sees `abort` instead.
template <typename Work>
auto guarded(Transfer* t, decltype(std::declval<Work>()()) abort, Work work) noexcept {
    try {
        return work();
    } catch (...) {
        // Kept before aborting because `send` looks here first: libcurl's own code would only say
        // that a callback stopped the transfer, not why.
        t->thrown = std::current_exception();
        return abort;
    }
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    return guarded(t, size_t{CURL_WRITEFUNC_ERROR}, [&] { return take_header(data, size, count, t); });
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    return guarded(t, size_t{CURL_WRITEFUNC_ERROR}, [&] { return take_body(data, size, count, t); });
}

// libcurl calls this regularly, even while no data arrives, so a silent server cannot keep
// `abandon` from being asked. A nonzero answer ends the transfer, and `send` reports it as a
// libcurl error.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    return guarded(t, 1, [&] { return t->request.abandon() ? 1 : 0; });
}

// Rethrowing is the way to get at the type of a stored exception; the pointer must not be null.
// bad_alloc has to be caught before std::exception, its base class, or its own text would never be
// used.
std::string thrown_text(const std::exception_ptr& thrown) {
    try {
        std::rethrow_exception(thrown);
    } catch (const std::bad_alloc&) {
        return "not enough memory to hold the answer";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "the request's handler failed";
    }
}

// Accepts tab and 0x20 to 0x7e. Reading the bytes as unsigned puts those from 0x80 up above the
// range instead of making them negative.
bool visible_ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c != '\t' && (c < 0x20 || c > 0x7e))
            return false;
    return true;
}

// "+" is a blank in form encoding; it is replaced before the escapes are decoded, so that an
// escaped "%2B" stays a plus sign.
std::string form_unescape(std::string_view s) {
    // For example "a+b%2Bc" becomes "a b%2Bc" here and "a b+c" after decoding.
    std::string spaced(s);
    std::replace(spaced.begin(), spaced.end(), '+', ' ');
    return text::percent_decode(spaced);
}

// Owns one libcurl URL parser. `u` is null when it could not be allocated, which the user checks
// before calling `get`. A copy would release the same handle twice, so it must stay where it was
// made.
struct UrlHandle {
    CURLU* u = curl_url();
    ~UrlHandle() { curl_url_cleanup(u); }
    // A part that is absent and one that cannot be read both give an empty string. libcurl
    // allocates the text, so it is copied and then released with curl_free.
    std::string get(CURLUPart part, unsigned flags = 0) const {
        char* v = nullptr;
        if (curl_url_get(u, part, &v, flags) != CURLUE_OK || !v)
            return {};
        std::string out = v;
        curl_free(v);
        return out;
    }
};

// Lets parsing accept schemes that libcurl cannot transfer; `send` limits itself to http and https
// separately.
constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME;

} // namespace

// The share handle and the locks libcurl asks for, one per kind of shared data.
struct Client::Shared {
    CURLSH* share = nullptr;
    // CURL_LOCK_DATA_LAST is one past the last kind, so libcurl's value indexes the array
    // directly.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks; // each guards one kind of shared data

    // The body runs before the members are destroyed, so the mutexes still exist while the cleanup
    // calls the lock functions.
    ~Shared() {
        if (share)
            curl_share_cleanup(share);
    }
    // The access kind is ignored: a reader takes the mutex exclusively too, which is stricter than
    // libcurl asks for.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Shared*>(user)->locks[data].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Shared*>(user)->locks[data].unlock();
    }
};

Client::Client(std::unique_ptr<Shared> shared, std::chrono::milliseconds total)
    : shared_(std::move(shared)), total_(total) {}

// Defined here, where Shared is complete, because the unique_ptr that owns it needs the full type
// to delete it.
Client::~Client() = default;

std::expected<std::unique_ptr<Client>, std::string> Client::create(std::chrono::milliseconds total) {
    CURLcode init = CURLE_OK;
    std::call_once(global_init, [&] { init = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (init != CURLE_OK)
        return std::unexpected(curl_easy_strerror(init));
    auto shared = std::make_unique<Shared>();
    shared->share = curl_share_init();
    if (!shared->share)
        return std::unexpected("cannot create the connection cache");
    // libcurl keeps the raw address of the Shared object. Moving the unique_ptr into the Client
    // leaves the object where it is, so the address stays valid. The lock functions are in place
    // before any data is shared.
    bool ok = curl_share_setopt(shared->share, CURLSHOPT_LOCKFUNC, &Shared::lock) == CURLSHE_OK &&
              curl_share_setopt(shared->share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock) == CURLSHE_OK &&
              curl_share_setopt(shared->share, CURLSHOPT_USERDATA, shared.get()) == CURLSHE_OK;
    for (auto data : {CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_CONNECT})
        ok = ok && curl_share_setopt(shared->share, CURLSHOPT_SHARE, data) == CURLSHE_OK;
    if (!ok)
        return std::unexpected("cannot share connections between requests");
    return std::unique_ptr<Client>(new Client(std::move(shared), total));
}

// Blocks until the transfer ends. An HTTP status such as 404 or 500 is still a Response; the error
// is for transfers that failed or were aborted.
std::expected<Response, std::string> Client::send(const Request& request) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
    if (!handle)
        return std::unexpected("cannot create a request");
    auto* easy = handle.get();
    char error[CURL_ERROR_SIZE] = {};
    Transfer t{request, {}, false, nullptr};
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers)
        headers = curl_slist_append(headers, (name + ": " + value).c_str());
    // libcurl would otherwise wait for "100 Continue" before sending a larger body.
    headers = curl_slist_append(headers, "Expect:");
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers, curl_slist_free_all);

    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_SHARE, shared_->share);
    // Idle connections kept for reuse: enough for the requests the page makes at once.
    curl_easy_setopt(easy, CURLOPT_MAXCONNECTS, kKeptConnections);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // The first check is of the certificate's chain, the second, at 2, that the certificate names
    // the host asked for. The chain alone would accept a valid certificate of another host.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // Without this a 3xx answer is returned as it is. With it, more than 10 redirects make the
    // transfer fail, and a redirect to another scheme is refused.
    if (request.follow_redirects) {
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    }
    // Keeps libcurl from using signals for its timeouts, which would disturb the other threads of
    // the process.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // The request's own limit wins over the client's. It covers the whole transfer, body included,
    // and libcurl takes 0 as no limit.
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(request.total_limit.value_or(total_).count()));
    if (request.connect_limit)
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_limit->count()));
    if (request.stall_limit) {
        // Gives up when the average speed stays below 1 byte per second for the stall limit, which
        // libcurl reads in seconds. A slow download that keeps moving is not cut off.
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_limit->count()));
    }
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    if (request.decompress)
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    if (request.abandon) {
        // Progress reports are off by default, and without this line `on_progress` would never be
        // called.
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &on_progress);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
    }
    if (request.method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else {
        // This replaces just the verb; the post fields are what make libcurl send a body. The size
        // is given explicitly so that a body may contain zero bytes, and the data is not copied,
        // so it must stay unchanged until the transfer ends.
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    }

    CURLcode rc = curl_easy_perform(easy);
    if (t.thrown)
        return std::unexpected(thrown_text(t.thrown));
    if (rc != CURLE_OK) {
        std::string why = curl_easy_strerror(rc);
        if (error[0])
            why += std::string(": ") + error;
        return std::unexpected(std::move(why));
    }
    auto& response = t.response;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
    // Answers over HTTP/2 carry no phrase.
    if (response.reason.empty())
        response.reason = std::string(reason_phrase(response.status));
    // The text belongs to the easy handle and goes away with it, so it is copied into the
    // response.
    char* type = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type && visible_ascii(type))
        response.content_type = type;
    // An answer without a body never reaches `take_body`, so its head is announced here, with the
    // content type already filled in.
    if (!t.head_done && request.on_head)
        request.on_head(response);
    // `response` is a reference into the Transfer, so without the move the whole body would be
    // copied.
    return std::move(response);
}

// 404 gives "404 Not Found", and 299, which has no phrase here, gives "299 <unknown status code>".
std::string status_text(long status) {
    auto phrase = reason_phrase(status);
    return std::to_string(status) + " " + std::string(phrase.empty() ? "<unknown status code>" : phrase);
}

// Works byte by byte, so a UTF-8 character becomes several escapes: "a b&é" gives "a+b%26%C3%A9".
// The bytes must be unsigned for the shift and the table index below.
std::string form_component(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Keeps the order and any repeated names: (a, 1) and (b, "x y") give "a=1&b=x+y".
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        if (!out.empty())
            out += '&';
        out += form_component(name) + "=" + form_component(value);
    }
    return out;
}

// Splits before decoding, so an escaped "%26" or "%3D" stays part of its name or value. Empty
// parts are skipped and the first "=" divides: "a=1&&b=x=y" gives (a, 1) and (b, "x=y").
std::vector<std::pair<std::string, std::string>> form_decode(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> out;
    while (!query.empty()) {
        auto amp = query.find('&');
        auto part = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (part.empty())
            continue;
        auto eq = part.find('=');
        if (eq == std::string_view::npos)
            out.emplace_back(form_unescape(part), "");
        else
            out.emplace_back(form_unescape(part.substr(0, eq)), form_unescape(part.substr(eq + 1)));
    }
    return out;
}

// No scheme is guessed, so "example.org/x" is an error. The scheme is lowered so that callers can
// compare it directly, and a URL without a query gives an empty one.
std::expected<Url, std::string> parse_url(const std::string& text) {
    UrlHandle h;
    if (!h.u)
        return std::unexpected("out of memory");
    if (auto rc = curl_url_set(h.u, CURLUPART_URL, text.c_str(), kParseFlags); rc != CURLUE_OK)
        return std::unexpected(curl_url_strerror(rc));
    Url url{h.get(CURLUPART_SCHEME), h.get(CURLUPART_HOST), h.get(CURLUPART_PATH), h.get(CURLUPART_QUERY)};
    for (auto& c : url.scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return url;
}

std::expected<std::string, std::string> with_query(const std::string& base, const std::string& query) {
    // Parsed to refuse a malformed base and to learn whether it already has a query. `query` must
    // come encoded, as it is not escaped here.
    auto url = TRY(parse_url(base));
    // Appended as written: the parser's own rendering would rewrite the escapes.
    auto fragment = base.find('#');
    auto head = base.substr(0, fragment);
    std::string out = head + (url.query.empty() ? (head.ends_with('?') ? "" : "?") : "&") + query;
    if (fragment != std::string::npos)
        out += base.substr(fragment);
    return out;
}

} // namespace http
