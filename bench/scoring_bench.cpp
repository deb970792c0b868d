// Duplicate scoring costs: the preview and every import compare the incoming worksheet with each stored worksheet
// of the same date, so one comparison is paid once per such worksheet.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "server/intake/duplicate_scoring.h"
#include "server/intake/names.h"

namespace {

using oske::Json;

// The two worksheets built here share their number, revision, date, item codes, prices and totals;
// only the address, the second worker and the sixth quantity vary. The first five quantities run
// from 1.5 to 5.5.
Json worksheet(const char* address, const char* second_worker, double last_quantity) {
  Json items = Json::array();
  const char* codes[] = {"K-12", "M-3", "R-101", "Ā-7", "K-40", "T-2"};
  for (int i = 0; i < 6; ++i) {
    items.push_back({{"position", i + 1},
                     {"code", codes[i]},
                     {"quantity", i == 5 ? last_quantity : 1.5 + i},
                     {"unit_price", 12.35 + i},
                     {"mechanism", false},
                     {"line_total", 0}});
  }
  return {{"document_id", "TN-A7-2025-15"},
          {"revision", 1},
          {"work_date", "2025-03-04"},
          {"address", address},
          {"workers", Json::array({"Jānis Bērziņš", second_worker})},
          {"items", items},
          {"calculations", {{"subtotal", 200.5}, {"vat_amount", 42.1}, {"total", 242.6}}}};
}

// 40-character addresses that differ in a few places.
const Json A = worksheet("Rīga, Brīvības iela 118 k-2, dzīvoklis 14", "Anna Kalniņa", 2.0);
// Against A, the second worker differs only in letter case, the last quantity is 2.5 instead of
// 2.0, and the street word and flat number change. Both are built before main, outside any timing.
const Json B = worksheet("Rīga, Brīvības gatve 118 k-2, dz. 41", "ANNA KALNIŅA", 2.5);

// Hands over the raw Json, so whatever the comparison has to derive from it is paid again in every
// iteration; the next benchmark shows the cost without that.
void BM_CompareDocsJson(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(oske::intake::compare_docs(A, B));
}
BENCHMARK(BM_CompareDocsJson);

// Both sides are converted before the loop, which leaves the comparison alone in the timing.
void BM_CompareDocsPrecomputed(benchmark::State& state) {
  const auto a = oske::intake::compared_doc(A);
  const auto b = oske::intake::compared_doc(B);
  for (auto _ : state) benchmark::DoNotOptimize(oske::intake::compare_docs(a, b));
}
BENCHMARK(BM_CompareDocsPrecomputed);

// Uses the same prepared pair as the full comparison, so the two times can be set side by side.
void BM_IsMatchCandidatePrecomputed(benchmark::State& state) {
  const auto a = oske::intake::compared_doc(A);
  const auto b = oske::intake::compared_doc(B);
  for (auto _ : state) benchmark::DoNotOptimize(oske::intake::is_match_candidate(a, b));
}
BENCHMARK(BM_IsMatchCandidatePrecomputed);

// What precomputing costs once per stored worksheet.
void BM_ComparedDoc(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(oske::intake::compared_doc(B));
}
BENCHMARK(BM_ComparedDoc);

// The addresses are normalised beforehand, so only the ratio itself is timed.
void BM_AddressRatio(benchmark::State& state) {
  const std::string a = oske::intake::normalize_text(A["address"]);
  const std::string b = oske::intake::normalize_text(B["address"]);
  for (auto _ : state) benchmark::DoNotOptimize(oske::intake::address_ratio(a, b));
}
BENCHMARK(BM_AddressRatio);

// Argument 0 takes a plain ASCII name and 1 a name with Latvian letters, which are several bytes
// each in UTF-8; both carry surplus spaces at the ends and in the middle.
void BM_NormalizeName(benchmark::State& state) {
  const char* name = state.range(0) == 0 ? "  JOHN   SMITH " : "  Jānis   BĒRZIŅŠ ";
  for (auto _ : state) benchmark::DoNotOptimize(oske::intake::normalize_name(name));
  state.SetLabel(state.range(0) == 0 ? "ascii" : "latvian");
}
BENCHMARK(BM_NormalizeName)->Arg(0)->Arg(1);

}  // namespace
