/*
 * Covers the parts of the accounting set that need no drawing: file names, the manifest text and
 * the recording step. The name test only pins the clock, while the recording test works on a
 * period inserted directly into the test store and compares the store's contents before and after.
 */
#include "server/documents/accounting_pdf.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "common_core/core/errors.h"
#include "server/documents/documents_messages.h"
#include "server/store/store_test_support.h"

namespace oske::documents {
namespace {

class AccountingSetTest : public store::testing::AppTest {};

TEST(AccountingSetNames, CodeGroupKeyStampRandomAndIndex) {
  // Pinning the clock makes the time stamp exact: 2025-06-02 09:07:05 becomes 20250602090705
  // followed by six zeros for the microseconds.
  store::testing::PinnedClock clock(store::testing::local_time(2025, 6, 2, 9, 7, 5));
  const Json object{{"object_code", "OBJ-2025-0003"}};
  const Json house{{"billing_type", "HOUSE"}, {"billing_recipient", ""}};
  const Json named{{"billing_type", "INDIVIDUAL"}, {"billing_recipient", "Jānis Bērziņš"}};
  const Json unnamed{{"billing_type", "INDIVIDUAL"}, {"billing_recipient", ""}};
  const std::string a = accounting_pdf_file_name(object, house, "2025-05", 1);
  EXPECT_TRUE(
      std::regex_match(a, std::regex(R"(OBJ-2025-0003_MAJAS-REKINS_2025-05_20250602090705000000_[0-9a-f]{8}_01\.pdf)")))
      << a;
  // Two names drawn at the same instant still differ in their random part.
  EXPECT_NE(a, accounting_pdf_file_name(object, house, "2025-05", 1));
  // The slug drops the diacritics and joins the words with a hyphen.
  EXPECT_TRUE(
      std::regex_match(accounting_pdf_file_name(object, named, "2025-05", 2),
                       std::regex(R"(OBJ-2025-0003_INDIVIDUALS-Janis-Berzins_2025-05_\d{20}_[0-9a-f]{8}_02\.pdf)")));
  // An empty recipient falls back to "rekins", so the name has no blank part, and index 100 shows
  // that the number is not cut to two digits.
  EXPECT_TRUE(std::regex_match(accounting_pdf_file_name(object, unnamed, "2025-05", 100),
                               std::regex(R"(OBJ-2025-0003_INDIVIDUALS-rekins_2025-05_\d{20}_[0-9a-f]{8}_100\.pdf)")));
  EXPECT_EQ(manifest_text(Json::array({Json{{"kind", "HOUSE"}, {"label", "Mājas rēķins"}}})),
            R"([{"kind": "HOUSE", "label": "Mājas rēķins"}])");
}

// The period may leave READY while the PDFs are drawn: then nothing is recorded, neither the manifest nor a history
// row of the set it would have replaced.
TEST_F(AccountingSetTest, PeriodNoLongerReadyRecordsNothing) {
  std::int64_t object = 0, period = 0;
  with([&](store::Db& db) {
    object = add_object(db, "OBJ-2025-0001", "Periodisks");
    // The period starts with an earlier set, so the test can tell whether a history row was
    // wrongly written in the refused cases.
    db.run(
        "INSERT INTO object_periods (object_id, date_from, date_to, state, pdfs, generated_at) "
        "VALUES (?, '2025-05-01', '2025-05-31', 'READY', '[{\"path\": \"old.pdf\"}]', '2025-05-31T08:00:00')",
        object);
    period = db.last_insert_rowid();
  });
  // Holds the keys that recording reads for a periodic object; the other fields of a full record
  // are not needed.
  const Json record{{"id", object}, {"object_type", "Periodisks"}, {"period_id", period}};
  const Json manifest = Json::array({Json{{"kind", "HOUSE"}, {"path", "data/new.pdf"}}});
  for (const char* state : {"OPEN", "SUBMITTED"}) {
    with([&](store::Db& db) { db.run("UPDATE object_periods SET state = ? WHERE id = ?", state, period); });
    // Taken after the state change, so a difference between the two dumps could come only from the
    // recording call.
    const std::string before = dump();
    try {
      record_accounting_set(record, manifest);
      ADD_FAILURE() << state << ": recorded";
    } catch (const ValidationError& e) {
      EXPECT_STREQ(e.what(), PERIOD_STATE_CHANGED.data());
    }
    EXPECT_EQ(dump(), before) << state;
  }

  // With the state back to READY the same record and manifest are accepted, which shows that the
  // state alone caused the refusals.
  with([&](store::Db& db) { db.run("UPDATE object_periods SET state = 'READY' WHERE id = ?", period); });
  store::testing::PinnedClock clock(store::testing::local_time(2025, 6, 1, 10, 0, 0));
  record_accounting_set(record, manifest);
  with([&](store::Db& db) {
    auto history = db.query("SELECT period_id, pdfs, generated_at FROM object_period_history");
    ASSERT_EQ(history.size(), 1u);
    // History holds the replaced manifest with the time it was generated, not the time of its
    // replacement.
    EXPECT_EQ(history[0].text("pdfs"), R"([{"path": "old.pdf"}])");
    EXPECT_EQ(history[0].text("generated_at"), "2025-05-31T08:00:00");
    auto row = db.query_one("SELECT pdfs, generated_at FROM object_periods WHERE id = ?", period);
    // The period now holds the new manifest in its spaced text form, stamped with the pinned time.
    EXPECT_EQ(row->text("pdfs"), R"([{"kind": "HOUSE", "path": "data/new.pdf"}])");
    EXPECT_EQ(row->text("generated_at"), "2025-06-01T10:00:00");
  });
}

}  // namespace
}  // namespace oske::documents
