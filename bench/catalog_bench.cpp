// The service catalog with 5,000 items in 10 groups (one of them holding 1,000): the full list, a search, and
// the numbering of a new item in the large group.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "server/catalog/catalog_codes.h"
#include "server/catalog/catalog_items.h"
#include "server/store/connection.h"
#include "server/store/init_db.h"
#include "server/store/paths.h"

namespace {

using oske::store::Db;

// The seeded database shared by the benchmarks here. Its constructor sets the store paths for the
// process, creates the schema and inserts groups and items; the directory goes when the instance
// is destroyed.
class Catalog {
 public:
  Catalog() {
    std::string pattern = (std::filesystem::temp_directory_path() / "oske-catalog-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    oske::store::set_app_paths({root_, root_});
    oske::store::init_db();
    oske::store::with_db([](Db& db) {
      // Prepared once and run per row. Group ids are given explicitly, so the items can refer to 1
      // to 10 without reading them back.
      auto group = db.prepare(
          "INSERT INTO catalog_groups (id, name, prefix, created_at, updated_at) VALUES (?, ?, ?, 'x', 'x')");
      auto item = db.prepare(
          "INSERT INTO catalog (code, group_id, name, unit, price, active, created_at, updated_at) "
          "VALUES (?, ?, ?, 'h', 12.5, ?, 'x', 'x')");
      // Group 1 holds 1,000 items; groups 2-10 hold 4,000 between them.
      for (int g = 1; g <= 10; ++g) group.run(g, "Grupa " + std::to_string(g), "G" + std::to_string(g));
      for (int i = 0; i < 5000; ++i) {
        // The remainder spreads the later items over groups 2 to 10, 444 or 445 in each: i = 1000
        // leaves 1, so it goes to group 3 with the code G3.1001.
        int g = i < 1000 ? 1 : 2 + (i % 9);
        // Every seventh name contains the search word, 715 in all, and every tenth item is
        // inactive, which leaves 4,500 active.
        item.run("G" + std::to_string(g) + "." + std::to_string(i + 1), g,
                 "Pakalpojums numur " + std::to_string(i) + (i % 7 == 0 ? " jumta tīrīšana" : " remonts"), i % 10 != 0);
      }
    });
  }
  ~Catalog() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

 private:
  std::filesystem::path root_;
};

// Built on the first call and kept until exit, so the seeding is paid once. Calling it before the
// loop keeps that cost out of the timing.
Catalog& catalog() {
  static Catalog instance;
  return instance;
}

void BM_ListAll(benchmark::State& state) {
  catalog();
  for (auto _ : state) benchmark::DoNotOptimize(oske::catalog::list_catalog("", true));
}
BENCHMARK(BM_ListAll)->Unit(benchmark::kMillisecond);

void BM_ListActive(benchmark::State& state) {
  catalog();
  for (auto _ : state) benchmark::DoNotOptimize(oske::catalog::list_catalog("", false));
}
BENCHMARK(BM_ListActive)->Unit(benchmark::kMillisecond);

void BM_Search(benchmark::State& state) {
  catalog();
  for (auto _ : state) benchmark::DoNotOptimize(oske::catalog::list_catalog("jumta", true));
}
BENCHMARK(BM_Search)->Unit(benchmark::kMillisecond);

// The text occurs in no seeded name, so this is the search with an empty result.
void BM_SearchNoHit(benchmark::State& state) {
  catalog();
  for (auto _ : state) benchmark::DoNotOptimize(oske::catalog::list_catalog("nekas tāds", true));
}
BENCHMARK(BM_SearchNoHit)->Unit(benchmark::kMillisecond);

void BM_NextCodeInGroupOf1000(benchmark::State& state) {
  catalog();
  // The loop runs inside with_db, so obtaining the connection is not part of the measured time.
  oske::store::with_db([&](Db& db) {
    for (auto _ : state) benchmark::DoNotOptimize(oske::catalog::next_catalog_code(db, 1));
  });
}
BENCHMARK(BM_NextCodeInGroupOf1000)->Unit(benchmark::kMicrosecond);

}  // namespace
