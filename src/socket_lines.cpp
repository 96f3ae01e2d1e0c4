// kestrin.sock's lines before they reach the application: the line reader, its shared budget for
// long lines, and the reading of one line as a request or a hook event.
#include "socket_lines.hpp"
#include "platform/fd.hpp"
#include "platform/memory.hpp"
#include "strict.hpp"
#include "try.hpp"

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>
#include <limits>

namespace socket_lines {

// ---- Long lines --------------------------------------------------------------------------------

bool LongLines::take(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    if (!freed_.wait_for(lock, wait, [&] { return closed_ || free_ > 0; }) || closed_)
        return false;
    --free_;
    return true;
}

void LongLines::give() {
    // Each thread allocates from an arena of its own, which keeps what a long line freed: without
    // a trim, every connection thread would keep its own long line's worth resident.
    memory::trim();
    {
        std::lock_guard lock(mutex_);
        ++free_;
    }
    freed_.notify_one();
}

void LongLines::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    freed_.notify_all();
}

// ---- The line reader ---------------------------------------------------------------------------

LineReader::~LineReader() {
    give_back();
}

void LineReader::give_back() {
    if (!std::exchange(holding_, false))
        return;
    budget_->give();
}

LineReader::Status LineReader::discarded() {
    discarding_ = false;
    return std::exchange(refused_, false) ? Status::Refused : Status::TooLong;
}

LineReader::Status LineReader::next(std::string& line) {
    if (std::exchange(handed_out_, false)) {
        // The long line handed out last time: its memory goes before its budget does.
        std::string().swap(line);
        give_back();
    }
    for (;;) {
        if (auto nl = buffer_.find('\n', scanned_); nl != std::string::npos) {
            scanned_ = 0;
            if (nl > cap_) {
                buffer_.erase(0, nl + 1);
                return Status::TooLong;
            }
            if (holding_) {
                // The long line keeps the buffer it was read into rather than being copied.
                std::string rest = buffer_.substr(nl + 1);
                buffer_.resize(nl);
                line = std::move(buffer_);
                buffer_ = std::move(rest);
                handed_out_ = true;
            } else {
                line.assign(buffer_, 0, nl);
                buffer_.erase(0, nl + 1);
            }
            return Status::Line;
        }
        scanned_ = buffer_.size();
        if (buffer_.size() > cap_) {
            // Too long: the rest of this line is read through, never kept.
            discarding_ = true;
            std::string().swap(buffer_);
            scanned_ = 0;
            give_back();
        }
        if (eof_) {
            if (error_)
                return Status::Error;
            if (discarding_)
                return discarded();
            if (buffer_.empty())
                return Status::End;
            line = std::move(buffer_);
            buffer_.clear();
            scanned_ = 0;
            handed_out_ = holding_;
            return Status::Line;
        }
        char chunk[8192];
        auto n = fd::read_some(fd_, chunk, sizeof chunk);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && fd::is_nonblocking(fd_))
            return Status::WouldBlock;
        if (n <= 0) {
            if (n < 0)
                error_ = errno;
            eof_ = true;
            continue;
        }
        std::string_view got(chunk, static_cast<std::size_t>(n));
        if (!discarding_ && !holding_ && budget_ && buffer_.size() + got.size() > kSmallLine) {
            if (budget_->take(wait_)) {
                holding_ = true;
            } else {
                discarding_ = refused_ = true;
                std::string().swap(buffer_);
                scanned_ = 0;
            }
        }
        if (discarding_) {
            auto nl = got.find('\n');
            if (nl == std::string_view::npos)
                continue;
            buffer_.assign(got.substr(nl + 1));
            line.clear();
            return discarded();
        }
        // A long line gets the whole cap at once rather than copies through doubling sizes.
        if (buffer_.capacity() < buffer_.size() + got.size())
            buffer_.reserve(buffer_.size() + got.size() > kSmallLine
                                ? cap_ + sizeof chunk
                                : std::max(buffer_.capacity() * 2, buffer_.size() + got.size()));
        buffer_.append(got);
    }
}

// ---- One line ----------------------------------------------------------------------------------

std::expected<Json, std::string> parse_json(std::string_view text) {
    return strict::parse_as<Json>(text, {.locate_faults = true});
}

std::expected<SocketRequest, std::string> SocketRequest::from_json(Json j) {
    if (!j.is_object())
        return std::unexpected(strict::invalid_type(nlohmann::json(j), "a map"));
    auto id = j.find("id");
    if (id == j.end())
        return std::unexpected(std::string("missing field `id`"));
    SocketRequest r;
    r.id = std::move(*id);
    for (auto [key, out] : {std::pair{"session", &r.session}, std::pair{"method", &r.method}}) {
        auto it = j.find(key);
        if (it == j.end())
            return std::unexpected(fmt::format("missing field `{}`", key));
        if (!it->is_string())
            return std::unexpected(strict::invalid_type(nlohmann::json(*it), "a string"));
        *out = it->get<std::string>();
    }
    auto params = j.find("params");
    r.params = params == j.end() ? Json(nullptr) : std::move(*params);
    return r;
}

void to_json(Json& j, const SocketRequest& r) {
    j = Json::object();
    j["type"] = "request";
    j["id"] = r.id;
    j["session"] = r.session;
    j["method"] = r.method;
    j["params"] = r.params;
}

std::expected<SocketResponse, std::string> SocketResponse::parse(std::string_view line) {
    auto j = TRY(strict::parse_as<Json>(line, {.refuse_duplicate_keys = true, .locate_faults = true}));
    if (!j.is_object())
        return std::unexpected(strict::invalid_type(nlohmann::json(j), "a map"));
    auto type = j.find("type");
    if (type == j.end())
        return std::unexpected(std::string("missing field `type`"));
    if (!type->is_string())
        return std::unexpected(strict::invalid_type(nlohmann::json(*type), "a string"));
    auto id = j.find("id");
    if (id == j.end())
        return std::unexpected(std::string("missing field `id`"));
    SocketResponse r;
    r.id = std::move(*id);
    if (auto result = j.find("result"); result != j.end() && !result->is_null())
        r.result = std::move(*result);
    if (auto error = j.find("error"); error != j.end() && !error->is_null()) {
        if (!error->is_string())
            return std::unexpected(strict::invalid_type(nlohmann::json(*error), "a string"));
        r.error = error->get<std::string>();
    }
    return r;
}

void to_json(Json& j, const SocketResponse& r) {
    j = Json::object();
    j["type"] = "response";
    j["id"] = r.id;
    if (r.error)
        j["error"] = *r.error;
    else
        j["result"] = r.result.value_or(Json(nullptr));
}

std::optional<std::int64_t> parse_session_id(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // Accumulate negatively so that the smallest value fits too.
    std::int64_t value = 0;
    for (char c : digits) {
        int d = c - '0';
        if (value < (std::numeric_limits<std::int64_t>::min() + d) / 10)
            return std::nullopt;
        value = value * 10 - d;
    }
    if (!negative) {
        if (value == std::numeric_limits<std::int64_t>::min())
            return std::nullopt;
        value = -value;
    }
    return value;
}

std::expected<HookEvent, std::string> HookEvent::from_json(nlohmann::json j) {
    auto session = TRY(strict::field<std::string>(j, "session"));
    auto hook = TRY(strict::field<std::string>(j, "hook"));
    auto payload = j.find("payload");
    return HookEvent{std::move(session), std::move(hook),
                     payload == j.end() ? nlohmann::json(nullptr) : std::move(*payload)};
}

namespace {

// A reader's error may quote the line (a string where a map belongs): the log gets its start.
constexpr std::size_t kQuotedBytes = 240;

Ignored ignored(std::string_view what, std::string_view why) {
    return Ignored{.warning = fmt::format("kestrin.sock: {} ({})", what, strict::excerpt(why, kQuotedBytes)),
                   .response = std::nullopt,
                   .prompt = false};
}

template <class AnyJson> bool is_request(const AnyJson& value) {
    if (!value.is_object())
        return false;
    auto type = value.find("type");
    return type != value.end() && type->is_string() && *type == "request";
}

// The refusal of a line that is not JSON, with the answer it still gets when its fault is only its
// depth.
Ignored unreadable(std::string_view line, std::string_view why) {
    auto out = ignored("ignoring a line that is not JSON", why);
    auto envelope = strict::shallow_object<Json>(line);
    if (!envelope)
        return out;
    if (is_request(*envelope)) {
        auto id = envelope->find("id");
        out.response = SocketResponse{id == envelope->end() ? Json(nullptr) : std::move(*id), std::nullopt,
                                      fmt::format("malformed request ({})", why)};
        return out;
    }
    auto hook = envelope->find("hook");
    out.prompt = hook != envelope->end() && hook->is_string() && *hook == "UserPromptSubmit";
    return out;
}

} // namespace

Line parse_line(std::string_view line) {
    constexpr strict::ParseOptions located{.locate_faults = true};
    // Hook events, the long lines, are read once; a request again with its keys in their order,
    // since its id and params go back out as they came.
    auto value = strict::parse_as<nlohmann::json>(line, located);
    if (!value)
        return unreadable(line, value.error());
    if (is_request(*value)) {
        value = nlohmann::json();
        auto ordered = strict::parse_as<Json>(line, located);
        if (!ordered)
            return unreadable(line, ordered.error());
        auto request = SocketRequest::from_json(std::move(*ordered));
        if (!request)
            return ignored("malformed request", request.error());
        return std::move(*request);
    }
    auto event = HookEvent::from_json(std::move(*value));
    if (!event)
        return ignored("ignoring a line that is not a hook event", event.error());
    return std::move(*event);
}

} // namespace socket_lines
