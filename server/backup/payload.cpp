#include "server/backup/payload.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <vector>

#include "common_core/core/code_layers.h"
#include "common_core/core/errors.h"
#include "common_core/core/text.h"
#include "platform/file_io.h"
#include "platform/utf8.h"
#include "server/backup/backup_files.h"
#include "server/backup/backup_messages.h"
#include "server/backup/base64.h"
#include "server/store/clock.h"
#include "server/store/connection.h"
#include "server/store/errors.h"
#include "server/store/init_db.h"
#include "server/store/paths.h"
#include "server/store/store_messages.h"

namespace oske::backup {
namespace {

namespace fs = std::filesystem;

// A file created exclusively under a fresh name and removed, with any journal SQLite left beside it, when
// the object goes, whatever happened in between. A file that is already gone is no failure.
constexpr const char* RESTORE_PREFIX = "oske-trombel-restore-";

class TempFile {
 public:
  TempFile(const fs::path& folder, const std::string& prefix, const std::string& suffix) {
    platform::CreatedFile created = platform::create_unique_file(folder, prefix, suffix);
    if (created.fd < 0) {
      throw std::runtime_error(std::string(store::TEMP_FILE_NOT_CREATED) +
                               platform::path_to_utf8(folder / platform::path_from_utf8(prefix + "XXXXXX" + suffix)));
    }
    platform::close_file(created.fd);
    path_ = std::move(created.path);
  }
  ~TempFile() {
    std::error_code ignored;
    for (const char* extra : {"", "-journal", "-wal", "-shm"}) {
      fs::remove(platform::path_from_utf8(platform::path_to_utf8(path_) + extra), ignored);
    }
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A plain SQLite connection (no store conventions), closed on every path.
class PlainDb {
 public:
  explicit PlainDb(const fs::path& path) {
    // SQLite takes its file names in UTF-8 on every system.
    int rc = sqlite3_open_v2(platform::path_to_utf8(path).c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) fail(rc);
    sqlite3_extended_result_codes(db_, 1);
  }
  ~PlainDb() { sqlite3_close_v2(db_); }
  PlainDb(const PlainDb&) = delete;
  PlainDb& operator=(const PlainDb&) = delete;
  sqlite3* handle() const { return db_; }

  // The first column of every row of `sql`, as text.
  std::vector<std::string> column(const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr);
    if (rc != SQLITE_OK) fail(rc);
    std::vector<std::string> out;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      out.emplace_back(text != nullptr ? text : "");
    }
    if (rc != SQLITE_DONE) {
      std::string message = sqlite3_errmsg(db_);
      sqlite3_finalize(stmt);
      throw SqliteFailure(message, rc);
    }
    sqlite3_finalize(stmt);
    return out;
  }

  struct SqliteFailure : store::StoreError {
    SqliteFailure(const std::string& message, int code) : store::StoreError(message), rc(code) {}
    int rc;
  };

 private:
  [[noreturn]] void fail(int rc) { throw SqliteFailure(db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc), rc); }
  sqlite3* db_ = nullptr;
};

// Copies the whole of `source` into `target` in one step of SQLite's online backup: one write transaction on the
// target, so the target's journal makes the replacement all or nothing.
void copy_database(sqlite3* source, sqlite3* target) {
  sqlite3_backup* backup = sqlite3_backup_init(target, "main", source, "main");
  if (backup == nullptr) throw store::StoreError(sqlite3_errmsg(target));
  int rc = sqlite3_backup_step(backup, -1);
  int finished = sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) throw store::StoreError(sqlite3_errstr(rc));
  if (finished != SQLITE_OK) throw store::StoreError(sqlite3_errmsg(target));
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) throw std::runtime_error(std::string(store::FILE_NOT_OPENED) + platform::path_to_utf8(path));
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  std::string bytes;
  if (!ec) {
    bytes.resize(static_cast<std::size_t>(size));
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
  } else {
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (in.bad()) throw std::runtime_error(std::string(store::FILE_NOT_READ) + platform::path_to_utf8(path));
  return bytes;
}

void write_file(const fs::path& path, std::string_view bytes) {
  int fd = platform::open_for_rewriting(path);
  if (fd < 0) throw std::runtime_error(std::string(store::FILE_NOT_OPENED) + platform::path_to_utf8(path));
  const bool written = platform::write_all(fd, bytes);
  platform::close_file(fd);
  if (!written) throw std::runtime_error(std::string(store::FILE_NOT_WRITTEN) + platform::path_to_utf8(path));
}

// The payload's version as an integer: missing is 0, a fractional number is cut, a text must hold an integer,
// true is 1. Anything else (null, a word, a list) is refused with the version message too.
bool version_is_one(const Json& payload) {
  auto it = payload.find("version");
  if (it == payload.end()) return false;
  const Json& v = *it;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_integer()) return v.get<std::int64_t>() == 1;
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() == 1;
  if (v.is_number_float()) {
    double d = v.get<double>();
    return std::isfinite(d) && std::trunc(d) == 1.0;
  }
  if (v.is_string()) {
    std::string text = core::trim_whitespace(v.get_ref<const std::string&>());
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return false;
    for (std::size_t j = i; j < text.size(); ++j) {
      if (text[j] < '0' || text[j] > '9') return false;
    }
    std::size_t first = text.find_first_not_of('0', i);
    return !negative && first != std::string::npos && text.substr(first) == "1";
  }
  return false;
}

const std::string* text_member(const Json& payload, const char* key) {
  auto it = payload.find(key);
  return it != payload.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// The tables a database set up by this version has (those of SQLite's own included), made once per process on a
// scratch file beside the live database: the schema set-up is the one definition of them.
const std::set<std::string>& schema_tables() {
  static std::once_flag once;
  static std::set<std::string> names;
  std::call_once(once, [] {
    TempFile scratch(store::app_paths().db().parent_path(), RESTORE_PREFIX, ".db");
    store::init_db(scratch.path());
    PlainDb db(scratch.path());
    for (std::string& name : db.column("SELECT name FROM sqlite_master WHERE type = 'table'")) {
      names.insert(std::move(name));
    }
  });
  return names;
}

// Only the schema's own objects may come in with a backup: a trigger would run inside the next import (and inside
// the schema set-up that the restore runs on the candidate next), a view or an unknown table is nothing this
// system made. Indexes on the schema's tables hold no code of their own and may differ between versions.
void refuse_foreign_objects(PlainDb& db) {
  const std::set<std::string>& known = schema_tables();
  // Three readings in one order rather than one joined text: a name may hold any character.
#define OSKE_FROM_SCHEMA " FROM sqlite_master WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY rowid"
  const std::vector<std::string> types = db.column("SELECT type" OSKE_FROM_SCHEMA);
  const std::vector<std::string> names = db.column("SELECT name" OSKE_FROM_SCHEMA);
  const std::vector<std::string> sqls = db.column("SELECT COALESCE(sql, '')" OSKE_FROM_SCHEMA);
#undef OSKE_FROM_SCHEMA
  std::vector<std::string> foreign;
  for (std::size_t i = 0; i < types.size() && i < names.size() && i < sqls.size(); ++i) {
    std::string head = sqls[i].substr(0, 32);
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::toupper(c); });
    const bool virtual_table = head.find("VIRTUAL") != std::string::npos;
    if (types[i] == "index" || (types[i] == "table" && known.count(names[i]) != 0 && !virtual_table)) continue;
    // Quoted as printable ASCII only: the message must stay short and valid UTF-8 whatever the name holds.
    std::string shown = types[i] + " ";
    for (char c : names[i].substr(0, 60)) shown += c >= 0x20 && c < 0x7f ? c : '?';
    foreign.push_back(std::move(shown));
  }
  if (foreign.empty()) return;
  std::string list;
  for (std::size_t i = 0; i < foreign.size() && i < 5; ++i) {
    if (i > 0) list += ", ";
    list += foreign[i];
  }
  if (foreign.size() > 5) list += ", …";
  throw ValidationError(std::string(FOREIGN_OBJECTS) + list + ".");
}

// Integrity and the system's own tables, checked with a plain connection. A page broken badly enough that the
// check itself stops with SQLITE_CORRUPT is as "not whole" as one the check reports.
void check_candidate_file(const fs::path& path) {
  PlainDb db(path);
  // The file comes from outside: its schema may not run functions with side effects while it is checked.
  db.column("PRAGMA trusted_schema=OFF");
  std::vector<std::string> integrity;
  try {
    integrity = db.column("PRAGMA integrity_check");
  } catch (const PlainDb::SqliteFailure& e) {
    if ((e.rc & 0xff) == SQLITE_CORRUPT) throw ValidationError(std::string(NOT_WHOLE));
    throw;
  }
  if (integrity != std::vector<std::string>{"ok"}) throw ValidationError(std::string(NOT_WHOLE));
  std::vector<std::string> tables = db.column(
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name IN "
      "('documents', 'work_items', 'document_matches', 'document_office_state')");
  if (tables.size() != 4) throw ValidationError(std::string(MISSING_TABLES));
  refuse_foreign_objects(db);
  // A copy made in write-ahead mode would carry that mode into the live file's header; the live database keeps
  // its rollback journal, which is what makes the final copy atomic.
  db.column("PRAGMA journal_mode=DELETE");
}

// Bytes that are no database at all are answered with SQLite's own words ("file is not a database"), the one
// store failure whose text the restore routes send as it is; so it leaves here as a plain failure, not as a
// store failure (whose text the request handler keeps in its log).
void check_candidate(const fs::path& path) {
  try {
    check_candidate_file(path);
  } catch (const PlainDb::SqliteFailure& e) {
    if ((e.rc & 0xff) == SQLITE_NOTADB) throw std::runtime_error(e.what());
    throw;
  }
}

}  // namespace

Json create_backup_payload() {
  const fs::path live = store::app_paths().db();
  store::init_db(live);
  TempFile temp(fs::temp_directory_path(), "oske-trombel-backup-", ".db");
  store::with_db(live, [&](store::Db& db) {
    PlainDb target(temp.path());
    // A throwaway file that is read back at once and deleted on any failure needs neither journal nor syncing.
    target.column("PRAGMA journal_mode=OFF");
    target.column("PRAGMA synchronous=OFF");
    copy_database(db.handle(), target.handle());
    // The copy carries the live file's write-ahead mode in its header; a backup is a plain file on its own.
    target.column("PRAGMA journal_mode=DELETE");
  });
  std::string bytes = read_file(temp.path());
  Json payload = Json::object();
  payload["format"] = BACKUP_FORMAT;
  payload["version"] = 1;
  payload["created_at"] = store::now();
  payload["sha256"] = sha256_hex(bytes);
  payload["database_b64"] = base64_encode(bytes);
  return payload;
}

std::string backup_payload_text(Json payload, JsonStyle style) {
  std::string data = std::move(payload.at("database_b64").get_ref<std::string&>());
  payload["database_b64"] = "";
  std::string text = json_dumps(payload, style);
  // database_b64 is the last key, so its empty value is the last "" of the text.
  text.insert(text.rfind("\"\"") + 1, data);
  return text;
}

namespace {

// Every check a restore makes before the live data are touched: the payload's own fields, then the database written
// to `candidate` (integrity, tables, schema objects, and links once an older backup has its schema brought up to
// date). Returns the database's digest; the candidate is then ready to be copied.
std::string check_restore_candidate(const Json& payload, const fs::path& candidate) {
  const std::string* format = payload.is_object() ? text_member(payload, "format") : nullptr;
  if (format == nullptr || *format != BACKUP_FORMAT) throw ValidationError(std::string(NOT_A_BACKUP));
  if (!version_is_one(payload)) throw ValidationError(std::string(BAD_VERSION));

  std::optional<std::string> bytes;
  if (auto it = payload.find("database_b64"); it == payload.end()) {
    bytes = std::string();
  } else if (it->is_string()) {
    bytes = base64_decode_strict(it->get_ref<const std::string&>());
  }
  if (!bytes) throw ValidationError(std::string(BAD_DATA));
  if (bytes->empty() || bytes->size() > MAX_DATABASE_BYTES) throw ValidationError(std::string(BAD_SIZE));
  std::string digest = sha256_hex(*bytes);
  const std::string* expected = text_member(payload, "sha256");
  if (expected == nullptr || *expected != digest) throw ValidationError(std::string(BAD_DIGEST));

  write_file(candidate, *bytes);
  bytes.reset();

  check_candidate(candidate);
  store::init_db(candidate);
  store::with_db(candidate, [](store::Db& db) {
    if (db.query_one("PRAGMA foreign_key_check")) throw ValidationError(std::string(BAD_LINKS));
  });
  return digest;
}

// The candidate lies beside the live database, so that the copy never crosses file systems.
fs::path candidate_folder() {
  fs::path folder = store::app_paths().db().parent_path();
  fs::create_directories(folder);
  return folder;
}

}  // namespace

Json check_backup_payload(const Json& payload) {
  TempFile temp(candidate_folder(), RESTORE_PREFIX, ".db");
  Json out = Json::object();
  out["ok"] = true;
  out["sha256"] = check_restore_candidate(payload, temp.path());
  return out;
}

Json restore_backup_payload(const Json& payload) {
  const fs::path live = store::app_paths().db();
  TempFile temp(candidate_folder(), RESTORE_PREFIX, ".db");
  const std::string digest = check_restore_candidate(payload, temp.path());

  std::string safety_name;
  {
    // No request may change the live data between the safety backup and the replacement; reads beside it see the
    // old database or the new one, and every kept connection is renewed once it is in place.
    store::LiveDatabaseReplacement replacement;
    safety_name = platform::path_to_utf8(create_backup_file().filename());
    store::with_db(temp.path(), [&](store::Db& source) {
      store::with_db(live, [&](store::Db& target) { copy_database(source.handle(), target.handle()); });
    });
  }

  Json out = Json::object();
  out["ok"] = true;
  out["sha256"] = digest;
  out["safety_backup"] = safety_name;
  return out;
}

Json restore_backup_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) throw NotFoundError(std::string(BACKUP_NOT_FOUND));
  std::string text = read_file(path);
  std::string_view body = text;
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  Json payload;
  try {
    core::check_utf8(body);
    payload = core::parse_json(body);
  } catch (const core::LayerError& e) {
    throw ValidationError(e.what());
  }
  text.clear();
  text.shrink_to_fit();
  return restore_backup_payload(payload);
}

void remove_stale_restore_files() {
  remove_stale_backup_parts();
  const fs::path folder = store::app_paths().db().parent_path();
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    const std::string name = platform::path_to_utf8(entry.path().filename());
    if (!name.starts_with(RESTORE_PREFIX) || entry.is_symlink(error)) continue;
    for (const char* end : {".db", ".db-journal", ".db-wal", ".db-shm"}) {
      if (name.ends_with(end)) {
        fs::remove(entry.path(), error);
        break;
      }
    }
  }
}

}  // namespace oske::backup
