/*
 * Opens the application's SQLite file, brings its schema up to date and wraps the SQLite calls the
 * rest of the program makes. open_at runs the steps in a fixed order: folder, connection, write
 * check, foreign keys, stored version, migration or rebuild, and the journal mode last. Files at
 * version 2 or later climb kLadder inside a transaction, while lower versions are rebuilt from the
 * CREATE statements. Conn owns the handle; batch runs plain SQL, and each and execute run one
 * statement with bound parameters. Failures come back as values holding SQLite's text, its primary
 * code and the system's errno, which where_and_why turns into a message for the user.
 */
#include "db.hpp"

#include "paths.hpp"
#include "platform/files.hpp"
#include "try.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sqlite3.h>

namespace db {

namespace {

// The CREATE statements describe the newest schema and serve new files. A column added to one of
// them also needs a rung in kLadder, or files that are migrated will lack it.
constexpr const char* kCreateProjects = R"(CREATE TABLE projects (
    id INTEGER PRIMARY KEY,
    path TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL,
    default_branch TEXT NOT NULL,
    vantorel_project_key TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    color TEXT,
    initials TEXT,
    profile TEXT NOT NULL DEFAULT 'laravel-herd',
    position INTEGER NOT NULL DEFAULT 0
);)";

// A site name is unique within its project only; two projects may each have the same one. Deleting
// a project removes its workspaces, provided foreign keys are on for the connection.
constexpr const char* kCreateWorkspaces = R"(CREATE TABLE workspaces (
    id INTEGER PRIMARY KEY,
    project_id INTEGER NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    site TEXT NOT NULL,
    branch TEXT NOT NULL,
    path TEXT NOT NULL,
    url TEXT,
    urls TEXT,
    base TEXT NOT NULL,
    task_ref TEXT,
    agent_status TEXT NOT NULL DEFAULT 'idle',
    is_main INTEGER NOT NULL DEFAULT 0,
    dirty INTEGER NOT NULL DEFAULT 0,
    ahead INTEGER NOT NULL DEFAULT 0,
    db TEXT,
    test_db TEXT,
    herd INTEGER,
    stale INTEGER NOT NULL DEFAULT 0,
    hidden_at TEXT,
    name TEXT,
    archived_at TEXT,
    updated_at TEXT NOT NULL DEFAULT (datetime('now')),
    UNIQUE (project_id, site)
);)";

// Refers to notepads, which fresh_schema creates afterwards; SQLite does not look for the parent
// table until rows are written. parent_session_id has no REFERENCES clause, so it may name a
// session that is gone.
constexpr const char* kCreateSessions = R"(CREATE TABLE sessions (
    id INTEGER PRIMARY KEY,
    workspace_id INTEGER NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
    kind TEXT NOT NULL,
    command TEXT,
    claude_session_uuid TEXT,
    cwd TEXT NOT NULL,
    last_active TEXT,
    name TEXT,
    agent_status TEXT NOT NULL DEFAULT 'idle',
    ai_title TEXT,
    initial_prompt TEXT,
    parent_session_id INTEGER,
    position INTEGER NOT NULL DEFAULT 0,
    notepad_id INTEGER REFERENCES notepads(id) ON DELETE CASCADE,
    agent TEXT,
    turn_pending INTEGER NOT NULL DEFAULT 0,
    starred INTEGER NOT NULL DEFAULT 0
);)";

// Used by both fresh_schema and the ladder; IF NOT EXISTS lets the rung run again on a file that
// already has the table.
constexpr const char* kCreateNotepads = R"(CREATE TABLE IF NOT EXISTS notepads (
    id INTEGER PRIMARY KEY,
    project_id INTEGER NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    name TEXT,
    body TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);)";

// from_session_id is a plain number, so a note survives the deletion of its sender and still
// carries from_label. It goes with the workspace it is addressed to.
constexpr const char* kCreateNotes = R"(CREATE TABLE IF NOT EXISTS notes (
    id INTEGER PRIMARY KEY,
    from_session_id INTEGER,
    from_label TEXT NOT NULL,
    to_workspace_id INTEGER NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
    text TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    delivered_at TEXT
);)";

constexpr const char* kCreateAttention = R"(CREATE TABLE attention (
    id INTEGER PRIMARY KEY,
    session_id INTEGER NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
    kind TEXT NOT NULL,
    message TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    resolved_at TEXT
);)";

// Values are text, the schema version included, which is why it is parsed when read.
constexpr const char* kCreateSettings = R"(CREATE TABLE settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);)";

// Destroys the data in these tables, so it is only for versions below the ladder's start.
Result<void> fresh_schema(Conn& c) {
    // Children are dropped before the tables they refer to, because with foreign keys on a DROP
    // TABLE first deletes the rows and applies their constraints.
    TRY(c.batch("DROP TABLE IF EXISTS attention; DROP TABLE IF EXISTS notes; "
                "DROP TABLE IF EXISTS sessions; DROP TABLE IF EXISTS notepads; "
                "DROP TABLE IF EXISTS workspaces; DROP TABLE IF EXISTS projects; "
                "DROP TABLE IF EXISTS settings;"));
    TRY(c.batch(fmt::format("{}\n{}\n{}\n{}\n{}\n{}\n{}", kCreateProjects, kCreateWorkspaces, kCreateSessions,
                            kCreateNotepads, kCreateNotes, kCreateAttention, kCreateSettings)));
    // Written last: if an earlier step fails, the file has no version row or still its old low
    // one, and the next open rebuilds it again.
    TRY(c.execute("INSERT INTO settings (key, value) VALUES ('schema_version', ?1)",
                  {std::to_string(kSchemaVersion)}));
    return {};
}

// One rung of the ladder: add a column, and when it was added run `backfill`.
struct Rung {
    // Compared with the stored version: a step runs when that version is at or below this number,
    // so a file at 7 skips the steps marked 2 to 6 and runs those from 7 on.
    int from;                // the lowest stored version that runs this step
    std::string_view table;  // empty: `sql` is a plain statement
    std::string_view column; // column definition, or the statement
    // Runs only if the column was really added, so repeating a step does not overwrite values set
    // since.
    std::string_view backfill = {};
};

// Order matters within a version too: notepads is created before the column that refers to it, and
// the agent column before the UPDATE that fills it. A NOT NULL column needs a default, as SQLite
// refuses to add one without; a REFERENCES column must default to NULL while foreign keys are on.
// The position backfills copy the id, so rows 3 and 8 get positions 3 and 8 and keep their order.
constexpr Rung kLadder[] = {
    {2, "workspaces", "hidden_at TEXT"},
    {3, "sessions", "agent_status TEXT NOT NULL DEFAULT 'idle'"},
    {4, "workspaces", "name TEXT"},
    {5, "sessions", "name TEXT"},
    {6, "sessions", "ai_title TEXT"},
    {6, "sessions", "position INTEGER NOT NULL DEFAULT 0", "UPDATE sessions SET position = id"},
    {7, "projects", "color TEXT"},
    {7, "projects", "initials TEXT"},
    {8, "projects", "profile TEXT NOT NULL DEFAULT 'laravel-herd'"},
    {9, "projects", "position INTEGER NOT NULL DEFAULT 0", "UPDATE projects SET position = id"},
    {10, "sessions", "initial_prompt TEXT"},
    {10, "sessions", "parent_session_id INTEGER"},
    {10, "", kCreateNotes},
    {11, "workspaces", "urls TEXT"},
    {12, "", kCreateNotepads},
    {12, "sessions", "notepad_id INTEGER REFERENCES notepads(id) ON DELETE CASCADE"},
    {12, "sessions", "agent TEXT"},
    {12, "", "UPDATE sessions SET agent = 'claude' WHERE kind = 'agent' AND agent IS NULL"},
    {12, "sessions", "turn_pending INTEGER NOT NULL DEFAULT 0"},
    {12, "sessions", "starred INTEGER NOT NULL DEFAULT 0"},
};

// The steps and the new version number share one transaction, so the number is not stored apart
// from the changes it stands for.
Result<void> migrate(Conn& c, std::int64_t from) {
    return c.transaction<void>([&]() -> Result<void> {
        for (const auto& rung : kLadder) {
            // Stored versions above 12 count as 12, so the steps marked 12 run for them again.
            // These bear repeating: columns and tables that exist are skipped, and the UPDATE
            // touches only rows whose agent is still NULL.
            if (std::min<std::int64_t>(from, 12) > rung.from)
                continue;
            if (rung.table.empty()) {
                TRY(c.batch(rung.column));
                continue;
            }
            auto added = TRY(add_column(c, rung.table, rung.column));
            if (added && !rung.backfill.empty())
                TRY(c.batch(rung.backfill));
        }
        TRY(c.execute("UPDATE settings SET value = ?1 WHERE key = 'schema_version'",
                      {std::to_string(kSchemaVersion)}));
        return {};
    });
}

// Whole decimal with an optional sign, nothing else.
std::optional<std::int64_t> parse_version(std::string_view s) {
    std::string_view digits = s;
    bool negative = false;
    // The sign is taken off here because from_chars reads no sign into an unsigned number; a
    // second one, as in "+-5", is therefore refused.
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty())
        return std::nullopt;
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    // Overflow and trailing characters both fail: "12a" stops before the end and is not read as
    // 12.
    if (ec != std::errc{} || end != digits.data() + digits.size())
        return std::nullopt;
    // The negative range reaches one further than the positive, so the smallest 64-bit value is
    // still accepted.
    if (magnitude > static_cast<std::uint64_t>(INT64_MAX) + (negative ? 1 : 0))
        return std::nullopt;
    // Negating while unsigned avoids signed overflow: for 5, 0 - 5 wraps to 2^64 - 5, which
    // converts to -5.
    return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

// The stored version. Only a missing `settings` table or a missing row is version 0; anything
// unreadable is an error so that a damaged or busy file is never rebuilt.
Result<std::int64_t> stored_version(Conn& c) {
    // Asked of sqlite_master first, so that a missing table can be told from a failing read;
    // selecting from it directly would give an error for both.
    auto has_table = c.row("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'settings'",
                           {}, [](const Row& r) { return r.int64(0) > 0; });
    if (!has_table)
        return std::unexpected(has_table.error());
    if (!*has_table)
        return 0;
    // Two levels: the outer one is empty when there is no row, the inner one when the row holds
    // NULL. The first means version 0, the second is an error.
    std::optional<std::optional<std::string>> value;
    auto r = c.each("SELECT value FROM settings WHERE key = 'schema_version'", {}, [&](const Row& row) {
        if (!value)
            value = row.opt_text(0);
    });
    if (!r)
        return std::unexpected(r.error());
    if (!value)
        return 0;
    auto parsed = *value ? parse_version(**value) : std::nullopt;
    if (!parsed)
        return std::unexpected(Error{fmt::format("{} has an unreadable schema version ({}). Move the file "
                                                 "aside to start over.",
                                                 kFileName, value->value_or("NULL"))});
    return *parsed;
}

} // namespace

// Only the text is carried over; the SQLite code and errno are dropped.
error::AppError app_error(const Error& e) {
    return error::AppError::db(e.message);
}

// Closes the handle held so far before taking over the other's, which is left null so that its
// destructor does not close it a second time. Moving onto itself changes nothing.
Conn& Conn::operator=(Conn&& o) noexcept {
    if (this != &o) {
        if (db_)
            sqlite3_close_v2(db_);
        db_ = std::exchange(o.db_, nullptr);
    }
    return *this;
}

Conn::~Conn() {
    if (db_)
        sqlite3_close_v2(db_);
}

Result<Conn> Conn::open(const std::filesystem::path& file) {
    sqlite3* handle = nullptr;
    // NOMUTEX turns off SQLite's own locking of the connection, so callers must not use one Conn
    // from two threads at once.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(file.c_str(), &handle, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, and it must still be closed.
        // The error is read first, since the message belongs to the handle. The mask keeps the
        // primary code: 266, a read error, becomes 10, SQLITE_IOERR.
        Error e{handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc), rc & 0xff,
                handle ? sqlite3_system_errno(handle) : 0};
        sqlite3_close_v2(handle);
        return std::unexpected(e);
    }
    // No waiting for locks: a file locked by another connection gives SQLITE_BUSY at once.
    sqlite3_busy_timeout(handle, 0);
    return Conn(handle);
}

// Reads the connection's latest state, so it must be called before any other SQLite call on the
// same handle.
Error Conn::last_error() const {
    return Error{sqlite3_errmsg(db_), sqlite3_errcode(db_) & 0xff, sqlite3_system_errno(db_)};
}

// Runs several statements in turn and stops at the first that fails; outside a transaction the
// earlier ones stay in effect.
Result<void> Conn::batch(std::string_view sql) {
    // sqlite3_exec needs a terminated string, which a string_view does not promise.
    std::string owned(sql);
    char* msg = nullptr;
    if (int rc = sqlite3_exec(db_, owned.c_str(), nullptr, nullptr, &msg); rc != SQLITE_OK) {
        Error e{msg ? msg : sqlite3_errmsg(db_), rc & 0xff, sqlite3_system_errno(db_)};
        sqlite3_free(msg);
        return std::unexpected(e);
    }
    return {};
}

namespace {

// Finalizes the statement on each way out of a function. A failed prepare leaves null, which
// sqlite3_finalize accepts.
struct Stmt {
    sqlite3_stmt* s = nullptr;
    ~Stmt() { sqlite3_finalize(s); }
};

// Text is bound as TRANSIENT, so SQLite makes its own copy and the parameter need not outlive the
// call.
int bind(sqlite3_stmt* s, int i, const Param& p) {
    return std::visit(
        [&](const auto& v) -> int {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, Null>)
                return sqlite3_bind_null(s, i);
            else if constexpr (std::is_same_v<V, std::int64_t>)
                return sqlite3_bind_int64(s, i, v);
            else if constexpr (std::is_same_v<V, double>)
                return sqlite3_bind_double(s, i, v);
            else
                return sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        },
        p);
}

} // namespace

// Runs the first statement in `sql` only; use batch for several. A Row reads the live statement
// and is valid only during its call of `fn`. An error partway comes after `fn` has already seen
// the earlier rows.
Result<void> Conn::each(std::string_view sql, std::initializer_list<Param> params,
                        const std::function<void(const Row&)>& fn) {
    Stmt st;
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st.s, nullptr) != SQLITE_OK)
        return std::unexpected(last_error());
    // SQLite numbers parameters from 1, so the first value fills ?1.
    int i = 1;
    for (const auto& p : params)
        if (bind(st.s, i++, p) != SQLITE_OK)
            return std::unexpected(last_error());
    for (;;) {
        int rc = sqlite3_step(st.s);
        if (rc == SQLITE_DONE)
            return {};
        if (rc != SQLITE_ROW)
            return std::unexpected(last_error());
        fn(Row(st.s));
    }
}

Result<int> Conn::execute(std::string_view sql, std::initializer_list<Param> params) {
    TRY(each(sql, params, [](const Row&) {}));
    // Counts the rows changed directly, without those removed by a cascade. A statement that is no
    // INSERT, UPDATE or DELETE leaves the count of the one before.
    return sqlite3_changes(db_);
}

std::int64_t Conn::last_insert_rowid() const {
    return sqlite3_last_insert_rowid(db_);
}

bool Row::is_null(int col) const {
    return sqlite3_column_type(stmt_, col) == SQLITE_NULL;
}
// NULL reads as 0 here and in real(); use opt_int64 where the difference matters.
std::int64_t Row::int64(int col) const {
    return sqlite3_column_int64(stmt_, col);
}
double Row::real(int col) const {
    return sqlite3_column_double(stmt_, col);
}
std::string Row::text(int col) const {
    // The text is fetched before its length, because fetching may convert the value and the length
    // must be that of the converted text. Taking the length from SQLite also keeps embedded zero
    // bytes.
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))) : std::string();
}
std::optional<std::int64_t> Row::opt_int64(int col) const {
    if (is_null(col))
        return std::nullopt;
    return int64(col);
}
std::optional<std::string> Row::opt_text(int col) const {
    if (is_null(col))
        return std::nullopt;
    return text(col);
}

// SQLite has no ADD COLUMN IF NOT EXISTS, so the existing columns are listed first. Answers
// whether the column was added, which decides on the backfill.
Result<bool> add_column(Conn& c, std::string_view table, std::string_view definition) {
    // The column's name is the definition's first word: "name TEXT" gives "name".
    auto name = definition.substr(0, definition.find(' '));
    bool exists = false;
    // The table name comes from the fixed ladder, never from outside.
    TRY(c.each(fmt::format("PRAGMA table_info({})", table), {},
               [&](const Row& row) { exists = exists || row.text(1) == name; }));
    if (exists)
        return false;
    TRY(c.batch(fmt::format("ALTER TABLE {} ADD COLUMN {}", table, definition)));
    return true;
}

namespace {

// Ends an open that must leave the file as it found it: no checkpoint on close, so that a
// write-ahead log that another build left behind stays where it is instead of being folded in.
std::unexpected<std::string> untouched(Conn& c, std::string message) {
    // Must be set while the connection is still open, since the caller's Conn closes on return.
    sqlite3_db_config(c.raw(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    return std::unexpected(std::move(message));
}

namespace fs = std::filesystem;

// A failure of the disk beneath the folder (it cannot be opened, read or written, or is full)
// names the folder and the system's reason; any other is SQLite's text alone.
std::string where_and_why(const fs::path& folder, const Error& error) {
    const auto& text = error.message;
    int code = error.code;
    // These are primary codes, which the mask applied when the Error was made ensures; extended
    // codes would not match.
    if (code != SQLITE_CANTOPEN && code != SQLITE_IOERR && code != SQLITE_FULL && code != SQLITE_READONLY)
        return text;
    int e = error.system_errno;
    // SQLite says "full" for ENOSPC without keeping the errno.
    if (!e && code == SQLITE_FULL)
        e = ENOSPC;
    // A file that cannot be created is retried for reading, and that is the errno kept.
    if (!e || e == ENOENT)
        e = files::write_probe(folder);
    if (!e)
        return fmt::format("{} ({})", text, folder.string());
    return fmt::format("{} ({}: {})", text, folder.string(), std::strerror(e));
}

// SQLite opens a file it may not write read-only, without a word, and would then make its
// companion files as read-only as the file: refused before anything is read, so that nothing is
// made, and a start after the mode is mended finds everything writable. Companions left
// read-only by an earlier run are named the same way.
std::optional<std::string> read_only(Conn& c, const fs::path& file) {
    std::vector<std::string> refused;
    int e = 0;
    // Opening with READWRITE may still give a read-only connection, so the connection is asked; 1
    // means read-only.
    if (sqlite3_db_readonly(c.raw(), "main") == 1) {
        e = files::write_denied(file);
        refused.push_back(file.string());
    }
    for (const char* companion : {"-wal", "-shm"}) {
        // The suffix is joined to the file's name as text; the path operator would make it an
        // entry inside the file.
        auto other = fs::path(file.string() + companion);
        std::error_code ec;
        int denied = fs::exists(other, ec) ? files::write_denied(other) : 0;
        if (!denied)
            continue;
        // The first reason found is the one shown, even when several files are named.
        e = e ? e : denied;
        refused.push_back(other.string());
    }
    if (refused.empty())
        return std::nullopt;
    auto why = e ? fmt::format(" ({})", std::strerror(e)) : std::string();
    if (refused.size() == 1)
        return fmt::format("{} is read-only{}. Make it writable again.", refused[0], why);
    return fmt::format("{} are read-only{}. Make them writable again.", fmt::join(refused, " and "), why);
}

} // namespace

std::expected<Conn, std::string> open_at(const std::filesystem::path& folder) {
    std::error_code ec;
    if (!std::filesystem::exists(folder, ec)) {
        std::filesystem::create_directories(folder, ec);
        if (ec)
            return std::unexpected(fmt::format("cannot create {}: {}", folder.string(), ec.message()));
        // Only a folder made here gets the owner-only mode; one that was there keeps its own.
        files::set_mode(folder, 0700);
    }
    auto file = folder / kFileName;
    // Asked before opening, because opening creates the file and the answer would then be yes in
    // any case.
    bool existed = std::filesystem::exists(file, ec);
    auto conn = Conn::open(file);
    if (!conn)
        return std::unexpected(where_and_why(folder, conn.error()));
    if (auto refused = read_only(*conn, file))
        return std::unexpected(std::move(*refused));
    if (!existed)
        files::set_mode(file, 0600);
    auto failed = [&](const Error& e) { return where_and_why(folder, e); };
    // SQLite applies this per connection and ignores it inside a transaction, so it is set here,
    // before any migration begins. The cascades in the schema depend on it.
    if (auto p = conn->batch("PRAGMA foreign_keys = ON;"); !p)
        return untouched(*conn, failed(p.error()));
    // The version is read, and the schema settled, before the journal mode is switched: a file
    // this build refuses, cannot read, or fails to migrate keeps every byte it had.
    auto version = stored_version(*conn);
    if (!version)
        return untouched(*conn, failed(version.error()));
    if (*version > kSchemaVersion)
        return untouched(*conn,
                         fmt::format("{} was written by a newer Vantorel Tavrick (schema {}, this build "
                                     "supports {}). Update the app, or move the file aside to start over.",
                                     kFileName, *version, kSchemaVersion));
    if (*version != kSchemaVersion) {
        // The ladder's first step is for version 2; anything lower, including a new file at 0, is
        // built from nothing.
        if (*version >= 2) {
            if (auto m = migrate(*conn, *version); !m)
                return untouched(*conn, failed(m.error()));
        } else if (auto f = fresh_schema(*conn); !f) {
            return std::unexpected(failed(f.error()));
        }
    }
    // WAL mode is recorded in the file itself, so for a file already at this schema version the
    // switch is the first lasting change.
    if (auto p = conn->batch("PRAGMA journal_mode = WAL;"); !p)
        return std::unexpected(failed(p.error()));
    return std::move(*conn);
}

// The statement must take the position as ?1 and the id as ?2. Positions count from 1 in list
// order: ids 7, 3, 9 get 1, 2, 3. Rows not in the list keep their positions, and an empty list
// changes nothing.
Result<void> write_positions(Conn& c, std::string_view update_sql, const std::vector<std::int64_t>& ids) {
    return c.transaction<void>([&]() -> Result<void> {
        for (std::size_t i = 0; i < ids.size(); ++i)
            TRY(c.run(update_sql, {static_cast<std::int64_t>(i + 1), ids[i]}));
        return {};
    });
}

std::expected<Conn, std::string> open(app::App& app) {
    auto folder = TRY(paths::support_dir(app));
    return open_at(folder);
}

} // namespace db
