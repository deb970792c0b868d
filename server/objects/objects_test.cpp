/*
 * Checks the record that get_object builds for one object, and the list of such records in both
 * its Json and its text form. Each test writes rows straight into the database inside with(),
 * carries the row ids out in local variables, and then reads through functions that take no
 * connection. The cases go from piecework sums through PDF manifests to periodic billing, and end
 * with a broad fixture on which the list text, the Json list and the single records must agree.
 */
#include "server/objects/objects.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common_core/core/errors.h"
#include "server/objects/objects_messages.h"
#include "server/objects/periods.h"
#include "server/store/store_test_support.h"

namespace oske::objects {
namespace {

// The helpers insert or update rows by SQL, so a test can set up a state directly, such as a
// closed period, without going through the operations that lead to it. They take the connection as
// a parameter because they run inside a with() block.
class ObjectRecordTest : public store::testing::AppTest {
 protected:
  std::int64_t document(store::Db& db, const std::string& text_id, const std::string& date, double total,
                        const std::string& state = "INCOMING") {
    // add_document is given only the text id and the state, so the date and total the sums depend
    // on are written by a second statement.
    const auto id = add_document(db, text_id, state);
    db.run("UPDATE documents SET work_date = ?, total = ? WHERE id = ?", date, total, id);
    return id;
  }
  // A batch of 0 makes a regular period and 1 an invoice batch. The id is read on the same
  // connection right after the insert, before another insert can replace it.
  std::int64_t period(store::Db& db, std::int64_t object, const std::string& from, const std::string& to,
                      const std::string& state, int batch = 0) {
    db.run("INSERT INTO object_periods (object_id, date_from, date_to, state, invoice_batch) VALUES (?, ?, ?, ?, ?)",
           object, from, to, state, batch);
    return db.last_insert_rowid();
  }
  void settings(store::Db& db, const std::string& from, const std::string& to) {
    // An UPDATE, not an insert: it counts on the settings row with id 1 being there already, and
    // would change nothing without it.
    db.run("UPDATE accounting_period_settings SET date_from = ?, date_to = ? WHERE id = 1", from, to);
  }
  // Keeps the order of the list, so comparing its result checks the sorting as well as which
  // documents are present.
  static std::vector<std::int64_t> ids(const Json& list) {
    std::vector<std::int64_t> out;
    for (const Json& d : list) out.push_back(d["id"].get<std::int64_t>());
    return out;
  }
};

// Three worksheets count and the rejected duplicate does not: its total of 100 and its date
// 2025-05-09 must show up neither in the list nor in the sums.
TEST_F(ObjectRecordTest, PieceworkSummariesUseOfficeValuesAndImportedOrder) {
  std::int64_t object = 0, a = 0, b = 0, c = 0, dup = 0;
  with([&](store::Db& db) {
    object = add_object(db, "OBJ-2025-0001");
    // The totals are fractions such as 1/8 and 1/4, which a double holds exactly, so the tie in
    // the rounding check below is a real one and not a product of binary error.
    a = document(db, "TN-A-2025-1", "2025-05-01", 0.125, "APPROVED");
    b = document(db, "TN-A-2025-2", "2025-05-03", 0.25);
    c = document(db, "TN-A-2025-3", "2025-05-02", 0.0);
    dup = document(db, "TN-A-2025-4", "2025-05-09", 100.0, "REJECTED_DUPLICATE");
    for (auto d : {a, b, c, dup}) assign(db, object, d);
    // Corrected in the office to a later date and another total: listed by its imported date, shown corrected.
    db.run(
        "INSERT INTO document_office_state (document_id, state, data_json, work_date, address, total, updated_at) "
        "VALUES (?, 'Labots', '{}', '2025-06-30', 'Cita iela 1', 0.125, 'x')",
        c);
  });
  const Json r = *get_object(object);
  // By imported date, newest first: 05-03, 05-02, 05-01. Sorting by the office date 2025-06-30
  // would have put c in front.
  EXPECT_EQ(ids(r["documents"]), (std::vector<std::int64_t>{b, c, a}));
  EXPECT_EQ(r["documents"][1]["work_date"], "2025-06-30");
  EXPECT_EQ(r["documents"][1]["address"], "Cita iela 1");
  EXPECT_EQ(r["documents"][1]["status"], "Labots");
  EXPECT_EQ(r["documents"][2]["status"], "Apstiprināts");
  // The key is missing altogether for piecework, not present with a null value.
  EXPECT_FALSE(r["documents"][0].contains("billing_state"));
  EXPECT_EQ(r["document_count"], 3);
  EXPECT_EQ(r["approved_count"], 1);
  // Three listed less one APPROVED leaves two. The office state "Labots" changes the status shown
  // for c but does not make it approved.
  EXPECT_EQ(r["pending_count"], 2);
  EXPECT_EQ(r["actual_work_start"], "2025-05-01");
  // The end comes from the office date of c, although the list above was ordered by its imported
  // date.
  EXPECT_EQ(r["actual_work_end"], "2025-06-30");
  // 0.125 + 0.25 + 0.125 = 0.5 exactly; 0.125 + 0.25 = 0.375, a tie that goes to the even digit.
  EXPECT_EQ(r["total_sum"], 0.5);
  // Taking c off the object removes its office total too, which leaves a and b with 0.375 to be
  // rounded to two decimals.
  with([&](store::Db& db) { db.run("DELETE FROM object_documents WHERE document_id = ?", c); });
  EXPECT_EQ(get_object(object)->at("total_sum"), 0.38);
  EXPECT_FALSE(r.contains("period_id"));
  EXPECT_EQ(r["invoice_selected"], false);
  EXPECT_EQ(get_object(object, 77)->at("invoice_selected"), true);  // piecework: no period lookup at all
  // An unknown object gives an empty optional, whereas a wrong period of a known object throws, as
  // the periodic test shows.
  EXPECT_EQ(get_object(object + 1), std::nullopt);
}

TEST_F(ObjectRecordTest, ManifestEntriesGetUrlsAndExistOnlyInsideRoot) {
  std::filesystem::create_directories(dir_.path() / "data" / "accounting");
  std::ofstream(dir_.path() / "data" / "accounting" / "a.pdf") << "%PDF";
  // This file really exists, one level above the root, so its "exists": false further down comes
  // from the check on the root and not from a missing file.
  std::ofstream(dir_.path().parent_path() / "outside-oske.pdf") << "%PDF";
  std::int64_t object = 0;
  with([&](store::Db& db) {
    object = add_object(db, "OBJ-2025-0001");
    db.run("UPDATE objects SET accounting_pdfs = ? WHERE id = ?",
           R"([{"path":"data/accounting/a.pdf","label":"A"},"junk",{"path":""},{"path":"../outside-oske.pdf"},)"
           R"({"path":"data/accounting/missing.pdf"}])",
           object);
  });
  Json r = *get_object(object);
  const std::string base = "/api/objects/" + std::to_string(object) + "/accounting-pdfs/";
  ASSERT_EQ(r["accounting_pdfs"].size(), 3u);
  EXPECT_EQ(r["accounting_pdfs"][0]["url"], base + "0");
  EXPECT_EQ(r["accounting_pdfs"][0]["exists"], true);
  EXPECT_EQ(r["accounting_pdfs"][1]["url"], base + "3");  // positions count the skipped entries
  EXPECT_EQ(r["accounting_pdfs"][1]["exists"], false);
  EXPECT_EQ(r["accounting_pdfs"][2]["exists"], false);
  // One file that can be served out of three listed is not enough for readiness.
  EXPECT_EQ(r["accounting_pdf_ready"], false);

  // Without a manifest, the single stored path stands as a legacy entry.
  with([&](store::Db& db) {
    // Text that does not parse counts as no manifest, and the record is still built instead of the
    // call failing.
    db.run("UPDATE objects SET accounting_pdfs = 'not json', accounting_pdf = 'data/accounting/a.pdf' WHERE id = ?",
           object);
  });
  r = *get_object(object);
  ASSERT_EQ(r["accounting_pdfs"].size(), 1u);
  EXPECT_EQ(r["accounting_pdfs"][0]["kind"], "LEGACY");
  EXPECT_EQ(r["accounting_pdfs"][0]["filename"], "a.pdf");
  EXPECT_EQ(r["accounting_pdf_ready"], true);
  // The file lies outside the test's own directory, so it is removed by hand.
  std::filesystem::remove(dir_.path().parent_path() / "outside-oske.pdf");
}

// The settings point at June, for which no regular period exists. One object is then read three
// ways: without a period id, through a closed regular period, and through an invoice batch.
TEST_F(ObjectRecordTest, PeriodicRecordShowsTheSelectedPeriod) {
  std::int64_t object = 0, may = 0, batch = 0, in_may = 0, in_june = 0, in_batch = 0, unbilled_old = 0;
  with([&](store::Db& db) {
    settings(db, "2025-06-01", "2025-06-30");
    object = add_object(db, "OBJ-2025-0001", "Periodisks");
    may = period(db, object, "2025-05-01", "2025-05-31", "SUBMITTED");
    // Its dates also cover June, yet it must not be taken for the current period; the null
    // period_id below shows that.
    batch = period(db, object, "2025-05-01", "2025-06-30", "READY", 1);
    in_may = document(db, "TN-A-2025-1", "2025-05-10", 10, "APPROVED");
    in_june = document(db, "TN-A-2025-2", "2025-06-10", 20, "APPROVED");
    in_batch = document(db, "TN-A-2025-3", "2025-06-12", 30, "APPROVED");
    unbilled_old = document(db, "TN-A-2025-4", "2025-04-10", 40);
    for (auto d : {in_may, in_june, in_batch, unbilled_old}) assign(db, object, d);
    // in_june and unbilled_old join no period, which is what makes them unbilled in the checks
    // below.
    db.run("INSERT INTO object_period_documents (period_id, document_id) VALUES (?, ?), (?, ?)", may, in_may, batch,
           in_batch);
    // The second entry has no label, so that the fallback "PDF" is exercised.
    db.run("INSERT INTO object_period_history (period_id, pdfs, generated_at) VALUES (?, ?, 'g1')", may,
           R"([{"path":"x.pdf","label":"Māja"},{"path":"y.pdf"}])");
  });

  // Current period (the settings' dates) does not exist yet: OPEN, filtered by date.
  Json r = *get_object(object);
  EXPECT_EQ(r["period_id"], nullptr);
  EXPECT_EQ(r["period_state"], "OPEN");
  EXPECT_EQ(r["accounting_status"], ACCOUNTING_COLLECTING);
  EXPECT_EQ(r["can_prepare"], true);
  EXPECT_EQ(r["period_start"], "2025-06-01");
  // An open period goes by date alone: in_batch is listed because it is dated 06-12, although it
  // already belongs to the batch, and its billing_state READY tells so.
  EXPECT_EQ(ids(r["documents"]), (std::vector<std::int64_t>{in_batch, in_june}));
  EXPECT_EQ(r["documents"][0]["billing_state"], "READY");
  // Unbilled work is not held to the shown dates, so the April worksheet appears in the June view.
  // Of the two, only in_june is approved, hence the count of 1.
  EXPECT_EQ(ids(r["unbilled_documents"]), (std::vector<std::int64_t>{in_june, unbilled_old}));
  EXPECT_EQ(r["unbilled_approved_count"], 1);
  EXPECT_EQ(ids(r["period_history"]), (std::vector<std::int64_t>{batch, may}));  // ties on date_from: newest first
  EXPECT_EQ(r["invoice_history"], Json::array());

  // A closed period lists its members, whatever their dates.
  r = *get_object(object, may);
  EXPECT_EQ(r["period_state"], "SUBMITTED");
  EXPECT_EQ(r["accounting_status"], "Nodots grāmatvedībai");
  EXPECT_EQ(r["can_prepare"], false);
  EXPECT_EQ(ids(r["documents"]), (std::vector<std::int64_t>{in_may}));
  EXPECT_EQ(r["total_sum"], 10.0);
  ASSERT_EQ(r["invoice_history"].size(), 2u);
  EXPECT_EQ(r["invoice_history"][0]["label"], "Māja");
  EXPECT_EQ(r["invoice_history"][1]["label"], "PDF");
  EXPECT_EQ(r["invoice_history"][0]["generated_at"], "g1");
  // The address ends in the entry's position within the stored manifest, here the second one.
  EXPECT_TRUE(r["invoice_history"][1]["url"].get<std::string>().ends_with("/1"));
  EXPECT_TRUE(period_contains_document(r, in_may));
  EXPECT_FALSE(period_contains_document(r, in_june));

  r = *get_object(object, batch);
  // in_may and in_june also fall within the batch's dates 2025-05-01 to 2025-06-30, but membership
  // decides, not the dates.
  EXPECT_EQ(ids(r["documents"]), (std::vector<std::int64_t>{in_batch}));
  EXPECT_EQ(r["accounting_status"], ACCOUNTING_INVOICES_READY);

  // Another object's period is not this object's.
  std::int64_t other_period = 0;
  with([&](store::Db& db) {
    other_period = period(db, add_object(db, "OBJ-2025-0002", "Periodisks"), "2025-01-01", "2025-01-31", "OPEN");
  });
  try {
    get_object(object, other_period);
    // FAIL() records the failure and returns from the test without throwing ValidationError, so
    // the handler below cannot swallow it.
    FAIL();
  } catch (const ValidationError& e) {
    EXPECT_EQ(e.what(), PERIOD_NOT_FOUND);
  }
}

TEST_F(ObjectRecordTest, ListBuildsTheSameRecordsNewestFirst) {
  with([&](store::Db& db) {
    settings(db, "2025-06-01", "2025-06-30");
    const auto a = add_object(db, "OBJ-2025-0001", "Periodisks");
    const auto b = add_object(db, "OBJ-2025-0002");
    // Object a has the smaller id, so its coming first in the list shows that created_at sets the
    // order.
    db.run("UPDATE objects SET created_at = '2025-02-01T00:00:00' WHERE id = ?", a);
    period(db, a, "2025-06-01", "2025-06-30", "OPEN");
    assign(db, a, document(db, "TN-A-2025-1", "2025-06-02", 1.5));
    assign(db, b, document(db, "TN-A-2025-2", "2025-06-03", 2.5));
  });
  const Json list = list_objects();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["object_code"], "OBJ-2025-0001");
  // Compares whole records, so a field that is built differently for the list than for a single
  // object fails here.
  EXPECT_EQ(list[0], *get_object(list[0]["id"].get<std::int64_t>()));
  EXPECT_EQ(list[1], *get_object(list[1]["id"].get<std::int64_t>()));
}

// The list route writes the records as text straight from the rows; it must be the very bytes the Json records
// give, for every kind of object and value the records hold.
TEST_F(ObjectRecordTest, ListTextIsTheJsonRecordsByteForByte) {
  std::filesystem::create_directories(dir_.path() / "data" / "accounting");
  std::ofstream(dir_.path() / "data" / "accounting" / "a.pdf") << "%PDF";
  std::int64_t closed = 0, open = 0, piecework = 0, legacy = 0, empty = 0, shared_office = 0;
  with([&](store::Db& db) {
    settings(db, "2025-06-01", "2025-06-30");
    closed = add_object(db, "OBJ-2025-0001", "Periodisks");
    open = add_object(db, "OBJ-2025-0002", "Periodisks");
    piecework = add_object(db, "OBJ-2025-0003");
    legacy = add_object(db, "OBJ-2025-0004", "Gabaldarbs", "Pabeigts");
    empty = add_object(db, "OBJ-2025-0005");
    // piecework and legacy share day 3 on purpose: the expected order puts legacy first, so a tie
    // on created_at goes to the larger id.
    for (auto [id, day] : {std::pair{closed, 1}, {open, 2}, {piecework, 3}, {legacy, 3}, {empty, 4}}) {
      db.run("UPDATE objects SET created_at = ?, name = ? WHERE id = ?", "2025-02-0" + std::to_string(day) + "T00:00",
             "Māja \"Ozoli\" \\ C\tkorpuss", id);
    }
    db.run("UPDATE objects SET accounting_pdfs = ? WHERE id = ?",
           R"([{"path":"data/accounting/a.pdf","label":"Māja","recipient":"Ā \"B\""},"junk",)"
           R"({"path":"data/accounting/missing.pdf","total":2.675}])",
           piecework);
    // The C++ escapes leave single backslashes in the database, so the stored path has them as
    // separators.
    db.run("UPDATE objects SET accounting_pdfs = '', accounting_pdf = 'data\\accounting\\a.pdf' WHERE id = ?", legacy);

    const auto may = period(db, closed, "2025-05-01", "2025-05-31", "SUBMITTED");
    // Matches the settings' dates exactly, so this is the period shown for the object by default,
    // with its members and not a date filter deciding the list.
    const auto june = period(db, closed, "2025-06-01", "2025-06-30", "READY");
    db.run("UPDATE object_periods SET pdfs = ?, generated_at = 'g' WHERE id = ?",
           R"([{"path":"data/accounting/a.pdf","label":"Jūnijs"}])", june);
    db.run("INSERT INTO object_period_history (period_id, pdfs, generated_at) VALUES (?, ?, 'g0')", june,
           R"([{"path":"data/accounting/old.pdf"}])");
    // Leaves the object without a June period, so its record falls back to an open view filtered
    // by date.
    period(db, open, "2025-05-01", "2025-05-31", "SUBMITTED");

    struct Sheet {
      std::int64_t object;
      const char* date;
      double total;
      const char* state;
      const char* address;
    };
    // The totals mix values with no exact binary form, such as 0.1 and 2.675, with sizes like
    // 1e-05 and 1e16, where number formatting tends to switch to exponents. The byte \xff is never
    // valid UTF-8, so it must not reach the text raw, or Json::parse below would reject it.
    const Sheet sheets[] = {
        {closed, "2025-05-10", 0.1, "APPROVED", "Ķemeru iela 7"},
        {closed, "2025-06-10", 0.2, "APPROVED", "Iela \"5\" \\ k-2\n"},
        {closed, "2025-06-11", 2.675, "INCOMING", "Rīga"},
        {closed, "2025-04-01", 1e-05, "APPROVED", "Rīga"},
        {open, "2025-06-05", 12345678.9, "REVIEW_REQUIRED", "Slikts \xff baits"},
        {open, "2025-06-05", 1e16, "REVIEW_REQUIRED", "Rīga"},
        {open, "2025-05-30", 3, "APPROVED", "Rīga"},
        {piecework, "2025-03-01", 0.125, "APPROVED", "Rīga"},
        {piecework, "2025-03-02", 0.25, "INCOMING", "Rīga"},
        {piecework, "2025-03-03", 99, "REJECTED_DUPLICATE", "Rīga"},
        {legacy, "2025-03-01", 0.375, "APPROVED", "Rīga"},
    };
    // Holds the row ids in the order of the sheets, counted from 0, so ids[7] is the first
    // piecework sheet. Inside this lambda the name hides the fixture's ids() helper, which is used
    // again after it.
    std::vector<std::int64_t> ids;
    int n = 0;
    for (const Sheet& sheet : sheets) {
      const auto id = document(db, "TN-A-2025-" + std::to_string(++n), sheet.date, sheet.total, sheet.state);
      db.run("UPDATE documents SET address = ? WHERE id = ?", std::string(sheet.address), id);
      assign(db, sheet.object, id);
      ids.push_back(id);
    }
    // Leaves ids[3], the April sheet, in no period; it is the single unbilled document expected at
    // the end.
    db.run("INSERT INTO object_period_documents (period_id, document_id) VALUES (?, ?), (?, ?), (?, ?)", may, ids[0],
           june, ids[1], june, ids[2]);
    add_match(db, ids[4], ids[7], 90);  // an open review question: REVIEW_REQUIRED; the other one is settled
    db.run("UPDATE documents SET status = 'Arhīvs' WHERE id = ?", ids[10]);
    db.run("UPDATE object_documents SET billing_type = 'INDIVIDUAL', billing_recipient = ? WHERE document_id = ?",
           "Jānis \"Ozols\" \\", ids[8]);
    db.run(
        "INSERT INTO approved_works (canonical_document_id, object_id, data_json, total, approved_at) "
        "VALUES (?, ?, '{}', 0.125, 'x')",
        ids[7], piecework);
    // Corrects one sheet each of closed, open and piecework. The office date 2025-06-20 moves
    // ids[6], imported as 2025-05-30, into the June view.
    for (std::size_t i : {1u, 6u, 8u}) {
      db.run(
          "INSERT INTO document_office_state (document_id, state, data_json, work_date, address, total, "
          "updated_at) VALUES (?, ?, '{}', '2025-06-20', ?, ?, 'x')",
          ids[i], i == 8 ? "Labots \"2\"" : "Labots", "Birojā \"labots\"\\", 7.1 * static_cast<double>(i));
    }
    shared_office = ids[1];
  });

  std::string text;
  // Appends to the string it is given, so the text starts empty for the comparison with the full
  // dump.
  append_list_objects_text(text);
  EXPECT_EQ(text, json_dumps(list_objects()));
  const Json list = Json::parse(text);
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(ids(list), (std::vector<std::int64_t>{empty, legacy, piecework, open, closed}));
  for (const Json& record : list) {
    EXPECT_EQ(json_dumps(record), json_dumps(*get_object(record["id"].get<std::int64_t>())));
  }
  // The object's columns in the order of a new database, then the keys in the order the record's steps add them:
  // the period view's (periodic only), the manifest's readiness, the summaries, the counts. Each record's keys
  // joined with blanks.
  auto keys = [](const Json& record) {
    std::string out;
    // Walks the keys in the order the record stores them; the expected order is not alphabetical,
    // so the check depends on Json keeping insertion order.
    for (const auto& item : record.items()) out += (out.empty() ? "" : " ") + item.key();
    return out;
  };
  const std::string columns =
      "id object_code name address location object_type period_start period_end status accounting_status "
      "accounting_pdf accounting_pdfs accounting_generated_at accounting_submitted_at created_at invoice_selected ";
  const std::string counts =
      " document_count actual_work_start actual_work_end total_sum approved_count pending_count period_days_left "
      "period_warning";
  EXPECT_EQ(keys(list[2]), columns + "accounting_pdf_ready documents" + counts);
  EXPECT_EQ(keys(list[4]), columns +
                               "period_id period_state can_prepare period_history invoice_history "
                               "accounting_pdf_ready documents unbilled_documents unbilled_approved_count" +
                               counts);
  // The fixture reaches what it is meant to: a closed shown period with its members and billing states, an open
  // one filtered by date, office values, escapes, manifests with and without files.
  EXPECT_EQ(list[4]["period_state"], "READY");
  // The first id is read from the record itself, so this pins the length of two and the corrected
  // sheet in second place: imported 06-10 comes after 06-11, whatever its office date.
  EXPECT_EQ(ids(list[4]["documents"]),
            (std::vector<std::int64_t>{list[4]["documents"][0]["id"].get<std::int64_t>(), shared_office}));
  EXPECT_EQ(list[4]["documents"][1]["address"], "Birojā \"labots\"\\");
  EXPECT_EQ(list[4]["unbilled_documents"].size(), 1u);
  // Two sheets are dated 2025-06-05 and the third counts through its office date.
  EXPECT_EQ(list[3]["documents"].size(), 3u);
  EXPECT_EQ(list[2]["accounting_pdfs"][0]["exists"], true);
  EXPECT_EQ(list[1]["accounting_pdfs"][0]["kind"], "LEGACY");
  // An object without worksheets still has the key, with an empty array.
  EXPECT_EQ(list[0]["documents"], Json::array());
}

}  // namespace
}  // namespace oske::objects
