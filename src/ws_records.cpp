/*
 * Turns parsed JSON into the workspace records, field by field, and gives either a whole record or
 * the text of the first field that was refused. Most fields leave through TRY at once. WsWorkspace
 * and the three creation flags instead gather the first error in a `failure` string, which has to
 * be looked at before the record is returned, since the members read so far are already filled.
 */
#include "ws_records.hpp"

#include "strict.hpp"
#include "try.hpp"

#include <fmt/format.h>

namespace ws_records {

namespace {

// An optional flag: absent gives false, and anything but a boolean (null too) is refused.
bool flag_or_false(const nlohmann::json& j, std::string_view key, std::string& failure) {
    if (!j.contains(key))
        return false;
    auto v = strict::field<bool>(j, key);
    if (!v) {
        // The first failure stays: with both `secure` and `noBuild` wrong, the caller reports
        // `secure`.
        if (failure.empty())
            failure = fmt::format("{}: {}", key, v.error());
        return false;
    }
    return *v;
}

} // namespace

std::expected<WsUrl, std::string> WsUrl::from_json(const nlohmann::json& j) {
    auto name = TRY(strict::field<std::optional<std::string>>(j, "name"));
    auto url = TRY(strict::field<std::string>(j, "url"));
    return WsUrl{std::move(name), std::move(url)};
}

std::expected<WsWorkspace, std::string> WsWorkspace::from_json(const nlohmann::json& j) {
    WsWorkspace w;
    std::string failure;
    // The JSON type asked for is the type of the member passed in, so changing a member's type
    // changes what is accepted.
    auto req = [&](std::string_view key, auto& out) {
        using T = std::decay_t<decltype(out)>;
        if (!failure.empty())
            return;
        auto v = strict::field<T>(j, key);
        if (!v)
            failure = v.error();
        else
            out = std::move(*v);
    };
    req("site", w.site);
    req("branch", w.branch);
    req("path", w.path);
    req("base", w.base);
    req("dirty", w.dirty);
    req("ahead", w.ahead);
    req("url", w.url);
    // Without the key the list stays empty; a key that is present must hold a valid list.
    if (failure.empty() && j.contains("urls"))
        req("urls", w.urls);
    req("db", w.db);
    req("test_db", w.test_db);
    req("herd", w.herd);
    req("stale", w.stale);
    if (!failure.empty())
        return std::unexpected(failure);
    return w;
}

std::expected<CreateOptions, std::string> CreateOptions::from_json(const nlohmann::json& j) {
    // `profile` is not read from the JSON and keeps its default here.
    CreateOptions o;
    o.branch = TRY(strict::field<std::string>(j, "branch"));
    o.base = TRY(strict::field<std::optional<std::string>>(j, "base"));
    std::string failure;
    o.secure = flag_or_false(j, "secure", failure);
    o.fresh = flag_or_false(j, "fresh", failure);
    o.no_build = flag_or_false(j, "noBuild", failure);
    if (!failure.empty())
        return std::unexpected(failure);
    return o;
}

std::expected<FinishResult, std::string> FinishResult::from_json(const nlohmann::json& j) {
    FinishResult r;
    using Key = std::pair<const char*, std::string*>;
    for (auto [key, out] :
         {Key{"mode", &r.mode}, Key{"site", &r.site}, Key{"branch", &r.branch}, Key{"base", &r.base}}) {
        *out = TRY(strict::field<std::string>(j, key));
    }
    r.pr_url = TRY(strict::field<std::optional<std::string>>(j, "pr_url"));
    r.workspace_removed = TRY(strict::field<bool>(j, "workspace_removed"));
    return r;
}

} // namespace ws_records
