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

#include "bench/worksheet_seeder.h"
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
using oske::bench::code_of;
using oske::bench::seeded;
using oske::bench::worksheet;
namespace store = oske::store;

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
