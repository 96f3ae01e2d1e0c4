// The database file: a fresh schema, the migrations from every older version, and the files that
// must be refused or left untouched.
#include "db.hpp"
#include "support/support.hpp"
#include "support/tight_tmpfs.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sqlite3.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::TightTmpfs;

namespace {

// One column as a file of the current version has it, and the version whose migration adds it:
// files at that version or below lack it (0: every file has it).
struct Col {
    const char* name;
    const char* def;
    const char* type;
    // True only for a written NOT NULL. SQLite reports 0 for a primary key without one, hence
    // false for the id columns and for the key of settings.
    bool notnull;
    // The default as SQLite gives it back, which is SQL text: 'idle' keeps its quotes, while the
    // parentheses around (datetime('now')) are gone.
    std::optional<const char*> dflt;
    int since = 0;
};

struct Table {
    const char* name;
    // In the order of a newly created file. expected_info() keeps this order, and the tests of new
    // files compare it position by position.
    std::vector<Col> cols;
    const char* constraints = nullptr; // table constraints after the columns
    // Works as it does for a column. The columns of a later table have 0 unless they came later
    // still, so whether the table exists has to be asked before its columns.
    int since = 0;
};

// Built on the first call and kept for the whole run, so the pointers that table() hands out stay
// valid. The order is also the order of creation: sessions refers to notepads before that table
// exists, which SQLite accepts in CREATE TABLE.
const std::vector<Table>& schema() {
    static const std::vector<Table> tables = {
        {"projects",
         {
             {"id", "id INTEGER PRIMARY KEY", "INTEGER", false, {}},
             {"path", "path TEXT NOT NULL UNIQUE", "TEXT", true, {}},
             {"name", "name TEXT NOT NULL", "TEXT", true, {}},
             {"default_branch", "default_branch TEXT NOT NULL", "TEXT", true, {}},
             {"vantorel_project_key", "vantorel_project_key TEXT", "TEXT", false, {}},
             {"created_at", "created_at TEXT NOT NULL DEFAULT (datetime('now'))", "TEXT", true,
              "datetime('now')"},
             {"color", "color TEXT", "TEXT", false, {}, 7},
             {"initials", "initials TEXT", "TEXT", false, {}, 7},
             {"profile", "profile TEXT NOT NULL DEFAULT 'laravel-herd'", "TEXT", true, "'laravel-herd'", 8},
             {"position", "position INTEGER NOT NULL DEFAULT 0", "INTEGER", true, "0", 9},
         }},
        {"workspaces",
         {
             {"id", "id INTEGER PRIMARY KEY", "INTEGER", false, {}},
             {"project_id",
              "project_id INTEGER NOT NULL REFERENCES projects(id) ON DELETE CASCADE",
              "INTEGER",
              true,
              {}},
             {"site", "site TEXT NOT NULL", "TEXT", true, {}},
             {"branch", "branch TEXT NOT NULL", "TEXT", true, {}},
             {"path", "path TEXT NOT NULL", "TEXT", true, {}},
             {"url", "url TEXT", "TEXT", false, {}},
             {"urls", "urls TEXT", "TEXT", false, {}, 11},
             {"base", "base TEXT NOT NULL", "TEXT", true, {}},
             {"task_ref", "task_ref TEXT", "TEXT", false, {}},
             {"agent_status", "agent_status TEXT NOT NULL DEFAULT 'idle'", "TEXT", true, "'idle'"},
             {"is_main", "is_main INTEGER NOT NULL DEFAULT 0", "INTEGER", true, "0"},
             {"dirty", "dirty INTEGER NOT NULL DEFAULT 0", "INTEGER", true, "0"},
             {"ahead", "ahead INTEGER NOT NULL DEFAULT 0", "INTEGER", true, "0"},
             {"db", "db TEXT", "TEXT", false, {}},
             {"test_db", "test_db TEXT", "TEXT", false, {}},
             {"herd", "herd INTEGER", "INTEGER", false, {}},
             {"stale", "stale INTEGER NOT NULL DEFAULT 0", "INTEGER", true, "0"},
             {"hidden_at", "hidden_at TEXT", "TEXT", false, {}, 2},
             {"name", "name TEXT", "TEXT", false, {}, 4},
             {"archived_at", "archived_at TEXT", "TEXT", false, {}},
             {"updated_at", "updated_at TEXT NOT NULL DEFAULT (datetime('now'))", "TEXT", true,
              "datetime('now')"},
         },
         "UNIQUE (project_id, site)"},
        {"sessions",
         {
             {"id", "id INTEGER PRIMARY KEY", "INTEGER", false, {}},
             {"workspace_id",
              "workspace_id INTEGER NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE",
              "INTEGER",
              true,
              {}},
             {"kind", "kind TEXT NOT NULL", "TEXT", true, {}},
             {"command", "command TEXT", "TEXT", false, {}},
             {"claude_session_uuid", "claude_session_uuid TEXT", "TEXT", false, {}},
             {"cwd", "cwd TEXT NOT NULL", "TEXT", true, {}},
             {"last_active", "last_active TEXT", "TEXT", false, {}},
             {"name", "name TEXT", "TEXT", false, {}, 5},
             {"agent_status", "agent_status TEXT NOT NULL DEFAULT 'idle'", "TEXT", true, "'idle'", 3},
             {"ai_title", "ai_title TEXT", "TEXT", false, {}, 6},
             {"initial_prompt", "initial_prompt TEXT", "TEXT", false, {}, 10},
             {"parent_session_id", "parent_session_id INTEGER", "INTEGER", false, {}, 10},
             {"position", "position INTEGER NOT NULL DEFAULT 0", "INTEGER", true, "0", 6},
             {"notepad_id",
              "notepad_id INTEGER REFERENCES notepads(id) ON DELETE CASCADE",
              "INTEGER",
              false,
              {},
              12},
             {"agent", "agent TEXT", "TEXT", false, {}, 12},
             // Files at 13 had the notepads but not yet these two; 14 and 15 had everything.
             {"turn_pending", "turn_pending INTEGER NOT NULL DEFAULT 0", "INTEGER", true, "0", 13},
             {"starred", "starred INTEGER NOT NULL DEFAULT 0", "INTEGER", true, "0", 13},
         }},
        {"notepads",
         {
             {"id", "id INTEGER PRIMARY KEY", "INTEGER", false, {}},
             {"project_id",
              "project_id INTEGER NOT NULL REFERENCES projects(id) ON DELETE CASCADE",
              "INTEGER",
              true,
              {}},
             {"name", "name TEXT", "TEXT", false, {}},
             {"body", "body TEXT NOT NULL DEFAULT ''", "TEXT", true, "''"},
             {"created_at", "created_at TEXT NOT NULL DEFAULT (datetime('now'))", "TEXT", true,
              "datetime('now')"},
             {"updated_at", "updated_at TEXT NOT NULL DEFAULT (datetime('now'))", "TEXT", true,
              "datetime('now')"},
         },
         nullptr,
         12},
        {"notes",
         {
             {"id", "id INTEGER PRIMARY KEY", "INTEGER", false, {}},
             {"from_session_id", "from_session_id INTEGER", "INTEGER", false, {}},
             {"from_label", "from_label TEXT NOT NULL", "TEXT", true, {}},
             {"to_workspace_id",
              "to_workspace_id INTEGER NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE",
              "INTEGER",
              true,
              {}},
             {"text", "text TEXT NOT NULL", "TEXT", true, {}},
             {"created_at", "created_at TEXT NOT NULL DEFAULT (datetime('now'))", "TEXT", true,
              "datetime('now')"},
             {"delivered_at", "delivered_at TEXT", "TEXT", false, {}},
         },
         nullptr,
         10},
        {"attention",
         {
             {"id", "id INTEGER PRIMARY KEY", "INTEGER", false, {}},
             {"session_id",
              "session_id INTEGER NOT NULL REFERENCES sessions(id) ON DELETE CASCADE",
              "INTEGER",
              true,
              {}},
             {"kind", "kind TEXT NOT NULL", "TEXT", true, {}},
             {"message", "message TEXT", "TEXT", false, {}},
             {"created_at", "created_at TEXT NOT NULL DEFAULT (datetime('now'))", "TEXT", true,
              "datetime('now')"},
             {"resolved_at", "resolved_at TEXT", "TEXT", false, {}},
         }},
        {"settings",
         {
             {"key", "key TEXT PRIMARY KEY", "TEXT", false, {}},
             {"value", "value TEXT NOT NULL", "TEXT", true, {}},
         }},
    };
    return tables;
}

bool present_at(int since, int version) {
    // The number is the last version without the column or table. With 7, version 7 gives 7 > 7,
    // so it is absent, and version 8 has it.
    return since == 0 || version > since;
}

// Rows of every table, as SQL literals by column; a fixture inserts the columns its version has.
using Values = std::map<std::string, std::string>;
// The id stands apart from the values because it goes into every fixture whatever the version, and
// is the key by which the migrated row is found again.
struct FixtureRow {
    const char* table;
    std::int64_t id;
    // Written exactly as SQLite's quote() prints them, since the migration test compares the two
    // as strings: text in single quotes with inner quotes doubled, numbers bare, and NULL as a
    // word.
    Values values;
};

// Built anew on each call with the same contents, so make_fixture() and the migration test agree
// on the rows without sharing state. Columns left out here, such as the created_at of notes, take
// their defaults and are not compared.
std::vector<FixtureRow> fixture_rows() {
    std::vector<FixtureRow> rows;
    // Positions are 10, 20 and 30, different from the ids. A migration that adds the column fills
    // in the id, so a kept value and a filled-in one cannot be mistaken for each other.
    for (int id = 1; id <= 3; ++id)
        rows.push_back({"projects",
                        id,
                        {{"path", fmt::format("'/r/p{}'", id)},
                         {"name", fmt::format("'P{}'", id)},
                         {"default_branch", "'main'"},
                         {"vantorel_project_key", id == 1 ? "'XX'" : "NULL"},
                         {"created_at", fmt::format("'2024-01-0{} 10:00:00'", id)},
                         {"color", "'#ff0000'"},
                         {"initials", fmt::format("'P{}'", id)},
                         {"profile", "'node'"},
                         {"position", std::to_string(10 * id)}}});
    // Indexed by id - 1: workspaces 1 and 2 belong to project 1, workspace 3 to project 2 and
    // workspace 4 to project 3.
    const int ws_project[] = {1, 1, 2, 3};
    for (int id = 1; id <= 4; ++id)
        rows.push_back({"workspaces",
                        id,
                        {{"project_id", std::to_string(ws_project[id - 1])},
                         {"site", fmt::format("'s{}'", id)},
                         {"branch", fmt::format("'b{}'", id)},
                         {"path", fmt::format("'/w/{}'", id)},
                         {"url", fmt::format("'http://s{}.test'", id)},
                         {"urls", fmt::format("'[\"http://s{}.test\"]'", id)},
                         {"base", "'main'"},
                         {"task_ref", fmt::format("'XX-T{}'", id)},
                         {"agent_status", "'working'"},
                         {"is_main", id == 1 ? "1" : "0"},
                         {"dirty", "1"},
                         {"ahead", "2"},
                         {"db", fmt::format("'db{}'", id)},
                         {"test_db", "'tdb'"},
                         {"herd", id == 2 ? "NULL" : "1"},
                         {"stale", "0"},
                         {"hidden_at", id == 3 ? "'2024-03-01 00:00:00'" : "NULL"},
                         {"name", fmt::format("'W{}'", id)},
                         {"archived_at", "NULL"},
                         {"updated_at", "'2024-02-01 00:00:00'"}}});
    // The workspace of each session, again by id - 1. Positions run from 101 to 106, so they
    // differ from the ids that a migration would fill in.
    const int ss_workspace[] = {1, 1, 2, 3, 4, 4};
    // Sessions 1, 3 and 5 are agents. Only session 1 names its agent, 'codex', so the rows cover a
    // name to keep, agents whose name is to be filled in, and other kinds that must stay without
    // one.
    const char* ss_kind[] = {"agent", "shell", "agent", "command", "agent", "notepad"};
    for (int id = 1; id <= 6; ++id)
        rows.push_back({"sessions",
                        id,
                        {{"workspace_id", std::to_string(ss_workspace[id - 1])},
                         {"kind", fmt::format("'{}'", ss_kind[id - 1])},
                         {"command", "'claude --resume'"},
                         {"claude_session_uuid", fmt::format("'u{}'", id)},
                         {"cwd", "'/w'"},
                         {"last_active", "'2024-02-02 00:00:00'"},
                         {"name", fmt::format("'S{}'", id)},
                         {"agent_status", "'waiting'"},
                         {"ai_title", fmt::format("'T{}'", id)},
                         {"initial_prompt", "'go'"},
                         {"parent_session_id", id == 3 ? "1" : "NULL"},
                         {"position", std::to_string(100 + id)},
                         {"notepad_id", id == 6 ? "1" : "NULL"},
                         {"agent", id == 1 ? "'codex'" : "NULL"},
                         {"turn_pending", "1"},
                         {"starred", id == 2 ? "1" : "0"}}});
    // The doubled quote is SQL's escape for one quote inside a text, and quote() prints it the
    // same way, so the comparison also covers a body that contains a quote.
    rows.push_back({"notepads", 1, {{"project_id", "1"}, {"name", "'Plan'"}, {"body", "'it''s a plan'"}}});
    rows.push_back({"notes",
                    1,
                    {{"from_session_id", "1"},
                     {"from_label", "'W1'"},
                     {"to_workspace_id", "2"},
                     {"text", "'look at this'"},
                     {"delivered_at", "NULL"}}});
    rows.push_back(
        {"attention", 1, {{"session_id", "1"}, {"kind", "'permission'"}, {"message", "'may I?'"}}});
    rows.push_back({"attention", 2, {{"session_id", "3"}, {"kind", "'done'"}, {"message", "NULL"}}});
    return rows;
}

// Callers use the result without a check for null, so each row in fixture_rows() must name a table
// of schema().
const Table* table(std::string_view name) {
    for (const auto& t : schema())
        if (name == t.name)
            return &t;
    return nullptr;
}

// Looks at the column alone. For notepads and version 5 it says true for "name", though the table
// itself came later, so callers test the table first. An unknown name gives false and is then
// neither inserted nor compared, so names in fixture_rows() must match those in schema().
bool column_at(const Table& t, const std::string& name, int version) {
    for (const auto& c : t.cols)
        if (name == c.name)
            return present_at(c.since, version);
    return false;
}

// A file as the build of `version` left it: its tables, filled with rows, the version row saying
// `version_text`. Rollback journal unless `wal`.
void make_fixture(const fs::path& folder, int version, std::string_view version_text, bool wal = false) {
    // An ASSERT in here returns from this function only, and the calling test runs on unless it
    // looks at HasFatalFailure().
    fs::create_directories(folder);
    // Opened through Conn and not through open_at(), which would create the current schema instead
    // of the old one.
    auto conn = db::Conn::open(folder / db::kFileName);
    ASSERT_TRUE(conn);
    if (wal) {
        // SQLite records this mode in the file, so later connections find the file in write-ahead
        // mode without asking for it again.
        ASSERT_TRUE(conn->batch("PRAGMA journal_mode = WAL"));
    }
    for (const auto& t : schema()) {
        if (!present_at(t.since, version))
            continue;
        // For projects at version 7 this collects id through created_at and leaves out color,
        // initials, profile and position, which came later.
        std::vector<std::string> defs;
        for (const auto& c : t.cols)
            if (present_at(c.since, version))
                defs.emplace_back(c.def);
        // SQL wants table constraints after the last column, so this is added once the columns are
        // complete.
        if (t.constraints)
            defs.emplace_back(t.constraints);
        ASSERT_TRUE(conn->batch(fmt::format("CREATE TABLE {} ({});", t.name, fmt::join(defs, ", "))));
    }
    // The text is stored as given and need not match `version`: tests pass text that is no number,
    // or a number that differs from the tables.
    ASSERT_TRUE(conn->execute("INSERT INTO settings (key, value) VALUES ('schema_version', ?1)",
                              {std::string(version_text)}));
    // A setting that has nothing to do with versions. A migration must keep it, and a start from
    // an empty schema must drop it.
    ASSERT_TRUE(conn->batch("INSERT INTO settings (key, value) VALUES ('sidebar_width', '300')"));
    // Rows go in table by table, so session 6 names notepad 1 before that row exists. This works
    // only while the connection does not enforce foreign keys.
    for (const auto& row : fixture_rows()) {
        const Table* t = table(row.table);
        if (!present_at(t->since, version))
            continue;
        std::vector<std::string> names{"id"}, values{std::to_string(row.id)};
        // Names and values grow in step, and the INSERT lists its columns, so the alphabetical
        // order of the map does not matter.
        for (const auto& [name, value] : row.values)
            if (column_at(*t, name, version)) {
                names.push_back(name);
                values.push_back(value);
            }
        auto r = conn->batch(fmt::format("INSERT INTO {} ({}) VALUES ({});", row.table,
                                         fmt::join(names, ", "), fmt::join(values, ", ")));
        ASSERT_TRUE(r) << r.error().message;
    }
}

// A file that does not exist reads as no bytes, which the tests use for a missing write-ahead log.
// Binary mode keeps the comparison exact on every platform.
std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Info {
    std::string name, type;
    bool notnull;
    std::optional<std::string> dflt;
    bool pk;
    bool operator==(const Info&) const = default;
};

std::vector<Info> table_info(db::Conn& c, std::string_view t) {
    return c
        .rows(fmt::format("PRAGMA table_info({})", t), {},
              [](const db::Row& r) {
                  return Info{r.text(1), r.text(2), r.flag(3), r.opt_text(4), r.int64(5) != 0};
              })
        .value();
}

// The counterpart of table_info(), built from schema(). The primary key is not stored there: it is
// "key" for settings and "id" for the other tables.
std::vector<Info> expected_info(const Table& t, int version = db::kSchemaVersion) {
    std::vector<Info> out;
    for (const auto& c : t.cols)
        if (present_at(c.since, version))
            out.push_back(
                {c.name, c.type, c.notnull, c.dflt ? std::optional<std::string>(*c.dflt) : std::nullopt,
                 std::string_view(c.name) == (t.name == std::string_view("settings") ? "key" : "id")});
    return out;
}

// SQLite's own tables have names starting with sqlite_ and are left out. Sorting by name allows a
// direct comparison with kSevenTables.
std::vector<std::string> tables_in(db::Conn& c) {
    return c
        .rows(
            "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name",
            {}, [](const db::Row& r) { return r.text(0); })
        .value();
}

// The fallback cannot be taken for a version, so a missing row or table shows up as a failed
// comparison with a readable text.
std::string version_of(db::Conn& c) {
    return c
        .row("SELECT value FROM settings WHERE key = 'schema_version'", {},
             [](const db::Row& r) { return r.text(0); })
        .value_or("<none>");
}

// quote() turns the stored value back into an SQL literal, so the text S1 comes back as 'S1' with
// its quotes, a missing value as NULL and a number bare. That is the form used by fixture_rows().
// The table needs an id column, so settings cannot be read this way.
std::string literal(db::Conn& c, std::string_view t, std::string_view col, std::int64_t id) {
    return c
        .row(fmt::format("SELECT quote({}) FROM {} WHERE id = ?1", col, t), {id},
             [](const db::Row& r) { return r.text(0); })
        .value_or("<no row>");
}

// The argument is placed straight after FROM, so it may carry a condition too, as in "notes WHERE
// from_session_id = 1".
std::int64_t count(db::Conn& c, std::string_view t) {
    return c.row(fmt::format("SELECT count(*) FROM {}", t), {}, [](const db::Row& r) { return r.int64(0); })
        .value();
}

// In alphabetical order, as tables_in() returns them; a new table has to be put in its place and
// not at the end.
const std::vector<std::string> kSevenTables = {"attention", "notepads", "notes",     "projects",
                                               "sessions",  "settings", "workspaces"};

TEST(DbOpen, NewFileGetsTheCurrentSchemaAndOneVersionRow) {
    TempDir home;
    // Neither of the two folders exists yet, so opening has to create the whole path, here with a
    // space in its last part.
    auto folder = home.path() / "nested" / "Vantorel Tavrick";
    auto conn = db::open_at(folder);
    ASSERT_TRUE(conn) << conn.error();

    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    // The mask drops the bits for the kind of file and leaves the permissions: folder and database
    // are for their owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((folder / "kestrin.db").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_EQ(tables_in(*conn), kSevenTables);
    // Compared in order: a new file must have its columns exactly as schema() lists them, unlike a
    // migrated one, where added columns come last.
    for (const auto& t : schema())
        EXPECT_EQ(table_info(*conn, t.name), expected_info(t)) << t.name;

    auto rows = conn->rows("SELECT key, value FROM settings", {},
                           [](const db::Row& r) { return r.text(0) + "=" + r.text(1); });
    EXPECT_EQ(rows.value(), std::vector<std::string>{"schema_version=16"});

    // Only the implicit indexes of the primary keys and unique constraints.
    EXPECT_EQ(count(*conn, "sqlite_master WHERE type = 'index' AND sql IS NOT NULL"), 0);
    // Gives the columns of each index of a table, joined by commas, and expects each index to be
    // unique. Fields 1 and 2 of index_list are the name and the unique flag, and field 2 of
    // index_info is the column name.
    auto unique_cols = [&](std::string_view t) {
        std::vector<std::string> out;
        auto idx = conn->rows(fmt::format("PRAGMA index_list({})", t), {},
                              [](const db::Row& r) { return std::pair(r.text(1), r.flag(2)); });
        for (const auto& [name, unique] : idx.value()) {
            EXPECT_TRUE(unique);
            std::vector<std::string> cols;
            (void)conn->each(fmt::format("PRAGMA index_info({})", name), {},
                             [&](const db::Row& r) { cols.push_back(r.text(2)); });
            out.push_back(fmt::format("{}", fmt::join(cols, ",")));
        }
        return out;
    };
    EXPECT_EQ(unique_cols("projects"), std::vector<std::string>{"path"});
    EXPECT_EQ(unique_cols("workspaces"), std::vector<std::string>{"project_id,site"});
    EXPECT_EQ(unique_cols("settings"), std::vector<std::string>{"key"});
    // An INTEGER PRIMARY KEY is the table's row number itself and needs no index, so sessions has
    // none, while the text key of settings has one.
    EXPECT_TRUE(unique_cols("sessions").empty());

    auto fks = [&](std::string_view t) {
        return conn
            ->rows(fmt::format("PRAGMA foreign_key_list({})", t), {},
                   [](const db::Row& r) {
                       return fmt::format("{}->{}({}) {}", r.text(3), r.text(2), r.text(4), r.text(6));
                   })
            .value();
    };
    EXPECT_EQ(fks("workspaces"), std::vector<std::string>{"project_id->projects(id) CASCADE"});
    // SQLite lists the keys declared last first, so notepad_id comes before workspace_id.
    EXPECT_EQ(fks("sessions"), (std::vector<std::string>{"notepad_id->notepads(id) CASCADE",
                                                         "workspace_id->workspaces(id) CASCADE"}));
    EXPECT_EQ(fks("notepads"), std::vector<std::string>{"project_id->projects(id) CASCADE"});
    EXPECT_EQ(fks("notes"), std::vector<std::string>{"to_workspace_id->workspaces(id) CASCADE"});
    EXPECT_EQ(fks("attention"), std::vector<std::string>{"session_id->sessions(id) CASCADE"});
    EXPECT_TRUE(fks("projects").empty());

    EXPECT_EQ(conn->row("PRAGMA journal_mode", {}, [](const db::Row& r) { return r.text(0); }).value(),
              "wal");
    // Foreign keys are a setting of the connection and are not stored in the file, so each opening
    // has to switch them on. Without that the cascades above would do nothing.
    EXPECT_EQ(conn->row("PRAGMA foreign_keys", {}, [](const db::Row& r) { return r.int64(0); }).value(), 1);
}

TEST(DbOpen, CurrentFileIsOpenedWithoutAnyChange) {
    TempDir dir;
    {
        auto conn = db::open_at(dir.path());
        ASSERT_TRUE(conn);
        ASSERT_TRUE(
            conn->batch("INSERT INTO projects (path, name, default_branch) VALUES ('/r', 'r', 'main')"));
    }
    // The connection has been closed by the end of its block, so SQLite has folded the write-ahead
    // log into the main file and these bytes hold the new project.
    auto before = read_bytes(dir.path() / "kestrin.db");
    {
        auto conn = db::open_at(dir.path());
        ASSERT_TRUE(conn) << conn.error();
        EXPECT_EQ(count(*conn, "projects"), 1);
    }
    // Opening a current file and reading from it must write nothing, not even the same version row
    // again.
    EXPECT_EQ(read_bytes(dir.path() / "kestrin.db"), before);
}

class DbMigration : public ::testing::TestWithParam<int> {};

TEST_P(DbMigration, KeepsEveryRowAndAddsWhatTheVersionLacked) {
    int version = GetParam();
    TempDir dir;
    make_fixture(dir.path(), version, std::to_string(version));
    // A fatal failure inside make_fixture() ends only that function, and going on with half a
    // fixture would hide the real cause.
    if (HasFatalFailure())
        return;

    // The physical column order of the old file, which the migration only extends.
    std::map<std::string, std::vector<std::string>> old_order;
    {
        // Read before the migration, over a connection that leaves the old schema alone and is
        // closed before open_at() starts.
        auto raw = db::Conn::open(dir.path() / "kestrin.db");
        for (const auto& t : schema())
            if (present_at(t.since, version))
                for (const auto& i : table_info(*raw, t.name))
                    old_order[t.name].push_back(i.name);
    }

    auto conn = db::open_at(dir.path());
    ASSERT_TRUE(conn) << conn.error();
    EXPECT_EQ(version_of(*conn), "16");
    EXPECT_EQ(tables_in(*conn), kSevenTables);

    for (const auto& t : schema()) {
        SCOPED_TRACE(t.name);
        auto info = table_info(*conn, t.name);
        auto want = expected_info(t);
        // ALTER TABLE puts new columns at the end, so a migrated table has the right columns in an
        // order of its own. Both sides are sorted by name before they are compared.
        auto sorted = [](std::vector<Info> v) {
            std::sort(v.begin(), v.end(), [](const Info& a, const Info& b) { return a.name < b.name; });
            return v;
        };
        EXPECT_EQ(sorted(info), sorted(want));
        // The old columns must still be the first ones, in their old order. A table that the old
        // file lacked has an empty list here, and the second bound keeps the loop within the table
        // if columns were lost.
        for (std::size_t i = 0; i < old_order[t.name].size() && i < info.size(); ++i)
            EXPECT_EQ(info[i].name, old_order[t.name][i]);
    }

    std::map<std::string, std::int64_t> rows_per_table;
    for (const auto& row : fixture_rows()) {
        const Table* t = table(row.table);
        if (!present_at(t->since, version))
            continue;
        ++rows_per_table[row.table];
        // Each value that the old file could hold must read back as the same literal. Columns the
        // version lacked were never inserted and are checked further down.
        for (const auto& [col, value] : row.values) {
            if (!column_at(*t, col, version))
                continue;
            std::string want = value;
            // The one value a migration changes although the column was there: an agent session
            // without a named agent becomes 'claude'. From version 13, sessions 3 and 5 change,
            // session 1 keeps 'codex', and shell session 2 keeps NULL.
            if (row.table == std::string_view("sessions") && col == "agent" && value == "NULL" &&
                literal(*conn, "sessions", "kind", row.id) == "'agent'")
                want = "'claude'";
            EXPECT_EQ(literal(*conn, row.table, col, row.id), want)
                << row.table << "." << col << " #" << row.id;
        }
    }
    // Catches rows that a migration adds or duplicates, which the comparison by id would not
    // notice.
    for (const auto& [t, n] : rows_per_table)
        EXPECT_EQ(count(*conn, t), n) << t;
    EXPECT_EQ(conn->row("SELECT value FROM settings WHERE key = 'sidebar_width'", {},
                        [](const db::Row& r) { return r.text(0); })
                  .value(),
              "300");

    // Back-fills where the column was added; agents named for every agent session.
    for (std::int64_t id = 1; id <= 6; ++id) {
        // The column came after version 6. A fixture up to there never held 101 for session 1, so
        // the migration has to fill in the id, 1.
        if (version <= 6) {
            EXPECT_EQ(literal(*conn, "sessions", "position", id), std::to_string(id));
        }
        // Up to version 12 there was no agent column, so 'codex' was never stored and session 1
        // becomes 'claude' as well. From 13 on it is left out here, because the loop above has
        // checked that 'codex' stayed.
        if (version <= 12 || id != 1) {
            auto kind = literal(*conn, "sessions", "kind", id);
            EXPECT_EQ(literal(*conn, "sessions", "agent", id), kind == "'agent'" ? "'claude'" : "NULL") << id;
        }
    }
    // The version is part of the loop condition, so from version 10 on, where positions were
    // already stored, the body does not run.
    for (std::int64_t id = 1; id <= 3 && version <= 9; ++id) {
        EXPECT_EQ(literal(*conn, "projects", "position", id), std::to_string(id));
    }
    if (version <= 3) {
        // The fixture's 'waiting' had no column to go into, so the session starts from the
        // column's default.
        EXPECT_EQ(literal(*conn, "sessions", "agent_status", 1), "'idle'");
    }
    if (version <= 8) {
        // The same for 'node': what appears is the default of the added column.
        EXPECT_EQ(literal(*conn, "projects", "profile", 1), "'laravel-herd'");
    }
}

// The upper end is excluded, so this runs versions 2 to 15. Version 16 is the current one, which
// needs no migration, and anything below 2 is not migrated at all.
INSTANTIATE_TEST_SUITE_P(EveryOlderVersion, DbMigration, ::testing::Range(2, 16),
                         [](const auto& info) { return "FromVersion" + std::to_string(info.param); });

TEST(DbOpen, VersionBelowTwoOrMissingStartsAnEmptySchema) {
    struct Case {
        const char* name;
        // The version whose tables and rows the file gets, independent of the version it claims to
        // have.
        int tables_of;
        std::optional<std::string> version_text; // none: no version row
        bool drop_settings = false;
    };
    const Case cases[] = {
        {"version 1", 2, "1"},
        {"version 0", 2, "0"},
        {"negative", 5, "-3"},
        {"no version row", 9, std::nullopt},
        {"no settings table", 9, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        make_fixture(dir.path(), c.tables_of, c.version_text.value_or("x"));
        {
            auto raw = db::Conn::open(dir.path() / "kestrin.db");
            if (!c.version_text) {
                ASSERT_TRUE(raw->batch("DELETE FROM settings WHERE key = 'schema_version'"));
            }
            if (c.drop_settings) {
                // Dropping the table takes the version with it, so the version query fails here
                // instead of finding no row.
                ASSERT_TRUE(raw->batch("DROP TABLE settings"));
            }
        }
        auto conn = db::open_at(dir.path());
        ASSERT_TRUE(conn) << conn.error();
        EXPECT_EQ(tables_in(*conn), kSevenTables);
        // Compared without sorting: the old tables must have been replaced by new ones, not
        // extended, or the column order would differ.
        for (const auto& t : schema()) {
            EXPECT_EQ(table_info(*conn, t.name), expected_info(t)) << t.name;
            // The old rows are gone: three projects become 0, and settings holds the version row
            // alone, so the sidebar width went too.
            EXPECT_EQ(count(*conn, t.name), t.name == std::string_view("settings") ? 1 : 0) << t.name;
        }
        EXPECT_EQ(version_of(*conn), "16");
    }
}

TEST(DbOpen, NewerFileIsRefusedAndLeftByteForByte) {
    for (bool wal : {false, true}) {
        SCOPED_TRACE(wal ? "write-ahead log with frames" : "rollback journal");
        TempDir dir;
        // Both variants start at the current version and are raised to 17 below, one in its log
        // and the other in the file itself.
        make_fixture(dir.path(), 16, "16", wal);
        if (wal) {
            // The newer build's last commit still sits in its log, not folded into the file.
            auto raw = db::Conn::open(dir.path() / "kestrin.db");
            ASSERT_TRUE(raw->batch("PRAGMA journal_mode = WAL"));
            // Closing the last connection would normally fold the log into the file and delete it.
            // This keeps the change to 17 in the log while the main file still says 16, so the
            // version is only right if it is read through the log.
            sqlite3_db_config(raw->raw(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
            ASSERT_TRUE(raw->batch("UPDATE settings SET value = '17' WHERE key = 'schema_version'"));
        } else {
            auto raw = db::Conn::open(dir.path() / "kestrin.db");
            ASSERT_TRUE(raw->batch("UPDATE settings SET value = '17' WHERE key = 'schema_version'"));
        }
        auto file = dir.path() / "kestrin.db";
        auto wal_file = dir.path() / "kestrin.db-wal";
        auto before = read_bytes(file);
        auto wal_before = read_bytes(wal_file);
        // Checks the setup itself: there is a log with content in the write-ahead case and none in
        // the other.
        EXPECT_EQ(wal, !wal_before.empty());

        auto conn = db::open_at(dir.path());
        ASSERT_FALSE(conn);
        EXPECT_EQ(conn.error(), "kestrin.db was written by a newer Vantorel Tavrick (schema 17, this build "
                                "supports 16). Update the app, or move the file aside to start over.");
        // A refused start must neither fold the log into the file nor change either of them.
        EXPECT_EQ(read_bytes(file), before);
        EXPECT_EQ(read_bytes(wal_file), wal_before);

        // Comes after the comparisons, because this connection may itself fold in the log when it
        // closes.
        auto raw = db::Conn::open(file);
        EXPECT_EQ(version_of(*raw), "17");
    }
}

TEST(DbOpen, UnreadableVersionEndsTheStartAndNeverRebuilds) {
    // Text that is not wholly a decimal number is an error, even where a number could be picked
    // out of it, as from "1.5", " 16" or "16x". The long run of nines does not fit in 64 bits.
    for (std::string text : {"abc", "", "1.5", " 16", "16x", "0x10", "99999999999999999999"}) {
        SCOPED_TRACE("version text '" + text + "'");
        TempDir dir;
        make_fixture(dir.path(), 16, text);
        auto before = read_bytes(dir.path() / "kestrin.db");
        auto conn = db::open_at(dir.path());
        ASSERT_FALSE(conn);
        EXPECT_EQ(conn.error(),
                  fmt::format(
                      "kestrin.db has an unreadable schema version ({}). Move the file aside to start over.",
                      text));
        // A missing version row leads to an empty schema, but an unreadable one must not: the data
        // may be good, so the file stays as it was.
        EXPECT_EQ(read_bytes(dir.path() / "kestrin.db"), before);
    }
}

// A leading plus sign is accepted and the text counts as 16. The file is current, so its rows stay
// and the text is not rewritten as "16".
TEST(DbOpen, SignedVersionTextIsRead) {
    TempDir dir;
    make_fixture(dir.path(), 16, "+16");
    auto conn = db::open_at(dir.path());
    ASSERT_TRUE(conn) << conn.error();
    EXPECT_EQ(count(*conn, "projects"), 3);
    EXPECT_EQ(version_of(*conn), "+16");
}

TEST(DbOpen, DamagedFileIsLeftAlone) {
    TempDir dir;
    // Long enough to be taken for a database by its size, but without SQLite's header, so the
    // refusal comes from the first read.
    std::string garbage(8192, 'x');
    // The unnamed stream is closed at the end of the statement, so the bytes are on disk before
    // the file is opened.
    std::ofstream(dir.path() / "kestrin.db", std::ios::binary) << garbage;
    auto conn = db::open_at(dir.path());
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error(), "file is not a database");
    EXPECT_EQ(read_bytes(dir.path() / "kestrin.db"), garbage);
}

TEST(DbOpen, LockedFileEndsTheStartAndKeepsItsContents) {
    struct Case {
        const char* name;
        int version;
        bool wal;
    };
    // A rollback-journal file under an exclusive lock cannot even be read; a write-ahead file can,
    // but its migration cannot write.
    const Case cases[] = {{"current, exclusive lock", 16, false},
                          {"older, exclusive lock", 5, false},
                          {"older, write-ahead, writer busy", 10, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        make_fixture(dir.path(), c.version, std::to_string(c.version), c.wal);
        auto file = dir.path() / "kestrin.db";
        auto before = read_bytes(file);
        {
            auto holder = db::Conn::open(file);
            // With a rollback journal this also keeps readers out. In write-ahead mode SQLite
            // still lets others read, so there the version can be read and the lock is met at the
            // first write.
            ASSERT_TRUE(holder->batch("BEGIN EXCLUSIVE"));
            auto conn = db::open_at(dir.path());
            ASSERT_FALSE(conn);
            EXPECT_EQ(conn.error(), "database is locked");
            // Lets go of the lock without having written, so any difference in the bytes below
            // would come from open_at().
            ASSERT_TRUE(holder->batch("ROLLBACK"));
        }
        EXPECT_EQ(read_bytes(file), before);
        auto raw = db::Conn::open(file);
        // The version and the six sessions are still there, so the refused start neither migrated
        // the file nor emptied it.
        EXPECT_EQ(version_of(*raw), std::to_string(c.version));
        EXPECT_EQ(count(*raw, "sessions"), 6);
    }
}

TEST(DbOpen, AReadOnlyFileEndsTheStartAndNothingOutlastsTheMode) {
    struct Case {
        const char* name;
        std::vector<std::string> refused; // the files named
    };
    // The file itself at 0400, and the companions that an earlier run made as read-only as the file.
    const Case cases[] = {{"the file", {"kestrin.db"}},
                          {"companions left read-only", {"kestrin.db-wal", "kestrin.db-shm"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto file = dir.path() / "kestrin.db";
        {
            // When this block ends, the last connection closes and SQLite removes the log and its
            // companion, so each case starts from the database file alone.
            auto conn = db::open_at(dir.path());
            ASSERT_TRUE(conn) << conn.error();
            ASSERT_TRUE(conn->batch("INSERT INTO settings (key, value) VALUES ('kept', 'yes')"));
        }
        testing_support::ModesHold modes;
        ::chmod(file.c_str(), 0400);
        // Tells the two cases apart by the first file that the message has to name.
        bool companions = c.refused.front() != "kestrin.db";
        if (companions) {
            // SQLite gives the log and its index the permissions of the database file. Reading
            // while that is at 0400 creates both as read-only, and a connection that cannot write
            // leaves them behind when it closes. The database then becomes writable again, so the
            // companions alone stand in the way.
            auto reader = db::Conn::open(file);
            ASSERT_TRUE(reader);
            ASSERT_TRUE(reader->batch("SELECT count(*) FROM settings"));
            *reader = db::Conn();
            ::chmod(file.c_str(), 0600);
        }
        auto before = read_bytes(file);
        auto conn = db::open_at(dir.path());
        ASSERT_FALSE(conn);
        std::vector<std::string> named;
        for (const auto& f : c.refused)
            named.push_back((dir.path() / f).string());
        // With one file the text reads "... is read-only ... Make it writable again."; with two,
        // their full paths are joined by "and" and the verb and pronoun change to the plural.
        EXPECT_EQ(conn.error(), fmt::format("{} {} read-only (Permission denied). Make {} writable again.",
                                            fmt::join(named, " and "), companions ? "are" : "is",
                                            companions ? "them" : "it"));
        EXPECT_EQ(read_bytes(file), before);
        // A refused start leaves no companions of its own in the first case and does not delete
        // the ones it found in the second.
        for (auto companion : {"kestrin.db-wal", "kestrin.db-shm"})
            EXPECT_EQ(fs::exists(dir.path() / companion), companions) << companion;

        // Once the mode is mended the next start writes.
        for (const auto& f : c.refused)
            ::chmod((dir.path() / f).c_str(), 0600);
        auto mended = db::open_at(dir.path());
        ASSERT_TRUE(mended) << mended.error();
        // Changes the row written before the refusal, so it shows both that the data survived and
        // that the database can be written again.
        EXPECT_TRUE(mended->batch("UPDATE settings SET value = 'written' WHERE key = 'kept'"));
        EXPECT_EQ(mended->row("SELECT value FROM settings WHERE key = 'kept'", {},
                              [](const db::Row& r) { return r.text(0); }),
                  "written");
    }
}

TEST(DbOpen, ADiskThatRefusesNamesTheFolderAndTheSystemsReason) {
    using OnDisk = std::function<void(TightTmpfs&)>;
    using OnFolder = std::function<void(const fs::path&)>;
    struct Case {
        const char* name;
        bool existing;      // a database is there before the disk refuses
        OnDisk refuse;      // on a small file system; or else
        OnFolder mode;      // on an ordinary one, by the modes
        std::string sqlite; // SQLite's text, followed by the folder and the reason; none: the file
        std::string reason; // is named read-only
    };
    // The ways in which a small file system refuses: no space, no room for another file, or
    // mounted read-only. The two after them change permissions on an ordinary folder instead.
    OnDisk fill = [](TightTmpfs& d) { d.fill_bytes(); };
    OnDisk no_inode = [](TightTmpfs& d) { d.fill_inodes(); };
    OnDisk read_only = [](TightTmpfs& d) { d.set_read_only(true); };
    OnFolder file_0400 = [](const fs::path& f) { ::chmod((f / "kestrin.db").c_str(), 0400); };
    OnFolder folder_0500 = [](const fs::path& f) { ::chmod(f.c_str(), 0500); };
    const std::string full = "No space left on device", rofs = "Read-only file system",
                      denied = "Permission denied";
    const std::string cannot_open = "unable to open database file",
                      read_only_db = "attempt to write a readonly database";
    const Case cases[] = {
        {"full disk, new file", false, fill, {}, "database or disk is full", full},
        {"full disk, existing file", true, fill, {}, "disk I/O error", full},
        {"no inode, new file", false, no_inode, {}, cannot_open, full},
        {"no inode, existing file", true, no_inode, {}, cannot_open, full},
        {"read-only mount, new file", false, read_only, {}, cannot_open, rofs},
        {"read-only mount, existing file", true, read_only, {}, "", rofs},
        {"read-only mode", true, {}, file_0400, "", denied},
        {"unwritable folder, new file", false, {}, folder_0500, cannot_open, denied},
        {"unwritable folder, existing file", true, {}, folder_0500, read_only_db, denied},
    };
    // Two forms of message. With a text from SQLite it is, for example, "unable to open database
    // file (<folder>: Permission denied)"; without one, the database file itself is named as
    // read-only.
    auto expected = [](const Case& c, const fs::path& folder) {
        if (c.sqlite.empty())
            return fmt::format("{} is read-only ({}). Make it writable again.",
                               (folder / "kestrin.db").string(), c.reason);
        return fmt::format("{} ({}: {})", c.sqlite, folder.string(), c.reason);
    };
    // Gives back "written" or the error's text, so a failed comparison prints the reason by
    // itself.
    auto open_and_write = [](const fs::path& folder) -> std::string {
        auto conn = db::open_at(folder);
        if (!conn)
            return conn.error();
        // REPLACE, because the cases with an existing database on the small disk run this twice
        // with the same key, and a plain INSERT would then fail on the primary key.
        auto w = conn->batch("INSERT OR REPLACE INTO settings (key, value) VALUES ('after', 'yes')");
        return w ? "written" : w.error().message;
    };
    // The whole table runs in the namespace, where the test holds every capability over its own
    // files: ModesHold keeps the modes of the cases on ordinary folders.
    auto refused = testing_support::in_own_mounts([&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            TempDir dir;
            // A case has either a mode change or a refusing disk. Those with a mode change are
            // dealt with here and end with the continue.
            if (c.mode) {
                auto folder = dir.path() / "support";
                fs::create_directories(folder);
                if (c.existing) {
                    // The connection is a temporary and closes at once, which leaves a finished
                    // database and no companions before the modes change.
                    ASSERT_TRUE(db::open_at(folder));
                }
                testing_support::ModesHold modes;
                c.mode(folder);
                auto opened = db::open_at(folder);
                // If the opening succeeds against expectation, the word "opened" takes the place
                // of the error and the comparison fails with a clear text.
                EXPECT_EQ(opened ? std::string("opened") : opened.error(), expected(c, folder));
                for (auto companion : {"kestrin.db-wal", "kestrin.db-shm"})
                    EXPECT_FALSE(fs::exists(folder / companion)) << companion;
                ::chmod(folder.c_str(), 0700);
                ::chmod((folder / "kestrin.db").c_str(), 0600);
                // With the permissions back, the same folder must work, so the refused attempt has
                // left nothing behind that blocks the next one.
                EXPECT_EQ(open_and_write(folder), "written");
                continue;
            }
            TightTmpfs disk(dir.path() / "disk", std::size_t{1} << 20, 64);
            auto folder = disk.path() / "support";
            fs::create_directories(folder);
            if (c.existing) {
                ASSERT_EQ(open_and_write(folder), "written");
            }
            // Applied only after the existing database has been written, because the disk refuses
            // from here on.
            c.refuse(disk);
            {
                auto conn = db::open_at(folder);
                EXPECT_EQ(conn ? std::string("opened") : conn.error(), expected(c, folder));
            }
            // Given its space back, the next start writes.
            disk.give_back();
            // Done in every case, including those where the disk was never made read-only, so that
            // one ending serves them all.
            disk.set_read_only(false);
            EXPECT_EQ(open_and_write(folder), "written");
        }
    });
    // A value here is the reason why the table could not be run in its own mounts. The test is
    // then skipped with that reason instead of failing.
    if (refused)
        GTEST_SKIP() << *refused;
}

TEST(DbOpen, FailedMigrationStepLeavesTheOldVersionAndContents) {
    TempDir dir;
    make_fixture(dir.path(), 6, "6");
    {
        // A view where the ladder expects the projects table: adding its colour column fails after
        // the earlier steps of the same transaction have changed sessions.
        auto raw = db::Conn::open(dir.path() / "kestrin.db");
        // The rename keeps the data, and reading through the view still works; only ALTER TABLE on
        // the name projects fails.
        ASSERT_TRUE(raw->batch("ALTER TABLE projects RENAME TO projects_data; "
                               "CREATE VIEW projects AS SELECT * FROM projects_data;"));
    }
    auto file = dir.path() / "kestrin.db";
    auto before = read_bytes(file);
    auto conn = db::open_at(dir.path());
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error(), "Cannot add a column to a view");
    // Identical bytes mean that the whole ladder was undone. They also show that the file was not
    // switched to write-ahead mode, since SQLite would have recorded that in its header.
    EXPECT_EQ(read_bytes(file), before);
    auto raw = db::Conn::open(file);
    EXPECT_EQ(version_of(*raw), "6");
    std::vector<std::string> session_cols;
    for (const auto& i : table_info(*raw, "sessions"))
        session_cols.push_back(i.name);
    // Version 6 lacks both columns and the step before the failing one adds them, so their absence
    // shows that this step was rolled back together with the failed one.
    EXPECT_EQ(std::count(session_cols.begin(), session_cols.end(), "position"), 0);
    EXPECT_EQ(std::count(session_cols.begin(), session_cols.end(), "ai_title"), 0);
}

TEST(DbOpen, DeletingAProjectRemovesEverythingBelowIt) {
    TempDir dir;
    auto conn = db::open_at(dir.path());
    ASSERT_TRUE(conn);
    // Two projects with one workspace each. Project 1 has a notepad and sessions 1 and 2, project
    // 2 has session 3, and the parent session and the two notes point across from one project to
    // the other.
    ASSERT_TRUE(conn->batch(R"(
        INSERT INTO projects (id, path, name, default_branch) VALUES (1, '/a', 'a', 'main'), (2, '/b', 'b', 'main');
        INSERT INTO workspaces (id, project_id, site, branch, path, base) VALUES (1, 1, 's', 'b', '/a', 'main'),
                                                                                 (2, 2, 's', 'b', '/b', 'main');
        INSERT INTO notepads (id, project_id) VALUES (1, 1);
        INSERT INTO sessions (id, workspace_id, kind, cwd) VALUES (1, 1, 'agent', '/a');
        INSERT INTO sessions (id, workspace_id, kind, cwd, notepad_id) VALUES (2, 1, 'notepad', '/a', 1);
        INSERT INTO sessions (id, workspace_id, kind, cwd, parent_session_id) VALUES (3, 2, 'agent', '/b', 1);
        INSERT INTO attention (session_id, kind) VALUES (1, 'permission'), (3, 'done');
        INSERT INTO notes (from_session_id, from_label, to_workspace_id, text) VALUES (3, 'b', 1, 'to a'),
                                                                                      (1, 'a', 2, 'to b');
    )"));
    // One DELETE is all that runs; whatever disappears below does so through the cascades: project
    // to workspaces and notepads, workspace to sessions and notes, session to attention.
    ASSERT_TRUE(conn->execute("DELETE FROM projects WHERE id = ?1", {std::int64_t{1}}));
    EXPECT_EQ(count(*conn, "workspaces"), 1);
    EXPECT_EQ(count(*conn, "notepads"), 0);
    // Session 3 remains, as it belongs to workspace 2, and its attention row stays with it.
    EXPECT_EQ(count(*conn, "sessions"), 1);
    EXPECT_EQ(count(*conn, "attention"), 1);
    // A note goes with the workspace it is addressed to, not with its sender: the one to workspace
    // 1 is gone, and the one from session 1 to workspace 2 stays.
    EXPECT_EQ(count(*conn, "notes"), 1);
    // Plain numbers, not keys: the sessions they name are gone, they stay.
    EXPECT_EQ(literal(*conn, "sessions", "parent_session_id", 3), "1");
    EXPECT_EQ(count(*conn, "notes WHERE from_session_id = 1"), 1);
}

TEST(DbOpen, DeletingANotepadClosesItsTabs) {
    TempDir dir;
    auto conn = db::open_at(dir.path());
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->batch(R"(
        INSERT INTO projects (id, path, name, default_branch) VALUES (1, '/a', 'a', 'main');
        INSERT INTO workspaces (id, project_id, site, branch, path, base) VALUES (1, 1, 's', 'b', '/a', 'main');
        INSERT INTO notepads (id, project_id) VALUES (1, 1);
        INSERT INTO sessions (workspace_id, kind, cwd, notepad_id) VALUES (1, 'notepad', '/a', 1), (1, 'shell', '/a', NULL);
        DELETE FROM notepads WHERE id = 1;
    )"));
    // The notepad's session went with it. The shell session has NULL as its notepad, which refers
    // to nothing, so the cascade leaves it.
    EXPECT_EQ(count(*conn, "sessions"), 1);
}

TEST(DbAddColumn, AddsOnceByTheDefinitionsFirstWord) {
    TempDir dir;
    auto conn = db::Conn::open(dir.path() / "x.db");
    ASSERT_TRUE(conn->batch("CREATE TABLE t (id INTEGER PRIMARY KEY)"));
    // True means that the column was added, and false on the second call that it was there
    // already, so a repeated step does no harm.
    EXPECT_EQ(db::add_column(*conn, "t", "flag INTEGER NOT NULL DEFAULT 0").value(), true);
    EXPECT_EQ(db::add_column(*conn, "t", "flag INTEGER NOT NULL DEFAULT 0").value(), false);
    // A definition may be a name alone, as SQLite does not require a type; the first word is then
    // the whole text.
    EXPECT_EQ(db::add_column(*conn, "t", "bare").value(), true);
    // The check for an existing column respects case, so "Flag" is not recognised as "flag" and
    // goes on to ALTER TABLE. SQLite ignores case in column names and refuses it.
    EXPECT_EQ(db::add_column(*conn, "t", "Flag TEXT").error().message, "duplicate column name: Flag");
    // A table that does not exist is an error with SQLite's own text, and not a false that would
    // read as "already there".
    auto missing = db::add_column(*conn, "nope", "x TEXT");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "no such table: nope");
}

} // namespace
