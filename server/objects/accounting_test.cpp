/*
 * Runs the billing group lists, the hand-over and the PDF manifest lookup against a test database.
 * Each test first writes objects and worksheets inside a `with` block and then calls the public
 * functions, which read what was stored. Approved works are inserted directly by the fixture's
 * approved(), so a test controls the stored JSON down to missing, null and textual values.
 * Refusals are compared by their full text.
 */
#include "server/objects/accounting.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common_core/core/errors.h"
#include "server/objects/objects.h"
#include "server/objects/objects_messages.h"
#include "server/objects/root_files.h"
#include "server/store/store_test_support.h"

namespace oske::objects {
namespace {

// Approved works written as the approval stores them: the worksheet APPROVED, its assignment, and one ACTIVE
// approved work whose data_json is the office data record (here only the keys the readers use).
class AccountingTest : public store::testing::AppTest {
 protected:
  // One approved worksheet to store. The defaults describe a house worksheet with a total of 10,
  // so a test spells out just the values it is about.
  struct Work {
    Work(std::string id, std::string work_date = "2025-05-06", std::string billing = "HOUSE", std::string to = "",
         Json calc = Json{{"total", 10.0}}, Json more = Json::object())
        : text_id(std::move(id)),
          date(std::move(work_date)),
          type(std::move(billing)),
          recipient(std::move(to)),
          calculations(std::move(calc)),
          extra(std::move(more)) {}
    std::string text_id, date, type, recipient;
    Json calculations;
    Json extra;  // more keys of the approved data
  };

  // Stores the worksheet, its assignment and its approved work, and returns the worksheet's row
  // id. The same date goes into the documents row and the approved data, so both list kinds see
  // one date unless `extra` replaces it.
  std::int64_t approved(store::Db& db, std::int64_t object, const Work& w) {
    const auto id = add_document(db, w.text_id, "APPROVED", "Apstiprināts");
    db.run("UPDATE documents SET work_date = ? WHERE id = ?", w.date, id);
    db.run("INSERT INTO object_documents (object_id, document_id, billing_type, billing_recipient) VALUES (?, ?, ?, ?)",
           object, id, w.type, w.recipient);
    Json data =
        Json{{"work_date", w.date}, {"address", "Ozolu iela 1"}, {"workers", {"Anna"}}, {"items", Json::array()}};
    // `extra` is merged over the defaults, so it can replace the address or items. The
    // calculations are written afterwards and always come from their own field.
    data.update(w.extra);
    data["calculations"] = w.calculations;
    // The total column is stored as 0 on purpose of contrast: the expected totals can only come
    // from data_json.
    db.run(
        "INSERT INTO approved_works (canonical_document_id, object_id, billing_type, billing_recipient, version, "
        "data_json, total, status, approved_at) VALUES (?, ?, ?, ?, 1, ?, 0, 'ACTIVE', '2025-05-07T10:00:00')",
        id, object, w.type, w.recipient, data.dump());
    return id;
  }

  // The labels in list order, which lets one comparison check both the naming and the sorting of
  // the groups.
  static std::vector<std::string> labels(const Json& groups) {
    std::vector<std::string> out;
    for (const Json& g : groups) out.push_back(g["label"].get<std::string>());
    return out;
  }

  // Returns the refusal's message, or a marker text when nothing was thrown, so a missing refusal
  // shows up as a readable mismatch. Exceptions of other types pass through and fail the test.
  static std::string refusal(const std::function<void()>& fn) {
    try {
      fn();
    } catch (const ValidationError& e) {
      return e.what();
    }
    return "(no refusal)";
  }
};

TEST_F(AccountingTest, GroupsHouseFirstThenRecipientsByLowerCaseWithTheirOwnSums) {
  std::int64_t object = 0;
  with([&](store::Db& db) {
    object = add_object(db, "OBJ-2025-0001", "Gabaldarbs", "Pabeigts");
    // Two house worksheets whose totals add up to an exact binary tie: 0.125 rounds to the even 0.12.
    approved(db, object, {"TN-A-2025-1", "2025-05-02", "HOUSE", "", Json{{"total", 0.0625}, {"vat_amount", 0.0625}}});
    // Covers two tolerances: the recipient left on a house worksheet is dropped, and a null amount
    // adds 0.
    approved(db, object,
             {"TN-A-2025-2", "2025-05-01", "HOUSE", "Palicis teksts",
              Json{{"total", 0.0625}, {"vat_amount", 0.0625}, {"service_base", nullptr}}});
    approved(db, object, {"TN-A-2025-3", "2025-05-03", "INDIVIDUAL", "Dz. 5", Json{{"total", 2.675}}});
    // Odd case and spacing in type and recipient still give the individual group "dz. 12".
    approved(db, object, {"TN-A-2025-4", "2025-05-04", " individual ", "  dz.   12 ", Json{{"total", 7.0}}});
    approved(db, object, {"TN-A-2025-5", "2025-05-05", "INDIVIDUAL", "Dz. 5", Json{{"total", 1.0}}});
    // An unknown billing type counts as house, and its recipient is dropped too.
    approved(db, object, {"TN-A-2025-6", "2025-05-05", "CITS", "Kāds", Json{{"total", 1.0}}});
    // Neither a superseded version nor an approved work of a worksheet that is no longer approved counts.
    const auto old = approved(db, object, {"TN-A-2025-7", "2025-05-05", "INDIVIDUAL", "Vecais"});
    db.run("UPDATE approved_works SET status = 'SUPERSEDED' WHERE canonical_document_id = ?", old);
  });
  const auto [record, groups] = object_accounting_groups(object);
  EXPECT_EQ(record["id"], object);
  // Recipients are sorted as text, so "dz. 12" precedes "dz. 5": "1" is less than "5".
  EXPECT_EQ(labels(groups), (std::vector<std::string>{"Mājas rēķins", "Individuālais rēķins — dz. 12",
                                                      "Individuālais rēķins — Dz. 5"}));
  const Json& house = groups[0];
  EXPECT_EQ(house["billing_type"], "HOUSE");
  EXPECT_EQ(house["billing_recipient"], "");
  // Work date, then id: the second worksheet is dated earlier.
  ASSERT_EQ(house["documents"].size(), 3u);
  // Comparing the dump fixes the key order as well as the values; 0.0625 alone rounds to 0.06.
  EXPECT_EQ(house["documents"][0].dump(),
            R"({"document_id":"TN-A-2025-2","revision":1,"work_date":"2025-05-01","total":0.06})");
  EXPECT_EQ(house["documents"][2]["document_id"], "TN-A-2025-6");
  // The total is 0.0625 + 0.0625 + 1.0 = 1.125, an exact tie that goes to the even 1.12.
  EXPECT_EQ(house["sums"].dump(),
            R"({"service_base":0.0,"work_coefficient_amount":0.0,"mechanism_amount":0.0,"transport_amount":0.0,)"
            R"("expense_total":0.0,"subtotal":0.0,"vat_amount":0.12,"total":1.12})");
  EXPECT_EQ(groups[1]["billing_recipient"], "dz. 12");
  EXPECT_EQ(groups[1]["sums"]["total"], 7.0);
  // 2.675 lies just below in binary: correct rounding gives 2.67, the sum 3.675 gives 3.67 (binary below too).
  EXPECT_EQ(groups[2]["documents"][0]["total"], 2.67);
  EXPECT_EQ(groups[2]["sums"]["total"], 3.67);
}

// "ābele" and "Ābele" share a sort key but not a group key, so they stay apart in the order of
// their work dates.
TEST_F(AccountingTest, EqualLowerCaseRecipientsKeepCreationOrderAndEmptyOneIsNamed) {
  std::int64_t object = 0;
  with([&](store::Db& db) {
    object = add_object(db, "OBJ-2025-0001");
    approved(db, object, {"TN-A-2025-1", "2025-05-01", "INDIVIDUAL", "ābele"});
    approved(db, object, {"TN-A-2025-2", "2025-05-02", "INDIVIDUAL", "Ābele"});
    // The blank recipient collapses to empty text: it gets the placeholder label and sorts first
    // although its group is created last.
    approved(db, object, {"TN-A-2025-3", "2025-05-03", "INDIVIDUAL", " "});
  });
  EXPECT_EQ(labels(object_accounting_groups(object).second),
            (std::vector<std::string>{"Individuālais rēķins — nenorādīts saņēmējs", "Individuālais rēķins — ābele",
                                      "Individuālais rēķins — Ābele"}));
}

TEST_F(AccountingTest, RefusalsOfTheGroupLists) {
  std::int64_t object = 0, periodic = 0;
  with([&](store::Db& db) {
    object = add_object(db, "OBJ-2025-0001");
    approved(db, object, {"TN-A-2025-1"});
    // One unapproved worksheet is enough to block both lists, and it is the 1 in the messages
    // below.
    assign(db, object, add_document(db, "TN-A-2025-2", "REVIEW_REQUIRED"));
    periodic = add_object(db, "OBJ-2025-0002", "Periodisks");
    // These settings give the periodic object's open period its range, May 2025.
    db.run("UPDATE accounting_period_settings SET date_from = '2025-05-01', date_to = '2025-05-31' WHERE id = 1");
    approved(db, periodic, {"TN-B-2025-1", "2025-05-10"});
    // Outside the shown open period: neither blocks nor counts.
    const auto later = add_document(db, "TN-B-2025-2", "REVIEW_REQUIRED");
    db.run("UPDATE documents SET work_date = '2025-06-02' WHERE id = ?", later);
    assign(db, periodic, later);
    // This one is approved, so the period filter is what keeps it out of the list.
    approved(db, periodic, {"TN-B-2025-3", "2025-06-03"});
  });
  EXPECT_EQ(refusal([&] { object_accounting_groups(object); }),
            "Kopsavilkumu nevar sagatavot: 1 darba lapas vēl nav apstiprinātas.");
  EXPECT_EQ(refusal([&] { object_work_details_groups(object); }),
            "Darbu detalizāciju nevar sagatavot: 1 darba lapas vēl nav apstiprinātas.");
  EXPECT_EQ(refusal([&] { object_accounting_groups(12345); }), std::string(OBJECT_NOT_FOUND));
  // An unknown period id is refused with the period's own message, although the object exists.
  EXPECT_EQ(refusal([&] { object_accounting_groups(periodic, 777); }), PERIOD_NOT_FOUND);

  const auto [record, groups] = object_accounting_groups(periodic);
  // The unapproved worksheet dated 2 June lies outside the period and so is not counted as
  // pending.
  EXPECT_EQ(record["pending_count"], 0);
  ASSERT_EQ(groups.size(), 1u);
  ASSERT_EQ(groups[0]["documents"].size(), 1u);
  EXPECT_EQ(groups[0]["documents"][0]["document_id"], "TN-B-2025-1");
}

// Follows one worksheet through the detail list, checking each fallback: the object's address for
// an empty one, 1 for a coefficient of 0 or none, and snapshots or the catalog for item names and
// units.
TEST_F(AccountingTest, WorkDetailEntriesCompleteDefaultsAndCatalogNames) {
  std::int64_t object = 0;
  with([&](store::Db& db) {
    object = add_object(db, "OBJ-2025-0001");
    db.run("UPDATE objects SET address = 'Objekta adrese 9' WHERE id = ?", object);
    Json items = Json::array({
        // Approved while its code was unknown; the catalog has it now (looked up trimmed, upper-cased, A–Z case
        // ignored).
        Json{{"code", "x"}, {"service_code", " mn4.1 "}, {"catalog_name", nullptr}, {"catalog_unit", nullptr}},
        // Its own snapshots win over the catalog.
        Json{{"code", "MN4.1"}, {"service_name_snapshot", "Vecais nosaukums"}, {"unit_snapshot", "gab"}},
        // Named already: its code is not collected, so its missing unit stays null.
        Json{{"code", "ZZ1"}, {"catalog_name", "Savs"}, {"extra", 5}},
        // Unknown code: null name and unit.
        Json{{"service_code", "NAV"}},
    });
    // The service_base amount is text, so the expected 3.5 in both the entry and the group sum
    // shows that numeric text is read as a number.
    approved(db, object,
             {"TN-A-2025-1", "2025-05-06", "HOUSE", "", Json{{"total", 12.345}, {"service_base", "3.5"}},
              Json{{"items", items}, {"work_coefficient", 0}, {"transport_price", 2.5}, {"address", ""}}});
    // The catalog row is inactive (active = 0) and must still supply its name and unit.
    db.run(
        "INSERT INTO catalog (code, name, unit, price, active, created_at, updated_at) "
        "VALUES ('MN4.1', 'Jumta tīrīšana', 'm2', 1, 0, 'x', 'x')");
  });
  const auto [record, groups] = object_work_details_groups(object);
  ASSERT_EQ(groups.size(), 1u);
  const Json& entry = groups[0]["documents"][0];
  EXPECT_EQ(entry["address"], "Objekta adrese 9");
  EXPECT_EQ(entry["workers"], Json::array({"Anna"}));
  EXPECT_EQ(entry["expenses"], Json::array());
  EXPECT_EQ(entry["work_coefficient"], 1.0);
  EXPECT_EQ(entry["transport_coefficient"], 1.0);
  EXPECT_EQ(entry["transport_price"], 2.5);
  // The rate is absent from the approved data; unlike the coefficients it falls back to 0.
  EXPECT_EQ(entry["vat_rate"], 0.0);
  EXPECT_EQ(entry["calculations"]["total"], 12.35);  // 12.345 is just above the tie in binary
  EXPECT_EQ(entry["calculations"]["service_base"], 3.5);
  EXPECT_EQ(entry["calculations"]["vat_amount"], 0.0);
  const Json& lines = entry["items"];
  EXPECT_EQ(lines[0]["catalog_name"], "Jumta tīrīšana");
  EXPECT_EQ(lines[0]["catalog_unit"], "m2");
  EXPECT_EQ(lines[1]["catalog_name"], "Vecais nosaukums");
  EXPECT_EQ(lines[1]["catalog_unit"], "gab");
  // The dump shows that foreign keys such as "extra" survive and that the missing unit key is
  // appended at the end as null.
  EXPECT_EQ(lines[2].dump(), R"({"code":"ZZ1","catalog_name":"Savs","extra":5,"catalog_unit":null})");
  EXPECT_TRUE(lines[3]["catalog_name"].is_null());
  EXPECT_TRUE(lines[3]["catalog_unit"].is_null());
  EXPECT_EQ(groups[0]["sums"]["service_base"], 3.5);
}

TEST_F(AccountingTest, HandOverOfPieceworkAndPeriodicObjects) {
  std::int64_t active = 0, finished = 0, periodic = 0;
  with([&](store::Db& db) {
    active = add_object(db, "OBJ-2025-0001");
    finished = add_object(db, "OBJ-2025-0002", "Gabaldarbs", "Pabeigts");
    periodic = add_object(db, "OBJ-2025-0003", "Periodisks");
  });
  // This object has no PDFs either, so the message also shows that the status is checked before
  // the PDFs.
  EXPECT_EQ(refusal([&] { submit_object_accounting(active); }), std::string(SUBMIT_NOT_FINISHED));
  EXPECT_EQ(refusal([&] { submit_object_accounting(finished); }), std::string(SUBMIT_NO_PDFS));
  EXPECT_EQ(refusal([&] { submit_object_accounting(4242); }), std::string(OBJECT_NOT_FOUND));
  EXPECT_EQ(refusal([&] { submit_object_accounting(periodic); }), std::string(PREPARE_PERIOD_FIRST));
  // The periodic refusal rolled back the current period it created on the way.
  EXPECT_EQ(with([](store::Db& db) { return db.query_one("SELECT COUNT(*) AS n FROM object_periods")->integer("n"); }),
            0);

  // A stored first path alone is enough; the manifest need not be readable.
  with([&](store::Db& db) {
    db.run("UPDATE objects SET accounting_pdf = 'data/x.pdf', accounting_pdfs = 'nav json' WHERE id = ?", finished);
  });
  {
    // The pinned clock makes the stored time exact. Its scope ends before the next clock is
    // pinned.
    store::testing::PinnedClock clock(store::testing::local_time(2025, 6, 1, 9, 30, 0));
    const Json record = submit_object_accounting(finished);
    EXPECT_EQ(record["accounting_status"], "Nodots grāmatvedībai");
    EXPECT_EQ(record["accounting_submitted_at"], "2025-06-01T09:30:00");
  }
  store::testing::PinnedClock later(store::testing::local_time(2025, 6, 2, 8, 0, 0));
  // Handing over again is accepted and moves the time to the second clock's value.
  EXPECT_EQ(submit_object_accounting(finished)["accounting_submitted_at"], "2025-06-02T08:00:00");
}

// A URL carries the entry's position in the stored array, not in the filtered list. The text entry
// at 0 and the one without a path at 1 are dropped, yet the remaining two keep the numbers 2 and
// 3.
TEST_F(AccountingTest, ManifestPositionsNameTheEntryTheirUrlWasMadeFor) {
  std::int64_t object = 0;
  with([&](store::Db& db) {
    object = add_object(db, "OBJ-2025-0001");
    db.run("UPDATE objects SET accounting_pdfs = ? WHERE id = ?",
           R"(["ne karte", {"kind": "HOUSE", "label": "bez ceļa"}, {"kind": "HOUSE", "path": "data/a.pdf"},
               {"kind": "INDIVIDUAL", "path": "data/b.pdf"}])",
           object);
  });
  const Json record = *get_object(object);
  ASSERT_EQ(record["accounting_pdfs"].size(), 2u);
  EXPECT_EQ(record["accounting_pdfs"][0]["url"], "/api/objects/" + std::to_string(object) + "/accounting-pdfs/2");
  EXPECT_EQ((*manifest_entry_at(record, 2))["path"], "data/a.pdf");
  EXPECT_EQ((*manifest_entry_at(record, 3))["path"], "data/b.pdf");
  // Positions 0 and 1 hold unusable entries, 4 is past the end and -1 is negative; each gives no
  // entry.
  for (std::int64_t skipped : {0, 1, 4, -1}) EXPECT_FALSE(manifest_entry_at(record, skipped)) << skipped;
}

}  // namespace
}  // namespace oske::objects
