// The work-details report of a finished piecework object with 100 approved worksheets on the house invoice (five
// work rows and one expense each; about 45 pages). One iteration of the first benchmark is the whole operation:
// the work-detail groups read from the approved snapshots and the report laid out and written. The second lays
// out the same group alone.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "server/documents/pdf_font.h"
#include "server/documents/work_details_pdf.h"
#include "server/documents/work_details_report.h"
#include "server/objects/accounting.h"
#include "server/store/approved_work_fixture.h"
#include "server/store/connection.h"
#include "server/store/init_db.h"
#include "server/store/paths.h"

namespace {

namespace fs = std::filesystem;
namespace st = oske::store::testing;

class BenchApp {
 public:
  BenchApp() {
    std::string pattern = (fs::temp_directory_path() / "oske-work-details-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    oske::store::set_app_paths({path_, path_});
    oske::store::init_db();
  }
  ~BenchApp() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::int64_t fill(int worksheets) {
  return oske::store::with_db([&](oske::store::Db& db) {
    const std::int64_t object = st::seed_object(db, "OBJ-2025-0100", "Ozolu nams");
    db.run("UPDATE objects SET status = 'Pabeigts', address = 'Ķēniņu iela 12' WHERE id = ?", object);
    for (int n = 1; n <= worksheets; ++n) {
      st::ApprovedWorkSeed seed;
      seed.document_id = "TN-WD-2025-" + std::to_string(n);
      seed.work_date = "2025-05-" + std::string(n % 28 + 1 < 10 ? "0" : "") + std::to_string(n % 28 + 1);
      seed.address = "Ķēniņu iela 12 – dz. " + std::to_string(n);
      seed.workers = {"Jānis Bērziņš", "Anna Liepa"};
      for (int k = 1; k <= 5; ++k) {
        seed.items.emplace_back("MN4." + std::to_string(k), 1.5 * k, 1250);
        seed.service_base_cents += static_cast<std::int64_t>(1.5 * k * 1250);
      }
      seed.expense_cents = {420};
      seed.vat_amount_cents = (seed.service_base_cents + 420) * 21 / 100;
      seed.object_id = object;
      st::seed_approved_work(db, seed);
    }
    return object;
  });
}

void BM_WorkDetailsReport100Worksheets(benchmark::State& state) {
  BenchApp app;
  const std::int64_t object = fill(100);
  for (auto _ : state) {
    auto result = oske::documents::generate_object_work_details_pdf(object, std::nullopt);
    benchmark::DoNotOptimize(result);
    state.PauseTiming();
    fs::remove_all(app.path() / "data" / "accounting");  // keep the disk from filling over many iterations
    state.ResumeTiming();
  }
}
BENCHMARK(BM_WorkDetailsReport100Worksheets)->Unit(benchmark::kMillisecond);

void BM_WorkDetailsLayout100Worksheets(benchmark::State& state) {
  BenchApp app;
  const std::int64_t object = fill(100);
  auto [record, groups] = oske::objects::object_work_details_groups(object);
  const std::string font = oske::documents::accounting_unicode_font();
  const fs::path file = app.path() / "report.pdf";
  for (auto _ : state) {
    oske::documents::generate_work_details_report_pdf(record, groups[0], file, font);
  }
  state.counters["bytes"] = static_cast<double>(fs::file_size(file));
}
BENCHMARK(BM_WorkDetailsLayout100Worksheets)->Unit(benchmark::kMillisecond);

}  // namespace
