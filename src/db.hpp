#pragma once
// The per-user SQLite database: the connection, its schema (version 16) and the migrations.
//
// Threading: one connection for the whole process behind the mutex of `Db`. Lock it for one
// operation's statements (or one transaction) and never while waiting for a child process,
// the page or a socket peer.

#include "error.hpp"
#include "try.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace app {
class App;
}

namespace db {

inline constexpr int kSchemaVersion = 16;
inline constexpr const char* kFileName = "kestrin.db";

// A database error: SQLite's own message, or "Query returned no rows"; with SQLite's primary
// result code and the errno of the system call that failed, where SQLite gives them (else 0).
struct Error {
    std::string message;
    int code = 0;
    int system_errno = 0;
};
template <class T> using Result = std::expected<T, Error>;

// A database error as a command's: kind `db` with SQLite's message.
error::AppError app_error(const Error& e);
// A database result as a command's: a database error becomes kind `db`.
template <class T> error::Result<T> app_result(Result<T> r) {
    if (!r)
        return std::unexpected(app_error(r.error()));
    if constexpr (std::is_void_v<T>)
        return {};
    else
        return std::move(*r);
}

// Values a statement can bind; text is bound as a copy.
struct Null {};
using Param = std::variant<Null, std::int64_t, double, std::string, std::string_view>;

// One result row of a prepared statement; columns by position in the SELECT list.
class Row {
  public:
    explicit Row(sqlite3_stmt* s) : stmt_(s) {}
    bool is_null(int col) const;
    std::int64_t int64(int col) const;
    double real(int col) const;
    std::string text(int col) const;
    std::optional<std::int64_t> opt_int64(int col) const;
    std::optional<std::string> opt_text(int col) const;
    bool flag(int col) const { return int64(col) != 0; }

  private:
    sqlite3_stmt* stmt_;
};

class Conn {
  public:
    Conn() = default;
    explicit Conn(sqlite3* handle) : db_(handle) {}
    Conn(Conn&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
    Conn& operator=(Conn&& o) noexcept;
    Conn(const Conn&) = delete;
    ~Conn();

    // Opens (creating when missing) a read-write connection without SQLite's own mutex.
    static Result<Conn> open(const std::filesystem::path& file);

    // Runs a batch of statements without parameters.
    Result<void> batch(std::string_view sql);
    // Runs one statement; returns the number of changed rows.
    Result<int> execute(std::string_view sql, std::initializer_list<Param> params = {});
    // Runs one statement for its effect alone.
    Result<void> run(std::string_view sql, std::initializer_list<Param> params = {}) {
        TRY(execute(sql, params));
        return {};
    }
    // Runs a query and calls `each` for every row.
    Result<void> each(std::string_view sql, std::initializer_list<Param> params,
                      const std::function<void(const Row&)>& each);
    // Runs a query that must return a row; "Query returned no rows" otherwise.
    template <class F>
    auto row(std::string_view sql, std::initializer_list<Param> params, F&& map)
        -> Result<std::invoke_result_t<F, const Row&>> {
        std::optional<std::invoke_result_t<F, const Row&>> out;
        TRY(each(sql, params, [&](const Row& row) {
            if (!out)
                out.emplace(map(row));
        }));
        if (!out)
            return std::unexpected(Error{"Query returned no rows"});
        return std::move(*out);
    }
    // Runs a query and maps every row.
    template <class F>
    auto rows(std::string_view sql, std::initializer_list<Param> params, F&& map)
        -> Result<std::vector<std::invoke_result_t<F, const Row&>>> {
        std::vector<std::invoke_result_t<F, const Row&>> out;
        TRY(each(sql, params, [&](const Row& row) { out.push_back(map(row)); }));
        return out;
    }
    // Runs a query and reads every row with `read`, which answers a `Result`; the first row that
    // does not read fails the call.
    template <class F>
    auto collect(std::string_view sql, std::initializer_list<Param> params, F&& read)
        -> Result<std::vector<typename std::invoke_result_t<F, const Row&>::value_type>> {
        std::vector<typename std::invoke_result_t<F, const Row&>::value_type> out;
        std::optional<Error> bad;
        TRY(each(sql, params, [&](const Row& row) {
            if (bad)
                return;
            auto v = read(row);
            if (v)
                out.push_back(std::move(*v));
            else
                bad = v.error();
        }));
        if (bad)
            return std::unexpected(std::move(*bad));
        return out;
    }
    // Runs `work` inside BEGIN … COMMIT; a failure rolls back and is returned.
    template <class T, class F> Result<T> transaction(F&& work) {
        TRY(batch("BEGIN"));
        Result<T> r = work();
        if (!r) {
            (void)batch("ROLLBACK");
            return r;
        }
        if (auto c = batch("COMMIT"); !c) {
            (void)batch("ROLLBACK");
            return std::unexpected(c.error());
        }
        return r;
    }

    std::int64_t last_insert_rowid() const;
    sqlite3* raw() const { return db_; }

  private:
    Error last_error() const;
    sqlite3* db_ = nullptr;
};

// The application's connection behind one mutex.
class Db {
  public:
    explicit Db(Conn c) : conn_(std::move(c)) {}

    class Guard {
      public:
        Guard(std::mutex& m, Conn& c) : lock_(m), conn_(&c) {}
        Conn& operator*() const { return *conn_; }
        Conn* operator->() const { return conn_; }

      private:
        std::unique_lock<std::mutex> lock_;
        Conn* conn_;
    };
    Guard lock() { return Guard(mutex_, conn_); }

  private:
    std::mutex mutex_; // guards conn_
    Conn conn_;
};

// Opens or creates `kestrin.db` in `folder` (created 0700 when missing) and brings it to version 16.
// Refuses a newer file and a version it cannot read, leaving the file untouched.
std::expected<Conn, std::string> open_at(const std::filesystem::path& folder);
// The same in the application's support folder.
std::expected<Conn, std::string> open(app::App& app);

// Gives the n-th id position n (from 1), in one transaction; `update_sql` binds the position as ?1
// and the id as ?2.
Result<void> write_positions(Conn& c, std::string_view update_sql, const std::vector<std::int64_t>& ids);
// Adds a column unless the table has one of that name; answers whether it was added.
Result<bool> add_column(Conn& c, std::string_view table, std::string_view definition);

} // namespace db
