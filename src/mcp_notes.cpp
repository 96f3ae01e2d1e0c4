/*
 * Stores notes addressed to a workspace and hands them out for its next prompt. insert_note adds a
 * row with no delivery time; take_pending_notes returns such rows and stamps them, and
 * notes_context turns the list into prompt text. A null delivered_at is what marks a note as
 * pending.
 */
#include "mcp_notes.hpp"

#include "app.hpp"
#include "try.hpp"

#include <fmt/format.h>

namespace mcp_notes {

using app::App;

namespace {

// read_note reads these columns by position, so a change of order here must be made there too.
constexpr const char* kNoteColumns =
    "id, from_session_id, from_label, to_workspace_id, text, created_at, delivered_at";

} // namespace

db::Result<Note> read_note(const db::Row& row) {
    return Note{row.int64(0), row.opt_int64(1), row.text(2),    row.int64(3),
                row.text(4),  row.text(5),      row.opt_text(6)};
}

db::Result<std::int64_t> insert_note(db::Conn& c, std::optional<std::int64_t> from_session_id,
                                     std::string_view from_label, std::int64_t to_workspace_id,
                                     std::string_view text) {
    db::Param from = from_session_id ? db::Param(*from_session_id) : db::Param(db::Null{});
    TRY(c.execute(
        "INSERT INTO notes (from_session_id, from_label, to_workspace_id, text) VALUES (?1, ?2, ?3, ?4)",
        {from, from_label, to_workspace_id, text}));
    return c.last_insert_rowid();
}

db::Result<std::vector<Note>> pending_notes(db::Conn& c, std::int64_t workspace_id) {
    return c.collect(
        fmt::format("SELECT {} FROM notes WHERE to_workspace_id = ?1 AND delivered_at IS NULL ORDER BY id",
                    kNoteColumns),
        {workspace_id}, read_note);
}

db::Result<std::vector<Note>> take_pending_notes(db::Conn& c, std::int64_t workspace_id) {
    // Read before the update, since afterwards the rows no longer match. Both statements use the
    // same condition, and the Db lock held by the caller keeps a new note from slipping in between
    // and being stamped without being returned. With nothing pending, the update is skipped.
    auto notes = pending_notes(c, workspace_id);
    if (!notes || notes->empty())
        return notes;
    TRY(c.execute(
        "UPDATE notes SET delivered_at = datetime('now') WHERE to_workspace_id = ?1 AND delivered_at IS NULL",
        {workspace_id}));
    return notes;
}

std::optional<std::int64_t> workspace_of_session(db::Conn& c, std::int64_t session_id) {
    auto r = c.row("SELECT workspace_id FROM sessions WHERE id = ?1", {session_id},
                   [](const db::Row& row) { return row.int64(0); });
    // A failed query also ends up as no workspace; its error is dropped.
    if (!r)
        return std::nullopt;
    return *r;
}

std::optional<std::string> notes_context(const std::vector<Note>& notes) {
    if (notes.empty())
        return std::nullopt;
    std::string text = "Notes left for this workspace by other Vantorel Tavrick sessions (delivered once):\n";
    for (const auto& n : notes)
        text += fmt::format("- [{} UTC] from {}: {}\n", n.created_at, n.from_label, n.text);
    return text;
}

std::string sender_label(std::string_view project_name, std::string_view branch) {
    return fmt::format("{} \u00b7 {}", project_name, branch);
}

// Only looks: the notes stay pending and are still delivered later. The lock is held until the
// rows have been read.
error::Result<std::vector<Note>> notes_pending(App& app, std::int64_t workspace_id) {
    auto conn = app.state<db::Db>().lock();
    return db::app_result(pending_notes(*conn, workspace_id));
}

} // namespace mcp_notes
