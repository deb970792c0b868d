#pragma once

// The seeded register of the benchmarks: n worksheets written with direct SQL inserts (real codes in
// source_payload, the import's calculation, shared employees), so that set-up stays quick at 50,000 worksheets.
// `seeded(n)` makes one register per size for the whole run and points the application paths at it.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "common_core/core/tn1.h"
#include "server/common/worksheet.h"
#include "server/intake/import_store.h"
#include "server/intake/names.h"
#include "server/store/connection.h"
#include "server/store/init_db.h"
#include "server/store/paths.h"

namespace oske::bench {

using oske::Json;

inline const char* STREETS[] = {"Brīvības iela",   "Lāčplēša iela", "Skolas iela", "Rīgas iela",     "Dzirnavu iela",
                                "Elizabetes iela", "Tērbatas iela", "Avotu iela",  "Ģertrūdes iela", "Valdemāra iela"};
inline const char* NAMES[] = {"Jānis", "Pēteris", "Ilze", "Anna", "Māris", "Dace", "Oskars", "Zane", "Ēriks", "Līga"};
inline const char* SURNAMES[] = {"Bērziņš", "Kalniņš", "Ozola", "Liepa", "Egle", "Priede", "Krūmiņš", "Zariņa"};

inline std::string date_of(int day) {  // 730 days from 2024-01-01, written as real dates
  static const int LENGTHS[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31,
                                31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int month = 0;
  day %= 730;
  while (day >= LENGTHS[month]) day -= LENGTHS[month++];
  char out[48];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d", 2024 + month / 12, month % 12 + 1, day + 1);
  return out;
}

inline Json worksheet(int i, const std::string& prefix) {
  Json w = Json::object();
  w["id"] = prefix + "-2025-" + std::to_string(i);
  w["date"] = date_of(i * 7919);
  w["address"] = std::string(STREETS[i % 10]) + " " + std::to_string(i % 97 + 1) + ", Rīga";
  w["workers"] = Json::array({std::string(NAMES[i % 10]) + " " + SURNAMES[i % 8],
                              std::string(NAMES[(i / 10) % 10]) + " " + SURNAMES[(i / 3) % 8]});
  Json items = Json::array();
  for (int k = 0; k < 3; ++k) {
    items.push_back(Json{{"code", "MN" + std::to_string((i + k * 13) % 40)},
                         {"quantity", 1 + (i + k) % 5},
                         {"unit_price", 12.5 + k},
                         {"mechanism", k == 2}});
  }
  w["items"] = items;
  w["expenses"] = Json::array({Json{{"description", "Materiāli"}, {"amount", 3.5 + i % 4}}});
  return w;
}

inline std::string code_of(const Json& w) {
  return oske::core::encode_tn1(w["id"], 1, w["date"], w["address"], w["workers"], w["items"], w["expenses"],
                                Json::array({1, 0, 0, 5, 21}));
}

// One seeded register per size, kept for the whole run.
// The seeded folders, removed when the benchmark program ends so that repeated runs do not fill the disk.
struct SeededFolders {
  std::map<int, std::filesystem::path> by_size;
  ~SeededFolders() {
    for (const auto& [n, dir] : by_size) {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
  }
};

// What every seeder writes for one worksheet straight through SQL, skipping the import's checks: the worksheet row
// (revision, status and state bound by the caller), then its workers with their links and text, items and one
// expense.
struct WorksheetRows {
  explicit WorksheetRows(oske::store::Db& db)
      : doc(db.prepare(
            "INSERT INTO documents (document_id, revision, work_date, address, work_coefficient, "
            "transport_coefficient, transport_price, mechanism_rate, vat_rate, service_base, expense_total, "
            "mechanism_amount, work_coefficient_amount, transport_amount, subtotal, vat_amount, total, received_at, "
            "source_payload, status, lifecycle_state) VALUES (?, ?, ?, ?, 1, 0, 0, 5, 21, ?, ?, ?, 0, 0, ?, ?, ?, ?, "
            "?, "
            "?, ?)")),
        emp(db.prepare("INSERT OR IGNORE INTO employees (full_name, normalized_name) VALUES (?, ?)")),
        find(db.prepare("SELECT id FROM employees WHERE full_name = ?")),
        link(db.prepare("INSERT OR IGNORE INTO document_employees (document_id, employee_id) VALUES (?, ?)")),
        workers(db.prepare("INSERT INTO document_workers_text (document_id, workers) VALUES (?, ?)")),
        item(db.prepare("INSERT INTO work_items (document_id, position, service_code, quantity, unit_price, mechanism, "
                        "line_total) VALUES (?, ?, ?, ?, ?, ?, ?)")),
        expense(db.prepare(
            "INSERT INTO document_expenses (document_id, position, description, amount) VALUES (?, 1, ?, ?)")) {}

  // The workers, items and expense of the worksheet row `id` just written, from its decoded code.
  void write_parts(std::int64_t id, const Json& decoded) {
    for (const Json& name : decoded["workers"]) {
      emp.run(name, oske::intake::normalize_name(name.get<std::string>()));
      link.run(id, find.query_one(name)->integer("id"));
    }
    workers.run(id, oske::intake::joined_workers(decoded["workers"]));
    for (const Json& it : decoded["items"]) {
      item.run(id, it["position"], it["code"], it["quantity"], it["unit_price"], it["mechanism"].get<bool>(),
               it["line_total"]);
    }
    expense.run(id, decoded["expenses"][0]["description"], decoded["expenses"][0]["amount"]);
  }

  oske::store::Statement doc, emp, find, link, workers, item, expense;
};

inline std::filesystem::path seeded(int n) {
  static SeededFolders folders;
  auto& made = folders.by_size;
  if (auto it = made.find(n); it != made.end()) {
    oske::store::set_app_paths({it->second, it->second});
    return it->second;
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "oske-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  std::filesystem::path dir = pattern;
  made[n] = dir;  // removed at exit even when seeding fails half-way
  oske::store::set_app_paths({dir, dir});
  oske::store::init_db();
  oske::store::with_db([&](oske::store::Db& db) {
    WorksheetRows rows(db);
    for (int i = 0; i < n; ++i) {
      Json w = worksheet(i, "TN-S1");
      Json decoded = oske::server::parse_tn1(code_of(w));
      const Json& c = decoded["calculations"];
      rows.doc.run(w["id"], 1, w["date"], w["address"], c["service_base"], c["expense_total"], c["mechanism_amount"],
                   c["subtotal"], c["vat_amount"], c["total"], "2025-06-01T08:" + std::to_string(10 + i % 50) + ":00",
                   decoded["source_payload"], "Importēts", "INCOMING");
      rows.write_parts(db.last_insert_rowid(), decoded);
    }
  });
  return dir;
}

}  // namespace oske::bench
