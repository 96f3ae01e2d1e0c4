#pragma once
// The error value shared by every command, and the Result type that carries it.

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace error {

// The error of most commands. Kinds keep their wire order.
struct AppError {
    enum class Kind : std::uint8_t {
        WsNotInstalled,
        WsFailed,
        WsEnvironment,
        ProjectMissing,
        NotGitRepository,
        Db,
        Invalid,
        NotConnected,
        Unauthorized,
        Offline,
        Server,
    };

    Kind kind = Kind::Invalid;
    std::string message; // unused by WsNotInstalled and NotConnected

    static AppError ws_not_installed() { return {Kind::WsNotInstalled, {}}; }
    static AppError ws_failed(std::string m) { return {Kind::WsFailed, std::move(m)}; }
    static AppError ws_environment(std::string m) { return {Kind::WsEnvironment, std::move(m)}; }
    static AppError project_missing(std::string m) { return {Kind::ProjectMissing, std::move(m)}; }
    static AppError not_git_repository(std::string m) { return {Kind::NotGitRepository, std::move(m)}; }
    static AppError db(std::string m) { return {Kind::Db, std::move(m)}; }
    static AppError invalid(std::string m) { return {Kind::Invalid, std::move(m)}; }
    static AppError not_connected() { return {Kind::NotConnected, {}}; }
    static AppError unauthorized(std::string m) { return {Kind::Unauthorized, std::move(m)}; }
    static AppError offline(std::string m) { return {Kind::Offline, std::move(m)}; }
    static AppError server(std::string m) { return {Kind::Server, std::move(m)}; }

    bool carries_text() const { return kind != Kind::WsNotInstalled && kind != Kind::NotConnected; }
    // The snake_case kind that goes on the wire.
    std::string_view wire_kind() const;
    // {"kind": …, "message": …}, without "message" for the two kinds that carry none.
    nlohmann::ordered_json serialize() const;
    // `Db("text")` with the text escaped; the bare variant name for the two text-less kinds.
    std::string log_form() const;

    bool operator==(const AppError&) const = default;
};

template <class T> using Result = std::expected<T, AppError>;

} // namespace error
