/*
 * Gives the store's tests a database in a throwaway folder and short ways to fill it. StoreTest
 * owns the folder and hands db_path() to with_db on each with() call; a test using it directly
 * must have the tables created before the row helpers can insert. AppTest also points the
 * process-wide roots at that folder, so with() and code that goes through app_paths() reach the
 * same file.
 */
#pragma once

// Shared helpers of the store's tests: a temporary folder, a pinned clock and minimal rows.

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/temp_dir.h"
#include "server/store/clock.h"
#include "server/store/connection.h"
#include "server/store/init_db.h"
#include "server/store/paths.h"

namespace oske::store::testing {

class TempDir {
 public:
  TempDir() : path_(platform::make_temp_directory("oske-store-")) {}
  ~TempDir() {
    // The error-code overload keeps a failed clean-up from throwing out of the destructor, which
    // would end the test program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::chrono::system_clock::time_point local_time(int year, int month, int day, int hour = 12, int minute = 0,
                                                        int second = 0) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // A negative value lets mktime work out whether summer time applies on that day. For 2025-05-06
  // the fields above are 125, 4 and 6, as tm counts years from 1900 and months from 0.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// Pins now() for the life of the object.
class PinnedClock {
 public:
  explicit PinnedClock(std::chrono::system_clock::time_point at) {
    set_clock([at] { return at; });
  }
  ~PinnedClock() { reset_clock(); }
  PinnedClock(const PinnedClock&) = delete;
  PinnedClock& operator=(const PinnedClock&) = delete;
};

// A database that init_db has brought to the current form, with helpers to fill it.
class StoreTest : public ::testing::Test {
 protected:
  std::filesystem::path db_path() const { return dir_.path() / "data" / "oske-trombel.db"; }

  template <typename F>
  auto with(F&& fn) {
    return with_db(db_path(), std::forward<F>(fn));
  }

  // Revision is fixed at 1 and the schema allows one row per document_id and revision, so each
  // call on a database needs its own text_id. duplicate_of, when given, must be the row id of an
  // existing document while foreign keys are on.
  static std::int64_t add_document(Db& db, const std::string& text_id, const std::string& state = "INCOMING",
                                   const std::string& status = "Importēts",
                                   std::optional<std::int64_t> duplicate_of = std::nullopt) {
    db.run(
        "INSERT INTO documents (document_id, revision, work_date, address, work_coefficient, transport_coefficient, "
        "transport_price, mechanism_rate, vat_rate, service_base, expense_total, mechanism_amount, "
        "work_coefficient_amount, transport_amount, subtotal, vat_amount, total, received_at, source_payload, status, "
        "lifecycle_state, duplicate_of_document_id) "
        "VALUES (?, 1, '2025-05-06', 'Rīga', 1, 1, 0, 0, 21, 0, 0, 0, 0, 0, 0, 0, 0, '2025-05-06T10:00:00', 'TN1:x', "
        "?, ?, ?)",
        text_id, status, state, duplicate_of);
    return db.last_insert_rowid();
  }

  static std::int64_t add_object(Db& db, const std::string& code, const std::string& type = "Gabaldarbs",
                                 const std::string& status = "Aktīvs") {
    db.run(
        "INSERT INTO objects (object_code, name, address, object_type, status, created_at) "
        "VALUES (?, 'Māja', 'Rīga', ?, ?, '2025-01-01T00:00:00')",
        code, type, status);
    return db.last_insert_rowid();
  }

  // A document can be in one object only, so a second call for the same document fails, whichever
  // object it names.
  static void assign(Db& db, std::int64_t object_id, std::int64_t document) {
    db.run("INSERT INTO object_documents (object_id, document_id) VALUES (?, ?)", object_id, document);
  }

  static std::int64_t add_match(Db& db, std::int64_t a, std::int64_t b, int score, const std::string& reasons = "[]",
                                const std::string& decision = "pending") {
    db.run(
        "INSERT INTO document_matches (document_a, document_b, score, reasons_json, decision, created_at) "
        "VALUES (?, ?, ?, ?, ?, '2025-01-01T00:00:00')",
        a, b, score, reasons, decision);
    return db.last_insert_rowid();
  }

  // Every schema entry and every row, for comparing two states of a database.
  std::string dump() {
    return with([](Db& db) {
      std::string out;
      // Sorting entries by type and name and rows by rowid makes the text independent of the order
      // SQLite would otherwise pick.
      for (const Row& entry : db.query("SELECT type, name, sql FROM sqlite_master ORDER BY type, name")) {
        out += entry.to_json().dump() + "\n";
        if (entry.text("type") != "table") continue;
        for (const Row& row : db.query("SELECT * FROM \"" + entry.text("name") + "\" ORDER BY rowid")) {
          out += "  " + row.to_json().dump() + "\n";
        }
      }
      return out;
    });
  }

  TempDir dir_;
};

// For the subsystems' tests: both roots point into the temporary folder and init_db has made its database, so
// operations that open their own connections (with_db on app_paths()) work on it.
class AppTest : public StoreTest {
 protected:
  void SetUp() override {
    // Saved before the change, since the roots are shared by the whole process and the next test
    // must find them as they were; init_db() comes last because it works on the roots just set.
    saved_ = app_paths();
    set_app_paths({dir_.path(), dir_.path()});
    init_db();
  }
  void TearDown() override { set_app_paths(saved_); }

 private:
  AppPaths saved_;
};

}  // namespace oske::store::testing
