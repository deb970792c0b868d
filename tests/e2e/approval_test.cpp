// Approval into approved works, same-work resolution and worksheet deletion over the real server: versions and the
// payroll split, every blocker in its order, the resolution cases with and without approved works, the graph repair
// at a restart, and each deletion mode with what is left afterwards.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "server/intake/intake_messages.h"
#include "server/objects/objects_messages.h"
#include "server/office/office_messages.h"
#include "server/register/register_messages.h"
#include "server/store/connection.h"
#include "tests/e2e/api_client.h"
#include "tests/e2e/app_server_test.h"
#include "tests/e2e/server_process.h"

namespace oske::e2e {
namespace {

// data() carries no length, so turning one of these pointers into a std::string reads up to the
// terminating null. The message constants behind them therefore have to be null-terminated.
constexpr const char* NO_OBJECT = office::OBJECT_LINK_REQUIRED.data();
constexpr const char* CLOSED_DATE = objects::WORK_DATE_PERIOD_CLOSED.data();
// The approval's refusal that lists one blocker.
std::string cannot_approve(std::string_view blocker) {
  // Refusals that come from the blocker list carry this prefix. The missing object, the closed
  // period and the value checks are answered with their bare message, so those cases compare
  // without this helper.
  return std::string(intake::BLOCKERS_PREFIX) + std::string(blocker);
}
constexpr const char* BLOCKED = registry::DELETE_BLOCKED.data();
constexpr const char* HANDED_OVER = office::OBJECT_HANDED_OVER.data();

// One server per test: every case starts from an empty register.
class Approval : public AppServerTest {
 protected:
  // The query has to give a row with an integer column aliased `n`, because the result is
  // dereferenced unchecked. COUNT and MAX without GROUP BY always give a row; for a query that may
  // find nothing, use text() instead.
  std::int64_t number(const std::string& query) {
    return db([&](store::Db& c) { return c.query_one(query)->integer("n"); });
  }
  // Reads the column aliased `t` of the first row. No row and a NULL value both come back as
  // "<null>", so a failed comparison shows a readable text instead of crashing the test.
  std::string text(const std::string& query) {
    return db([&](store::Db& c) {
      auto row = c.query_one(query);
      return row && !row->is_null("t") ? row->text("t") : std::string("<null>");
    });
  }
  // Every row of `query` as JSON objects, to compare a table before and after a refusal.
  Json rows(const std::string& query) {
    return db([&](store::Db& c) {
      Json out = Json::array();
      for (const store::Row& row : c.query(query)) out.push_back(row.to_json());
      return out;
    });
  }
  // A snapshot taken before a refused request and compared after it shows that nothing was
  // written. Rowid order makes two snapshots comparable row by row. Only the tables in this list
  // are covered: object_periods and work_items are not, so a test that cares about those must
  // query them itself.
  Json everything() {
    Json all = Json::object();
    for (const char* table :
         {"documents", "document_matches", "approved_works", "approved_work_sources", "object_documents",
          "document_office_state", "document_edit_log", "objects", "employees"}) {
      all[table] = rows(std::string("SELECT * FROM ") + table + " ORDER BY rowid");
    }
    return all;
  }

  // A worksheet through the import; each gets its own date unless given, so no duplicate question arises.
  std::int64_t import(Worksheet w) {
    // The counter goes up here and the next line uses the new value, so this order matters. The
    // first import becomes TN-E2E-2025-1 with the date 2025-03-02. A field that differs from the
    // Worksheet default counts as chosen by the test and is kept.
    if (w.document_id == Worksheet{}.document_id) w.document_id = "TN-E2E-2025-" + std::to_string(++sequence_);
    if (w.work_date == Worksheet{}.work_date) w.work_date = "2025-03-" + two_digits(sequence_);
    // Replaces whatever parameters the caller set, so a test cannot vary the coefficients or the
    // VAT rate through this helper.
    w.parameters = Json::array({1, 1, 0, 0, 21});  // coefficients the office validation accepts
    ApiReply r = post("/api/import", {{"payload", w.code()}});
    // EXPECT rather than ASSERT, since googletest's fatal checks return without a value and so
    // work only in void functions. After a failed import the next line still runs and may throw on
    // the missing id.
    EXPECT_EQ(r.status, 201) << r.raw.body;
    return r.body["document"]["id"].get<std::int64_t>();
  }
  // Maps the counter to a day from 01 to 28, valid in every month: 1 gives "02", 9 gives "10", 28
  // gives "01". The days repeat after 28 imports, so a longer test would get two worksheets on one
  // date.
  static std::string two_digits(int n) { return (n % 28 + 1 < 10 ? "0" : "") + std::to_string(n % 28 + 1); }

  // The address is derived from the name, so objects with different names also differ in address.
  // Tests that need accounting periods pass "Periodisks" as the type.
  std::int64_t object(const std::string& name, const std::string& type = "Gabaldarbs") {
    ApiReply r = post("/api/objects", {{"name", name}, {"address", name + " iela 1"}, {"object_type", type}});
    EXPECT_EQ(r.status, 201) << r.raw.body;
    return r.body["object"]["id"].get<std::int64_t>();
  }
  // ASSERT is possible here because the function is void, but it leaves only this helper: the
  // calling test goes on after a failed assignment.
  void assign(std::int64_t doc, std::int64_t obj, const std::string& type = "HOUSE", const std::string& who = "") {
    ApiReply r = post(path(doc, "/object"), {{"object_id", obj}, {"billing_type", type}, {"billing_recipient", who}});
    ASSERT_EQ(r.status, 200) << r.raw.body;
  }
  static std::string path(std::int64_t doc, const std::string& rest = "") {
    return "/api/documents/" + std::to_string(doc) + rest;
  }
  // The office's final record: one line at `price`, the given workers.
  static Json data(const std::string& date, double price, Json workers = Json::array({"Jānis Bērziņš"})) {
    return {{"work_date", date},
            {"address", "Brīvības iela 12, Rīga"},
            {"workers", std::move(workers)},
            {"items", Json::array({{{"service_code", "MN4.1"}, {"quantity", 1}, {"unit_price", price}}})}};
  }
  // The record is passed on unchanged, so a test can also send a JSON null to reach the validation
  // of the form.
  ApiReply approve(std::int64_t doc, const Json& record) { return post(path(doc, "/approve"), {{"data", record}}); }
  // Approved through the routes: assigned to a fresh object and approved with its imported date.
  std::int64_t approved_worksheet(std::int64_t obj = 0) {
    // The object defaults to a new one named after the worksheet's id, so two calls without an
    // argument put their worksheets on different objects. Passing an id lets the test choose or
    // later change that object.
    const std::int64_t doc = import(Worksheet{});
    assign(doc, obj != 0 ? obj : object("Māja " + std::to_string(doc)));
    // import() picks the date itself, so it is read back from the database. Approving with the
    // same date keeps the worksheet where its import placed it.
    const std::string date = text("SELECT work_date AS t FROM documents WHERE id = " + std::to_string(doc));
    EXPECT_EQ(approve(doc, data(date, 10)).status, 200);
    return doc;
  }
  // Writes an open question straight into the database, as if the two worksheets had been found
  // alike. The smaller id goes into document_a whatever the argument order, and both worksheets
  // are put under review. That also overwrites the stored state of an approved worksheet, whose
  // approved work stays untouched.
  std::int64_t match(std::int64_t a, std::int64_t b, int score = 80) {
    db([&](store::Db& c) {
      c.run(
          "INSERT INTO document_matches (document_a, document_b, score, reasons_json, decision, created_at) "
          "VALUES (?, ?, ?, '[\"vienāds datums\"]', 'pending', '2025-01-01T00:00:00')",
          std::min(a, b), std::max(a, b), score);
      c.run("UPDATE documents SET lifecycle_state = 'REVIEW_REQUIRED', status = 'Jāpārbauda' WHERE id IN (?, ?)", a, b);
    });
    // The row just inserted has the highest id, so this is the new question's id. It holds as long
    // as nothing else inserts a match between the two calls.
    return number("SELECT MAX(id) AS n FROM document_matches");
  }
  // `keep` is Json rather than an integer so that tests can send what a form might: a number, a
  // numeric string, a fraction, null or plain nonsense.
  ApiReply resolve(std::int64_t m, const Json& keep) {
    return post("/api/matches/" + std::to_string(m) + "/resolve-same", {{"keep_document_id", keep}});
  }
  // Packs three columns into one string, such as "REJECTED_DUPLICATE / Dublikāts / 2", so one
  // comparison covers the state, its label and the worksheet it duplicates. Without COALESCE a
  // NULL reference would turn the whole concatenation into NULL. It reads the stored row, which
  // can differ from the state the document route reports.
  std::string state(std::int64_t doc) {
    return text(
        "SELECT lifecycle_state || ' / ' || status || ' / ' || COALESCE(duplicate_of_document_id, '-') AS t "
        "FROM documents WHERE id = " +
        std::to_string(doc));
  }
  static void expect_error(const ApiReply& r, int status, const std::string& message) {
    EXPECT_EQ(r.status, status) << r.raw.body;
    // Compares the whole body, so an extra member fails the test as well. Refusals that also name
    // a form field need their own expected object, as in the table of refusals below.
    EXPECT_EQ(r.body, Json({{"error", message}})) << r.raw.body;
  }
  // Dangling references, as the sqlite3 tool reports them on the copy's database file.
  std::string foreign_key_check() {
    // The path stands in single quotes in a shell command, so it must not contain a single quote
    // itself. A separate process opens the file, independent of the connection helpers used
    // elsewhere in the fixture.
    const std::string command = "sqlite3 '" + db_path().string() + "' 'PRAGMA foreign_key_check;'";
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    // Both failure texts make the result non-empty. A missing or failing sqlite3 tool therefore
    // fails the comparison with "" instead of passing as a database without dangling references.
    if (pipe == nullptr) return "<popen failed>";
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    if (pclose(pipe) != 0) out += "<sqlite3 failed>";
    return out;
  }

  // googletest builds a new fixture object for each test, so the counter starts at 0 again every
  // time and the generated dates do not depend on which tests ran before.
  int sequence_ = 0;
};

// Follows one worksheet through three approvals with one reopening in between. It is the only
// worksheet in the register, so the queries can pick an approved work by version alone.
TEST_F(Approval, VersionsPayrollSnapshotsAndReopening) {
  const std::int64_t doc = import(Worksheet{});
  // A complete record is not enough without an object. The same request passes once the worksheet
  // is assigned.
  expect_error(approve(doc, data("2025-04-02", 100.01)), 400, NO_OBJECT);
  assign(doc, object("Ozolu nams"));

  // Fund 100.01 - 45.00 = 55.01 over three workers: the remainder cent goes to the first name in folded order.
  ApiReply first = approve(doc, data("2025-04-02", 100.01, Json::array({"Zane", "anna", "Pēteris"})));
  ASSERT_EQ(first.status, 200) << first.raw.body;
  EXPECT_EQ(first.body["office"]["state"], "Apstiprināts");
  EXPECT_NE(first.body["office"]["approved_at"], nullptr);
  EXPECT_EQ(state(doc), "APPROVED / Apstiprināts / -");
  // The stored snapshot is checked rather than the reply. 45 % of 100.01 is 45.0045, rounded to
  // 45.00, which leaves 5501 cents. Divided by three that is 1833 with 2 cents over, so the first
  // two names get 1834 and the last 1833.
  Json v1 = Json::parse(text("SELECT data_json AS t FROM approved_works WHERE version = 1"));
  // Json is nlohmann's ordered type, which keeps insertion order, so the last key is the one
  // written last: the payroll part is added after the rest of the record. Comparisons of such
  // objects depend on key order too.
  EXPECT_EQ(std::prev(v1.end()).key(), "payroll");
  EXPECT_EQ(v1["payroll"], Json::parse(R"({"version":1,"office_percent":45,"base":100.01,"office_amount":45.0,
    "fund_cents":5501,"shares":[{"name":"anna","gross_cents":1834},{"name":"Pēteris","gross_cents":1834},
    {"name":"Zane","gross_cents":1833}],"unallocated_cents":0})"));
  EXPECT_EQ(rows("SELECT version, status, correction_reason, billing_type, total FROM approved_works"),
            Json::parse(R"([{"version":1,"status":"ACTIVE","correction_reason":null,"billing_type":"HOUSE",
              "total":121.02}])"));
  EXPECT_EQ(rows("SELECT document_id, relation FROM approved_work_sources"),
            Json::parse("[{\"document_id\":" + std::to_string(doc) + ",\"relation\":\"CANONICAL\"}]"));

  // A share changed between two approvals reaches only the later one.
  ASSERT_EQ(post("/api/payroll-settings", {{"office_percent", 50}}).status, 200);
  // A two-letter reason is refused just like a missing one, and neither attempt reopens anything:
  // the proper request below still finds the worksheet approved.
  expect_error(post(path(doc, "/reopen"), {{"reason", "ok"}}), 400, std::string(office::REOPEN_REASON_REQUIRED));
  expect_error(post(path(doc, "/reopen"), Json::object()), 400, std::string(office::REOPEN_REASON_REQUIRED));
  ApiReply reopened = post(path(doc, "/reopen"), {{"reason", "  Nepareizs \t daudzums "}});
  ASSERT_EQ(reopened.status, 200) << reopened.raw.body;
  EXPECT_EQ(reopened.body["office"]["state"], "Labots");
  // The reason is stored normalised: the outer blanks are dropped and the run of space, tab and
  // space inside becomes one space. The approved work gets this cleaned text as its correction
  // reason later.
  EXPECT_EQ(reopened.body["office"]["history"][0]["action"], std::string(office::REOPEN_ACTION) + "Nepareizs daudzums");
  // Read before the document route is called, because the two answers differ: the row still says
  // REVIEW_REQUIRED, while the route reports READY_FOR_APPROVAL for a worksheet with no open
  // question.
  EXPECT_EQ(state(doc), "REVIEW_REQUIRED / Jāpārbauda / -");
  EXPECT_EQ(get(path(doc)).body["document"]["lifecycle_state"], "READY_FOR_APPROVAL");
  // Reopening leaves the approved version in force. It is superseded only when the next approval
  // succeeds, so there is no moment without an active version while the office corrects the
  // worksheet.
  EXPECT_EQ(text("SELECT status AS t FROM approved_works WHERE version = 1"), "ACTIVE");
  // The worksheet is no longer approved after the first reopening, so a second one has nothing to
  // reopen.
  expect_error(post(path(doc, "/reopen"), {{"reason", "vēlreiz"}}), 400, std::string(office::REOPEN_APPROVED_ONLY));

  ASSERT_EQ(approve(doc, data("2025-04-02", 100.01, Json::array({"anna"}))).status, 200);
  EXPECT_EQ(rows("SELECT version, status, correction_reason, superseded_at IS NOT NULL AS gone FROM approved_works "
                 "ORDER BY version"),
            Json::parse(R"([{"version":1,"status":"SUPERSEDED","correction_reason":null,"gone":1},
              {"version":2,"status":"ACTIVE","correction_reason":"Nepareizs daudzums","gone":0}])"));
  Json v2 = Json::parse(text("SELECT data_json AS t FROM approved_works WHERE version = 2"));
  // The new share applies: half of 100.01 is 50.005, which as an office amount of 50.01 leaves the
  // 5000 cents that the only worker gets in full. Version 1 must still show 45, since each version
  // keeps the percentage it was approved with.
  EXPECT_EQ(v2["payroll"]["office_percent"], 50);
  EXPECT_EQ(v2["payroll"]["shares"], Json::parse(R"([{"name":"anna","gross_cents":5000}])"));
  EXPECT_EQ(
      Json::parse(text("SELECT data_json AS t FROM approved_works WHERE version = 1"))["payroll"]["office_percent"],
      45);

  // Approving again without reopening makes the next version and carries the last reason forward.
  ASSERT_EQ(approve(doc, data("2025-04-02", 100.01)).status, 200);
  EXPECT_EQ(rows("SELECT version, status, correction_reason FROM approved_works WHERE status = 'ACTIVE'"),
            Json::parse(R"([{"version":3,"status":"ACTIVE","correction_reason":"Nepareizs daudzums"}])"));
  // The history is listed newest first, so index 0 is version 3 and index 2 is the first approval.
  Json history = get(path(doc, "/approval")).body["versions"];
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history[0]["version"], 3);
  EXPECT_EQ(history[2]["status"], "SUPERSEDED");
}

// Builds one worksheet for each kind of refusal, then sends all the bad approvals against a single
// snapshot. The blocked worksheets often have more than one thing wrong, which is what shows the
// order of the checks.
TEST_F(Approval, RefusalsComeInTheirOrderAndChangeNothing) {
  const std::int64_t plain = import(Worksheet{});
  const std::int64_t other = import(Worksheet{});
  const std::int64_t matched = import(Worksheet{});
  const std::int64_t periodic = object("Liepu nams", "Periodisks");
  const std::int64_t house = object("Kļavu nams");
  // Both sides of the question are needed: `other` has an object and is blocked by the question
  // alone, while `matched` has neither an answer nor an object and must report the question first.
  assign(other, house);
  match(matched, other);
  // Marked as a duplicate directly, without a kept worksheet to point at. It has no object either,
  // yet the duplicate message is the one expected.
  db([&](store::Db& c) {
    c.run("UPDATE documents SET lifecycle_state = 'REJECTED_DUPLICATE', status = 'Dublikāts' WHERE id = ?", plain);
  });
  const std::int64_t individual = import(Worksheet{});
  const std::int64_t odd_type = import(Worksheet{});
  const std::int64_t closed = import(Worksheet{});
  assign(individual, house);
  assign(odd_type, house);
  assign(closed, periodic);
  // `closed` is the sixth import and so dated 2025-03-07. The period inserted below covers just
  // that day, which keeps the worksheets with other dates out of it.
  const std::string closed_date = text("SELECT work_date AS t FROM documents WHERE id = " + std::to_string(closed));
  // These rows are written by SQL to get values the approval must refuse on its own: an individual
  // bill whose recipient is only a blank, and a billing type that is neither HOUSE nor INDIVIDUAL.
  db([&](store::Db& c) {
    c.run("UPDATE object_documents SET billing_type = 'INDIVIDUAL', billing_recipient = ' ' WHERE document_id = ?",
          individual);
    c.run("UPDATE object_documents SET billing_type = 'ANY' WHERE document_id = ?", odd_type);
    c.run(
        "INSERT INTO object_periods (object_id, date_from, date_to, state, pdfs, invoice_batch) "
        "VALUES (?, ?, ?, 'READY', '[]', 0)",
        periodic, closed_date, closed_date);
  });
  const std::int64_t valid = import(Worksheet{});
  assign(valid, house);
  // The eighth import, dated 2025-03-09, on the same object but outside the closed day. Only the
  // date in the approved record can bring it into the period.
  const std::int64_t movable = import(Worksheet{});
  assign(movable, periodic);
  const Json good = data("2025-04-02", 10);

  struct Case {
    std::int64_t doc;
    Json record;
    std::string message;
    std::string field = {};  // the form field the reply names, for a refusal of the record's values
  };
  // Approval answers 400 in every case, also for the worksheet 999 that does not exist, where
  // reading its approval status gives 404. The null record fails at the date, the first field
  // checked, and the negative price names its line counted from 1: items.1.unit_price.
  const Case cases[] = {
      {999, good, cannot_approve(intake::WORKSHEET_NOT_FOUND)},
      {plain, good, cannot_approve(intake::BLOCKER_DUPLICATE)},
      {matched, good, cannot_approve(intake::open_matches_blocker(1))},  // before its missing object
      {other, good, cannot_approve(intake::open_matches_blocker(1))},
      {individual, good, std::string(office::INDIVIDUAL_RECIPIENT_REQUIRED)},
      {odd_type, good, std::string(office::BILLING_TYPE_REQUIRED)},
      {valid, Json(), office::DATE_FORM.data(), "work_date"},
      {valid, data("2025-04-02", -1), office::item_price_negative("1"), "items.1.unit_price"},
      {closed, data(closed_date, 10), CLOSED_DATE},
      {closed, data("2030-01-01", 10), CLOSED_DATE},  // the worksheet as it is stands in the closed period
  };
  // Taken after all the set-up and compared only after the last refusal, so a write by any of the
  // requests in between shows up. SCOPED_TRACE names the case when one of them fails.
  const Json before = everything();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const ApiReply reply = approve(c.doc, c.record);
    // "error" is added first and "field" after it, because ordered JSON objects are equal only
    // with their keys in the same order.
    Json expected{{"error", c.message}};
    if (!c.field.empty()) expected["field"] = c.field;
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, expected) << reply.raw.body;
  }
  // Moving a worksheet into the closed period by its new date is refused too.
  expect_error(approve(movable, data(closed_date, 10)), 400, CLOSED_DATE);
  EXPECT_EQ(everything(), before);
  // The detail shows the blockers the user interface lists, and the approval status adds the object and the
  // closed period in the order approval checks them.
  Json detail = get(path(matched)).body["document"];
  // Only the question is listed here although the worksheet has no object either. The approval
  // status below names both, with the question first.
  EXPECT_EQ(detail["approval_blockers"], Json::array({intake::open_matches_blocker(1)}));
  EXPECT_EQ(detail["can_approve"], false);
  EXPECT_EQ(get(path(matched, "/approval")).body,
            Json({{"versions", Json::array()},
                  {"blockers", Json::array({intake::open_matches_blocker(1), NO_OBJECT})},
                  {"reopenable", false},
                  {"period_lock", nullptr}}));
  EXPECT_EQ(get(path(closed, "/approval")).body["blockers"], Json::array({CLOSED_DATE}));
  // No blockers, even though two approvals of this worksheet were refused above: the list judges
  // the worksheet as it stands, while a bad date or price belongs to the record sent with an
  // approval.
  EXPECT_EQ(get(path(valid, "/approval")).body["blockers"], Json::array());
  expect_error(get(path(999, "/approval")), 404, std::string(registry::DOCUMENT_NOT_FOUND));
}

// Three worksheets with two questions that share one of them. Resolving the first question rejects
// the shared worksheet, so its second question has to move to the one that was kept.
TEST_F(Approval, ResolutionWithoutApprovedWorkKeepsTheChosenWorksheet) {
  const std::int64_t a = import(Worksheet{});
  const std::int64_t b = import(Worksheet{});
  const std::int64_t c = import(Worksheet{});
  const std::int64_t house = object("Bērzu nams");
  assign(a, house);
  // Different scores, 70 and 90, tell the two questions apart later: a carried question must show
  // 90.
  const std::int64_t ab = match(a, b, 70);
  match(a, c, 90);  // carried to the kept worksheet

  const Json before = everything();
  // Text that is no number and a null are invalid values, while c is a real worksheet that this
  // question is not about, which has a message of its own.
  expect_error(resolve(ab, "abc"), 400, std::string(office::KEEP_INVALID));
  expect_error(resolve(ab, Json()), 400, std::string(office::KEEP_INVALID));
  expect_error(resolve(ab, c), 400, std::string(office::KEEP_NOT_IN_MATCH));
  EXPECT_EQ(everything(), before);

  // For b = 2 this sends 2.7, which must be taken as 2 and not rounded to 3, the id of a different
  // worksheet.
  ApiReply r = resolve(ab, static_cast<double>(b) + 0.7);  // a fraction is cut
  ASSERT_EQ(r.status, 200) << r.raw.body;
  EXPECT_EQ(r.body, Json({{"ok", true}}));
  EXPECT_EQ(state(a), "REJECTED_DUPLICATE / Dublikāts / " + std::to_string(b));
  // A rejected duplicate gives up its object link, so its work cannot count for the object a
  // second time.
  EXPECT_EQ(number("SELECT COUNT(*) AS n FROM object_documents WHERE document_id = " + std::to_string(a)), 0);
  EXPECT_EQ(text("SELECT decision AS t FROM document_matches WHERE id = " + std::to_string(ab)), "same_work");
  // b and c now have the open question a had with c, with its score; b shows it.
  EXPECT_EQ(rows("SELECT document_a, document_b, score, decision FROM document_matches WHERE document_a = " +
                 std::to_string(b)),
            Json::parse("[{\"document_a\":" + std::to_string(b) + ",\"document_b\":" + std::to_string(c) +
                        ",\"score\":90,\"decision\":\"pending\"}]"));
  EXPECT_EQ(state(b), "REVIEW_REQUIRED / Jāpārbauda / -");
  // An answered question is no longer open, so asking to resolve it again gives 404 even with a
  // valid choice.
  expect_error(resolve(ab, b), 404, std::string(office::MATCH_NOT_OPEN));
}

// The links are built one after the other: first a becomes a duplicate of b, then b of c. The
// first link must be rewritten at the second step, so that no duplicate points at another
// duplicate.
TEST_F(Approval, AChainOfThreeEndsAtOneRootWhoseApprovalListsBoth) {
  const std::int64_t a = import(Worksheet{});
  const std::int64_t b = import(Worksheet{});
  const std::int64_t c = import(Worksheet{});
  const std::int64_t ab = match(a, b);
  const std::int64_t bc = match(b, c);
  // The id is sent as a string here and with blanks around it below. Both forms are accepted,
  // unlike the plain text in the test above.
  ASSERT_EQ(resolve(ab, std::to_string(b)).status, 200);
  EXPECT_EQ(state(b), "REVIEW_REQUIRED / Jāpārbauda / -");  // still asked about c
  ASSERT_EQ(resolve(bc, " " + std::to_string(c) + " ").status, 200);
  EXPECT_EQ(state(a), "REJECTED_DUPLICATE / Dublikāts / " + std::to_string(c));  // flattened to the root
  EXPECT_EQ(state(b), "REJECTED_DUPLICATE / Dublikāts / " + std::to_string(c));
  // With its last question answered, c has no review left and is ready. It still needs an object
  // before it can be approved.
  EXPECT_EQ(state(c), "READY_FOR_APPROVAL / Pārskatīts / -");

  assign(c, object("Priežu nams"));
  ASSERT_EQ(approve(c, data("2025-04-02", 10)).status, 200);
  // The approval records every worksheet that ended at this root, a as well as b, although a was
  // never compared with c directly. The duplicates are written before the canonical worksheet,
  // which rowid order makes visible.
  EXPECT_EQ(rows("SELECT document_id, relation FROM approved_work_sources ORDER BY rowid"),
            Json::parse("[{\"document_id\":" + std::to_string(a) +
                        ",\"relation\":\"DUPLICATE_SOURCE\"},{"
                        "\"document_id\":" +
                        std::to_string(b) +
                        ",\"relation\":\"DUPLICATE_SOURCE\"},{"
                        "\"document_id\":" +
                        std::to_string(c) + ",\"relation\":\"CANONICAL\"}]"));
}

// When the approved side is kept, its approved work needs no new version. The other worksheet is
// only added to the sources of the version already in force.
TEST_F(Approval, KeepingTheApprovedWorksheetConfirmsItsApprovedWork) {
  const std::int64_t approved = approved_worksheet();
  const std::int64_t incoming = import(Worksheet{});
  const std::int64_t m = match(approved, incoming);
  // The open question outweighs the approval for as long as it is unanswered. Resolving it brings
  // the approved state back without another approval.
  EXPECT_EQ(get(path(approved)).body["document"]["lifecycle_state"], "REVIEW_REQUIRED");
  ASSERT_EQ(resolve(m, approved).status, 200);
  EXPECT_EQ(state(approved), "APPROVED / Apstiprināts / -");
  EXPECT_EQ(state(incoming), "REJECTED_DUPLICATE / Dublikāts / " + std::to_string(approved));
  EXPECT_EQ(rows("SELECT version, status FROM approved_works"), Json::parse(R"([{"version":1,"status":"ACTIVE"}])"));
  EXPECT_EQ(rows("SELECT document_id, relation FROM approved_work_sources ORDER BY document_id"),
            Json::parse("[{\"document_id\":" + std::to_string(approved) + ",\"relation\":\"CANONICAL\"},{" +
                        "\"document_id\":" + std::to_string(incoming) + ",\"relation\":\"DUPLICATE_SOURCE\"}]"));
}

// Here the worksheet without an approval is kept. Its partner's approved work is superseded, and a
// new version with the same object and billing takes its place under the kept worksheet.
TEST_F(Approval, KeepingTheOtherWorksheetHandsTheApprovedWorkOver) {
  const std::int64_t house = object("Egļu nams");
  const std::int64_t approved = approved_worksheet(house);
  const std::int64_t incoming = import(Worksheet{});
  // Billing and accounting values that differ from the defaults, so the checks can tell a copied
  // value from a fresh one. The recipient is set on both the object link and the approved work,
  // which keeps the two in agreement before the handover.
  db([&](store::Db& c) {
    c.run("UPDATE object_documents SET billing_type = 'INDIVIDUAL', billing_recipient = 'Dz. 4' WHERE document_id = ?",
          approved);
    c.run("UPDATE approved_works SET billing_type = 'INDIVIDUAL', billing_recipient = 'Dz. 4'");
    c.run(
        "UPDATE objects SET accounting_pdf = 'data/a.pdf', accounting_pdfs = '[{\"path\":\"data/a.pdf\"}]', "
        "accounting_generated_at = '2025-01-01T00:00:00' WHERE id = ?",
        house);
  });
  const std::int64_t m = match(approved, incoming);
  ASSERT_EQ(resolve(m, incoming).status, 200);

  EXPECT_EQ(state(incoming), "APPROVED / Apstiprināts / -");
  EXPECT_EQ(state(approved), "REJECTED_DUPLICATE / Dublikāts / " + std::to_string(incoming));
  // The version number goes on from 1 to 2 although the canonical worksheet changes, and the new
  // row carries a fixed handover reason in place of one typed by the office.
  EXPECT_EQ(rows("SELECT canonical_document_id AS doc, version, status, object_id, billing_type, billing_recipient, "
                 "correction_reason, superseded_at IS NOT NULL AS gone FROM approved_works ORDER BY version"),
            Json::parse("[{\"doc\":" + std::to_string(approved) +
                        ",\"version\":1,\"status\":\"SUPERSEDED\","
                        "\"object_id\":" +
                        std::to_string(house) +
                        ",\"billing_type\":\"INDIVIDUAL\","
                        "\"billing_recipient\":\"Dz. 4\",\"correction_reason\":null,\"gone\":1},"
                        "{\"doc\":" +
                        std::to_string(incoming) +
                        ",\"version\":2,\"status\":\"ACTIVE\","
                        "\"object_id\":" +
                        std::to_string(house) +
                        ",\"billing_type\":\"INDIVIDUAL\","
                        "\"billing_recipient\":\"Dz. 4\",\"correction_reason\":"
                        "\"" +
                        std::string(office::HANDOVER_REASON) + "\",\"gone\":0}]"));
  Json handed = Json::parse(text("SELECT data_json AS t FROM approved_works WHERE version = 2"));
  // The handed-over version has no payroll snapshot, unlike one made by an approval. Code that
  // reads these records must cope with the missing key.
  EXPECT_FALSE(handed.contains("payroll"));
  // 2 × 12.50 is 25.00, and 21 % VAT adds 5.25. The superseded version was approved at a price of
  // 10, so this total shows that the amounts come from the kept worksheet and not from the old
  // record.
  EXPECT_EQ(handed["calculations"]["total"], 30.25);  // the kept worksheet's own imported 2 × 12.50
  EXPECT_EQ(rows("SELECT document_id, relation FROM approved_work_sources WHERE approved_work_id = (SELECT id FROM "
                 "approved_works WHERE version = 2) ORDER BY rowid"),
            Json::parse("[{\"document_id\":" + std::to_string(approved) + ",\"relation\":\"DUPLICATE_SOURCE\"},{" +
                        "\"document_id\":" + std::to_string(incoming) + ",\"relation\":\"CANONICAL\"}]"));
  // A single row in the whole table means the link was moved and not copied: the rejected
  // worksheet no longer has one.
  EXPECT_EQ(rows("SELECT object_id, billing_type, billing_recipient FROM object_documents"),
            Json::parse("[{\"object_id\":" + std::to_string(house) +
                        ",\"billing_type\":\"INDIVIDUAL\",\"billing_recipient\":\"Dz. 4\"}]"));
  // The office state changes sides together with the approval: the rejected worksheet loses its
  // approval time and the kept one gains it.
  EXPECT_EQ(rows("SELECT document_id, state, approved_at IS NOT NULL AS approved FROM document_office_state "
                 "ORDER BY document_id"),
            Json::parse("[{\"document_id\":" + std::to_string(approved) +
                        ",\"state\":\"Dublikāts\",\"approved\":0},"
                        "{\"document_id\":" +
                        std::to_string(incoming) +
                        ",\"state\":\"Apstiprināts\","
                        "\"approved\":1}]"));
  // The object's accounting documents were made from the old version, so the handover clears them:
  // the path and time become NULL and the list becomes an empty array.
  EXPECT_EQ(rows("SELECT accounting_pdf, accounting_pdfs, accounting_generated_at FROM objects"),
            Json::parse(R"([{"accounting_pdf":null,"accounting_pdfs":"[]","accounting_generated_at":null}])"));
}

// Sets up several independent questions, each with one reason to refuse, and a last one with none.
// All refusals are sent against the same snapshot.
TEST_F(Approval, ResolutionRefusalsAroundApprovedWorksChangeNothing) {
  const std::int64_t first = approved_worksheet();
  const std::int64_t second = approved_worksheet();
  // Both worksheets have an active approved work, so merging them would leave two approved records
  // for one job. The refusal asks for a correction first.
  const std::int64_t both = match(first, second);

  const std::int64_t handed_house = object("Nodotais nams");
  const std::int64_t handed = approved_worksheet(handed_house);
  const std::int64_t fresh = import(Worksheet{});
  const std::int64_t to_handed = match(handed, fresh);
  // Set after the approval and the match, so that only the resolution meets the handed-over
  // status.
  sql("UPDATE objects SET accounting_status = 'Nodots grāmatvedībai' WHERE id = " + std::to_string(handed_house));

  const std::int64_t linked = approved_worksheet();
  const std::int64_t elsewhere = import(Worksheet{});
  assign(elsewhere, object("Cits nams"));
  // The kept worksheet already belongs to a different object than the approved work, so the work
  // cannot simply be handed over to it.
  const std::int64_t to_linked = match(linked, elsewhere);

  const std::int64_t third = import(Worksheet{});
  const std::int64_t source_match = match(third, fresh);  // fresh is no source yet: nothing involved here

  const std::int64_t periodic = object("Periodiskais nams", "Periodisks");
  const std::int64_t guarded = import(Worksheet{});
  const std::int64_t partner = import(Worksheet{});
  assign(partner, periodic);
  const std::string date = text("SELECT work_date AS t FROM documents WHERE id = " + std::to_string(partner));
  // The one-day period is in the state SUBMITTED, where the approval test uses READY; both count
  // as closed. Keeping `guarded` would reject `partner` and take its work out of that period,
  // which is why the resolution is refused.
  sql("INSERT INTO object_periods (object_id, date_from, date_to, state, pdfs, invoice_batch) VALUES (" +
      std::to_string(periodic) + ", '" + date + "', '" + date + "', 'SUBMITTED', '[]', 0)");
  const std::int64_t to_guarded = match(guarded, partner);

  const Json before = everything();
  expect_error(resolve(both, first), 400, std::string(office::SEPARATE_WORKS_NEED_CORRECTION));
  expect_error(resolve(to_handed, handed), 400, HANDED_OVER);  // also when the approved one is kept
  expect_error(resolve(to_handed, fresh), 400, HANDED_OVER);
  expect_error(resolve(to_linked, elsewhere), 400, std::string(office::KEEP_ON_OTHER_OBJECT));
  expect_error(resolve(to_guarded, guarded), 400, CLOSED_DATE);
  EXPECT_EQ(everything(), before);
  // The counter-example: `fresh` also takes part in the refused question with the handed-over
  // work, but that question does not hold back this one. It runs after the comparison because it
  // does change the tables.
  EXPECT_EQ(resolve(source_match, fresh).status, 200);
}

// Neither side of the question has an approved work of its own, but one of them is recorded as a
// source of someone else's. That record alone must be enough to refuse.
TEST_F(Approval, AWorksheetThatIsTheSourceOfAnotherCanonicalOneIsRefused) {
  const std::int64_t canonical = import(Worksheet{});
  const std::int64_t source = import(Worksheet{});
  const std::int64_t third = import(Worksheet{});
  // The duplicate is resolved before the approval, so that the approval lists it among its
  // sources. The reset below changes only the document row and leaves that source entry in place.
  ASSERT_EQ(resolve(match(canonical, source), canonical).status, 200);
  assign(canonical, object("Avotu nams"));
  ASSERT_EQ(approve(canonical, data("2025-04-02", 10)).status, 200);
  // A stale question of the source with a third worksheet, made open again by hand.
  sql("UPDATE documents SET lifecycle_state = 'READY_FOR_APPROVAL', duplicate_of_document_id = NULL WHERE id = " +
      std::to_string(source));
  const std::int64_t m = match(source, third);
  expect_error(resolve(m, third), 400, std::string(office::MATCH_TIED_TO_OTHER_WORK));
}

// Two worksheets point at each other, so following the references would never reach a root. Both
// places that walk the references have to notice this: resolving a question and the repair at
// start-up.
TEST_F(Approval, ADuplicateCycleIsReportedNotFollowed) {
  const std::int64_t a = import(Worksheet{});
  const std::int64_t b = import(Worksheet{});
  const std::int64_t c = import(Worksheet{});
  const std::int64_t m = match(a, c);
  sql("UPDATE documents SET duplicate_of_document_id = " + std::to_string(b) + " WHERE id = " + std::to_string(a) +
      "; UPDATE documents SET duplicate_of_document_id = " + std::to_string(a) + " WHERE id = " + std::to_string(b));
  // The question is between a and c, and keeping c means looking at where a points. The cycle lies
  // outside the question itself, yet nothing may be written once it is found.
  const Json before = everything();
  expect_error(resolve(m, c), 400, std::string(intake::DUPLICATE_CYCLE));
  EXPECT_EQ(everything(), before);
  // The start-up repair meets the same cycle and the server does not start on it.
  server_->stop();
  // A failed start surfaces as std::runtime_error from the process helper. The next check wants
  // some output on either stream, so that the person starting the server is not left without an
  // explanation.
  EXPECT_THROW(server_->start(), std::runtime_error);
  EXPECT_NE(server_->stderr_text() + server_->stdout_text(), "");
}

// Puts leftovers into the database while the server runs, then restarts it. Nothing is requested
// after the restart, so all that has changed is the work of start-up.
TEST_F(Approval, TheGraphIsRepairedAtTheNextStart) {
  const std::int64_t a = import(Worksheet{});
  const std::int64_t b = import(Worksheet{});
  const std::int64_t c = import(Worksheet{});
  const std::int64_t d = import(Worksheet{});
  const std::int64_t e = import(Worksheet{});
  const std::string obj = std::to_string(object("Remonta nams"));
  // A chain a -> b -> c left by an older version, a's object link and open question with d, e marked for review.
  sql("UPDATE documents SET lifecycle_state = 'REJECTED_DUPLICATE', status = 'Dublikāts', duplicate_of_document_id = " +
      std::to_string(b) + " WHERE id = " + std::to_string(a) +
      "; UPDATE documents SET lifecycle_state = 'REJECTED_DUPLICATE', status = 'Dublikāts', duplicate_of_document_id "
      "= " +
      std::to_string(c) + " WHERE id = " + std::to_string(b) +
      "; INSERT INTO object_documents (object_id, document_id) VALUES (" + obj + ", " + std::to_string(a) + ")" +
      "; INSERT INTO document_matches (document_a, document_b, score, reasons_json, created_at) VALUES (" +
      std::to_string(a) + ", " + std::to_string(d) + ", 77, '[\"vienāda adrese\"]', 't')" +
      "; UPDATE documents SET lifecycle_state = 'REVIEW_REQUIRED', status = 'Jāpārbauda' WHERE id = " +
      std::to_string(e));
  // A clean exit comes first, so the second start works on a database that the first process has
  // finished with.
  ASSERT_EQ(server_->stop(), 0);
  server_->start();
  EXPECT_EQ(state(a), "REJECTED_DUPLICATE / Dublikāts / " + std::to_string(c));
  EXPECT_EQ(state(b), "REJECTED_DUPLICATE / Dublikāts / " + std::to_string(c));
  // The rejected worksheet's link is dropped and not passed on to c: the table is empty.
  EXPECT_EQ(number("SELECT COUNT(*) AS n FROM object_documents"), 0);
  // The original question stays as it was, and the root gets a copy with the same score and
  // reasons. Without the copy, d would no longer be compared with the worksheet that now stands
  // for a.
  EXPECT_EQ(rows("SELECT document_a, document_b, score, reasons_json, decision FROM document_matches ORDER BY id"),
            Json::parse("[{\"document_a\":" + std::to_string(a) + ",\"document_b\":" + std::to_string(d) +
                        ",\"score\":77,\"reasons_json\":\"[\\\"vienāda adrese\\\"]\",\"decision\":\"pending\"},"
                        "{\"document_a\":" +
                        std::to_string(c) + ",\"document_b\":" + std::to_string(d) +
                        ",\"score\":77,\"reasons_json\":\"[\\\"vienāda adrese\\\"]\",\"decision\":\"pending\"}]"));
  // The SQL above touched neither c nor d, so their review state comes from the repaired question.
  // The worksheet e shows the opposite case: it was marked for review without an open question and
  // is released.
  EXPECT_EQ(state(c), "REVIEW_REQUIRED / Jāpārbauda / -");
  EXPECT_EQ(state(d), "REVIEW_REQUIRED / Jāpārbauda / -");
  EXPECT_EQ(state(e), "READY_FOR_APPROVAL / Pārskatīts / -");
}

// Walks through the three deletion modes on one register. The steps build on each other: the
// approved worksheet `kept` first loses a duplicate, then gets a second one and a new version, is
// blocked, and is deleted at the end.
TEST_F(Approval, DeletionModesAndWhatIsLeft) {
  expect_error(get(path(999, "/delete-policy")), 404, std::string(registry::DOCUMENT_NOT_FOUND));
  expect_error(del(path(999)), 404, std::string(registry::DOCUMENT_NOT_FOUND));

  // NORMAL: an imported worksheet with an office copy, a question and a worker nobody else names.
  Worksheet lonely;
  // A name no other worksheet uses, so the employee row has to disappear together with this
  // worksheet. The expense and the office copy fill the remaining tables that a deletion must
  // clear.
  lonely.workers = Json::array({"Vientuļais Strādnieks"});
  lonely.expenses = Json::array({Json{{"description", "Degviela"}, {"amount", 5}}});
  const std::int64_t normal = import(lonely);
  const std::int64_t neighbour = import(Worksheet{});
  match(normal, neighbour);
  ASSERT_EQ(post(path(normal, "/office"), {{"data", data("2025-04-02", 10, {"Vientuļais Strādnieks"})}}).status, 200);
  EXPECT_EQ(get(path(normal, "/delete-policy")).body,
            Json::parse(R"({"policy":{"mode":"NORMAL","message":"Dzēst šo importēto darba lapu?"}})"));
  ASSERT_EQ(del(path(normal)).status, 200);
  const std::string n = std::to_string(normal);
  // Counts are never negative, so the sum is 0 only if each of them is. The questions, office
  // states and edit log are counted without a filter, which works because only this worksheet has
  // caused such rows so far.
  EXPECT_EQ(number("SELECT (SELECT COUNT(*) FROM documents WHERE id = " + n +
                   ") + (SELECT COUNT(*) FROM work_items WHERE document_id = " + n +
                   ") + (SELECT COUNT(*) FROM document_expenses WHERE document_id = " + n +
                   ") + (SELECT COUNT(*) FROM document_matches) + (SELECT COUNT(*) FROM document_office_state) + "
                   "(SELECT COUNT(*) FROM document_edit_log) + (SELECT COUNT(*) FROM employees WHERE full_name = "
                   "'Vientuļais Strādnieks') AS n"),
            0);
  // The worker of the neighbouring worksheet is still in use and must survive the clean-up of
  // employees.
  EXPECT_EQ(number("SELECT COUNT(*) AS n FROM employees WHERE full_name = 'Jānis Bērziņš'"), 1);
  // The question that put the neighbour under review went with the deleted worksheet, so nothing
  // is left to review.
  EXPECT_EQ(get(path(neighbour)).body["document"]["lifecycle_state"], "READY_FOR_APPROVAL");

  // A rejected duplicate that is only a source: NORMAL, and the approved work stays in force without it.
  const std::int64_t kept = import(Worksheet{});
  const std::int64_t duplicate = import(Worksheet{});
  ASSERT_EQ(resolve(match(kept, duplicate), kept).status, 200);
  const std::int64_t house = object("Dzēšanas nams");
  assign(kept, house);
  // Approved after the resolution, so the approved work starts with two sources: the worksheet
  // itself and its duplicate. Deleting the duplicate below leaves one.
  ASSERT_EQ(approve(kept, data("2025-04-02", 10)).status, 200);
  EXPECT_EQ(get(path(duplicate, "/delete-policy")).body["policy"]["mode"], "NORMAL");
  ASSERT_EQ(del(path(duplicate)).status, 200);
  EXPECT_EQ(rows("SELECT status, (SELECT COUNT(*) FROM approved_work_sources) AS sources FROM approved_works"),
            Json::parse(R"([{"status":"ACTIVE","sources":1}])"));

  // CRITICAL: approved in two versions with a duplicate pointing at it; every version goes, the duplicate stays.
  const std::int64_t second_duplicate = import(Worksheet{});
  ASSERT_EQ(resolve(match(kept, second_duplicate), kept).status, 200);
  // The second approval makes version 2, at the price 11. Deleting must then remove the superseded
  // version as well as the active one.
  ASSERT_EQ(approve(kept, data("2025-04-02", 11)).status, 200);
  Json critical = get(path(kept, "/delete-policy")).body["policy"];
  EXPECT_EQ(critical["mode"], "CRITICAL");
  EXPECT_EQ(critical["message"],
            "Šī darba lapa ir apstiprināta un tiek izmantota uzskaitē. Dzēšot tiks noņemts apstiprinātais ieraksts, "
            "objekta piesaiste un tā ietekme uz kopsavilkumu un darbinieku aprēķiniem. Darbību nevar atsaukt. "
            "Turpināt?");

  // BLOCKED while its object is finished or has an accounting document; the refusal changes nothing.
  for (const char* closing :
       {"status = 'Pabeigts'", "accounting_pdf = 'data/x.pdf'", "accounting_status = 'Rēķini sagatavoti'"}) {
    SCOPED_TRACE(closing);
    sql(std::string("UPDATE objects SET ") + closing + " WHERE id = " + std::to_string(house));
    EXPECT_EQ(get(path(kept, "/delete-policy")).body["policy"], Json({{"mode", "BLOCKED"}, {"message", BLOCKED}}));
    const Json before = everything();
    expect_error(del(path(kept)), 409, BLOCKED);
    EXPECT_EQ(everything(), before);
    // Puts all three columns back, so that the next round tests its own condition only and the
    // deletion after the loop is allowed. There is a single object in this test, so no filter is
    // needed.
    sql("UPDATE objects SET status = 'Aktīvs', accounting_pdf = NULL, accounting_status = 'Nav gatavs'");
  }

  ASSERT_EQ(del(path(kept)).status, 200);
  EXPECT_EQ(number("SELECT (SELECT COUNT(*) FROM approved_works) + (SELECT COUNT(*) FROM approved_work_sources) + "
                   "(SELECT COUNT(*) FROM object_documents) AS n"),
            0);
  // The duplicate stays rejected but points at nothing any more, shown as "-". Keeping the old id
  // would leave a dangling reference, which the check on the next line would report.
  EXPECT_EQ(state(second_duplicate), "REJECTED_DUPLICATE / Dublikāts / -");
  EXPECT_EQ(foreign_key_check(), "");
}

// Two worksheets are listed in periods, one closed and one open, and are refused at different
// levels with different messages. Neither is approved, so the periods alone stand in the way.
TEST_F(Approval, DeletionRefusedByPeriodsKeepsEverything) {
  const std::int64_t periodic = object("Periodu nams", "Periodisks");
  // Imported as 2025-03-02, outside the January period inserted below. The refusal therefore
  // follows from the row in object_period_documents and not from the worksheet's date.
  const std::int64_t closed = import(Worksheet{});
  const std::int64_t listed = import(Worksheet{});
  assign(closed, periodic);
  sql("INSERT INTO object_periods (id, object_id, date_from, date_to, state, pdfs, invoice_batch) VALUES (1, " +
      std::to_string(periodic) +
      ", '2025-01-01', '2025-01-31', 'READY', '[]', 1);"
      "INSERT INTO object_period_documents (period_id, document_id) VALUES (1, " +
      std::to_string(closed) +
      ");"
      "INSERT INTO object_periods (id, object_id, date_from, date_to, state, pdfs, invoice_batch) VALUES (2, " +
      std::to_string(periodic) +
      ", '2025-02-01', '2025-02-28', 'OPEN', '[]', 0);"
      "INSERT INTO object_period_documents (period_id, document_id) VALUES (2, " +
      std::to_string(listed) + ");");
  // The snapshot leaves out the period tables. The foreign key check at the end covers them from
  // the other side: a membership whose worksheet had gone would be reported there.
  const Json before = everything();
  expect_error(del(path(closed)), 409, objects::work_in_closed_period("2025-01-01", "2025-01-31"));
  // A membership the guard does not see (an open period) is still protected by the store.
  expect_error(del(path(listed)), 409, std::string(registry::DELETE_LINKED));
  EXPECT_EQ(everything(), before);
  EXPECT_EQ(foreign_key_check(), "");
}

}  // namespace
}  // namespace oske::e2e
