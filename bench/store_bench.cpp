// init_db on an up-to-date database: what every start, backup and restore candidate pays.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "server/store/connection.h"
#include "server/store/init_db.h"

namespace {

using oske::store::Db;

class BenchDir {
 public:
  BenchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "oske-store-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~BenchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::filesystem::path db() const { return path_ / "data" / "oske-trombel.db"; }

 private:
  std::filesystem::path path_;
};

// A settled register: worksheets (a few of them rejected duplicates of their neighbour), pending matches with the
// review state they cause, objects with assignments and approved works.
// With `real_sizes`, rows carry the sizes of real ones: a worksheet code of some 700 characters, office data of some
// 1,500; otherwise a few bytes, which shows the cost of the queries apart from the reading of pages.
void fill(const std::filesystem::path& path, int worksheets, int pending_matches, bool real_sizes) {
  oske::store::with_db(path, [&](Db& db) {
    auto add_document = db.prepare(
        "INSERT INTO documents (document_id, revision, work_date, address, work_coefficient, transport_coefficient, "
        "transport_price, mechanism_rate, vat_rate, service_base, expense_total, mechanism_amount, "
        "work_coefficient_amount, transport_amount, subtotal, vat_amount, total, received_at, source_payload, status, "
        "lifecycle_state, duplicate_of_document_id) "
        "VALUES (?, 1, '2025-05-06', ?, 1, 1, 0, 0, 21, 10, 0, 0, 0, 0, 10, 2.1, 12.1, '2025-05-06T10:00:00', "
        "?, ?, ?, ?)");
    const std::string payload = "TN1:" + std::string(real_sizes ? 700 : 8, 'x');
    const std::string data_json = "{\"items\":\"" + std::string(real_sizes ? 1500 : 2, 'y') + "\"}";
    for (int i = 1; i <= worksheets; ++i) {
      const bool duplicate = i % 100 == 0;
      add_document.run("TN-1-2025-" + std::to_string(i), "Iela " + std::to_string(i % 700), payload,
                       duplicate ? "Dublikāts" : "Apstiprināts", duplicate ? "REJECTED_DUPLICATE" : "APPROVED",
                       duplicate ? std::optional<int>(i - 1) : std::nullopt);
    }
    auto add_object = db.prepare(
        "INSERT INTO objects (object_code, name, address, created_at) VALUES (?, 'Māja', 'Rīga', "
        "'2025-01-01T00:00:00')");
    for (int o = 1; o <= 200; ++o) add_object.run("OBJ-2025-" + std::to_string(o));
    auto assign = db.prepare("INSERT INTO object_documents (object_id, document_id) VALUES (?, ?)");
    auto approve = db.prepare(
        "INSERT INTO approved_works (canonical_document_id, object_id, data_json, total, approved_at) "
        "VALUES (?, ?, ?, 12.1, '2025-05-07T10:00:00')");
    for (int i = 1; i <= worksheets; ++i) {
      if (i % 100 == 0) continue;
      assign.run(i % 200 + 1, i);
      approve.run(i, i % 200 + 1, data_json);
    }
    auto add_match = db.prepare(
        "INSERT INTO document_matches (document_a, document_b, score, reasons_json, created_at) "
        "VALUES (?, ?, 70, '[\"Adrese\"]', '2025-05-06T10:00:00')");
    for (int m = 0; m < pending_matches; ++m) add_match.run(2 * m + 1, 2 * m + 2);
  });
  oske::store::init_db(path);  // settles the states the matches imply
}

void run_init_db(benchmark::State& state) {
  BenchDir dir;
  oske::store::init_db(dir.db());
  if (state.range(0) > 0) {
    fill(dir.db(), static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), state.range(2) != 0);
  }
  for (auto _ : state) oske::store::init_db(dir.db());
  state.SetLabel(std::to_string(state.range(0)) + " worksheets, " + std::to_string(state.range(1)) + " pending" +
                 (state.range(2) != 0 ? ", real row sizes" : ", tiny rows"));
}
BENCHMARK(run_init_db)
    ->ArgNames({"worksheets", "pending", "real_sizes"})
    ->Args({0, 0, 0})
    ->Args({20000, 1000, 0})
    ->Args({20000, 1000, 1})
    ->Unit(benchmark::kMillisecond);

// The connection scope alone, for comparison.
void open_and_close(benchmark::State& state) {
  BenchDir dir;
  oske::store::init_db(dir.db());
  for (auto _ : state) {
    oske::store::with_db(dir.db(), [](Db& db) { benchmark::DoNotOptimize(db.query_one("SELECT 1 AS one")); });
  }
}
BENCHMARK(open_and_close)->Unit(benchmark::kMicrosecond);

}  // namespace
