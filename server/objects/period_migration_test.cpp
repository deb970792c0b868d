/*
 * Takes a database back to the state before billing periods, fills it with objects in old
 * accounting states, runs the conversion through init_db and compares the rows it leaves. The
 * fixture runs init_db once to have the tables, then empties the migration marker table, so the
 * test's own init_db call converts what has been inserted by then. Test rows must therefore go in
 * between those two calls. A last step calls migrate_object_periods directly to show that a
 * recorded conversion does not repeat.
 */
#include "server/objects/period_migration.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "server/store/init_db.h"
#include "server/store/store_test_support.h"

namespace oske::objects {
namespace {

using store::Db;
using store::init_db;
using store::Row;
using store::testing::StoreTest;

// Databases from before billing periods: init_db has added the columns, but the conversion has not run yet.
class PeriodMigrationTest : public StoreTest {
 protected:
  void SetUp() override {
    init_db(db_path());
    with([](Db& db) {
      // A marker left in place would stop the conversion in the next init_db, and the objects
      // inserted by the test would stay as they are.
      db.run("DELETE FROM app_migrations");
      // Fixed settings dates make the range that undated objects fall back to predictable.
      db.run("UPDATE accounting_period_settings SET date_from = '2024-05-01', date_to = '2024-05-31'");
    });
  }

  // generated_at is the same for all rows, but accounting_submitted_at is filled only for the
  // submitted status, so the test can tell a carried-over submission time from a NULL one. Returns
  // the new object's row id.
  static std::int64_t add_billed_object(Db& db, const std::string& code, const std::string& type,
                                        const std::string& status, const std::string& accounting_status,
                                        const std::optional<std::string>& pdf, const std::string& pdfs,
                                        const std::optional<std::string>& start,
                                        const std::optional<std::string>& end) {
    db.run(
        "INSERT INTO objects (object_code, name, address, object_type, status, accounting_status, accounting_pdf, "
        "accounting_pdfs, period_start, period_end, accounting_generated_at, accounting_submitted_at, created_at) "
        "VALUES (?, 'Māja', 'Rīga', ?, ?, ?, ?, ?, ?, ?, '2024-04-30T10:00:00', ?, '2024-01-01T00:00:00')",
        code, type, status, accounting_status, pdf, pdfs, start, end,
        accounting_status == "Nodots grāmatvedībai" ? std::optional<std::string>("2024-05-02T09:00:00") : std::nullopt);
    return db.last_insert_rowid();
  }
};

TEST_F(PeriodMigrationTest, FinishedPeriodicObjectsBecomeClosedPeriods) {
  const std::string manifest =
      R"([{"kind": "HOUSE", "recipient": "", "label": "Mājas rēķins", "path": "data/accounting/2024/04/a.pdf", "filename": "a.pdf"}])";
  std::int64_t legacy = 0, own = 0, open = 0, piecework = 0;
  std::int64_t member = 0, second_member = 0, rejected = 0;
  with([&](Db& db) {
    // A single old PDF path with an empty manifest: the conversion has to build a one-entry
    // manifest of kind LEGACY from the path.
    legacy = add_billed_object(db, "OBJ-1", "Periodisks", "Pabeigts", "Nodots grāmatvedībai",
                               "data/accounting/2024/04/vecs.pdf", "[]", "2024-04-01", "2024-04-30");
    // The NULL start and the empty end both count as missing, so this period is expected to take
    // the settings range, 2024-05-01 to 2024-05-31.
    own = add_billed_object(db, "OBJ-2", "Periodisks", "Arhīvs", "Gatavs rēķinam", std::nullopt, manifest, std::nullopt,
                            "");
    // Active and not ready for an invoice, so no period may appear for it, although a worksheet is
    // assigned.
    open = add_billed_object(db, "OBJ-3", "Periodisks", "Aktīvs", "Nav gatavs", std::nullopt, "[]", std::nullopt,
                             std::nullopt);
    piecework = add_billed_object(db, "OBJ-4", "Gabaldarbs", "Pabeigts", "Gatavs rēķinam", "data/x.pdf", "[]",
                                  std::nullopt, std::nullopt);
    member = add_document(db, "TN-1", "APPROVED", "Apstiprināts");
    second_member = add_document(db, "TN-2", "READY_FOR_APPROVAL", "Pārskatīts");
    // Assigned to the same object as the two members, but as a rejected duplicate it must not
    // become part of the period.
    rejected = add_document(db, "TN-3", "REJECTED_DUPLICATE", "Dublikāts", member);
    assign(db, legacy, member);
    assign(db, legacy, second_member);
    assign(db, legacy, rejected);
    assign(db, open, add_document(db, "TN-4"));
    assign(db, piecework, add_document(db, "TN-5"));
  });
  init_db(db_path());

  with([&](Db& db) {
    Json periods = Json::array();
    for (const Row& row : db.query("SELECT * FROM object_periods ORDER BY object_id")) {
      Json p = row.to_json();
      // The row id is assigned by the database and says nothing about the conversion, so it is
      // left out of the comparison.
      p.erase("id");
      periods.push_back(p);
    }
    Json expected = Json::array();
    expected.push_back(
        {{"object_id", legacy},
         {"date_from", "2024-04-01"},
         {"date_to", "2024-04-30"},
         {"state", "SUBMITTED"},
         {"pdfs",
          R"([{"path": "data/accounting/2024/04/vecs.pdf", "kind": "LEGACY", "label": "Iepriekšējais rēķins"}])"},
         {"generated_at", "2024-04-30T10:00:00"},
         {"submitted_at", "2024-05-02T09:00:00"},
         {"invoice_batch", 0}});
    expected.push_back({{"object_id", own},
                        {"date_from", "2024-05-01"},
                        {"date_to", "2024-05-31"},
                        {"state", "READY"},
                        {"pdfs", manifest},
                        {"generated_at", "2024-04-30T10:00:00"},
                        {"submitted_at", nullptr},
                        {"invoice_batch", 0}});
    EXPECT_EQ(periods, expected);

    std::vector<std::int64_t> members;
    for (const Row& row : db.query("SELECT pd.document_id FROM object_period_documents pd JOIN object_periods p "
                                   "ON p.id = pd.period_id WHERE p.object_id = ? ORDER BY pd.document_id",
                                   legacy)) {
      members.push_back(row.integer("document_id"));
    }
    EXPECT_EQ(members, (std::vector<std::int64_t>{member, second_member}));
    // Two rows in the whole table also prove that the open and the piecework object's worksheets
    // were not attached to anything.
    EXPECT_EQ(db.query("SELECT * FROM object_period_documents").size(), 2u);

    auto status = [&db](std::int64_t object) {
      return db.query_one("SELECT status FROM objects WHERE id = ?", object)->text("status");
    };
    // The finished periodic object becomes active again, which can_prepare requires for later
    // periods; the archived one and the piecework keep their status.
    EXPECT_EQ(status(legacy), "Aktīvs");
    EXPECT_EQ(status(own), "Arhīvs");
    EXPECT_EQ(status(piecework), "Pabeigts");
    EXPECT_EQ(db.query_one("SELECT name FROM app_migrations")->text("name"), "object-periods-v1");
  });

  // The marker stops a second conversion, even of an object that would qualify now.
  with([&](Db& db) {
    db.run("UPDATE objects SET status = 'Pabeigts' WHERE id = ?", open);
    migrate_object_periods(db);
    EXPECT_EQ(db.query("SELECT id FROM object_periods").size(), 2u);
  });
}

}  // namespace
}  // namespace oske::objects
