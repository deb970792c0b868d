// The period summary over 50,000 active approved works, and the all-workers pay report of a month with 2,000.
// The approved works are written as the approval writes them (two to three workers, three items, an expense,
// objects), a tenth of them superseded by a newer version.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "server/documents/worker_report.h"
#include "server/register/summary.h"
#include "server/store/approved_work_fixture.h"
#include "server/store/init_db.h"
#include "server/store/paths.h"

namespace {

namespace fs = std::filesystem;
using oske::store::testing::ApprovedWorkSeed;
using oske::store::testing::SeedItem;

class BenchDir {
 public:
  BenchDir() {
    std::string pattern = (fs::temp_directory_path() / "oske-reports-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~BenchDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

const char* const NAMES[] = {"Jānis Bērziņš", "Anna Liepa", "Rizi Kalns",   "Pēteris Ozols", "Zane Kļaviņa",
                             "Dace Ozola",    "Ilze Bērza", "Oskars Kalns", "Aiga Priede",   "Māris Šķēle"};

// A database under its own roots holding `works` approved works spread over `months` months of 2025.
class Seeded {
 public:
  Seeded(int works, int months) {
    use();
    oske::store::init_db();
    oske::store::with_db([&](oske::store::Db& db) {
      std::int64_t objects[20];
      for (int i = 0; i < 20; ++i) {
        objects[i] = oske::store::testing::seed_object(db, "OBJ-" + std::to_string(i), "Nams " + std::to_string(i));
      }
      for (int i = 0; i < works; ++i) {
        ApprovedWorkSeed s;
        s.document_id = "TN-B-2025-" + std::to_string(i);
        const int month = 1 + i % months;
        s.work_date = "2025-" + std::string(month < 10 ? "0" : "") + std::to_string(month) + "-" +
                      std::string(i % 28 < 9 ? "0" : "") + std::to_string(i % 28 + 1);
        s.address = "Brīvības iela " + std::to_string(i % 300) + ", Rīga";
        s.workers = {NAMES[i % 10], NAMES[(i + 3) % 10]};
        if (i % 4 == 0) s.workers.emplace_back(NAMES[(i + 7) % 10]);
        s.items = {SeedItem{"SK-" + std::to_string(i % 40), 2, 1250}, SeedItem{"MN-" + std::to_string(i % 7), 1, 3000},
                   SeedItem{"ab-1", 1.5, 999}};
        s.expense_cents = {450};
        s.service_base_cents = 7000 + i % 1000;
        s.work_coefficient_amount_cents = 333;
        s.vat_amount_cents = 1500;
        if (i % 5 != 0) s.object_id = objects[i % 20];
        const std::int64_t dbid = oske::store::testing::seed_approved_work(db, s);
        if (i % 10 == 0) oske::store::testing::seed_reapproval(db, dbid, s);
      }
    });
  }

  // Points the process at this database (the benchmarks' databases are made one after the other).
  void use() const { oske::store::set_app_paths({dir_.path(), dir_.path()}); }

 private:
  BenchDir dir_;
};

Seeded& fifty_thousand() {
  static Seeded seeded(50000, 12);
  seeded.use();
  return seeded;
}

// What GET /api/summary runs: the reply's text.
void BM_Summary50k(benchmark::State& state) {
  fifty_thousand();
  for (auto _ : state) {
    std::string summary = oske::registry::local_summary_text(std::nullopt, std::nullopt);
    benchmark::DoNotOptimize(summary);
  }
}
BENCHMARK(BM_Summary50k)->Unit(benchmark::kMillisecond)->MinTime(2);

// One month of the same database: the pay report's usual request in an office with years of work.
void BM_SummaryOfAMonthIn50k(benchmark::State& state) {
  fifty_thousand();
  for (auto _ : state) {
    std::string summary = oske::registry::local_summary_text(std::string("2025-03-01"), std::string("2025-03-31"));
    benchmark::DoNotOptimize(summary);
  }
}
BENCHMARK(BM_SummaryOfAMonthIn50k)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_AllWorkersReportOfAMonth2k(benchmark::State& state) {
  static Seeded seeded(2000, 1);
  for (auto _ : state) {
    auto report = oske::documents::generate_worker_accounting_pdf("2025-01-01", "2025-01-31", std::nullopt);
    benchmark::DoNotOptimize(report);
  }
}
BENCHMARK(BM_AllWorkersReportOfAMonth2k)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
