#pragma once
// Per-project notepads: free text opened as tabs in any workspace of the project.
// Functions take the connection of db::Db with its lock held by the caller.

#include "db.hpp"
#include "error.hpp"
#include "text.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace app {
class App;
}

namespace notepads {

struct Notepad {
    std::int64_t id = 0;
    std::int64_t project_id = 0;
    std::optional<std::string> name;
    std::string body;
    std::string created_at;
    std::string updated_at;
};
RECORD_JSON(Notepad, id, project_id, name, body, created_at, updated_at)

// A row of id, project_id, name, body, created_at, updated_at.
db::Result<Notepad> read_notepad(const db::Row& row);
// Most recently edited first.
error::Result<std::vector<Notepad>> list_notepads(db::Conn& c, std::int64_t project_id);
error::Result<Notepad> create_notepad(db::Conn& c, std::int64_t project_id);
// Stores the body (touching updated_at only when it changed); answers updated_at.
error::Result<std::string> save_notepad(db::Conn& c, std::int64_t notepad_id, const std::string& body);
// Stores the trimmed name, or NULL for none.
error::Result<void> rename_notepad(db::Conn& c, std::int64_t notepad_id,
                                   const std::optional<std::string>& name);
// Deletes the notepad (and through the schema the tabs that show it); answers those tabs' ids.
error::Result<std::vector<std::int64_t>> delete_notepad(db::Conn& c, std::int64_t notepad_id);

// The commands: each locks Db for its whole work.
error::Result<std::vector<Notepad>> list(app::App& app, std::int64_t project_id);
error::Result<Notepad> create(app::App& app, std::int64_t project_id);
error::Result<std::string> save(app::App& app, std::int64_t notepad_id, const std::string& body);
error::Result<void> rename(app::App& app, std::int64_t notepad_id, const std::optional<std::string>& name);
error::Result<std::vector<std::int64_t>> remove(app::App& app, std::int64_t notepad_id);

} // namespace notepads
