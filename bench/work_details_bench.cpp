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
#include "server/objects/objects.h"
#include "server/store/connection.h"
#include "server/store/init_db.h"
#include "server/store/paths.h"
#include "tests/support/approved_works.h"

namespace {

namespace fs = std::filesystem;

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

// The worksheets imported, assigned and approved by the office's operations, then the object finished.
std::int64_t fill(int worksheets) {
  const std::int64_t object =
      oske::objects::create_object(oske::Json{{"name", "Ozolu nams"}, {"address", "Ķēniņu iela 12"}})
          .at("id")
          .get<std::int64_t>();
  for (int n = 1; n <= worksheets; ++n) {
    oske::test_support::WorkInput work;
    work.document_id = "TN-WD-2025-" + std::to_string(n);
    // A day of its own for each: worksheets of one day at neighbouring flats would be asked about as duplicates.
    const int month = 1 + n / 28;
    work.work_date =
        "2025-0" + std::to_string(month) + "-" + std::string(n % 28 + 1 < 10 ? "0" : "") + std::to_string(n % 28 + 1);
    work.address = "Ķēniņu iela 12 – dz. " + std::to_string(n);
    work.workers = {"Jānis Bērziņš", "Anna Liepa"};
    work.items.clear();
    for (int k = 1; k <= 5; ++k) work.items.push_back({"MN4." + std::to_string(k), 1.5 * k, 12.5});
    work.expenses = {{"Materiāli", 4.2}};
    work.object_id = object;
    oske::test_support::approve_work(work);
  }
  oske::objects::update_object(object, oske::Json{{"status", "Pabeigts"}});
  return object;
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
