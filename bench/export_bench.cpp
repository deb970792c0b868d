// The spreadsheets at office scale: the whole register of 100,000 worksheets as one workbook, with the peak memory
// it takes above the process's resident size just before, and the period summary of 50,000 approved works.
// Both build the finished file the reply then sends. The register is the register benchmarks' realistic one
// (office copies, objects, approvals, open questions), prepared once and copied per run.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "bench/approved_works_seeder.h"
#include "bench/register_fixture.h"
#include "server/export/exports.h"
#include "server/export/register_rows.h"

namespace {

// The process's resident and peak resident sizes in kB (/proc/self/status).
long status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  }
  return -1;
}

// Makes the kernel count the peak anew from the current resident size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_RegisterXlsx100k(benchmark::State& state) {
  oske::bench::register_fixture(100000);
  // One export before timing: the list remembers the worker names it decodes from the codes, as it would after
  // the first list of the day; the timed runs then measure the export itself.
  { oske::exporter::export_register({}); }
  long peak_above_idle_kb = 0;
  long size = 0;
  for (auto _ : state) {
    const long idle = status_kb("VmRSS:");
    reset_peak();
    oske::exporter::ExportedWorkbook book = oske::exporter::export_register({});
    peak_above_idle_kb = std::max(peak_above_idle_kb, status_kb("VmHWM:") - idle);
    size = static_cast<long>(lseek(book.file.get(), 0, SEEK_END));
  }
  state.counters["peak_MB_above_idle"] = static_cast<double>(peak_above_idle_kb) / 1024.0;
  state.counters["file_MB"] = static_cast<double>(size) / (1024.0 * 1024.0);
}
BENCHMARK(BM_RegisterXlsx100k)->Unit(benchmark::kMillisecond)->Iterations(3);

// The export's read of the register alone, without the workbook: the reader's share of the export's time.
void BM_RegisterWalk100k(benchmark::State& state) {
  oske::bench::register_fixture(100000);
  for (auto _ : state) {
    std::size_t rows = 0;
    oske::exporter::each_register_batch({}, [&](oske::exporter::RowBatch&& batch) { rows += batch.size(); });
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_RegisterWalk100k)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SummaryXlsx50k(benchmark::State& state) {
  static oske::bench::Seeded seeded(50000, 12);
  seeded.use();
  for (auto _ : state) {
    oske::exporter::ExportedWorkbook book = oske::exporter::export_summary(std::nullopt, std::nullopt);
    benchmark::DoNotOptimize(book.file.get());
  }
}
BENCHMARK(BM_SummaryXlsx50k)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
