#pragma once

// A realistic register for the register benchmarks: n worksheets with real codes, revisions (one in twenty has a
// newer one), office copies (one in ten, some moving the date), objects (300; two in five worksheets linked),
// approvals with their approved works (one in five, some on archived objects), open duplicate questions (one in a
// hundred) and a receipt time per import. Written with direct inserts in one transaction, then kept under
// /tmp/oske-register-fixture-v4-<n>/ between runs; each program run works on a copy of it, so that imports
// measured in one run do not change the next run's register.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "bench/worksheet_seeder.h"
#include "server/common/worksheet.h"
#include "server/intake/names.h"
#include "server/store/connection.h"
#include "server/store/init_db.h"
#include "server/store/paths.h"

namespace oske::bench {

// The register grows by days, not by more work a day: about 40 worksheets a working day, from 2015-01-01 on, so a
// larger register holds more days (100,000 worksheets are some seven years) and each date about as many
// worksheets as in a small one.
constexpr int PER_DAY = 40;

inline std::string day_text(int day) {
  using namespace std::chrono;
  const year_month_day date{sys_days{year{2015} / January / 1} + days{day}};
  char out[16];
  std::snprintf(out, sizeof out, "%04d-%02u-%02u", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()));
  return out;
}

inline std::string receipt_time(int i) {  // received the working day after the work, between 7:00 and 17:00
  const int minute = (i % PER_DAY) * 15;
  char out[48];
  std::snprintf(out, sizeof out, "%sT%02d:%02d:00", day_text(i / PER_DAY + 1).c_str(), 7 + minute / 60, minute % 60);
  return out;
}

// Worksheet i of the fixture: its work date follows its place in the register.
inline Json fixture_worksheet(int i, const std::string& prefix) {
  Json w = worksheet(i, prefix);
  w["date"] = day_text(i / PER_DAY);
  return w;
}

inline void write_register(const std::filesystem::path& db_file, int n) {
  store::init_db(db_file);
  store::with_db(db_file, [&](store::Db& db) {
    db.begin_immediate();
    WorksheetRows rows(db);
    auto office = db.prepare(
        "INSERT INTO document_office_state (document_id, state, data_json, work_date, address, total, updated_at) "
        "VALUES (?, 'Labots', ?, ?, ?, ?, ?)");
    auto object = db.prepare(
        "INSERT INTO objects (object_code, name, address, object_type, status, created_at) VALUES (?, ?, ?, "
        "'Gabaldarbs', ?, '2024-01-01T00:00:00')");
    auto assign = db.prepare("INSERT INTO object_documents (object_id, document_id, billing_type) VALUES (?, ?, ?)");
    auto approved = db.prepare(
        "INSERT INTO approved_works (canonical_document_id, object_id, billing_type, version, data_json, total, "
        "status, approved_at) VALUES (?, ?, 'HOUSE', 1, ?, ?, 'ACTIVE', ?)");
    auto source = db.prepare(
        "INSERT INTO approved_work_sources (approved_work_id, document_id, relation) VALUES (?, ?, 'CANONICAL')");
    auto match = db.prepare(
        "INSERT INTO document_matches (document_a, document_b, score, reasons_json, decision, created_at) VALUES (?, "
        "?, 70, '[\"vienāds datums\", \"vienāda adrese\"]', 'pending', ?)");
    for (int o = 0; o < 300; ++o) {
      object.run("OBJ-" + std::to_string(1000 + o), std::string(STREETS[o % 10]) + " nams " + std::to_string(o),
                 std::string(STREETS[o % 10]) + " " + std::to_string(o % 97 + 1) + ", Rīga",
                 o % 30 == 29 ? "Arhīvs" : "Aktīvs");
    }
    std::int64_t previous = 0;
    for (int i = 0; i < n; ++i) {
      Json w = fixture_worksheet(i, "TN-R" + std::to_string(i % 7));
      // One in twenty is a second revision of the worksheet before it; the first then is superseded.
      const bool revision = i % 20 == 19;
      if (revision) w["id"] = worksheet(i - 1, "TN-R" + std::to_string((i - 1) % 7))["id"];
      const std::string code = oske::core::encode_tn1(w["id"], revision ? 2 : 1, w["date"], w["address"], w["workers"],
                                                      w["items"], w["expenses"], Json::array({1, 0, 0, 5, 21}));
      Json decoded = oske::server::parse_tn1(code);
      const Json& c = decoded["calculations"];
      const bool approve = i % 5 == 1;
      const bool linked = i % 5 <= 1;
      // One in fifteen approvals is of an archived object (every thirtieth object is archived).
      const bool archived = approve && (i / 5) % 15 == 0;
      const int object_id = archived ? 30 * (1 + (i / 75) % 10) : 1 + i % 300;
      const bool question = i % 100 == 42;
      std::string state = "INCOMING", status = "Importēts";
      if (revision) status = "Aktuālā revīzija";
      if (approve) state = "APPROVED", status = archived ? "Arhīvs" : "Apstiprināts";
      if (question) state = "REVIEW_REQUIRED", status = "Jāpārbauda";
      rows.doc.run(w["id"], revision ? 2 : 1, w["date"], w["address"], c["service_base"], c["expense_total"],
                   c["mechanism_amount"], c["subtotal"], c["vat_amount"], c["total"], receipt_time(i),
                   decoded["source_payload"], status, state);
      const std::int64_t id = db.last_insert_rowid();
      if (revision) {
        db.run(
            "UPDATE documents SET lifecycle_state = 'SUPERSEDED_REVISION', status = 'Iepriekšējā revīzija' WHERE id "
            "= ?",
            previous);
      }
      rows.write_parts(id, decoded);
      if (i % 10 == 3 || approve) {
        Json data = Json{{"work_date", i % 30 == 3 ? day_text(i / PER_DAY + 1) : w["date"].get<std::string>()},
                         {"address", w["address"].get<std::string>() + (i % 10 == 3 ? " (labots)" : "")},
                         {"workers", decoded["workers"]},
                         {"total", c["total"]}};
        office.run(id, data.dump(), data["work_date"], data["address"], c["total"], receipt_time(i));
      }
      if (linked) assign.run(object_id, id, i % 2 ? "HOUSE" : "INDIVIDUAL");
      if (approve) {
        approved.run(id, linked ? std::optional<int>(object_id) : std::nullopt, "{}", c["total"], receipt_time(i));
        source.run(db.last_insert_rowid(), id);
      }
      if (question && previous != 0) {
        db.run("UPDATE documents SET lifecycle_state = 'REVIEW_REQUIRED', status = 'Jāpārbauda' WHERE id = ?",
               previous);
        match.run(previous, id, receipt_time(i));
      }
      previous = id;
    }
  });
  store::with_db(db_file, [](store::Db& db) { db.exec("ANALYZE"); });
}

// Points the application paths at a fresh copy of the n-worksheet register, made once per program run.
inline std::filesystem::path register_fixture(int n) {
  static std::map<int, std::filesystem::path> copies;
  static SeededFolders cleanup;
  if (auto it = copies.find(n); it != copies.end()) {
    store::set_app_paths({it->second, it->second});
    return it->second;
  }
  const std::filesystem::path cache =
      std::filesystem::temp_directory_path() / ("oske-register-fixture-v4-" + std::to_string(n)) / "register.db";
  if (!std::filesystem::exists(cache)) {
    std::filesystem::create_directories(cache.parent_path());
    const std::filesystem::path partial = cache.string() + ".partial";
    std::filesystem::remove(partial);
    write_register(partial, n);
    std::filesystem::rename(partial, cache);
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "oske-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  std::filesystem::path dir = pattern;
  cleanup.by_size[n] = dir;
  std::filesystem::create_directories(dir / "data");
  std::filesystem::copy_file(cache, dir / "data" / "oske-trombel.db");
  // Written out before anything is measured: otherwise the first commits' syncs wait for the whole copy.
  const int fd = ::open((dir / "data" / "oske-trombel.db").c_str(), O_RDONLY);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  copies[n] = dir;
  store::set_app_paths({dir, dir});
  store::init_db();
  return dir;
}

}  // namespace oske::bench
