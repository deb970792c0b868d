// Drawing the compact invoices: house invoices of 200 and 1,000 work rows, and a full individual page.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "server/documents/house_invoice.h"
#include "server/documents/individual_invoice.h"
#include "server/documents/pdf_font.h"

namespace {

using oske::Json;

// A temporary directory for the drawn files, removed when the benchmark function returns. No store
// is set up: the invoices are drawn from records built in memory.
class BenchDir {
 public:
  BenchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "oske-documents-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~BenchDir() {
    // Removal errors are dropped here, since a destructor must not throw.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sums for a given service base with the other charges at zero, so the subtotal equals the base.
// Nothing is rounded: 353.4 gives 74.214 VAT and a total of 427.614.
Json calculations(double base) {
  return Json{{"service_base", base},      {"work_coefficient_amount", 0.0},
              {"mechanism_amount", 0.0},   {"transport_amount", 0.0},
              {"expense_total", 0.0},      {"subtotal", base},
              {"vat_amount", base * 0.21}, {"total", base * 1.21}};
}

// `worksheets` worksheets of `rows` work rows each, with Latvian names and one expense per worksheet.
Json documents(int worksheets, int rows, bool expenses) {
  Json out = Json::array();
  for (int w = 0; w < worksheets; ++w) {
    Json items = Json::array();
    // Each row is worth 1.5 x 12.4 = 18.6, the figure from which the callers and the calculations
    // below derive their base. Every third row, starting with the first, is marked as mechanism
    // work.
    for (int i = 0; i < rows; ++i)
      items.push_back(Json{{"code", "SK-" + std::to_string(i)},
                           {"service_code", "SK-" + std::to_string(i)},
                           {"catalog_name", "Ūdensvada remonts, ķēdes nomaiņa Nr. " + std::to_string(i)},
                           {"catalog_unit", "gab."},
                           {"quantity", 1.5},
                           {"unit_price", 12.4},
                           {"mechanism", i % 3 == 0},
                           {"line_total", 18.6}});
    // Without expenses the key still holds an empty array, so the record has the same shape either
    // way.
    Json exp = expenses ? Json::array({Json{{"description", "Materiāli"}, {"amount", 7.25}}}) : Json::array();
    out.push_back(Json{{"document_id", "TN-A-2025-" + std::to_string(w)},
                       {"revision", 1},
                       {"work_date", "2025-05-03"},
                       {"workers", Json::array({"Jānis Bērziņš", "Ķārlis Ļaudis"})},
                       {"items", items},
                       {"expenses", exp},
                       {"work_coefficient", 1.2},
                       {"transport_coefficient", 1.25},
                       {"mechanism_rate", 10},
                       {"vat_rate", 21},
                       {"calculations", calculations(18.6 * rows)}});
  }
  return out;
}

// The object both kinds of invoice are drawn for. Its period covers the work date 2025-05-03 that
// documents() gives to each worksheet.
Json object_record() {
  return Json{{"id", 1},
              {"object_code", "OBJ-2025-0003"},
              {"address", "Ķēniņu iela 12"},
              {"location", "Rīga"},
              {"period_start", "2025-05-01"},
              {"period_end", "2025-05-31"},
              {"period_id", nullptr}};
}

// `worksheets` worksheets of 20 work rows and one expense each, drawn into one house invoice.
void house_invoice(benchmark::State& state, int worksheets) {
  // Declared first so that the directory outlives the loop and the size check after it.
  BenchDir dir;
  // Looked up once, so finding the font is not counted as drawing time.
  const std::string font = oske::documents::accounting_unicode_font();
  const Json docs = documents(worksheets, 20, true);
  // The group's sums are computed here, not added up from the documents: 10 worksheets of 20 rows
  // give 18.6 x 200 = 3720. A change to the row count in documents(worksheets, 20, true) needs the
  // same change in this product.
  const Json group = {{"billing_type", "HOUSE"},
                      {"billing_recipient", ""},
                      {"label", "Mājas rēķins"},
                      {"documents", docs},
                      {"sums", calculations(18.6 * 20 * worksheets)}};
  // The list of groups has this one group as its sole element, matching the group passed beside
  // it.
  const Json details = Json::array({group});
  const Json object = object_record();
  const auto file = dir.path() / "house.pdf";
  // Each iteration draws to the same path, so files do not pile up however many iterations are
  // run.
  for (auto _ : state)
    oske::documents::generate_compact_house_invoice_pdf(object, group, details, file, font,
                                                        std::chrono::system_clock::now());
  // Taken after the loop, from the file the last iteration wrote and before dir removes it.
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(file));
}

// 10 worksheets of 20 rows make the 200.
void BM_HouseInvoice200Rows(benchmark::State& state) { house_invoice(state, 10); }
BENCHMARK(BM_HouseInvoice200Rows)->Unit(benchmark::kMillisecond);

// A thousand rows: four-digit row numbers over some forty pages.
void BM_HouseInvoice1000Rows(benchmark::State& state) { house_invoice(state, 50); }
BENCHMARK(BM_HouseInvoice1000Rows)->Unit(benchmark::kMillisecond);

// One worksheet of 19 rows without expenses. The sums passed below are 19 x 18.6 = 353.4, so the
// row count and that literal have to change together.
void BM_IndividualInvoiceFullPage(benchmark::State& state) {
  BenchDir dir;
  const std::string font = oske::documents::accounting_unicode_font();
  const Json docs = documents(1, 19, false);
  const Json group = {{"billing_type", "INDIVIDUAL"},
                      {"billing_recipient", "Dz. 5"},
                      {"label", "Individuālais rēķins — Dz. 5"},
                      {"documents", docs},
                      {"sums", calculations(353.4)}};
  const Json details = Json::array({group});
  const Json object = object_record();
  const auto file = dir.path() / "individual.pdf";
  for (auto _ : state)
    oske::documents::generate_compact_individual_invoice_pdf(object, group, details, file, font,
                                                             std::chrono::system_clock::now());
}
BENCHMARK(BM_IndividualInvoiceFullPage)->Unit(benchmark::kMillisecond);

}  // namespace
