// A program of its own, without the app's upgrade steps: here the registry starts empty.
#include "server/store/upgrade_steps.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/store/init_db.h"
#include "server/store/schema.h"
#include "server/store/store_test_support.h"

namespace oske::store {
namespace {

std::vector<std::string> ran;

void first_step(Db& db) {
  // The schema is complete when a step runs: the last column init_db adds to an older database is there.
  ran.push_back("first:" + table_columns(db, "objects").back());
}
void second_step(Db&) { ran.emplace_back("second"); }
void other_first_step(Db&) { ran.emplace_back("other first"); }

// One case: the registry is one per process, and its empty state is part of what is tested.
TEST(UpgradeSteps, InitDbRefusesWithoutStepsThenRunsEachOnceInOrder) {
  testing::TempDir dir;
  const std::filesystem::path db = dir.path() / "data" / "oske-trombel.db";
  EXPECT_THROW(init_db(db), std::logic_error);
  EXPECT_FALSE(std::filesystem::exists(db));

  // objects as an older version made it, so that init_db has columns to add before the steps.
  with_db(db, [](Db& d) {
    d.exec(
        "CREATE TABLE objects (id INTEGER PRIMARY KEY AUTOINCREMENT, object_code TEXT NOT NULL UNIQUE, name TEXT NOT "
        "NULL, address TEXT NOT NULL, location TEXT NOT NULL DEFAULT '', status TEXT NOT NULL DEFAULT 'Aktīvs', "
        "created_at TEXT NOT NULL)");
  });
  add_upgrade_step("first", first_step);
  add_upgrade_step("second", second_step);
  add_upgrade_step("first", other_first_step);
  init_db(db);
  EXPECT_EQ(ran, (std::vector<std::string>{"first:accounting_submitted_at", "second"}));
}

}  // namespace
}  // namespace oske::store
