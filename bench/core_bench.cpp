// Worksheet core costs: decoding a code (done on every preview, import and listed worksheet) and recalculating
// a worksheet (done on every office preview and save).

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "common_core/core/calculation.h"
#include "common_core/core/json_text.h"
#include "common_core/core/tn1.h"

namespace {

using oske::Json;

// Positional rows, with the quantity as a number and the price as text with a decimal comma. For i
// = 8 the row is K108, 2.5, "12,35", false.
Json items_of(int count) {
  Json items = Json::array();
  for (int i = 0; i < count; ++i) {
    items.push_back(Json::array({"K" + std::to_string(100 + i), 1.5 + i % 7, "12,35", i % 3 == 0}));
  }
  return items;
}

// One amount is comma text and the other a number, so both forms reach the encoder and the
// calculation.
const Json EXPENSES = Json::parse(R"([["Materiāli", "4,50"], ["Stāvvieta", 3.2]])");
// The same five values, in this order, are passed singly in BM_CalculateDocument.
const Json PARAMETERS = Json::array({1.2, 1.1, 15, 6, 21});

std::string code_of(int items) {
  return oske::core::encode_tn1("TN-TIRVA-2025-17", 3, "2025-03-04", "Rīga, Brīvības iela 1",
                                Json::array({"Jānis Bērziņš", "Anna Kalniņa"}), items_of(items), EXPENSES, PARAMETERS);
}

// The argument is the number of items, 10 or 40. Encoding happens before the loop, and the code's
// length is reported so that time can be set against size.
void BM_DecodeTn1(benchmark::State& state) {
  const std::string code = code_of(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(oske::core::decode_tn1(code));
  state.counters["code_bytes"] = static_cast<double>(code.size());
}
BENCHMARK(BM_DecodeTn1)->Arg(10)->Arg(40);

void BM_CalculateDocument(benchmark::State& state) {
  const Json items = items_of(6);
  for (auto _ : state) {
    benchmark::DoNotOptimize(oske::core::calculate_document(items, EXPENSES, 1.2, 1.1, 15, 6, 21));
  }
}
BENCHMARK(BM_CalculateDocument);

}  // namespace
