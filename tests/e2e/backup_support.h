/*
 * Moves database bytes between three forms: a raw string, a real SQLite file that SQL can change,
 * and the JSON that carries them as Base64 beside their digest. ScratchDb writes given bytes to a
 * temporary file, runs SQL there and hands the file's bytes back; changed() is that round trip in
 * one call. payload_of and write_backup_file wrap the result in the same five fields, one as a
 * value to post and the other as a file for the server's backups folder.
 */
#pragma once

// Building backups by hand for the end-to-end tests: Base64 and SHA-256 as the payload needs them, a scratch SQLite
// file to shape a database in, and payloads and backup files of given database bytes.

#include <openssl/evp.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tests/e2e/api_client.h"

namespace oske::e2e {

namespace fs = std::filesystem;

inline std::string b64(std::string_view bytes) {
  // Four characters per started group of three bytes, plus one for the NUL EVP_EncodeBlock
  // appends: 4 bytes need 9, and n is 8, so the resize drops the NUL.
  std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

inline std::string unb64(std::string_view text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) throw std::runtime_error("bad base64 in a reply");
  // EVP_DecodeBlock counts padding as decoded zero bytes: "QQ==" returns 3, and taking off fill 2
  // leaves the one real byte.
  std::size_t fill = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  out.resize(static_cast<std::size_t>(n) - fill);
  return out;
}

inline std::string sha256(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned i = 0; i < length; ++i) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", digest[i]);
    out += hex;
  }
  return out;
}

inline std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A scratch SQLite file for building the databases a test feeds in.
class ScratchDb {
 public:
  explicit ScratchDb(std::string_view bytes = {}) {
    std::string pattern = (fs::temp_directory_path() / "oske-e2e-scratch-XXXXXX").string();
    int fd = ::mkstemp(pattern.data());
    ::close(fd);
    path_ = pattern;
    std::ofstream(path_, std::ios::binary) << bytes;
    if (sqlite3_open(path_.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
  }
  ~ScratchDb() {
    sqlite3_close(db_);
    std::error_code ec;
    fs::remove(path_, ec);
    fs::remove(path_.string() + "-journal", ec);
  }
  void exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      std::string message = error ? error : "?";
      sqlite3_free(error);
      throw std::runtime_error(message + " in " + sql.substr(0, 200));
    }
  }
  // First column of the first row as text. No row, an SQL NULL and a statement that fails to
  // prepare all come back as an empty string.
  std::string value(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr);
    std::string out;
    if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0) != nullptr) {
      out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
    return out;
  }
  std::string bytes() {
    // Closing the last connection moves a write-ahead log into the main file, so the bytes read
    // next are complete. The reopening keeps the object usable, with connection settings such as
    // foreign_keys back at their defaults.
    sqlite3_close(db_);
    db_ = nullptr;
    std::string out = read_bytes(path_);
    sqlite3_open(path_.c_str(), &db_);
    return out;
  }

 private:
  fs::path path_;
  sqlite3* db_ = nullptr;
};

inline Json payload_of(const std::string& database) {
  // The digest is taken from the bytes given, so a damaged database still gets a matching one and
  // reaches the checks behind it.
  return Json{{"format", "OSKE-TROMBEL-BACKUP"},
              {"version", 1},
              {"created_at", "2025-01-01T00:00:00"},
              {"sha256", sha256(database)},
              {"database_b64", b64(database)}};
}

// A backup file of `database` written by hand: the JSON writer's escaping pass over tens of MB is slow in
// instrumented builds.
inline void write_backup_file(const fs::path& path, const std::string& database) {
  std::ofstream out(path, std::ios::binary);
  // Plain concatenation is valid JSON here because hex digits and Base64 contain nothing that
  // needs escaping.
  out << R"({"format":"OSKE-TROMBEL-BACKUP","version":1,"created_at":"2000-01-01T00:00:00","sha256":")"
      << sha256(database) << R"(","database_b64":")" << b64(database) << "\"}";
}

// `database` with `sql` run on it.
inline std::string changed(const std::string& database, const std::string& sql) {
  ScratchDb db(database);
  db.exec(sql);
  return db.bytes();
}

}  // namespace oske::e2e
