#pragma once

// A database of approved works for the benchmarks, under roots of its own: `works` active approved works spread
// over `months` months of 2025, written as the approval writes them (two to three workers, three items, an
// expense, objects), a tenth of them superseded by a newer version.

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "server/store/approved_work_fixture.h"
#include "server/store/init_db.h"
#include "server/store/paths.h"

namespace oske::bench {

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

inline const char* const WORKER_NAMES[] = {"Jānis Bērziņš", "Anna Liepa", "Rizi Kalns", "Pēteris Ozols",
                                           "Zane Kļaviņa",  "Dace Ozola", "Ilze Bērza", "Oskars Kalns",
                                           "Aiga Priede",   "Māris Šķēle"};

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
        s.workers = {WORKER_NAMES[i % 10], WORKER_NAMES[(i + 3) % 10]};
        if (i % 4 == 0) s.workers.emplace_back(WORKER_NAMES[(i + 7) % 10]);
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

}  // namespace oske::bench
