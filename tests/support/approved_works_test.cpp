#include "tests/support/approved_works.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "server/store/store_test_support.h"

namespace oske::test_support {
namespace {

namespace st = store::testing;

// Works that touch each thing the writer copies from the operations: names the import and the approval spell
// differently (blanks, case, one person twice), codes the approval upper-cases, a catalog entry, expenses, a work
// coefficient, a shared employee, two objects and a correction approved again.
std::vector<WorkInput> works(std::int64_t first_object, std::int64_t second_object) {
  WorkInput a;
  a.document_id = "TN-A-2025-0001";
  a.work_date = "2025-05-03";
  a.workers = {"Rizi  Kalns", "anna Liepa", "Anna liepa"};
  a.items = {{" ab-1", 2, 5.0}, {"SK-1", 1.5, 33.33}};
  a.expenses = {{"Materiāli", 7.5}, {"Transports", 2.25}};
  a.work_coefficient = 1.1111;
  a.object_id = first_object;
  WorkInput b;
  b.document_id = "TN-B-2025-0002";
  b.work_date = "2025-05-20";
  b.address = "Ķēniņu iela 12 k-3, Rīga";
  b.workers = {"Jānis Bērziņš", "Rizi Kalns"};
  b.items = {{"MN4.1", 3, 12.5}};
  b.object_id = second_object;
  return {a, b};
}

// Every row of every table, so that a row the writer leaves out or adds shows as well as a different value.
Json everything(st::TempDir& dir) {
  return store::with_db(dir.path() / "data" / "oske-trombel.db", [](store::Db& db) {
    Json all = Json::object();
    for (const store::Row& table : db.query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
      Json rows = Json::array();
      for (const store::Row& row : db.query("SELECT * FROM \"" + table.text("name") + "\" ORDER BY rowid")) {
        rows.push_back(row.to_json());
      }
      all[table.text("name")] = std::move(rows);
    }
    return all;
  });
}

// The register as the operations leave it and as the writer leaves it, for the same works at the same moment.
TEST(ApprovedWorkWriter, WritesWhatImportAssignmentAndApprovalWrite) {
  // A copy: the paths are changed below and put back at the end.
  const store::AppPaths saved = store::app_paths();  // NOLINT(performance-unnecessary-copy-initialization)
  st::PinnedClock clock(st::local_time(2025, 6, 2, 9, 30));
  WorkInput corrected;
  auto set_up = [&](st::TempDir& dir) {
    store::set_app_paths({dir.path(), dir.path()});
    store::init_db();
    store::with_db([](store::Db& db) {
      db.run(
          "INSERT INTO catalog (code, name, unit, price, created_at, updated_at) "
          "VALUES ('AB-1', 'Krāsošana', 'm2', 5, 't', 't')");
    });
    const std::int64_t first = make_object("Ozolu nams");
    const std::int64_t second = make_object("Liepu nams");
    corrected = works(first, second)[1];
    corrected.items = {{"MN4.1", 2, 12.5}, {"MN4.2", 1, 4.0}};
    corrected.workers = {"Jānis Bērziņš"};
    return works(first, second);
  };

  st::TempDir operated;
  std::vector<std::int64_t> ids;
  for (const WorkInput& work : set_up(operated)) ids.push_back(approve_work(work));
  approve_again(ids[1], corrected);

  st::TempDir written;
  std::vector<ApprovedWorkWriter::Prepared> prepared;
  for (const WorkInput& work : set_up(written)) prepared.push_back(ApprovedWorkWriter::prepare(work));
  const ApprovedWorkWriter::Prepared again = ApprovedWorkWriter::prepare(corrected);
  store::with_db([&](store::Db& db) {
    db.begin_immediate();
    std::vector<std::int64_t> written_ids;
    for (const ApprovedWorkWriter::Prepared& work : prepared)
      written_ids.push_back(ApprovedWorkWriter::write(db, work));
    ApprovedWorkWriter::write_again(db, written_ids[1], again);
    EXPECT_EQ(written_ids, ids);
  });
  store::set_app_paths(saved);

  const Json expected = everything(operated);
  const Json actual = everything(written);
  ASSERT_EQ(expected.size(), actual.size());
  for (const auto& [table, rows] : expected.items()) EXPECT_EQ(actual[table], rows) << table;
  // The comparison means something only if the works were approved, corrected and sourced.
  EXPECT_EQ(expected["approved_works"].size(), 3u);
  EXPECT_EQ(expected["approved_work_sources"].size(), 3u);
  EXPECT_EQ(expected["document_matches"].size(), 0u);
}

}  // namespace
}  // namespace oske::test_support
