/*
 * Exercises saving, reading and resetting the office copy of a worksheet against a real test
 * database. Each test adds its own document, calls the public operations and then checks the
 * returned record, the worksheet's state pair or a full database dump. Comparing dumps taken
 * before and after is how the refusal and reset tests show that nothing at all was written.
 */
#include "server/office/office_state.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common_core/core/errors.h"
#include "server/objects/objects_messages.h"
#include "server/office/office_messages.h"
#include "server/store/store_test_support.h"

namespace oske::office {
namespace {

using store::testing::AppTest;
using store::testing::local_time;
using store::testing::PinnedClock;

// One unit at 10, which the first test expects to come back as a total of 12.1. Only the work date
// varies, because the period guard depends on it.
Json correction(const char* work_date = "2025-05-07") {
  Json data = Json::parse(R"({"address": "Rīga, Tērbatas iela 5", "workers": ["Anna Liepa"],
    "items": [{"service_code": "ab1", "quantity": 1, "unit_price": "10"}]})");
  data["work_date"] = work_date;
  return data;
}

class OfficeStateTest : public AppTest {
 protected:
  std::string state_of(std::int64_t id) {
    return with([&](store::Db& db) {
      // The row is dereferenced unchecked, so the id must belong to an existing document.
      auto row = db.query_one("SELECT lifecycle_state, status FROM documents WHERE id = ?", id);
      return row->text("lifecycle_state") + " / " + row->text("status");
    });
  }
};

TEST_F(OfficeStateTest, SaveStampsTheCopyAndTheLogWithNow) {
  const std::int64_t id =
      with([](store::Db& db) { return add_document(db, "TN-X-2025-1", "APPROVED", "Apstiprināts"); });
  PinnedClock clock(local_time(2025, 6, 1, 9, 30, 5));
  const Json office = save_office_state(id, correction());
  EXPECT_EQ(office["updated_at"], "2025-06-01T09:30:05");
  EXPECT_TRUE(office["approved_at"].is_null());
  EXPECT_EQ(office["history"][0]["created_at"], "2025-06-01T09:30:05");
  EXPECT_EQ(office["total"], 12.1);
  EXPECT_EQ(state_of(id), "REVIEW_REQUIRED / Jāpārbauda");
  // The optional compares equal only if it holds a record, so this also proves that the copy
  // exists.
  EXPECT_EQ(get_office_state(id), office);
}

TEST_F(OfficeStateTest, RefusalsLeaveTheDatabaseAsItWas) {
  const std::int64_t id = with([](store::Db& db) {
    const std::int64_t doc = add_document(db, "TN-X-2025-2");
    const std::int64_t object = add_object(db, "OBJ-1", "Periodisks");
    assign(db, object, doc);
    db.run(
        "INSERT INTO object_periods (object_id, date_from, date_to, state) VALUES (?, '2025-07-01', "
        "'2025-07-31', 'PREPARED')",
        object);
    return doc;
  });
  // The default date, 2025-05-07, lies outside the prepared July period, so this save passes and
  // gives the later refusals an existing copy and log entry to leave untouched.
  ASSERT_NO_THROW(save_office_state(id, correction()));
  const std::string before = dump();
  const struct {
    Json data;
    const char* message;
  } cases[] = {
      {correction("2025-07-15"), objects::WORK_DATE_PERIOD_CLOSED.data()},
      {Json::array(), OFFICE_DATA_INVALID.data()},
  };
  for (const auto& c : cases) {
    try {
      save_office_state(id, c.data);
      ADD_FAILURE() << "accepted " << c.data;
    } catch (const ValidationError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  EXPECT_THROW(save_office_state(id + 100, correction()), ValidationError);
  EXPECT_EQ(dump(), before);
}

TEST_F(OfficeStateTest, ResetWithoutACopyIsFalseAndChangesNothing) {
  const std::int64_t id =
      with([](store::Db& db) { return add_document(db, "TN-X-2025-3", "APPROVED", "Apstiprināts"); });
  const std::string before = dump();
  EXPECT_FALSE(reset_office_state(id));
  EXPECT_FALSE(reset_office_state(id + 100));
  EXPECT_EQ(dump(), before);
  EXPECT_FALSE(get_office_state(id).has_value());
}

}  // namespace
}  // namespace oske::office
