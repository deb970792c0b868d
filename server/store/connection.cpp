#include "server/store/connection.h"

#include <sqlite3.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <utility>

#include "server/store/errors.h"

namespace oske::store {

std::recursive_mutex DB_LOCK;

namespace {

// SQLite's message is the contract for constraint failures (the request handler maps known texts to its own).
[[noreturn]] void throw_error(sqlite3* db, int rc) {
  std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  if ((rc & 0xff) == SQLITE_CONSTRAINT) throw ConstraintError(message);
  throw StoreError(message);
}

// A failed step: the message is read before the reset, which ends the statement's read.
[[noreturn]] void throw_step_error(sqlite3* db, sqlite3_stmt* stmt, int rc) {
  std::string message = sqlite3_errmsg(db);
  sqlite3_reset(stmt);
  if ((rc & 0xff) == SQLITE_CONSTRAINT) throw ConstraintError(message);
  throw StoreError(message);
}

void check(sqlite3* db, int rc) {
  if (rc != SQLITE_OK) throw_error(db, rc);
}

// Skips white space, comments and empty statements, as SQLite's tokenizer does between statements.
const char* skip_filler(const char* p, const char* end) {
  while (p < end) {
    if (std::isspace(static_cast<unsigned char>(*p)) || *p == ';') {
      ++p;
    } else if (end - p >= 2 && p[0] == '-' && p[1] == '-') {
      while (p < end && *p != '\n') ++p;
    } else if (end - p >= 2 && p[0] == '/' && p[1] == '*') {
      p += 2;
      while (end - p >= 2 && !(p[0] == '*' && p[1] == '/')) ++p;
      p = end - p >= 2 ? p + 2 : end;
    } else {
      break;
    }
  }
  return p;
}

bool keyword_is(std::string_view word, std::string_view keyword) {
  if (word.size() != keyword.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(word[i])) != keyword[i]) return false;
  }
  return true;
}

// The statements before which an implicit BEGIN is issued: data changes only. DDL, PRAGMAs and transaction
// control run as they are, so a column added before the first data change takes effect at once.
bool changes_data(sqlite3_stmt* stmt) {
  const char* sql = sqlite3_sql(stmt);
  std::string_view text(sql);
  const char* p = skip_filler(text.data(), text.data() + text.size());
  const char* q = p;
  while (q < text.data() + text.size() && std::isalpha(static_cast<unsigned char>(*q))) ++q;
  std::string_view word(p, static_cast<std::size_t>(q - p));
  if (keyword_is(word, "INSERT") || keyword_is(word, "UPDATE") || keyword_is(word, "DELETE") ||
      keyword_is(word, "REPLACE")) {
    return true;
  }
  return keyword_is(word, "WITH") && sqlite3_stmt_readonly(stmt) == 0;
}

void begin_if_needed(sqlite3* db, bool writes_data) {
  if (writes_data && sqlite3_get_autocommit(db) != 0) check(db, sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr));
}

// ASCII only, like SQLite's names; inline folding rather than std::tolower, because every column read by name
// comes through here (tens of thousands of rows in a list).
constexpr unsigned char ascii_lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(static_cast<unsigned char>(a[i])) != ascii_lower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

Row::Value column_value(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(stmt, i));
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt, i);
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
    }
    case SQLITE_BLOB: {
      const auto* blob = static_cast<const char*>(sqlite3_column_blob(stmt, i));
      return blob != nullptr ? std::string(blob, static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)))
                             : std::string();
    }
    default:
      return std::monostate{};
  }
}

}  // namespace

// ---- Row ----

Row::Row(std::shared_ptr<const std::vector<std::string>> columns, std::vector<Value> values)
    : columns_(std::move(columns)), values_(std::move(values)) {}

std::size_t Row::index(std::string_view name) const {
  for (std::size_t i = 0; i < columns_->size(); ++i) {
    if (iequals((*columns_)[i], name)) return i;
  }
  throw std::out_of_range("no such column in row: " + std::string(name));
}

bool Row::has(std::string_view name) const {
  for (const std::string& column : *columns_) {
    if (iequals(column, name)) return true;
  }
  return false;
}

const Row::Value& Row::value(std::string_view name) const { return values_[index(name)]; }

bool Row::is_null(std::string_view name) const { return std::holds_alternative<std::monostate>(value(name)); }

std::optional<std::string> Row::opt_text(std::string_view name) const {
  const Value& v = value(name);
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&v)) return double_repr(*d);
  return std::nullopt;
}

std::optional<std::int64_t> Row::opt_integer(std::string_view name) const {
  const Value& v = value(name);
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (const auto* d = std::get_if<double>(&v)) {
    if (*d == static_cast<double>(static_cast<std::int64_t>(*d))) return static_cast<std::int64_t>(*d);
  }
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  throw StoreError("column is not an integer: " + std::string(name));
}

std::optional<double> Row::opt_real(std::string_view name) const {
  const Value& v = value(name);
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  throw StoreError("column is not a number: " + std::string(name));
}

std::string Row::text(std::string_view name) const {
  std::optional<std::string> v = opt_text(name);
  if (!v) throw StoreError("column is NULL: " + std::string(name));
  return std::move(*v);
}

std::int64_t Row::integer(std::string_view name) const {
  std::optional<std::int64_t> v = opt_integer(name);
  if (!v) throw StoreError("column is NULL: " + std::string(name));
  return *v;
}

double Row::real(std::string_view name) const {
  std::optional<double> v = opt_real(name);
  if (!v) throw StoreError("column is NULL: " + std::string(name));
  return *v;
}

namespace {
Json to_json_value(const Row::Value& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  return nullptr;
}
}  // namespace

Json Row::json(std::string_view name) const { return to_json_value(value(name)); }

Json Row::to_json() const {
  Json out = Json::object();
  for (std::size_t i = 0; i < values_.size(); ++i) out[(*columns_)[i]] = to_json_value(values_[i]);
  return out;
}

int compare_values(const Row::Value& a, const Row::Value& b) {
  auto kind = [](const Row::Value& v) {
    if (std::holds_alternative<std::monostate>(v)) return 0;
    if (std::holds_alternative<std::string>(v)) return 2;
    return 1;
  };
  const int ka = kind(a);
  const int kb = kind(b);
  if (ka != kb) return ka < kb ? -1 : 1;
  if (ka == 0) return 0;
  if (ka == 2) {
    const int c = std::get<std::string>(a).compare(std::get<std::string>(b));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  const auto* ia = std::get_if<std::int64_t>(&a);
  const auto* ib = std::get_if<std::int64_t>(&b);
  if (ia != nullptr && ib != nullptr) return *ia < *ib ? -1 : (*ia > *ib ? 1 : 0);
  const double da = ia != nullptr ? static_cast<double>(*ia) : std::get<double>(a);
  const double db = ib != nullptr ? static_cast<double>(*ib) : std::get<double>(b);
  return da < db ? -1 : (da > db ? 1 : 0);
}

// ---- Statement ----

struct StatementCache {
  static constexpr std::size_t kLimit = 64;
  std::unordered_map<std::string, sqlite3_stmt*> idle;
  ~StatementCache() {
    for (auto& entry : idle) sqlite3_finalize(entry.second);
  }
};

Statement::Statement(Db& db, std::string_view sql)
    : db_(db.db_), stmt_(nullptr), cache_(db.cache_.get()), sql_(sql), writes_data_(false) {
  if (cache_ != nullptr) {
    auto it = cache_->idle.find(sql_);
    if (it != cache_->idle.end()) {
      stmt_ = it->second;
      cache_->idle.erase(it);
      writes_data_ = changes_data(stmt_);
      return;
    }
  }
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, &tail);
  if (rc != SQLITE_OK) throw_error(db_, rc);
  if (stmt_ == nullptr) throw StoreError("empty SQL statement");
  if (skip_filler(tail, sql.data() + sql.size()) != sql.data() + sql.size()) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    throw StoreError("You can only execute one statement at a time.");
  }
  writes_data_ = changes_data(stmt_);
}

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_),
      stmt_(std::exchange(other.stmt_, nullptr)),
      cache_(other.cache_),
      sql_(std::move(other.sql_)),
      writes_data_(other.writes_data_),
      columns_(std::move(other.columns_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release();
    db_ = other.db_;
    stmt_ = std::exchange(other.stmt_, nullptr);
    cache_ = other.cache_;
    sql_ = std::move(other.sql_);
    writes_data_ = other.writes_data_;
    columns_ = std::move(other.columns_);
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() noexcept {
  if (stmt_ == nullptr) return;
  sqlite3_stmt* stmt = std::exchange(stmt_, nullptr);
  if (cache_ != nullptr && cache_->idle.size() < StatementCache::kLimit) {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    try {
      if (cache_->idle.emplace(sql_, stmt).second) return;
    } catch (...) {
      // Out of memory: finalizing below is always right.
    }
  }
  sqlite3_finalize(stmt);
}

void Statement::start(std::size_t arg_count) {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  auto expected = static_cast<std::size_t>(sqlite3_bind_parameter_count(stmt_));
  if (arg_count != expected) {
    throw StoreError("Incorrect number of bindings supplied. The current statement uses " + std::to_string(expected) +
                     ", and there are " + std::to_string(arg_count) + " supplied.");
  }
}

void Statement::bind_int(int i, std::int64_t value) { check(db_, sqlite3_bind_int64(stmt_, i, value)); }

void Statement::bind_double(int i, double value) { check(db_, sqlite3_bind_double(stmt_, i, value)); }

void Statement::bind_text(int i, std::string_view value) {
  check(db_, sqlite3_bind_text64(stmt_, i, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

void Statement::bind_null(int i) { check(db_, sqlite3_bind_null(stmt_, i)); }

void Statement::bind_json(int i, const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return bind_null(i);
    case Json::value_t::boolean:
      return bind_int(i, value.get<bool>() ? 1 : 0);
    case Json::value_t::number_integer:
      return bind_int(i, value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return bind_int(i, static_cast<std::int64_t>(value.get<std::uint64_t>()));
    case Json::value_t::number_float:
      return bind_double(i, value.get<double>());
    case Json::value_t::string:
      return bind_text(i, value.get_ref<const std::string&>());
    default:
      throw StoreError("a JSON array or object cannot be bound; store its text");
  }
}

std::int64_t Statement::execute() {
  begin_if_needed(db_, writes_data_);
  int rc;
  while ((rc = sqlite3_step(stmt_)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) throw_step_error(db_, stmt_, rc);
  sqlite3_reset(stmt_);
  return writes_data_ ? sqlite3_changes64(db_) : 0;
}

std::vector<Row> Statement::fetch(std::size_t limit) {
  begin_if_needed(db_, writes_data_);
  const int count = sqlite3_column_count(stmt_);
  if (!columns_ || columns_->size() != static_cast<std::size_t>(count)) {
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) names.emplace_back(sqlite3_column_name(stmt_, i));
    columns_ = std::make_shared<const std::vector<std::string>>(std::move(names));
  }
  std::vector<Row> rows;
  while (limit == 0 || rows.size() < limit) {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) throw_step_error(db_, stmt_, rc);
    std::vector<Row::Value> values;
    values.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) values.push_back(column_value(stmt_, i));
    rows.emplace_back(columns_, std::move(values));
  }
  // Resetting ends the statement's read, so an early stop holds no lock.
  sqlite3_reset(stmt_);
  return rows;
}

int Statement::column(std::string_view name) const {
  const int count = sqlite3_column_count(stmt_);
  for (int i = 0; i < count; ++i) {
    if (iequals(sqlite3_column_name(stmt_, i), name)) return i;
  }
  throw std::out_of_range("no such column in row: " + std::string(name));
}

void Statement::begin_walk() { begin_if_needed(db_, writes_data_); }

bool Statement::step_row() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE) throw_step_error(db_, stmt_, rc);
  return false;
}

void Statement::end_walk() noexcept { sqlite3_reset(stmt_); }

// ---- RowCursor ----

Row::Value RowCursor::value(int i) const { return column_value(stmt_, i); }

bool RowCursor::is_null(int i) const { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }

bool RowCursor::is_text(int i) const {
  const int type = sqlite3_column_type(stmt_, i);
  return type == SQLITE_TEXT || type == SQLITE_BLOB;
}

std::string_view RowCursor::text_view(int i) const {
  const int type = sqlite3_column_type(stmt_, i);
  if (type == SQLITE_TEXT) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
    return {text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i))};
  }
  if (type == SQLITE_BLOB) {
    const auto* blob = static_cast<const char*>(sqlite3_column_blob(stmt_, i));
    return blob != nullptr ? std::string_view(blob, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)))
                           : std::string_view();
  }
  return {};
}

std::optional<std::string> RowCursor::opt_text(int i) const {
  switch (sqlite3_column_type(stmt_, i)) {
    case SQLITE_INTEGER:
      return std::to_string(static_cast<std::int64_t>(sqlite3_column_int64(stmt_, i)));
    case SQLITE_FLOAT:
      return double_repr(sqlite3_column_double(stmt_, i));
    case SQLITE_NULL:
      return std::nullopt;
    default:
      return std::string(text_view(i));
  }
}

std::optional<std::int64_t> RowCursor::opt_integer(int i) const {
  switch (sqlite3_column_type(stmt_, i)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, i));
    case SQLITE_FLOAT: {
      const double d = sqlite3_column_double(stmt_, i);
      if (d == static_cast<double>(static_cast<std::int64_t>(d))) return static_cast<std::int64_t>(d);
      break;
    }
    case SQLITE_NULL:
      return std::nullopt;
    default:
      break;
  }
  throw StoreError("column is not an integer: " + std::string(sqlite3_column_name(stmt_, i)));
}

std::optional<double> RowCursor::opt_real(int i) const {
  switch (sqlite3_column_type(stmt_, i)) {
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt_, i);
    case SQLITE_INTEGER:
      return static_cast<double>(sqlite3_column_int64(stmt_, i));
    case SQLITE_NULL:
      return std::nullopt;
    default:
      throw StoreError("column is not a number: " + std::string(sqlite3_column_name(stmt_, i)));
  }
}

std::string RowCursor::text(int i) const {
  std::optional<std::string> v = opt_text(i);
  if (!v) throw StoreError("column is NULL: " + std::string(sqlite3_column_name(stmt_, i)));
  return std::move(*v);
}

std::int64_t RowCursor::integer(int i) const {
  std::optional<std::int64_t> v = opt_integer(i);
  if (!v) throw StoreError("column is NULL: " + std::string(sqlite3_column_name(stmt_, i)));
  return *v;
}

double RowCursor::real(int i) const {
  std::optional<double> v = opt_real(i);
  if (!v) throw StoreError("column is NULL: " + std::string(sqlite3_column_name(stmt_, i)));
  return *v;
}

Json RowCursor::json(int i) const {
  switch (sqlite3_column_type(stmt_, i)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, i));
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt_, i);
    case SQLITE_NULL:
      return nullptr;
    default:
      return std::string(text_view(i));
  }
}

// ---- Db ----

Db Db::open(const std::filesystem::path& path) {
  sqlite3* raw = nullptr;
  // No mutex of SQLite's own: a connection is used on one thread under DB_LOCK, and the serialised mode locked
  // and unlocked one for every column read.
  int rc =
      sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  Db db(raw);  // closes the handle on every failure below
  if (rc != SQLITE_OK) throw_error(raw, rc);
  sqlite3_extended_result_codes(raw, 1);
  check(raw, sqlite3_busy_timeout(raw, 5000));
  db.exec("PRAGMA foreign_keys=ON");
  return db;
}

Db::Db(sqlite3* db) : db_(db), cache_(std::make_unique<StatementCache>()) {}

Db::Db(Db&& other) noexcept : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

Db& Db::operator=(Db&& other) noexcept {
  if (this != &other) {
    cache_.reset();
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

Db::~Db() {
  cache_.reset();  // finalizes the idle statements before the handle goes
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

void Db::exec(std::string_view sql) {
  const char* p = sql.data();
  const char* end = sql.data() + sql.size();
  while ((p = skip_filler(p, end)) < end) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, p, static_cast<int>(end - p), &raw, &tail);
    if (rc != SQLITE_OK) throw_error(db_, rc);
    p = tail;
    if (raw == nullptr) continue;
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
    begin_if_needed(db_, changes_data(raw));
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) throw_step_error(db_, raw, rc);
  }
}

std::int64_t Db::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

bool Db::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

void Db::begin_immediate() { check(db_, sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr)); }

void Db::commit() {
  if (in_transaction()) check(db_, sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr));
}

void Db::rollback() {
  if (in_transaction()) check(db_, sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr));
}

// ---- kept connections ----

namespace {

// Enough for every request thread that reads at once under a heavy load; beyond it a connection is closed on
// return rather than kept, each holding its own page cache.
constexpr std::size_t KEPT_READERS = 64;
constexpr std::size_t KEPT_WRITERS = 4;  // DB_LOCK admits one writer; the rest serve nested blocks

struct Pool {
  std::mutex mutex;
  std::filesystem::path path;  // the live file whose connections are kept
  std::uint64_t generation = 0;
  std::vector<std::unique_ptr<Db>> writers;
  std::vector<std::unique_ptr<Db>> readers;
};

Pool& pool() {
  static auto* p = new Pool();  // outlives request threads still returning connections at exit
  return *p;
}

thread_local int read_depth = 0;

// Commits through the kept write connections: `started` counts those under way or done, `done` those whose data any
// new snapshot sees. Writers are serialised by DB_LOCK, so at most one commit is between the two at a time. A read
// block that finds no commit between them while its snapshot begins knows exactly which state it sees.
struct Commits {
  std::atomic<std::uint64_t> started{0};
  std::atomic<std::uint64_t> done{0};
  std::mutex mutex;
  std::condition_variable changed;
};

Commits& commits() {
  static auto* c = new Commits();  // outlives request threads at exit
  return *c;
}

void mark_commits_done() {
  Commits& c = commits();
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    c.done.store(c.started.load());
  }
  c.changed.notify_all();
}

int count_commit(void*) {
  commits().started.fetch_add(1);
  return 0;  // the commit goes ahead
}

void count_rollback(void*) { mark_commits_done(); }

// Commits made by another program, as far as they were noticed. Never by reading the log's files ourselves:
// closing a descriptor of a file SQLite has locked drops every lock this process holds on it.
std::atomic<std::uint64_t> other_commits{0};

// Checkpoints run on a thread of their own, on a connection of their own, instead of inside whichever import's
// commit happened to fill the log: on a large register one checkpoint writes back pages of every index, which
// made the import that paid for it many times slower than the others. A passive checkpoint never waits for the
// writer or the readers; what it cannot copy yet is copied by the next one.
constexpr int CHECKPOINT_FRAMES = 1000;

struct Checkpointer {
  std::mutex mutex;
  std::condition_variable wake;
  bool pending = false;
  bool started = false;
  std::filesystem::path path;
};

Checkpointer& checkpointer() {
  static auto* c = new Checkpointer();  // its thread waits on it until the process ends
  return *c;
}

void run_checkpoints() {
  Checkpointer& c = checkpointer();
  for (;;) {
    std::filesystem::path path;
    {
      std::unique_lock<std::mutex> lock(c.mutex);
      c.wake.wait(lock, [&c] { return c.pending; });
      c.pending = false;
      path = c.path;
    }
    try {
      Db db = Db::open(path);
      sqlite3_wal_checkpoint_v2(db.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    } catch (const std::exception&) {
      // The file went away (a test's folder) or is busy: the next commit asks again.
    }
  }
}

// Called after every commit of a kept write connection, once its data are visible to new snapshots.
int checkpoint_when_full(void*, sqlite3*, const char*, int frames) {
  mark_commits_done();
  if (frames < CHECKPOINT_FRAMES) return SQLITE_OK;
  Checkpointer& c = checkpointer();
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    c.pending = true;
    c.path = app_paths().db();
    if (!c.started) {
      try {
        std::thread(run_checkpoints).detach();
        c.started = true;
      } catch (...) {
        // No thread to be had: the log waits for the connections' last close.
      }
    }
  }
  c.wake.notify_one();
  return SQLITE_OK;
}

std::unique_ptr<Db> open_kept(const std::filesystem::path& path, detail::Lease::Kind kind) {
  auto db = std::make_unique<Db>(Db::open(path));
  // The mode is stored in the file, so this changes anything only the first time (or after a restore of a file
  // made elsewhere); asking first keeps a reader from trying to switch while another connection reads.
  std::optional<Row> mode = db->query_one("PRAGMA journal_mode");
  if (!mode || mode->text("journal_mode") != "wal") db->exec("PRAGMA journal_mode=WAL");
  db->exec("PRAGMA synchronous=FULL");
  if (kind == detail::Lease::Kind::kWrite) {
    db->exec("PRAGMA wal_autocheckpoint=0");
    sqlite3_wal_hook(db->handle(), checkpoint_when_full, nullptr);
    sqlite3_commit_hook(db->handle(), count_commit, nullptr);
    sqlite3_rollback_hook(db->handle(), count_rollback, nullptr);
  }
  // Every connection maps the file instead of copying its pages into a cache of its own: many readers read the
  // same pages at once, a count over an index read every page of it again through each connection's small
  // cache, and an import reads pages of every index of the register it adds to.
  db->exec("PRAGMA mmap_size=268435456");
  if (kind == detail::Lease::Kind::kRead) db->exec("PRAGMA query_only=1");
  return db;
}

}  // namespace

namespace detail {

Lease::Lease(const std::filesystem::path& path, Kind kind) : kind_(kind), pooled_(path == app_paths().db()) {
  if (!pooled_) {
    db_ = std::make_unique<Db>(Db::open(path));
    return;
  }
  std::vector<std::unique_ptr<Db>> stale;
  {
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    if (p.path != path) {
      // The roots moved (tests do it): connections to the old file must not serve the new one.
      stale = std::move(p.writers);
      for (auto& r : p.readers) stale.push_back(std::move(r));
      p.writers.clear();
      p.readers.clear();
      p.path = path;
      ++p.generation;
    }
    generation_ = p.generation;
    auto& idle = kind == Kind::kRead ? p.readers : p.writers;
    if (!idle.empty()) {
      db_ = std::move(idle.back());
      idle.pop_back();
    }
  }
  stale.clear();
  if (!db_) db_ = open_kept(path, kind);
}

Lease::~Lease() {
  // A write block ends here, still under DB_LOCK: whatever it committed is visible now. (A block that took the
  // write lock and changed nothing passes the commit hook without reaching the log's hook.)
  if (kind_ == Kind::kWrite && pooled_) mark_commits_done();
  if (!db_ || !pooled_ || db_->in_transaction()) return;  // closed by the unique_ptr
  Pool& p = pool();
  std::lock_guard<std::mutex> lock(p.mutex);
  auto& idle = kind_ == Kind::kRead ? p.readers : p.writers;
  if (generation_ != p.generation || idle.size() >= (kind_ == Kind::kRead ? KEPT_READERS : KEPT_WRITERS)) return;
  try {
    idle.push_back(std::move(db_));
  } catch (...) {
    // Out of memory: closing is always right.
  }
}

void Lease::begin_read() {
  db_->snapshot_version_.reset();
  if (!pooled_) {
    db_->exec("BEGIN");
    return;
  }
  const std::uint64_t done = commits().done.load();
  std::uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(pool().mutex);
    generation = pool().generation;
  }
  db_->exec("BEGIN");
  // A deferred transaction takes its snapshot at its first read, so one read is made now; the data version then
  // is the snapshot's.
  db_->query_one("SELECT 1 FROM sqlite_schema LIMIT 1");
  const std::int64_t data_version = db_->query_one("PRAGMA data_version")->integer("data_version");
  const bool exact = commits().started.load() == done && generation == generation_;
  // The data version moves for every commit of another connection. When it moved and no commit of ours ended
  // meanwhile, another program wrote; a connection seen for the first time may have missed such a commit.
  if (exact && (!db_->seen_data_version_ || (*db_->seen_data_version_ != data_version && db_->seen_commits_ == done))) {
    other_commits.fetch_add(1);
  }
  db_->seen_data_version_ = data_version;
  db_->seen_commits_ = done;
  if (!exact) return;
  DataVersion version;
  version.generation = generation;
  version.commits = done;
  version.others = other_commits.load();
  db_->snapshot_version_ = version;
}

ReadScope::ReadScope() { ++read_depth; }
ReadScope::~ReadScope() { --read_depth; }

void refuse_write_inside_read() {
  if (read_depth > 0) throw std::logic_error("a write block was opened inside a read-only block");
}

}  // namespace detail

void close_kept_connections() {
  std::vector<std::unique_ptr<Db>> closing;
  {
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    ++p.generation;
    closing = std::move(p.writers);
    for (auto& r : p.readers) closing.push_back(std::move(r));
    p.writers.clear();
    p.readers.clear();
  }
  // Closed outside the pool's mutex: the last close of the file checkpoints the log into it.
}

// The replacement counts as a commit under way from its start to its end (it writes the live file through a
// connection of its own), so no read block beside it takes its snapshot for one it has seen before.
LiveDatabaseReplacement::LiveDatabaseReplacement() : lock_(DB_LOCK) { commits().started.fetch_add(1); }

LiveDatabaseReplacement::~LiveDatabaseReplacement() {
  close_kept_connections();
  mark_commits_done();
}

std::uint64_t commits_done() { return commits().done.load(); }

std::uint64_t wait_for_commit(std::uint64_t seen, std::chrono::milliseconds timeout) {
  Commits& c = commits();
  std::unique_lock<std::mutex> lock(c.mutex);
  c.changed.wait_for(lock, timeout, [&] { return c.done.load() != seen; });
  return c.done.load();
}

}  // namespace oske::store
