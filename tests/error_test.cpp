// The commands' error value: its JSON, its log form, and a database error as a command's.
#include "db.hpp"
#include "error.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

using error::AppError;

namespace {

// Checks the two text forms of an AppError, serialize() and log_form(), against exact strings, and
// checks that db::app_error turns a failed database call into the same error value. The first
// three tests build errors directly, mostly from tables of a value and its expected text. The last
// one provokes real SQLite failures in a temporary database. JSON is compared as dumped text, so
// key order and spacing count, and an empty message must still appear as "message":"" for a kind
// that carries text.
TEST(AppError, SerialisesKindFirstAndMessageOnlyForKindsThatCarryText) {
    struct Case {
        AppError error;
        const char* wire;
    };
    const Case cases[] = {
        {AppError::ws_not_installed(), R"({"kind":"ws_not_installed"})"},
        {AppError::ws_failed("boom"), R"({"kind":"ws_failed","message":"boom"})"},
        {AppError::ws_environment("herd"), R"({"kind":"ws_environment","message":"herd"})"},
        {AppError::project_missing("/p"), R"({"kind":"project_missing","message":"/p"})"},
        {AppError::not_git_repository("/p"), R"({"kind":"not_git_repository","message":"/p"})"},
        {AppError::db("locked"), R"({"kind":"db","message":"locked"})"},
        {AppError::invalid(""), R"({"kind":"invalid","message":""})"},
        {AppError::not_connected(), R"({"kind":"not_connected"})"},
        {AppError::unauthorized("no"), R"({"kind":"unauthorized","message":"no"})"},
        {AppError::offline("down"), R"({"kind":"offline","message":"down"})"},
        {AppError::server("500"), R"({"kind":"server","message":"500"})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.error.serialize().dump(), c.wire);
}

// Builds the error from its Kind, because the not_connected() factory takes no text and so could
// not supply a message to drop.
TEST(AppError, TextLessKindsDropAStrayMessage) {
    AppError e{AppError::Kind::NotConnected, "ignored"};
    EXPECT_EQ(e.serialize().dump(), R"({"kind":"not_connected"})");
    EXPECT_EQ(e.log_form(), "NotConnected");
}

TEST(AppError, LogFormNamesTheVariantAndEscapesTheText) {
    struct Case {
        AppError error;
        std::string log;
    };
    const Case cases[] = {
        {AppError::ws_not_installed(), "WsNotInstalled"},
        {AppError::not_connected(), "NotConnected"},
        {AppError::db(R"(near "x": syntax error)"), R"(Db("near \"x\": syntax error"))"},
        {AppError::invalid("a\\b"), R"(Invalid("a\\b"))"},
        {AppError::ws_failed("line1\nline2\ttab\r"), R"(WsFailed("line1\nline2\ttab\r"))"},
        {AppError::server(std::string("nul\0esc\x1b", 8)), R"(Server("nul\0esc\u{1b}"))"},
        {AppError::offline("héllo"), R"(Offline("héllo"))"},
        {AppError::invalid(""), R"(Invalid(""))"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.error.log_form(), c.log);
}

TEST(AppError, DatabaseErrorsBecomeKindDbWithSqlitesText) {
    // Declared before conn, so it is destroyed after the connection to the file inside it.
    testing_support::TempDir dir;
    auto conn = db::Conn::open(dir.path() / "x.db");
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->batch("CREATE TABLE projects (id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE)"));
    ASSERT_TRUE(conn->execute("INSERT INTO projects (path) VALUES (?1)", {std::string_view("/p")}));
    // Repeats the path just inserted, which the UNIQUE column refuses.
    auto dup = conn->execute("INSERT INTO projects (path) VALUES (?1)", {std::string_view("/p")});
    ASSERT_FALSE(dup);
    EXPECT_EQ(db::app_error(dup.error()).serialize().dump(),
              R"({"kind":"db","message":"UNIQUE constraint failed: projects.path"})");

    // No row has "/q", so the query itself is valid but finds nothing, and that too must arrive as
    // an error.
    auto none = conn->row("SELECT id FROM projects WHERE path = ?1", {std::string_view("/q")},
                          [](const db::Row& r) { return r.int64(0); });
    ASSERT_FALSE(none);
    EXPECT_EQ(db::app_error(none.error()), AppError::db("Query returned no rows"));
}

} // namespace
