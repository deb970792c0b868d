// The office copy over the real server: reading, preview, saving with its edit log, reset, the state effects,
// refusals that leave everything as it was, and the billing-period guard.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "common_core/core/json_text.h"
#include "server/intake/intake_messages.h"
#include "server/objects/objects_messages.h"
#include "server/office/office_messages.h"
#include "server/register/register_messages.h"
#include "tests/e2e/api_client.h"
#include "tests/e2e/server_process.h"

namespace oske::e2e {
namespace {

// Direct access to the server's database file, for the rows no route writes yet and for checking what was
// stored. Each call is one short connection, like the server's own.
class Sql {
 public:
  // Only the path is kept here. Nothing is opened until run() is called, so the object can be
  // built before the first query and outlive many of them.
  explicit Sql(std::filesystem::path path) : path_(std::move(path)) {}

  // Runs `sql` and returns its rows as JSON arrays of their values (numbers, texts, null).
  Json run(const std::string& sql) const {
    sqlite3* db = nullptr;
    if (sqlite3_open(path_.c_str(), &db) != SQLITE_OK) throw std::runtime_error("open failed");
    // From here on the connection is closed on the normal return and when a later error throws, so
    // a failed query does not leave the file open for the rest of the suite.
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> guard(db, sqlite3_close);
    // The running server uses the same file. If it holds a lock, this connection waits up to 5
    // seconds for it instead of failing at once with a busy error.
    sqlite3_busy_timeout(db, 5000);
    Json rows = Json::array();
    const char* tail = sql.c_str();
    // SQLite compiles one statement at a time and moves `tail` past it, so this loop is what lets
    // one string hold several statements, as the second call in add_worksheet does. The rows of
    // the statements end up in one array; a string of plain inserts gives an empty array.
    while (*tail != '\0') {
      sqlite3_stmt* stmt = nullptr;
      if (sqlite3_prepare_v2(db, tail, -1, &stmt, &tail) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
      // SQLite gives a null statement without an error when the rest of the text is only blanks or
      // comments, such as a space after the last semicolon.
      if (stmt == nullptr) break;
      int rc = 0;
      while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        Json row = Json::array();
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
          switch (sqlite3_column_type(stmt, i)) {
            case SQLITE_INTEGER:
              row.push_back(sqlite3_column_int64(stmt, i));
              break;
            case SQLITE_FLOAT:
              row.push_back(sqlite3_column_double(stmt, i));
              break;
            case SQLITE_NULL:
              row.push_back(nullptr);
              break;
            default:
              // Text is copied into the JSON value here, which matters because SQLite's pointer is
              // valid only until the next step or finalize. The cast is needed because SQLite
              // returns unsigned characters.
              row.push_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)));
          }
        }
        rows.push_back(std::move(row));
      }
      // Finalize comes before the error check because sqlite3_close refuses to close a connection
      // that still has an open statement. The connection keeps its error message, so the text
      // thrown below is still that of the failed step.
      sqlite3_finalize(stmt);
      // The row loop ends on anything that is not a row. Only SQLITE_DONE means success; a broken
      // constraint or a lock that outlasted the timeout shows up here as another code.
      if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
    }
    return rows;
  }

 private:
  std::filesystem::path path_;
};

// A worksheet as the import stores it: 2 × MN4.1 at 12.50, one worker, no expenses, dated 2025-05-06.
std::int64_t add_worksheet(const Sql& sql, const std::string& text_id, const std::string& work_date = "2025-05-06") {
  // The amounts are written ready-made and agree with each other: 2 × 12.50 = 25, VAT 25 × 0.21 =
  // 5.25, total 30.25. Change one and the others must follow. The arguments are pasted into the
  // SQL as they are, so they must not contain a single quote.
  sql.run(
      "INSERT INTO documents (document_id, revision, work_date, address, work_coefficient, transport_coefficient, "
      "transport_price, mechanism_rate, vat_rate, service_base, expense_total, mechanism_amount, "
      "work_coefficient_amount, transport_amount, subtotal, vat_amount, total, received_at, source_payload, status, "
      "lifecycle_state) VALUES ('" +
      text_id + "', 1, '" + work_date +
      "', 'Brīvības iela 12, Rīga', 1, 0, 0, 0, 21, "
      "25, 0, 0, 0, 0, 25, 5.25, 30.25, '2025-05-06T10:00:00', 'TN1:x', 'Importēts', 'INCOMING');");
  // Each run() has its own connection, so last_insert_rowid() would know nothing of the insert
  // above. The highest id is the new row as long as nothing else inserts a worksheet in between.
  const std::int64_t id = sql.run("SELECT max(id) FROM documents")[0][0];
  // The tests share one database, so the employee may be there from an earlier call. The insert is
  // then ignored and the link is made by looking the name up, which works in both cases.
  sql.run(
      "INSERT OR IGNORE INTO employees (full_name, normalized_name) VALUES ('Jānis Bērziņš', 'jānis bērziņš');"
      "INSERT INTO document_employees (document_id, employee_id) SELECT " +
      std::to_string(id) +
      ", id FROM employees WHERE full_name = 'Jānis Bērziņš';"
      "INSERT INTO work_items (document_id, position, service_code, quantity, unit_price, mechanism, line_total) "
      "VALUES (" +
      std::to_string(id) + ", 1, 'MN4.1', 2, 12.5, 0, 25);");
  return id;
}

Json correction(const std::string& work_date = "2025-05-07") {
  return Json::parse(R"({"work_date": ")" + work_date + R"(", "address": "Brīvības iela 14, Rīga",
    "workers": ["Jānis Bērziņš", "Anna Liepa"],
    "items": [{"service_code": "mn4.1", "quantity": "3", "unit_price": "12,50", "mechanism": false}],
    "expenses": [{"description": "Degviela", "amount": 4}],
    "work_coefficient": 1, "transport_coefficient": 1, "transport_price": 0, "mechanism_rate": 6, "vat_rate": 21})");
}

// One server and one database serve the whole suite, and rows stay between tests. Each test
// therefore works on a worksheet with its own text ID, and a new test must pick an unused one and
// limit its queries to its own rows.
class OfficeApi : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<ServerProcess>();
    server_->start();
    sql_ = std::make_unique<Sql>(server_->root() / "data" / "oske-trombel.db");
  }
  static void TearDownTestSuite() {
    // A server that exits with an error fails the suite here even if the tests passed. Stopping is
    // done before the reset because the exit status is read from the object.
    if (int status = server_->stop(); status != 0) ADD_FAILURE() << "server exit status " << status;
    sql_.reset();
    server_.reset();
  }

  static ApiReply get(const std::string& target) { return api(server_->port(), "GET", target); }
  // The default body is an empty JSON object, which is what the reset calls send.
  static ApiReply post(const std::string& target, const Json& body = Json::object()) {
    return api(server_->port(), "POST", target, body);
  }
  // `rest` starts with a slash or is empty: path(7, "/office") gives /api/documents/7/office, and
  // path(7, "") gives the worksheet's detail.
  static std::string path(std::int64_t id, const std::string& rest) {
    return "/api/documents/" + std::to_string(id) + rest;
  }

  // Everything the office routes may touch for worksheet `id`, as one comparable value.
  static Json snapshot(std::int64_t id) {
    // A worksheet without an office copy or log gives empty arrays, so a row that appears,
    // disappears or changes makes two snapshots differ. The log is ordered by id so that equal
    // contents compare equal.
    const std::string k = std::to_string(id);
    return Json{{"office", sql_->run("SELECT * FROM document_office_state WHERE document_id = " + k)},
                {"log", sql_->run("SELECT * FROM document_edit_log WHERE document_id = " + k + " ORDER BY id")},
                {"document", sql_->run("SELECT lifecycle_state, status FROM documents WHERE id = " + k)}};
  }

  static std::unique_ptr<ServerProcess> server_;
  static std::unique_ptr<Sql> sql_;
};
std::unique_ptr<ServerProcess> OfficeApi::server_;
std::unique_ptr<Sql> OfficeApi::sql_;

// Follows one worksheet through a first save, the rows it leaves in the database, and a second
// save over an approved copy. Replies are checked against SQL, so a reply that merely echoes the
// request would not pass.
TEST_F(OfficeApi, SaveStoresTheRecordLogsItAndSetsTheState) {
  const std::int64_t id = add_worksheet(*sql_, "TN-OF-2025-1");
  ApiReply before = get(path(id, "/office"));
  ASSERT_EQ(before.status, 200) << before.raw.body;
  // No save has happened yet, so the office part is null while the original is built from the
  // worksheet's own rows.
  EXPECT_TRUE(before.body["office"].is_null());
  EXPECT_EQ(before.body["original"]["work_date"], "2025-05-06");
  EXPECT_EQ(before.body["original"]["workers"], Json::array({"Jānis Bērziņš"}));
  EXPECT_EQ(before.body["original"]["items"][0]["service_code"], "MN4.1");
  EXPECT_EQ(before.body["original"]["items"][0]["mechanism"], false);
  EXPECT_TRUE(before.body["original"]["items"][0].contains("catalog_name"));

  ApiReply saved = post(path(id, "/office"), Json{{"data", correction()}});
  ASSERT_EQ(saved.status, 200) << saved.raw.body;
  const Json& office = saved.body["office"];
  EXPECT_EQ(office["document_id"], id);
  EXPECT_EQ(office["state"], "Labots");
  EXPECT_EQ(office["work_date"], "2025-05-07");
  EXPECT_EQ(office["address"], "Brīvības iela 14, Rīga");
  // In steps: 41.50 × 0.21 = 8.715, rounded to 8.72, and 41.50 + 8.72 = 50.22.
  EXPECT_EQ(office["total"], 50.22);  // (37.50 + 4) × 1.21 = 50.215 → VAT rounded up
  EXPECT_TRUE(office["approved_at"].is_null());
  // The request named this field service_code and sent it in small letters; the office record
  // calls it code and holds it in capitals.
  EXPECT_EQ(office["data"]["items"][0]["code"], "MN4.1");
  ASSERT_EQ(office["history"].size(), 1u);
  EXPECT_EQ(office["history"][0]["action"], "Labots");

  // Stored compact, in the record's order, and the worksheet marked for review whatever it was.
  Json row = sql_->run(
      "SELECT state, data_json, work_date, address, total FROM document_office_state "
      "WHERE document_id = " +
      std::to_string(id))[0];
  // The comparison is on text, so the reply has to carry the record's keys in the stored order as
  // well as the same values.
  EXPECT_EQ(row[1], json_dumps(office["data"]));
  // A colon followed by a space would be the mark of a spaced-out JSON layout. The test works
  // because none of the values in correction() contains that pair of characters.
  EXPECT_EQ(row[1].get<std::string>().find(": "), std::string::npos);
  EXPECT_NE(row[1].get<std::string>().find("\"address\":\"Brīvības iela 14, Rīga\""), std::string::npos);
  EXPECT_EQ(row[4], 50.22);
  EXPECT_EQ(snapshot(id)["document"], Json::parse(R"([["REVIEW_REQUIRED", "Jāpārbauda"]])"));
  Json log = sql_->run("SELECT action, before_json, after_json FROM document_edit_log WHERE document_id = " +
                       std::to_string(id));
  // Nothing was replaced by the first save, so its before side is null, and the after side is the
  // very text stored in data_json.
  EXPECT_EQ(log, Json::array({Json::array({"Labots", nullptr, row[1]})}));

  // A second save replaces the copy; its log entry keeps what was replaced, and the history is newest first.
  sql_->run("UPDATE documents SET lifecycle_state = 'APPROVED', status = 'Apstiprināts' WHERE id = " +
            std::to_string(id));
  sql_->run("UPDATE document_office_state SET state = 'Apstiprināts', approved_at = '2025-05-08T10:00:00'");
  Json again = correction();
  again["address"] = "Brīvības iela 16, Rīga";
  ApiReply second = post(path(id, "/office"), Json{{"data", again}});
  ASSERT_EQ(second.status, 200) << second.raw.body;
  EXPECT_EQ(second.body["office"]["state"], "Labots");
  EXPECT_TRUE(second.body["office"]["approved_at"].is_null());
  ASSERT_EQ(second.body["office"]["history"].size(), 2u);
  EXPECT_GT(second.body["office"]["history"][0]["id"], second.body["office"]["history"][1]["id"]);
  EXPECT_EQ(snapshot(id)["document"], Json::parse(R"([["REVIEW_REQUIRED", "Jāpārbauda"]])"));
  Json last = sql_->run("SELECT before_json FROM document_edit_log WHERE document_id = " + std::to_string(id) +
                        " ORDER BY id DESC LIMIT 1")[0];
  // row was read before the second save, so this shows that the log took over the replaced text
  // unchanged.
  EXPECT_EQ(last[0], row[1]);
  // A later read must give the same office object as the save's reply, history included.
  EXPECT_EQ(get(path(id, "/office")).body["office"], second.body["office"]);
}

// Through the import and the register: the saved copy stores REVIEW_REQUIRED, which the detail and the list show
// as READY_FOR_APPROVAL while no duplicate question is open, with the office's date, address, total and workers.
TEST_F(OfficeApi, RegisterShowsTheOfficeValues) {
  Worksheet sheet;
  // The search below relies on this ID being found once. The shorter TN-OF-2025-2 would also match
  // this one, since it is the beginning of it.
  sheet.document_id = "TN-OF-2025-20";
  sheet.work_date = "2024-02-03";  // unlike the other worksheets here, so no duplicate question opens
  sheet.address = "Kalnciema iela 40, Rīga";
  sheet.workers = Json::array({"Ilze Kalniņa"});
  ApiReply imported = post("/api/import", Json{{"payload", sheet.code()}});
  ASSERT_EQ(imported.status, 201) << imported.raw.body;
  // The routes take this numeric row id, not the text ID printed on the worksheet.
  const std::int64_t id = imported.body["document"]["id"];
  ApiReply original = get(path(id, "/office"));
  EXPECT_EQ(original.body["original"]["items"][0]["service_code"], "MN4.1");
  EXPECT_EQ(original.body["original"]["workers"], Json::array({"Ilze Kalniņa"}));
  ASSERT_EQ(imported.body["document"]["lifecycle_state"], "INCOMING");

  // The office date is far from the imported 2024-02-03, so each check below can tell which of the
  // two dates a route used.
  ASSERT_EQ(post(path(id, "/office"), Json{{"data", correction("2025-07-01")}}).status, 200);
  EXPECT_EQ(snapshot(id)["document"], Json::parse(R"([["REVIEW_REQUIRED", "Jāpārbauda"]])"));
  const Json doc = get(path(id, "")).body["document"];
  EXPECT_EQ(doc["lifecycle_state"], "READY_FOR_APPROVAL");
  EXPECT_EQ(doc["status"], "Pārskatīts");
  EXPECT_EQ(doc["work_date"], "2024-02-03");  // the imported values stay
  EXPECT_EQ(doc["office"]["total"], 50.22);
  EXPECT_EQ(doc["office"]["history"].size(), 1u);

  const Json list = get("/api/documents?q=TN-OF-2025-20").body["documents"];
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["effective_work_date"], "2025-07-01");
  EXPECT_EQ(list[0]["effective_address"], "Brīvības iela 14, Rīga");
  EXPECT_EQ(list[0]["effective_total"], 50.22);
  EXPECT_EQ(list[0]["office_state"], "Labots");
  // The names come from the office copy, in its order, joined with a comma and no space. The
  // imported worker, Ilze Kalniņa, is gone from the list item.
  EXPECT_EQ(list[0]["workers"], "Jānis Bērziņš,Anna Liepa");
  EXPECT_EQ(list[0]["lifecycle_state"], "READY_FOR_APPROVAL");
  // A range of one day finds the worksheet, so both bounds are inclusive and the filter goes by
  // the office date; the imported date lies more than a year earlier.
  EXPECT_EQ(get("/api/documents?view=reviewed&from=2025-07-01&to=2025-07-01").body["documents"].size(), 1u);

  ASSERT_EQ(post(path(id, "/office-reset")).status, 200);
  const Json after = get("/api/documents?q=TN-OF-2025-20").body["documents"][0];
  // With the copy gone the effective total falls back to the imported one.
  EXPECT_EQ(after["effective_total"], after["total"]);
  EXPECT_TRUE(after["office_state"].is_null());
  EXPECT_TRUE(get(path(id, "")).body["document"]["office"].is_null());
}

TEST_F(OfficeApi, PreviewCalculatesAndStoresNothing) {
  const std::int64_t id = add_worksheet(*sql_, "TN-OF-2025-2");
  // Taken before the first preview, so the comparison at the end covers the accepted preview and
  // both refused ones. The worksheet must still be INCOMING, with no copy and no log entry.
  const Json unchanged = snapshot(id);
  ApiReply preview = post(path(id, "/office-preview"), Json{{"data", correction()}});
  ASSERT_EQ(preview.status, 200) << preview.raw.body;
  EXPECT_EQ(preview.body["data"]["calculations"]["total"], 50.22);
  EXPECT_EQ(preview.body["data"]["expenses"][0]["amount"], 4.0);
  // Absent or null data is an empty record, refused by the first field check.
  for (const Json& body : {Json::object(), Json{{"data", nullptr}}}) {
    ApiReply empty = post(path(id, "/office-preview"), body);
    EXPECT_EQ(empty.status, 400);
    EXPECT_EQ(empty.body["error"], std::string(office::DATE_FORM));
  }
  EXPECT_EQ(snapshot(id), unchanged);
}

TEST_F(OfficeApi, MissingWorksheetAnswers) {
  // An id far above what this suite creates.
  const std::string missing = "/api/documents/999999";
  EXPECT_EQ(get(missing + "/office").status, 404);
  EXPECT_EQ(get(missing + "/office").body["error"], std::string(registry::DOCUMENT_NOT_FOUND));
  // The data is valid here, so only the missing worksheet can be the reason for the refusal.
  ApiReply preview = post(missing + "/office-preview", Json{{"data", correction()}});
  EXPECT_EQ(preview.status, 404);
  EXPECT_EQ(preview.body["error"], std::string(registry::DOCUMENT_NOT_FOUND));
  // The save answers a missing worksheet before it looks at the data.
  ApiReply save = post(missing + "/office", Json{{"data", "nonsense"}});
  // Unlike the read and the preview, which answer 404, the save answers 400 with the message of
  // the intake messages.
  EXPECT_EQ(save.status, 400);
  EXPECT_EQ(save.body["error"], std::string(intake::WORKSHEET_NOT_FOUND));
  ApiReply reset = post(missing + "/office-reset");
  // A reset of a worksheet that does not exist is treated like a reset with no copy to remove: it
  // succeeds.
  EXPECT_EQ(reset.status, 200);
  EXPECT_EQ(reset.body, Json::parse(R"({"ok": true})"));
}

TEST_F(OfficeApi, RefusedSavesChangeNothing) {
  const std::int64_t id = add_worksheet(*sql_, "TN-OF-2025-3");
  // A good save comes first, so that the refused ones have a copy, a log and a state they could
  // damage.
  ASSERT_EQ(post(path(id, "/office"), Json{{"data", correction()}}).status, 200);
  const Json unchanged = snapshot(id);
  // The reply names the field beside the message, so that the page marks it without reading the words.
  const struct {
    // The pointer counts from 0, while the message and the field name in the reply count from 1:
    // /items/0/quantity is reported as items.1.quantity. The value is JSON text, so "\"NaN\"" is a
    // string and null is a real null. One decimal comma is fine, as in correction(), but "1,2,5"
    // and "1.2,5" are not numbers.
    const char* pointer;
    const char* value;
    std::string message;
    // Null means that the reply must have no field entry at all, as for an item that is not an
    // object.
    const char* field;
  } cases[] = {
      {"/items/0/quantity", "\"NaN\"", "Nederīga skaitliska daudzums 1.", "items.1.quantity"},
      {"/items/0/unit_price", "\"Infinity\"", "Nederīga skaitliska cena 1.", "items.1.unit_price"},
      {"/items/0/unit_price", "\"1,2,5\"", "Nederīga skaitliska cena 1.", "items.1.unit_price"},
      {"/expenses/0/amount", "\"1.2,5\"", "Nederīga skaitliska citu izdevumu summa 1.", "expenses.1.amount"},
      {"/workers", "[]", std::string(office::WORKERS_REQUIRED), "workers"},
      {"/vat_rate", "null", "Nederīga skaitliska PVN likme.", "vat_rate"},
      {"/expenses/0/description", "\"\"", office::expense_description_missing("1"), "expenses.1.description"},
      {"/items/0", "5", office::item_invalid("1"), nullptr},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh valid record, so exactly one thing is wrong and the order of
    // the server's checks does not matter.
    Json data = correction();
    data[Json::json_pointer(c.pointer)] = Json::parse(c.value);
    ApiReply reply = post(path(id, "/office"), Json{{"data", data}});
    EXPECT_EQ(reply.status, 400) << c.pointer;
    Json expected{{"error", c.message}};
    if (c.field != nullptr) expected["field"] = c.field;
    // The whole body is compared, so an extra or missing field entry fails as well as a wrong
    // message.
    EXPECT_EQ(reply.body, expected) << c.pointer;
  }
  EXPECT_EQ(snapshot(id), unchanged);
}

TEST_F(OfficeApi, ResetLogsTheOriginalAndSettlesTheState) {
  const std::int64_t id = add_worksheet(*sql_, "TN-OF-2025-4");
  const std::string k = std::to_string(id);

  // Without an office copy: ok, and nothing changes.
  const Json untouched = snapshot(id);
  ApiReply nothing = post(path(id, "/office-reset"));
  EXPECT_EQ(nothing.status, 200);
  EXPECT_EQ(nothing.body["ok"], true);
  EXPECT_EQ(snapshot(id), untouched);

  ASSERT_EQ(post(path(id, "/office"), Json{{"data", correction()}}).status, 200);
  // Read before the reset because the reset deletes the row; the log entry is compared with it
  // further down.
  const std::string data_json = sql_->run("SELECT data_json FROM document_office_state WHERE document_id = " + k)[0][0];
  ApiReply reset = post(path(id, "/office-reset"));
  ASSERT_EQ(reset.status, 200) << reset.raw.body;
  EXPECT_EQ(reset.body, Json::parse(R"({"ok": true})"));
  EXPECT_TRUE(sql_->run("SELECT 1 FROM document_office_state WHERE document_id = " + k).empty());
  EXPECT_TRUE(get(path(id, "/office")).body["office"].is_null());
  Json log = sql_->run("SELECT action, before_json, after_json FROM document_edit_log WHERE document_id = " + k +
                       " ORDER BY id DESC LIMIT 1")[0];
  EXPECT_EQ(log[0], office::RESET_ACTION);
  EXPECT_EQ(log[1], data_json);
  // The log keeps the original as text, with service_code as the item key and whole numbers
  // written with a decimal point (2.0, 21.0). This is a comparison of strings, so key order and
  // number format count.
  EXPECT_EQ(log[2], R"({"work_date":"2025-05-06","address":"Brīvības iela 12, Rīga","workers":["Jānis Bērziņš"],)"
                    R"("items":[{"service_code":"MN4.1","quantity":2.0,"unit_price":12.5,"mechanism":false}],)"
                    R"("expenses":[],"work_coefficient":1.0,"transport_coefficient":0.0,"transport_price":0.0,)"
                    R"("mechanism_rate":0.0,"vat_rate":21.0})");
  // The worksheet does not return to INCOMING, where it started: after a reset it counts as
  // reviewed.
  EXPECT_EQ(snapshot(id)["document"], Json::parse(R"([["READY_FOR_APPROVAL", "Pārskatīts"]])"));

  // With an open duplicate question the reset leaves it for review.
  const std::int64_t other = add_worksheet(*sql_, "TN-OF-2025-5");
  // The question is opened directly in the table. Only its pending decision separates this second
  // reset from the first one, which ended in READY_FOR_APPROVAL.
  sql_->run(
      "INSERT INTO document_matches (document_a, document_b, score, reasons_json, decision, created_at) VALUES (" + k +
      ", " + std::to_string(other) + ", 80, '[]', 'pending', '2025-05-06T10:00:00')");
  // The first reset removed the copy, and a reset without one changes nothing, so a new copy is
  // needed here.
  ASSERT_EQ(post(path(id, "/office"), Json{{"data", correction()}}).status, 200);
  ASSERT_EQ(post(path(id, "/office-reset")).status, 200);
  EXPECT_EQ(snapshot(id)["document"], Json::parse(R"([["REVIEW_REQUIRED", "Jāpārbauda"]])"));
}

TEST_F(OfficeApi, HistoryShowsTheTwentyNewest) {
  const std::int64_t id = add_worksheet(*sql_, "TN-OF-2025-6");
  // The data is the same each time, yet each save must add a log entry. 22 entries are two more
  // than the reply shows.
  for (int i = 0; i < 22; ++i) ASSERT_EQ(post(path(id, "/office"), Json{{"data", correction()}}).status, 200);
  const Json history = get(path(id, "/office")).body["office"]["history"];
  ASSERT_EQ(history.size(), 20u);
  const Json newest = sql_->run("SELECT max(id) FROM document_edit_log WHERE document_id = " + std::to_string(id));
  EXPECT_EQ(history[0]["id"], newest[0][0]);
  // Tests run one after another, so these saves have consecutive log ids. If the newest is 30, the
  // twentieth entry is 11, and 10 and 9 are left out.
  EXPECT_EQ(history[19]["id"], newest[0][0].get<std::int64_t>() - 19);
  EXPECT_EQ(history[0].size(), 4u);  // id, action, created_at, changes
}

TEST_F(OfficeApi, PeriodGuardRefusesSavesAndResets) {
  const std::int64_t id = add_worksheet(*sql_, "TN-OF-2025-7");
  const std::string k = std::to_string(id);
  // The guard reaches the worksheet through three rows: an object, the link between object and
  // worksheet, and a period of that object. The state SUBMITTED is what counts as closed here.
  sql_->run(
      "INSERT INTO objects (object_code, name, address, object_type, created_at) "
      "VALUES ('OBJ-OF-1', 'Māja', 'Rīga', 'Periodisks', '2025-01-01T00:00:00')");
  // dump() turns the numeric id into text that can be pasted into the SQL below.
  const std::string object = sql_->run("SELECT max(id) FROM objects")[0][0].dump();
  sql_->run("INSERT INTO object_documents (object_id, document_id) VALUES (" + object + ", " + k + ")");
  sql_->run("INSERT INTO object_periods (object_id, date_from, date_to, state) VALUES (" + object +
            ", '2025-06-01', '2025-06-30', 'SUBMITTED')");
  const std::string closed_date = std::string(objects::WORK_DATE_PERIOD_CLOSED);

  // The worksheet is outside the closed period, but the correction would move it in.
  ASSERT_EQ(post(path(id, "/office"), Json{{"data", correction("2025-05-20")}}).status, 200);
  const Json before_move = snapshot(id);
  ApiReply move = post(path(id, "/office"), Json{{"data", correction("2025-06-15")}});
  EXPECT_EQ(move.status, 400);
  EXPECT_EQ(move.body["error"], closed_date);
  EXPECT_EQ(snapshot(id), before_move);

  // Once its office date lies in the closed period, neither a save (even one moving it out) nor a reset passes.
  sql_->run("UPDATE document_office_state SET work_date = '2025-06-10' WHERE document_id = " + k);
  const Json inside = snapshot(id);
  // The new date is outside the period, so the refusal can only come from the date the copy has
  // now.
  ApiReply save = post(path(id, "/office"), Json{{"data", correction("2025-05-01")}});
  EXPECT_EQ(save.status, 400);
  EXPECT_EQ(save.body["error"], closed_date);
  ApiReply reset = post(path(id, "/office-reset"));
  EXPECT_EQ(reset.status, 400);
  EXPECT_EQ(reset.body["error"], closed_date);
  EXPECT_EQ(snapshot(id), inside);

  // A worksheet listed in a closed period's documents is refused whatever its date.
  sql_->run("UPDATE document_office_state SET work_date = '2025-05-20' WHERE document_id = " + k);
  const std::string period = sql_->run("SELECT max(id) FROM object_periods")[0][0].dump();
  sql_->run("INSERT INTO object_period_documents (period_id, document_id) VALUES (" + period + ", " + k + ")");
  ApiReply listed = post(path(id, "/office"), Json{{"data", correction("2025-05-01")}});
  EXPECT_EQ(listed.status, 400);
  // This message differs from the one for dates: it names the bounds of the period that lists the
  // worksheet.
  EXPECT_EQ(listed.body["error"], objects::work_in_closed_period("2025-06-01", "2025-06-30"));
}

}  // namespace
}  // namespace oske::e2e
