#pragma once

// A database of approved works for the benchmarks, under roots of its own: `works` active approved works spread
// over `months` months of 2025 (two to three workers, three items, an expense, 20 objects), a tenth of them
// superseded by a newer version. They are written by the tests' writer of what import, assignment and approval
// write, which approved_works_test holds to those operations: approving 50,000 one by one takes minutes.

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include <vector>

#include "server/store/connection.h"
#include "server/store/init_db.h"
#include "server/store/paths.h"
#include "tests/support/approved_works.h"

namespace oske::bench {

namespace fs = std::filesystem;
using oske::test_support::ApprovedWorkWriter;
using oske::test_support::WorkInput;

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
    std::int64_t objects[20];
    for (int i = 0; i < 20; ++i) objects[i] = oske::test_support::make_object("Nams " + std::to_string(i));
    // In batches: the prepared records of all the works at once would take a good part of a gigabyte.
    constexpr int BATCH = 1000;
    for (int first = 0; first < works; first += BATCH) {
      std::vector<ApprovedWorkWriter::Prepared> batch;
      for (int i = first; i < works && i < first + BATCH; ++i)
        batch.push_back(ApprovedWorkWriter::prepare(work(i, months, objects)));
      oske::store::with_db([&](oske::store::Db& db) {
        db.begin_immediate();
        for (std::size_t k = 0; k < batch.size(); ++k) {
          const std::int64_t dbid = ApprovedWorkWriter::write(db, batch[k]);
          if ((first + static_cast<int>(k)) % 10 == 0) ApprovedWorkWriter::write_again(db, dbid, batch[k]);
        }
      });
    }
  }

  // Points the process at this database (the benchmarks' databases are made one after the other).
  void use() const { oske::store::set_app_paths({dir_.path(), dir_.path()}); }

 private:
  static WorkInput work(int i, int months, const std::int64_t* objects) {
    WorkInput w;
    w.document_id = "TN-B-2025-" + std::to_string(i);
    const int month = 1 + i % months;
    w.work_date = "2025-" + std::string(month < 10 ? "0" : "") + std::to_string(month) + "-" +
                  std::string(i % 28 < 9 ? "0" : "") + std::to_string(i % 28 + 1);
    w.address = "Brīvības iela " + std::to_string(i % 300) + ", Rīga";
    w.workers = {WORKER_NAMES[i % 10], WORKER_NAMES[(i + 3) % 10]};
    if (i % 4 == 0) w.workers.emplace_back(WORKER_NAMES[(i + 7) % 10]);
    w.items = {{"SK-" + std::to_string(i % 40), 2, 12.5 + (i % 1000) / 100.0},
               {"MN-" + std::to_string(i % 7), 1, 30.0},
               {"AB-1", 1.5, 9.99}};
    w.expenses = {{"Materiāli", 4.5}};
    w.work_coefficient = 1.05;
    w.object_id = objects[i % 20];
    return w;
  }

  BenchDir dir_;
};

}  // namespace oske::bench
