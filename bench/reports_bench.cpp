// The period summary over 50,000 active approved works, and the all-workers pay report of a month with 2,000.
// The approved works are written as import, assignment and approval write them (two to three workers, three items,
// an expense, 20 objects), a tenth of them superseded by a newer version.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "bench/approved_works_seeder.h"
#include "server/documents/worker_report.h"
#include "server/register/summary.h"
#include "server/store/init_db.h"
#include "server/store/paths.h"

namespace {

using oske::bench::Seeded;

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
