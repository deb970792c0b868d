/*
 * Runs the period guard against one worksheet and a few hand-made periods, and compares the
 * message it gives. guard() turns the outcome into text, "ok" or the refusal, so each expectation
 * is one line. The tests cover the guard's two grounds separately: membership of a period, and a
 * work date inside one.
 */
#include "server/objects/period_guard.h"

#include <gtest/gtest.h>

#include "common_core/core/errors.h"
#include "server/objects/objects_messages.h"
#include "server/store/store_test_support.h"

namespace oske::objects {
namespace {

class PeriodGuardTest : public store::testing::AppTest {
 protected:
  // A periodic object with one worksheet dated 2025-05-06 assigned to it.
  void SetUp() override {
    AppTest::SetUp();
    with([&](store::Db& db) {
      object_ = add_object(db, "OBJ-2025-0001", "Periodisks");
      other_object_ = add_object(db, "OBJ-2025-0002", "Periodisks");
      doc_ = add_document(db, "TN-A-2025-1");
      assign(db, object_, doc_);
    });
  }

  // Without an object the period goes to object_, the one the worksheet is assigned to.
  std::int64_t add_period(const std::string& from, const std::string& to, const std::string& state, int batch = 0,
                          std::optional<std::int64_t> object = std::nullopt) {
    return with([&](store::Db& db) {
      db.run("INSERT INTO object_periods (object_id, date_from, date_to, state, invoice_batch) VALUES (?, ?, ?, ?, ?)",
             object.value_or(object_), from, to, state, batch);
      return db.last_insert_rowid();
    });
  }

  std::string guard(std::optional<std::int64_t> object = std::nullopt, std::optional<std::string> date = {}) {
    return with([&](store::Db& db) {
      try {
        assert_period_document_editable(db, doc_, object, date);
        return std::string("ok");
      } catch (const ValidationError& e) {
        return std::string(e.what());
      }
    });
  }

  std::int64_t object_ = 0, other_object_ = 0, doc_ = 0;
};

// data() can serve as a C string here because the view spans a whole literal, terminator included.
constexpr const char* DATE_CLOSED = WORK_DATE_PERIOD_CLOSED.data();

TEST_F(PeriodGuardTest, MembershipOfAClosedPeriodRefusesWhateverTheDates) {
  // The dates lie more than a year before the worksheet's, so the refusal can come only from
  // membership.
  const auto batch = add_period("2024-01-01", "2024-01-31", "READY", 1);
  with([&](store::Db& db) {
    db.run("INSERT INTO object_period_documents (period_id, document_id) VALUES (?, ?)", batch, doc_);
  });
  EXPECT_EQ(guard(),
            "Darbs iekļauts noslēgtā norēķinā (2024-01-01–2024-01-31). Vispirms atveriet norēķinu "
            "labošanai objekta vēsturē.");
  // Membership stays as it was; setting the state to OPEN is enough to lift the refusal.
  with([&](store::Db& db) { db.run("UPDATE object_periods SET state = 'OPEN' WHERE id = ?", batch); });
  EXPECT_EQ(guard(), "ok");
}

TEST_F(PeriodGuardTest, ClosedRegularPeriodsGuardTheirDates) {
  add_period("2025-05-01", "2025-05-31", "SUBMITTED");
  add_period("2025-06-01", "2025-06-30", "OPEN");
  add_period("2025-07-01", "2025-07-31", "READY", 1);  // a batch's dates guard nothing
  add_period("2025-08-01", "2025-08-31", "READY", 0, other_object_);

  EXPECT_EQ(guard(), DATE_CLOSED);                                         // assigned object, imported date
  EXPECT_EQ(guard(std::nullopt, std::string("2025-05-31")), DATE_CLOSED);  // both ends included
  EXPECT_EQ(guard(std::nullopt, std::string("2025-06-01")), "ok");
  EXPECT_EQ(guard(std::nullopt, std::string("2025-07-15")), "ok");
  // The worksheet's 2025-05-06 is outside the other object's closed August, and the closed May
  // belongs to object_.
  EXPECT_EQ(guard(other_object_), "ok");
  EXPECT_EQ(guard(other_object_, std::string("2025-08-01")), DATE_CLOSED);

  // The office's work date stands for the imported one.
  with([&](store::Db& db) {
    db.run(
        "INSERT INTO document_office_state (document_id, data_json, work_date, address, total, updated_at) "
        "VALUES (?, '{}', '2025-06-10', 'Rīga', 0, 'x')",
        doc_);
  });
  // 2025-06-10 falls in the open June, while the imported date would still hit the closed May.
  EXPECT_EQ(guard(), "ok");

  // A worksheet without an object is guarded only by its own membership.
  with([&](store::Db& db) { db.run("DELETE FROM object_documents"); });
  EXPECT_EQ(guard(std::nullopt, std::string("2025-05-06")), "ok");
}

}  // namespace
}  // namespace oske::objects
