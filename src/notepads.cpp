/*
 * Stores notepads as table rows and offers each operation twice: as a function on an open
 * connection, and as a command that locks the database and forwards to it. The lock lasts until
 * the command returns, so the insert or update and the read that follows it run under one lock.
 * Whole notepads are read through read_notepad, which depends on the column order of the queries
 * here. Database errors become application errors before they leave the operations.
 */
#include "notepads.hpp"

#include "app.hpp"
#include "projects.hpp"
#include "sessions.hpp"
#include "text.hpp"

#include <fmt/format.h>

namespace notepads {

using error::AppError;

namespace {

// read_notepad picks columns by index, so this order and its indexes must change together: body,
// for example, has to stay at index 3.
constexpr const char* kColumns = "id, project_id, name, body, created_at, updated_at";

db::Result<std::vector<Notepad>> read_all(db::Conn& c, std::string_view sql,
                                          std::initializer_list<db::Param> params) {
    return c.collect(sql, params, read_notepad);
}

} // namespace

db::Result<Notepad> read_notepad(const db::Row& row) {
    // The name may be NULL, which means unnamed. NULL in one of these three columns fails the row
    // with an error that names the column.
    for (auto [col, name] : {std::pair{3, "body"}, std::pair{4, "created_at"}, std::pair{5, "updated_at"}})
        if (row.is_null(col))
            return std::unexpected(projects::null_column(col, name));
    return Notepad{row.int64(0), row.int64(1), row.opt_text(2), row.text(3), row.text(4), row.text(5)};
}

error::Result<std::vector<Notepad>> list_notepads(db::Conn& c, std::int64_t project_id) {
    // save_notepad stamps times in whole seconds, so two notepads edited within one second tie;
    // the higher id then comes first and the order stays stable.
    return db::app_result(read_all(
        c,
        fmt::format("SELECT {} FROM notepads WHERE project_id = ?1 ORDER BY updated_at DESC, id DESC",
                    kColumns),
        {project_id}));
}

error::Result<Notepad> create_notepad(db::Conn& c, std::int64_t project_id) {
    // Only the project is given and the schema fills in the rest, so the row has to be read back
    // to answer the complete notepad.
    if (auto r = c.execute("INSERT INTO notepads (project_id) VALUES (?1)", {project_id}); !r)
        return std::unexpected(db::app_error(r.error()));
    // The last row id belongs to the connection, so the lock must be held since the insert:
    // another insert on it would change the id.
    auto rows =
        read_all(c, fmt::format("SELECT {} FROM notepads WHERE id = ?1", kColumns), {c.last_insert_rowid()});
    if (!rows)
        return std::unexpected(db::app_error(rows.error()));
    if (rows->empty())
        return std::unexpected(AppError::db("notepad vanished"));
    return std::move(rows->front());
}

error::Result<std::string> save_notepad(db::Conn& c, std::int64_t notepad_id, const std::string& body) {
    // Saving "abc" over "abc" matches no row, so updated_at and the notepad's place in the list
    // stay as they are. `IS NOT` also works when the stored body is NULL, where `<>` would match
    // nothing.
    if (auto r = c.execute(
            "UPDATE notepads SET body = ?1, updated_at = datetime('now') WHERE id = ?2 AND body IS NOT ?1",
            {body, notepad_id});
        !r)
        return std::unexpected(db::app_error(r.error()));
    std::optional<std::string> updated;
    // An unchanged body and an unknown id both update no row. This read tells them apart: only the
    // unknown id finds nothing here.
    auto r = c.each("SELECT updated_at FROM notepads WHERE id = ?1", {notepad_id}, [&](const db::Row& row) {
        if (!updated)
            updated = row.text(0);
    });
    if (!r)
        return std::unexpected(db::app_error(r.error()));
    if (!updated)
        return std::unexpected(AppError::invalid(fmt::format("unknown notepad {}", notepad_id)));
    return *updated;
}

error::Result<void> rename_notepad(db::Conn& c, std::int64_t notepad_id,
                                   const std::optional<std::string>& name) {
    // No name and a name of blanks alone both store NULL, while " Plan " is stored as "Plan".
    // updated_at isn't touched, so renaming doesn't reorder the list.
    std::optional<std::string> cleaned;
    if (name)
        if (auto t = text::trim_space(*name); !t.empty())
            cleaned = std::move(t);
    auto r = c.execute("UPDATE notepads SET name = ?1 WHERE id = ?2",
                       {cleaned ? db::Param(*cleaned) : db::Param(db::Null{}), notepad_id});
    if (!r)
        return std::unexpected(db::app_error(r.error()));
    return {};
}

error::Result<std::vector<std::int64_t>> delete_notepad(db::Conn& c, std::int64_t notepad_id) {
    // The ids have to be collected before the delete, since deleting the notepad takes its
    // sessions' rows along. Both statements get the notepad's id as ?1.
    return db::app_result(sessions::erase_with_sessions(c, "SELECT id FROM sessions WHERE notepad_id = ?1",
                                                        "DELETE FROM notepads WHERE id = ?1", notepad_id));
}

error::Result<std::vector<Notepad>> list(app::App& app, std::int64_t project_id) {
    auto conn = app.state<db::Db>().lock();
    return list_notepads(*conn, project_id);
}

error::Result<Notepad> create(app::App& app, std::int64_t project_id) {
    auto conn = app.state<db::Db>().lock();
    return create_notepad(*conn, project_id);
}

error::Result<std::string> save(app::App& app, std::int64_t notepad_id, const std::string& body) {
    auto conn = app.state<db::Db>().lock();
    return save_notepad(*conn, notepad_id, body);
}

error::Result<void> rename(app::App& app, std::int64_t notepad_id, const std::optional<std::string>& name) {
    auto conn = app.state<db::Db>().lock();
    return rename_notepad(*conn, notepad_id, name);
}

error::Result<std::vector<std::int64_t>> remove(app::App& app, std::int64_t notepad_id) {
    auto conn = app.state<db::Db>().lock();
    return delete_notepad(*conn, notepad_id);
}

} // namespace notepads
