#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common_core/core/json_text.h"
#include "server/store/paths.h"

struct sqlite3;
struct sqlite3_stmt;

namespace oske::store {

// Serialises every block that may write (with_db). Held for the whole block; re-entrant, so an operation holding a
// connection may open a second, read-only one on the same thread (it sees only committed data and must not write).
// A caller may hold it itself around several connections. Read-only blocks (with_read_db) do not take it.
extern std::recursive_mutex DB_LOCK;

// One result row. Values are read by column name (ASCII case-insensitive, like SQLite's own names), never by
// position, because upgraded databases keep added columns at the end of a table. Reading an unknown column throws
// std::out_of_range; reading NULL through a non-optional accessor, or a value of the wrong kind, throws StoreError.
class Row {
 public:
  using Value = std::variant<std::monostate, std::int64_t, double, std::string>;

  Row(std::shared_ptr<const std::vector<std::string>> columns, std::vector<Value> values);

  bool has(std::string_view name) const;
  bool is_null(std::string_view name) const;
  std::string text(std::string_view name) const;      // integers and doubles are given as their text
  std::int64_t integer(std::string_view name) const;  // a double only when it is whole
  double real(std::string_view name) const;           // integers are widened
  bool boolean(std::string_view name) const { return integer(name) != 0; }
  std::optional<std::string> opt_text(std::string_view name) const;
  std::optional<std::int64_t> opt_integer(std::string_view name) const;
  std::optional<double> opt_real(std::string_view name) const;
  Json json(std::string_view name) const;  // null, integer, double or string
  Json to_json() const;                    // object with the columns in select order

  const std::vector<std::string>& columns() const { return *columns_; }
  const Value& value(std::string_view name) const;

 private:
  std::size_t index(std::string_view name) const;

  std::shared_ptr<const std::vector<std::string>> columns_;
  std::vector<Value> values_;
};

// Compares two values in SQLite's order of values under the BINARY collation (NULL, then numbers by value, then
// text and blobs by their bytes): negative, zero or positive. For ordering rows in memory exactly as ORDER BY would.
int compare_values(const Row::Value& a, const Row::Value& b);

// The current row of a statement walked by Statement::each, read by column index (resolved once by name with
// Statement::column). The same conversions and failures as Row's accessors; text_view points into SQLite's
// buffer and is valid only until the visitor returns.
class RowCursor {
 public:
  explicit RowCursor(sqlite3_stmt* stmt) : stmt_(stmt) {}

  bool is_null(int i) const;
  bool is_text(int i) const;                // stored as text or blob, what Row holds as a std::string
  std::string_view text_view(int i) const;  // integers and doubles are not converted: "" for them and for NULL
  std::string text(int i) const;
  std::int64_t integer(int i) const;
  double real(int i) const;
  std::optional<std::string> opt_text(int i) const;
  std::optional<std::int64_t> opt_integer(int i) const;
  std::optional<double> opt_real(int i) const;
  Json json(int i) const;
  Row::Value value(int i) const;

 private:
  sqlite3_stmt* stmt_;
};

namespace detail {
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
}  // namespace detail

class Db;
struct StatementCache;
namespace detail {
class Lease;
}

// A prepared statement, reusable for repeated executions (each run/query resets it and binds anew). Values are
// always bound, never spliced into the SQL text. Bindable: integers, bool (0/1), double, std::string,
// std::string_view, const char*, std::nullopt, std::optional<T> of these, and oske::Json scalars (null, boolean,
// number, string; arrays and objects are refused). The number of values must equal the statement's parameters.
// Must not outlive the connection it was prepared on.
class Statement {
 public:
  Statement(Db& db, std::string_view sql);
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  template <typename... Args>
  std::int64_t run(const Args&... args) {
    start(sizeof...(Args));
    int i = 0;
    (bind(++i, args), ...);
    return execute();
  }

  template <typename... Args>
  std::vector<Row> query(const Args&... args) {
    start(sizeof...(Args));
    int i = 0;
    (bind(++i, args), ...);
    return fetch(0);
  }

  template <typename... Args>
  std::optional<Row> query_one(const Args&... args) {
    start(sizeof...(Args));
    int i = 0;
    (bind(++i, args), ...);
    std::vector<Row> rows = fetch(1);
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
  }

  // The index of a result column by name (ASCII case-insensitive); std::out_of_range for an unknown one.
  int column(std::string_view name) const;

  // Runs the statement and hands each result row to fn(const RowCursor&) as it is stepped, without building
  // rows: for the long lists, where copying every value into a Row cost more than the query itself.
  template <typename F, typename... Args>
  void each(F&& fn, const Args&... args) {
    start(sizeof...(Args));
    int i = 0;
    (bind(++i, args), ...);
    begin_walk();
    struct Reset {
      Statement* s;
      ~Reset() { s->end_walk(); }
    } reset{this};
    const RowCursor cursor(stmt_);
    while (step_row()) fn(cursor);
  }

 private:
  template <typename T>
  void bind(int i, const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
      bind_int(i, value ? 1 : 0);
    } else if constexpr (std::is_integral_v<T>) {
      bind_int(i, static_cast<std::int64_t>(value));
    } else if constexpr (std::is_floating_point_v<T>) {
      bind_double(i, static_cast<double>(value));
    } else if constexpr (std::is_same_v<T, std::nullopt_t> || std::is_same_v<T, std::nullptr_t>) {
      bind_null(i);
    } else if constexpr (std::is_same_v<T, Json>) {
      bind_json(i, value);
    } else if constexpr (detail::IsOptional<T>::value) {
      if (value.has_value()) {
        bind(i, *value);
      } else {
        bind_null(i);
      }
    } else {
      static_assert(std::is_convertible_v<const T&, std::string_view>, "value cannot be bound to a statement");
      bind_text(i, std::string_view(value));
    }
  }

  void start(std::size_t arg_count);
  void release() noexcept;
  void bind_int(int i, std::int64_t value);
  void bind_double(int i, double value);
  void bind_text(int i, std::string_view value);
  void bind_null(int i);
  void bind_json(int i, const Json& value);
  std::int64_t execute();
  std::vector<Row> fetch(std::size_t limit);
  void begin_walk();
  bool step_row();
  void end_walk() noexcept;

  sqlite3* db_;
  sqlite3_stmt* stmt_;
  StatementCache* cache_;  // the connection's; the statement goes back there instead of being finalized
  std::string sql_;
  bool writes_data_;  // INSERT/UPDATE/DELETE/REPLACE (or a writing WITH): opens a transaction first
  std::shared_ptr<const std::vector<std::string>> columns_;
};

// An open SQLite connection, move-only; closing happens in the destructor. Not thread-safe: use it on the thread
// that holds DB_LOCK. Transactions follow the implicit scheme the system is built around: reads before the first
// data change run outside a transaction; a data-changing statement run in autocommit mode first issues BEGIN;
// DDL and PRAGMAs never open one. Every SQLite failure is thrown: ConstraintError for SQLITE_CONSTRAINT* (SQLite's
// message, e.g. "UNIQUE constraint failed: catalog_groups.prefix"), StoreError otherwise.
// Which committed state of the live database a read block sees, where that is known exactly: the pool's generation
// (moved roots, a restore), the commits made through this process's write connections, and the commits seen made by
// another program (which this process is never told of; each read connection notices them by SQLite's data version
// moving without a commit of ours). Two read blocks with the same version see the same data, so what one derived
// from it may serve the other.
struct DataVersion {
  std::uint64_t generation = 0;
  std::uint64_t commits = 0;
  std::uint64_t others = 0;
  bool operator==(const DataVersion&) const = default;
};

class Db {
 public:
  // Opens (creating the file if missing, not its folders), sets the 5 s busy timeout and enables foreign keys.
  static Db open(const std::filesystem::path& path);

  Db(Db&& other) noexcept;
  Db& operator=(Db&& other) noexcept;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  ~Db();

  // Runs a parameterless script of one or more statements, each under the implicit-transaction rule.
  void exec(std::string_view sql);

  // One statement with bound values: rows changed (0 for anything but a data change) / all rows / the first row.
  template <typename... Args>
  std::int64_t run(std::string_view sql, const Args&... args) {
    return Statement(*this, sql).run(args...);
  }
  template <typename... Args>
  std::vector<Row> query(std::string_view sql, const Args&... args) {
    return Statement(*this, sql).query(args...);
  }
  template <typename... Args>
  std::optional<Row> query_one(std::string_view sql, const Args&... args) {
    return Statement(*this, sql).query_one(args...);
  }
  Statement prepare(std::string_view sql) { return Statement(*this, sql); }

  std::int64_t last_insert_rowid() const;
  bool in_transaction() const;

  void begin_immediate();  // takes the write lock at once; fails when a transaction is open
  void commit();           // no-op outside a transaction
  void rollback();         // no-op outside a transaction

  // The raw handle, for facilities this class does not wrap (the online backup). Owned by this object.
  sqlite3* handle() const { return db_; }

  // The version of the state a read block sees, when it is known exactly (set as the block begins); nothing in a
  // write block, on a file other than the live database, or when a commit landed while the block's snapshot began.
  const std::optional<DataVersion>& snapshot_version() const { return snapshot_version_; }

 private:
  explicit Db(sqlite3* db);
  friend class Statement;

  sqlite3* db_;
  // Prepared statements by SQL text, kept for the connection's life: an operation that assembles many records
  // runs the same few statements again and again, and preparing them again cost more than running them.
  std::unique_ptr<StatementCache> cache_;
  std::optional<DataVersion> snapshot_version_;
  // What the connection's last read block saw: SQLite's data version and this process's commits then.
  std::optional<std::int64_t> seen_data_version_;
  std::uint64_t seen_commits_ = 0;
  friend class detail::Lease;
};

namespace detail {

// A connection borrowed for one block of work. Connections to the live database (app_paths().db()) are kept open
// between blocks and handed out again, so an operation neither reopens the file nor reads its schema again and
// keeps its prepared statements; they run in write-ahead mode with synchronous=FULL, so a reader never waits for
// the writer and a committed change survives a power cut. Any other file (a restore candidate, a backup being
// written) is opened for the block and closed after it, in SQLite's default journal mode, so nothing keeps it open
// or leaves -wal/-shm files beside it. A read lease's connection refuses every change (query_only).
class Lease {
 public:
  enum class Kind { kWrite, kRead };
  Lease(const std::filesystem::path& path, Kind kind);
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease();  // back to the pool when it is clean and still current; closed otherwise
  Db& db() { return *db_; }
  // Opens the read transaction and takes its snapshot at once, noting its version when it is known exactly.
  void begin_read();

 private:
  std::unique_ptr<Db> db_;
  Kind kind_;
  bool pooled_;
  std::uint64_t generation_;
};

// Marks the calling thread as inside a read-only block for its life: a write block opened meanwhile on this thread
// is a programming error (std::logic_error), since it would run outside the reader's snapshot.
class ReadScope {
 public:
  ReadScope();
  ~ReadScope();
  ReadScope(const ReadScope&) = delete;
  ReadScope& operator=(const ReadScope&) = delete;
};

void refuse_write_inside_read();

template <typename F>
auto run_block(Db& db, F& fn) -> std::decay_t<std::invoke_result_t<F&, Db&>> {
  using Result = std::decay_t<std::invoke_result_t<F&, Db&>>;
  auto roll_back = [&db] {
    try {
      db.rollback();
    } catch (...) {
      // The original failure is what the caller needs; the lease closes a connection left in a transaction.
    }
  };
  if constexpr (std::is_void_v<Result>) {
    try {
      fn(db);
    } catch (...) {
      roll_back();
      throw;
    }
    db.commit();
  } else {
    std::optional<Result> result;
    try {
      result.emplace(fn(db));
    } catch (...) {
      roll_back();
      throw;
    }
    db.commit();
    return std::move(*result);
  }
}

}  // namespace detail

// The scoped connection: lock DB_LOCK, create the file's folders, borrow a connection, run fn(db), commit on normal
// return or roll back and rethrow the failure unchanged, give the connection back, then release the lock. Returns
// fn's result. Reads before the block's first change run outside a transaction, as they always have.
template <typename F>
auto with_db(const std::filesystem::path& path, F&& fn) -> std::decay_t<std::invoke_result_t<F&, Db&>> {
  detail::refuse_write_inside_read();
  std::lock_guard<std::recursive_mutex> lock(DB_LOCK);
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  detail::Lease lease(path, detail::Lease::Kind::kWrite);
  return detail::run_block(lease.db(), fn);
}

template <typename F>
auto with_db(F&& fn) {
  return with_db(app_paths().db(), std::forward<F>(fn));
}

// A read-only block on a connection of its own, without DB_LOCK: it runs beside a write on another thread and sees
// one committed state of the whole database from its first read to its end (one read transaction). fn must not
// change anything (the connection refuses it) nor open a write block (std::logic_error). The folder must exist.
template <typename F>
auto with_read_db(const std::filesystem::path& path, F&& fn) -> std::decay_t<std::invoke_result_t<F&, Db&>> {
  detail::ReadScope scope;
  detail::Lease lease(path, detail::Lease::Kind::kRead);
  lease.begin_read();
  return detail::run_block(lease.db(), fn);
}

template <typename F>
auto with_read_db(F&& fn) {
  return with_read_db(app_paths().db(), std::forward<F>(fn));
}

// Held by a restore around its replacement of the live database, in place of DB_LOCK (which it takes): no write
// runs meanwhile; reads beside it keep the snapshot they began with (the copy is one transaction). When it ends,
// every kept connection is closed: idle ones at once, borrowed ones when they come back, so every later block
// opens the new file afresh and the last close folds the write-ahead log back into it.
class LiveDatabaseReplacement {
 public:
  LiveDatabaseReplacement();
  ~LiveDatabaseReplacement();
  LiveDatabaseReplacement(const LiveDatabaseReplacement&) = delete;
  LiveDatabaseReplacement& operator=(const LiveDatabaseReplacement&) = delete;

 private:
  std::lock_guard<std::recursive_mutex> lock_;
};

// Closes every idle kept connection and retires the borrowed ones (for tests and for moving the roots).
void close_kept_connections();

// The number of commits made through this process's write connections (and replacements of the live database) so
// far, and a wait for the next: returns once the number differs from `seen` or `timeout` has passed, with the
// number then. For work that follows the data without being told of each change (caches rebuilt when quiet).
std::uint64_t commits_done();
std::uint64_t wait_for_commit(std::uint64_t seen, std::chrono::milliseconds timeout);

}  // namespace oske::store
