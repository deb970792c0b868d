// Intake and register at 5,000 and 50,000 stored worksheets: preview, import with duplicate detection, one register
// view of about 1,000 worksheets, the full list (beside `sqlite3 -json` dumping the same rows) and the counts.
// The register is seeded with direct SQL inserts (real codes in source_payload) so that set-up stays quick.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "common_core/core/tn1.h"
#include "server/catalog/catalog_fields.h"
#include "server/common/worksheet.h"
#include "server/http/replies.h"
#include "server/intake/names.h"
#include "server/register/register.h"
#include "server/register/worksheet_operations.h"
#include "server/store/connection.h"
#include "server/store/init_db.h"
#include "server/store/paths.h"

namespace {

using oske::Json;
namespace store = oske::store;

const char* STREETS[] = {"Brīvības iela", "Lāčplēša iela", "Skolas iela", "Rīgas iela", "Dzirnavu iela",
                         "Elizabetes iela", "Tērbatas iela", "Avotu iela", "Ģertrūdes iela", "Valdemāra iela"};
const char* NAMES[] = {"Jānis", "Pēteris", "Ilze", "Anna", "Māris", "Dace", "Oskars", "Zane", "Ēriks", "Līga"};
const char* SURNAMES[] = {"Bērziņš", "Kalniņš", "Ozola", "Liepa", "Egle", "Priede", "Krūmiņš", "Zariņa"};

std::string date_of(int day) {  // 730 days from 2024-01-01, written as real dates
  static const int LENGTHS[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int month = 0;
  day %= 730;
  while (day >= LENGTHS[month]) day -= LENGTHS[month++];
  char out[48];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d", 2024 + month / 12, month % 12 + 1, day + 1);
  return out;
}

Json worksheet(int i, const std::string& prefix) {
  Json w = Json::object();
  w["id"] = prefix + "-2025-" + std::to_string(i);
  w["date"] = date_of(i * 7919);
  w["address"] = std::string(STREETS[i % 10]) + " " + std::to_string(i % 97 + 1) + ", Rīga";
  w["workers"] = Json::array({std::string(NAMES[i % 10]) + " " + SURNAMES[i % 8],
                              std::string(NAMES[(i / 10) % 10]) + " " + SURNAMES[(i / 3) % 8]});
  Json items = Json::array();
  for (int k = 0; k < 3; ++k) {
    items.push_back(Json{{"code", "MN" + std::to_string((i + k * 13) % 40)}, {"quantity", 1 + (i + k) % 5},
                         {"unit_price", 12.5 + k}, {"mechanism", k == 2}});
  }
  w["items"] = items;
  w["expenses"] = Json::array({Json{{"description", "Materiāli"}, {"amount", 3.5 + i % 4}}});
  return w;
}

std::string code_of(const Json& w) {
  return oske::core::encode_tn1(w["id"], 1, w["date"], w["address"], w["workers"], w["items"], w["expenses"],
                                Json::array({1, 0, 0, 5, 21}));
}

// The seeded registers' folders, removed when the run ends so that repeated runs do not fill the disk.
struct SeededFolders {
  std::map<int, std::filesystem::path> paths;
  ~SeededFolders() {
    std::error_code ignored;
    for (const auto& entry : paths) std::filesystem::remove_all(entry.second, ignored);
  }
};

// One seeded register per size, kept for the whole run.
std::filesystem::path seeded(int n) {
  static SeededFolders folders;
  std::map<int, std::filesystem::path>& made = folders.paths;
  if (auto it = made.find(n); it != made.end()) {
    store::set_app_paths({it->second, it->second});
    return it->second;
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "oske-intake-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  std::filesystem::path dir = pattern;
  made[n] = dir;
  store::set_app_paths({dir, dir});
  store::init_db();
  store::with_db([&](store::Db& db) {
    auto doc = db.prepare(
        "INSERT INTO documents (document_id, revision, work_date, address, work_coefficient, transport_coefficient, "
        "transport_price, mechanism_rate, vat_rate, service_base, expense_total, mechanism_amount, "
        "work_coefficient_amount, transport_amount, subtotal, vat_amount, total, received_at, source_payload, status, "
        "lifecycle_state) VALUES (?, 1, ?, ?, 1, 0, 0, 5, 21, ?, ?, ?, 0, 0, ?, ?, ?, ?, ?, 'Importēts', 'INCOMING')");
    auto emp = db.prepare("INSERT OR IGNORE INTO employees (full_name, normalized_name) VALUES (?, ?)");
    auto find = db.prepare("SELECT id FROM employees WHERE full_name = ?");
    auto link = db.prepare("INSERT OR IGNORE INTO document_employees (document_id, employee_id) VALUES (?, ?)");
    auto item = db.prepare(
        "INSERT INTO work_items (document_id, position, service_code, quantity, unit_price, mechanism, line_total) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)");
    auto expense =
        db.prepare("INSERT INTO document_expenses (document_id, position, description, amount) VALUES (?, 1, ?, ?)");
    for (int i = 0; i < n; ++i) {
      Json w = worksheet(i, "TN-S1");
      Json decoded = oske::server::parse_tn1(code_of(w));
      const Json& c = decoded["calculations"];
      doc.run(w["id"], w["date"], w["address"], c["service_base"], c["expense_total"], c["mechanism_amount"],
              c["subtotal"], c["vat_amount"], c["total"], "2025-06-01T08:" + std::to_string(10 + i % 50) + ":00",
              decoded["source_payload"]);
      const std::int64_t id = db.last_insert_rowid();
      for (const Json& name : decoded["workers"]) {
        emp.run(name, oske::intake::normalize_name(name.get<std::string>()));
        link.run(id, find.query_one(name)->integer("id"));
      }
      for (const Json& it : decoded["items"]) {
        item.run(id, it["position"], it["code"], it["quantity"], it["unit_price"], it["mechanism"].get<bool>(),
                 it["line_total"]);
      }
      expense.run(id, decoded["expenses"][0]["description"], decoded["expenses"][0]["amount"]);
    }
  });
  return dir;
}

void BM_Preview(benchmark::State& state) {
  seeded(static_cast<int>(state.range(0)));
  const std::string code = code_of(worksheet(123, "TN-P9"));
  for (auto _ : state) {
    Json doc = oske::server::parse_tn1(code);
    oske::catalog::enrich_document_catalog(doc);
    benchmark::DoNotOptimize(oske::registry::analyze_incoming(doc));
  }
}

void BM_ImportWithDuplicateDetection(benchmark::State& state) {
  seeded(static_cast<int>(state.range(0)));
  static int next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string code = code_of(worksheet(++next, "TN-I" + std::to_string(state.range(0) / 1000)));
    state.ResumeTiming();
    benchmark::DoNotOptimize(oske::registry::import_document(code));
  }
}

void BM_RegisterViewOf1000(benchmark::State& state) {
  seeded(static_cast<int>(state.range(0)));
  oske::registry::ListFilter filter;
  // About 1,000 worksheets: 1/50 of the two years at 50,000, a tenth at 5,000.
  filter.date_from = "2024-03-01";
  filter.date_to = state.range(0) >= 50000 ? "2024-03-15" : "2024-06-12";
  std::size_t rows = 0;
  for (auto _ : state) {
    Json list = oske::registry::list_documents(filter);
    rows = list.size();
    benchmark::DoNotOptimize(oske::http::json_bytes(list));
  }
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_FullListAsJson(benchmark::State& state) {
  seeded(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Json list = oske::registry::list_documents({});
    benchmark::DoNotOptimize(oske::http::json_bytes(list));
  }
}

// The same after one untimed list: the worker texts decoded from the codes are remembered by then.
void BM_FullListAsJsonWarm(benchmark::State& state) {
  seeded(static_cast<int>(state.range(0)));
  benchmark::DoNotOptimize(oske::registry::list_documents({}));
  for (auto _ : state) {
    Json list = oske::registry::list_documents({});
    benchmark::DoNotOptimize(oske::http::json_bytes(list));
  }
}

void BM_Sqlite3JsonDump(benchmark::State& state) {
  std::filesystem::path dir = seeded(static_cast<int>(state.range(0)));
  const std::string command =
      "sqlite3 -json '" + (dir / "data" / "oske-trombel.db").string() + "' 'SELECT * FROM documents' > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("sqlite3 failed");
  }
}

void BM_Counts(benchmark::State& state) {
  seeded(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(oske::registry::list_document_counts(std::nullopt, std::nullopt));
}

BENCHMARK(BM_Preview)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportWithDuplicateDetection)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegisterViewOf1000)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullListAsJson)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullListAsJsonWarm)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite3JsonDump)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Counts)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace
