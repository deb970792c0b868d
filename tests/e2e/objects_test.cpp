// Objects, billing periods and worksheet assignment through the real server. Worksheets, office copies and
// approved works are written straight into the server's database file where a test needs a state that other
// areas produce (import, approval, PDF generation).
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "server/intake/intake_messages.h"
#include "server/objects/objects.h"
#include "server/objects/objects_messages.h"
#include "server/store/connection.h"
#include "tests/e2e/api_client.h"
#include "tests/e2e/server_process.h"

namespace oske::e2e {
namespace {

namespace fs = std::filesystem;

// One server, and so one database, serves the tests that run in the same process, which is why the
// helpers and the server pointer are static. Rows left by one test stay visible to the next.
// Checks therefore mostly name an object id or compare with a count taken before, and tests that
// need the accounting period set it themselves.
class ObjectsApi : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<ServerProcess>();
    server_->start();
  }
  // The exit status is checked once for the whole suite. The pointer is reset here so that the
  // server object is destroyed with the suite and not during the destruction of static objects at
  // program exit.
  static void TearDownTestSuite() {
    if (int status = server_->stop(); status != 0) ADD_FAILURE() << "server exit status " << status;
    server_.reset();
  }

  static ApiReply get(const std::string& target) { return api(server_->port(), "GET", target); }
  // Without a body argument an empty JSON object is sent, so the detach calls, which need no
  // fields, can leave it out.
  static ApiReply post(const std::string& target, const Json& body = Json::object()) {
    return api(server_->port(), "POST", target, body);
  }
  static ApiReply del(const std::string& target) { return api(server_->port(), "DELETE", target); }

  // Runs fn on a connection to the file the live server uses and returns whatever fn returns: an
  // id, JSON or nothing. Changes made here are seen by the next request, which lets a test switch
  // a state between two calls.
  template <typename F>
  static auto db(F&& fn) {
    return store::with_db(server_->root() / "data" / "oske-trombel.db", std::forward<F>(fn));
  }

  // Checks the status and returns the new id, so a test can start from a valid object in one line.
  // The address is made from the name: "Ozolu māja" gets "Ozolu māja iela 1".
  static std::int64_t create(const std::string& name, const std::string& type = "Gabaldarbs") {
    ApiReply r = post("/api/objects", {{"name", name}, {"address", name + " iela 1"}, {"object_type", type}});
    EXPECT_EQ(r.status, 201) << r.raw.body;
    return r.body["object"]["id"].get<std::int64_t>();
  }

  // A worksheet row in the given stored state; with `approved_work`, also its active approved work.
  static std::int64_t worksheet(const std::string& date, double total, const std::string& state = "INCOMING",
                                bool approved_work = false) {
    return db([&](store::Db& c) {
      // The five placeholders take number, date, total, display status and lifecycle state, in
      // that order. The display status is derived: APPROVED gives Apstiprināts and anything else,
      // a rejected duplicate included, gives Importēts. The counter gives each row a number of its
      // own.
      c.run(
          "INSERT INTO documents (document_id, revision, work_date, address, work_coefficient, transport_coefficient,"
          " transport_price, mechanism_rate, vat_rate, service_base, expense_total, mechanism_amount, "
          "work_coefficient_amount, transport_amount, subtotal, vat_amount, total, received_at, source_payload, "
          "status, lifecycle_state) VALUES (?, 1, ?, 'Rīga', 1, 0, 0, 0, 21, 0, 0, 0, 0, 0, 0, 0, ?, "
          "'2025-01-01T00:00:00', 'TN1:x', ?, ?)",
          "TN-E2E-2025-" + std::to_string(++sequence_), date, total, state == "APPROVED" ? "Apstiprināts" : "Importēts",
          state);
      // Has to be read before the approved work is inserted, since that insert would replace the
      // last row id of the connection.
      const std::int64_t id = c.last_insert_rowid();
      // A separate flag and not a consequence of the APPROVED state, so that tests can build an
      // approved worksheet whose approved work is absent, a case that billing must refuse. The
      // work's object stays empty until link() sets it.
      if (approved_work) {
        c.run(
            "INSERT INTO approved_works (canonical_document_id, version, data_json, total, status, approved_at) "
            "VALUES (?, 1, '{}', ?, 'ACTIVE', '2025-01-01T00:00:00')",
            id, total);
      }
      return id;
    });
  }
  static std::int64_t approved(const std::string& date, double total = 10) {
    return worksheet(date, total, "APPROVED", true);
  }
  // The object is passed as JSON so that a test can send a number, a numeric string or nonsense.
  // It is written last and wins over an object_id in extra.
  static ApiReply assign(std::int64_t doc, const Json& object, const Json& extra = Json::object()) {
    Json body = extra;
    body["object_id"] = object;
    return post("/api/documents/" + std::to_string(doc) + "/object", body);
  }
  // Assignment straight in the table, for worksheets the route would refuse (approved ones).
  static void link(std::int64_t object, std::int64_t doc, const std::string& type = "HOUSE") {
    // Two writes, because the object is recorded both in object_documents and in the approved
    // work. For a worksheet without an approved work the second statement simply matches no row.
    db([&](store::Db& c) {
      c.run("INSERT INTO object_documents (object_id, document_id, billing_type) VALUES (?, ?, ?)", object, doc, type);
      c.run("UPDATE approved_works SET object_id = ? WHERE canonical_document_id = ?", object, doc);
    });
  }
  // There is one settings row for the whole database, so the range applies to every periodic
  // object and stays in force for later tests until changed.
  static void settings(const std::string& from, const std::string& to) {
    db([&](store::Db& c) {
      c.run("UPDATE accounting_period_settings SET date_from = ?, date_to = ? WHERE id = 1", from, to);
    });
  }
  // The query string is added as given, question mark included, as in "?period_id=5". Just the
  // record is returned, so error replies are checked through get() and not here.
  static Json object(std::int64_t id, const std::string& query = "") {
    return get("/api/objects/" + std::to_string(id) + query).body["object"];
  }
  static std::string path(std::int64_t id, const std::string& rest = "") {
    return "/api/objects/" + std::to_string(id) + rest;
  }
  // The whole body is compared, so a reply that carries anything beside the error text fails as
  // well.
  static void expect_error(const ApiReply& r, int status, const std::string& message) {
    EXPECT_EQ(r.status, status) << r.raw.body;
    EXPECT_EQ(r.body, Json({{"error", message}})) << r.raw.body;
  }
  // The statement has to name its column n. The row is used without a check, which is fine for an
  // aggregate such as COUNT, since it yields a row even when nothing matches.
  static std::int64_t count(const std::string& sql) {
    return db([&](store::Db& c) { return c.query_one(sql)->integer("n"); });
  }

  static std::unique_ptr<ServerProcess> server_;
  // Increased for every worksheet row written. It is static like the server, because the fixture
  // object is new for each test while the database is not, and a restarted count would repeat
  // numbers.
  static int sequence_;
};
std::unique_ptr<ServerProcess> ObjectsApi::server_;
int ObjectsApi::sequence_ = 0;

// Uses the local calendar year, and tm_year counts from 1900: 125 gives "OBJ-2025-". The numbering
// tests build their expected codes on it.
std::string year_prefix() {
  std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  return "OBJ-" + std::to_string(local.tm_year + 1900) + "-";
}

TEST_F(ObjectsApi, CreationChecksInOrderAndNumbersPastTenThousand) {
  // The rows leave more than one field wrong on purpose, and the message shows which check comes
  // first: type, then name, then address. "periodisks" in lower case is no valid type, and an
  // address of spaces and a tab counts as empty.
  const struct {
    Json body;
    const char* message;
  } refusals[] = {
      {{{"name", ""}, {"address", ""}, {"object_type", "periodisks"}}, objects::TYPE_INVALID.data()},
      {{{"name", "  "}, {"address", ""}}, objects::NAME_REQUIRED.data()},
      {{{"name", "Māja"}, {"address", " \t "}, {"object_type", "Periodisks"}}, objects::ADDRESS_REQUIRED.data()},
  };
  // Taken beforehand because other tests may already have left objects; the refusals are judged by
  // the difference.
  const auto before = count("SELECT COUNT(*) AS n FROM objects");
  for (const auto& c : refusals) expect_error(post("/api/objects", c.body), 400, c.message);
  // A body that is valid JSON but no object is treated as one without a name: a plain 400 and not
  // a server error.
  expect_error(post("/api/objects", Json::array({1})), 400, std::string(objects::NAME_REQUIRED));
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM objects"), before);

  // Outer spaces are dropped and inner runs of spaces or tabs become one space, in all three text
  // fields. No type is sent, so the record shows the default, Gabaldarbs.
  ApiReply r =
      post("/api/objects", {{"name", "  Liepu   māja "}, {"address", "Liepu iela\t5"}, {"location", " 2. kāpne "}});
  ASSERT_EQ(r.status, 201) << r.raw.body;
  const Json o = r.body["object"];
  EXPECT_EQ(o["name"], "Liepu māja");
  EXPECT_EQ(o["address"], "Liepu iela 5");
  EXPECT_EQ(o["location"], "2. kāpne");
  EXPECT_EQ(o["object_type"], "Gabaldarbs");
  EXPECT_EQ(o["status"], "Aktīvs");
  EXPECT_EQ(o["accounting_status"], "Nav gatavs");
  EXPECT_EQ(o["accounting_pdfs"], Json::array());
  EXPECT_EQ(o["documents"], Json::array());
  EXPECT_EQ(o["total_sum"], 0.0);
  EXPECT_EQ(o["period_start"], nullptr);
  EXPECT_TRUE(o["object_code"].get<std::string>().starts_with(year_prefix()));
  // Every route gives the record its one key order (the record builder's tests pin it whole): the stored columns
  // first, as a new database holds them.
  auto keys = [](const Json& record) {
    // Joins the keys in the order they come, so two records can be compared by their layout alone,
    // whatever their values.
    std::string out;
    for (const auto& item : record.items()) out += (out.empty() ? "" : " ") + item.key();
    return out;
  };
  const std::string order = keys(o);
  EXPECT_TRUE(order.starts_with(
      "id object_code name address location object_type period_start period_end status accounting_status "
      "accounting_pdf accounting_pdfs accounting_generated_at accounting_submitted_at created_at "))
      << order;
  // The reply to the creation sets the standard; the single read and the list have to give the
  // same keys in the same order.
  EXPECT_EQ(keys(get(path(o["id"].get<std::int64_t>())).body["object"]), order);
  const ApiReply listed_reply = get("/api/objects");  // held: a loop over a temporary reply's member outlives it
  for (const Json& listed : listed_reply.body["objects"]) {
    if (listed["id"] == o["id"]) {
      EXPECT_EQ(keys(listed), order);
    }
  }

  // Past 9999 the sequence is taken as a number: 10001 follows 10000 (text order would repeat 10000).
  db([&](store::Db& c) {
    // "0998" is inserted last, so neither the latest row nor the greatest text, which would be
    // "9999", leads to the right number. The highest numeric value, 10000, does.
    for (const char* seq : {"9999", "10000", "0998"}) {
      c.run("INSERT INTO objects (object_code, name, address, created_at) VALUES (?, 'x', 'y', '2000-01-01T00:00:00')",
            year_prefix() + seq);
    }
  });
  EXPECT_EQ(post("/api/objects", {{"name", "A"}, {"address", "B"}}).body["object"]["object_code"],
            year_prefix() + "10001");
  // The object created a moment ago counts as well, so the number goes up by one again.
  EXPECT_EQ(post("/api/objects", {{"name", "A"}, {"address", "B"}}).body["object"]["object_code"],
            year_prefix() + "10002");

  const Json list = get("/api/objects").body["objects"];
  ASSERT_GE(list.size(), 2u);
  EXPECT_EQ(list[0]["object_code"], year_prefix() + "10002");  // newest first
}

TEST_F(ObjectsApi, LookupsAndFieldChanges) {
  const auto id = create("Ozolu māja");
  // An id that is not a number does not reach the object code at all: the reply is the general
  // HTML page, unlike the JSON error for a number that does not exist.
  EXPECT_EQ(get("/api/objects/abc").raw.header("Content-Type").value_or(""), "text/html;charset=utf-8");
  EXPECT_EQ(get("/api/objects/abc").status, 404);
  EXPECT_EQ(post("/api/objects/abc/edit").status, 404);
  EXPECT_EQ(del("/api/objects/x1").status, 404);
  // A letter after a digit, a letter alone, a letter as the second id and a minus sign: in each
  // position the id must consist of digits for the path to count as a route.
  for (const char* target :
       {"/api/objects/1a/status", "/api/objects/a/period-action", "/api/objects/1/documents/x/detach",
        "/api/documents/abc/object", "/api/objects/-1/prepare-invoice"}) {
    ApiReply r = post(target);
    EXPECT_EQ(r.status, 404) << target;
    EXPECT_TRUE(r.body.is_null()) << target;  // the plain page, not a JSON error
  }
  expect_error(get("/api/objects/999999"), 404, std::string(objects::OBJECT_NOT_FOUND));
  // Twenty digits are more than a 64-bit integer can hold. The path still matches the route, and
  // the overflow ends as "not found" like any other unknown id.
  expect_error(get("/api/objects/99999999999999999999"), 404, std::string(objects::OBJECT_NOT_FOUND));
  expect_error(post("/api/objects/999999/edit", {{"name", "A"}, {"address", "B"}}), 404,
               std::string(objects::OBJECT_NOT_FOUND));
  // The body is validated before the object is looked up.
  expect_error(post("/api/objects/999999/edit", {{"name", ""}, {"address", "B"}}), 400,
               std::string(objects::NAME_REQUIRED));
  expect_error(post("/api/objects/999999/status", {{"status", "Aktīvs"}}), 404, std::string(objects::OBJECT_NOT_FOUND));
  expect_error(del("/api/objects/999999"), 404, std::string(objects::OBJECT_NOT_FOUND));

  // The location sent here is not taken over: it was empty at creation and stays so. The type may
  // still change, because the object has no billing period yet.
  ApiReply r =
      post(path(id, "/edit"),
           {{"name", "Ozolu  nams"}, {"address", "Ozolu 2"}, {"object_type", "Periodisks"}, {"location", "ignored"}});
  ASSERT_EQ(r.status, 200) << r.raw.body;
  EXPECT_EQ(r.body["object"]["name"], "Ozolu nams");
  EXPECT_EQ(r.body["object"]["location"], "");
  EXPECT_EQ(r.body["object"]["object_type"], "Periodisks");
  EXPECT_TRUE(r.body["object"].contains("period_history"));

  // Once it has a billing period, the type stays.
  db([&](store::Db& c) {
    // Written directly, since a period of the past cannot be made through the accounting settings
    // without changing them for the other objects too.
    c.run("INSERT INTO object_periods (object_id, date_from, date_to) VALUES (?, '2020-01-01', '2020-01-31')", id);
  });
  // No type is sent, and that counts as a change away from Periodisks, so it is refused. The next
  // request differs only in naming the present type and passes.
  expect_error(post(path(id, "/edit"), {{"name", "A"}, {"address", "B"}}), 400,
               std::string(objects::TYPE_LOCKED_BY_HISTORY));
  EXPECT_EQ(post(path(id, "/edit"), {{"name", "A"}, {"address", "B"}, {"object_type", "Periodisks"}}).status, 200);
  // A period alone is enough to forbid deletion, even though no worksheet was ever assigned to
  // this object.
  expect_error(del(path(id)), 409, std::string(objects::DELETE_HAS_HISTORY));
}

// The other areas' choices: every object's id, code, name and status, in the objects list's order.
TEST_F(ObjectsApi, ChoicesAreTheListsObjectsInShort) {
  create("Ozolu māja");
  const auto second = create("Ķēniņu nams");
  ASSERT_EQ(post(path(second, "/status"), {{"status", "Pabeigts"}}).status, 200);
  ApiReply list = get("/api/objects");
  ApiReply choices = get("/api/objects/choices");
  ASSERT_EQ(choices.status, 200) << choices.raw.body;
  // Built from the list's own reply, so the comparison covers the order as well as the values, and
  // a further field in the short form would fail it.
  Json expected = Json::array();
  for (const Json& o : list.body["objects"]) {
    expected.push_back(
        {{"id", o["id"]}, {"object_code", o["object_code"]}, {"name", o["name"]}, {"status", o["status"]}});
  }
  EXPECT_EQ(expected.size(), 2u);
  EXPECT_EQ(choices.body, (Json{{"objects", expected}}));
  // The finished object is offered among the choices too, and it comes first as the newest.
  EXPECT_EQ(choices.body["objects"][0]["status"], "Pabeigts");
}

TEST_F(ObjectsApi, PieceworkStatusMovesAndTheirWorksheetEffects) {
  // One approved worksheet, one still open and one rejected duplicate. The checks that follow
  // separate them: just the open one holds the object back, and the duplicate is ignored
  // throughout.
  const auto id = create("Bērzu māja");
  const auto done = approved("2025-03-01");
  const auto open = worksheet("2025-03-02", 5);
  const auto dup = worksheet("2025-03-03", 5, "REJECTED_DUPLICATE");
  link(id, done);
  link(id, open);
  link(id, dup);

  expect_error(post(path(id, "/status"), {{"status", "Slēgts"}}), 400, std::string(objects::STATUS_INVALID));
  // The count in the message is 1 although two linked worksheets are not approved, because the
  // rejected duplicate is not waiting for anything.
  expect_error(post(path(id, "/status"), {{"status", "Pabeigts"}}), 400,
               "Objektu nevar pabeigt: 1 darba lapas vēl nav apstiprinātas.");
  expect_error(post(path(id, "/status"), {{"status", "Arhīvs"}}), 400,
               "Objektu nevar arhivēt: 1 darba lapas vēl nav apstiprinātas.");
  // Changes the lifecycle state and nothing else: no approved work is created and the display
  // status stays Importēts. Finishing a piecework object therefore depends on the state alone.
  db([&](store::Db& c) { c.run("UPDATE documents SET lifecycle_state = 'APPROVED' WHERE id = ?", open); });

  ApiReply r = post(path(id, "/status"), {{"status", "Pabeigts"}});
  ASSERT_EQ(r.status, 200) << r.raw.body;
  EXPECT_EQ(r.body["ok"], true);
  EXPECT_EQ(r.body["object"]["status"], "Pabeigts");
  EXPECT_EQ(r.body["object"]["accounting_status"], "Gatavs rēķinam");
  EXPECT_EQ(r.body["object"]["document_count"], 2);  // the duplicate is not listed
  // A finished object can be archived only after it was handed to accounting, so the test sets
  // that accounting status in the table before trying again.
  expect_error(post(path(id, "/status"), {{"status", "Arhīvs"}}), 400, std::string(objects::ARCHIVE_NOT_SUBMITTED));
  // Finishing the object closes it to new worksheets as well as to deletion; both are refused
  // while it is Pabeigts.
  expect_error(post("/api/documents/" + std::to_string(worksheet("2025-03-04", 1)) + "/object", {{"object_id", id}}),
               400, std::string(objects::ASSIGN_ACTIVE_ONLY));
  expect_error(del(path(id)), 409, std::string(objects::DELETE_CLOSED));

  db([&](store::Db& c) { c.run("UPDATE objects SET accounting_status = 'Nodots grāmatvedībai' WHERE id = ?", id); });
  ASSERT_EQ(post(path(id, "/status"), {{"status", "Arhīvs"}}).status, 200);
  // Joins the display statuses in id order, which is the order of creation: done, open, dup. The
  // inner query does the sorting before the texts are put together.
  auto statuses = [&] {
    return db([&](store::Db& c) {
      return c
          .query_one(
              "SELECT group_concat(status, '|') AS s FROM (SELECT status FROM documents WHERE id IN (?, ?, ?) "
              "ORDER BY id)",
              done, open, dup)
          ->text("s");
    });
  };
  // Archiving rewrites the display status of the two listed worksheets. The duplicate is linked to
  // the same object but is left as it was.
  EXPECT_EQ(statuses(), "Arhīvs|Arhīvs|Importēts");
  EXPECT_EQ(object(id)["documents"][0]["status"], "Arhīvs");

  // Restoring does not bring back remembered texts: the second worksheet was Importēts before
  // archiving and is now Apstiprināts, in line with its lifecycle state. The accounting status is
  // left untouched by the way back.
  r = post(path(id, "/status"), {{"status", "Aktīvs"}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["object"]["accounting_status"], "Nodots grāmatvedībai");
  EXPECT_EQ(statuses(), "Apstiprināts|Apstiprināts|Importēts");
}

TEST_F(ObjectsApi, AssignmentRulesAndTheMirroredApprovedWork) {
  const auto a = create("Kļavu māja");
  const auto b = create("Egļu māja");
  const auto doc = worksheet("2025-04-01", 12.5);
  const auto url = "/api/documents/" + std::to_string(doc) + "/object";
  // Gives null when the worksheet has no row in object_documents, so "not assigned" can be checked
  // in the same way as a certain assignment.
  auto assignment = [&] {
    return db([&](store::Db& c) {
      auto row = c.query_one(
          "SELECT object_id, billing_type, billing_recipient FROM object_documents WHERE document_id = ?", doc);
      return row ? row->to_json() : Json();
    });
  };

  // The refusals go from an unknown worksheet to a malformed object id, an unknown billing type, a
  // recipient of spaces and an unknown object. This route answers 400 even for things that do not
  // exist. The check after them shows that none left a row.
  expect_error(assign(999999, a), 400, std::string(intake::WORKSHEET_NOT_FOUND));
  expect_error(assign(doc, "abc"), 400, std::string(objects::OBJECT_INVALID));
  expect_error(assign(doc, a, {{"billing_type", "firm"}}), 400, std::string(objects::BILLING_TYPE_INVALID));
  expect_error(assign(doc, a, {{"billing_type", "INDIVIDUAL"}, {"billing_recipient", "   "}}), 400,
               std::string(objects::RECIPIENT_REQUIRED));
  expect_error(assign(doc, 999999), 400, std::string(objects::OBJECT_NOT_FOUND));
  EXPECT_EQ(assignment(), nullptr);

  // The object id is accepted as a numeric string too. The billing type is trimmed and put in
  // upper case, " house " becoming HOUSE, and the recipient's spaces are collapsed.
  ASSERT_EQ(assign(doc, std::to_string(a), {{"billing_type", " house "}, {"billing_recipient", " 12.  dzīv. "}}).body,
            Json({{"ok", true}}));
  EXPECT_EQ(assignment(), Json({{"object_id", a}, {"billing_type", "HOUSE"}, {"billing_recipient", "12. dzīv."}}));
  // Assigning to another object moves the worksheet: the new values replace the old ones, and the
  // first object's count falls to 0 without a separate detach.
  ASSERT_EQ(assign(doc, b, {{"billing_type", "individual"}, {"billing_recipient", "Dz. 4"}}).status, 200);
  EXPECT_EQ(assignment(), Json({{"object_id", b}, {"billing_type", "INDIVIDUAL"}, {"billing_recipient", "Dz. 4"}}));
  const Json summary = object(b)["documents"][0];
  EXPECT_EQ(summary["billing_type"], "INDIVIDUAL");
  EXPECT_EQ(summary["billing_recipient"], "Dz. 4");
  EXPECT_EQ(summary["total"], 12.5);
  EXPECT_EQ(object(a)["document_count"], 0);

  // A refused re-assignment keeps the old one.
  db([&](store::Db& c) { c.run("UPDATE objects SET status = 'Arhīvs' WHERE id = ?", a); });
  expect_error(assign(doc, a), 400, std::string(objects::ASSIGN_ACTIVE_ONLY));
  EXPECT_EQ(assignment()["object_id"], b);

  // A worksheet reopened after approval keeps its active approved work, which follows the assignment.
  db([&](store::Db& c) {
    // Two versions of the same approved work, both at object b, of which only the second is
    // active. This lets the next steps show which of them an assignment touches.
    c.run(
        "INSERT INTO approved_works (canonical_document_id, object_id, version, data_json, total, status, "
        "approved_at) VALUES (?, ?, 1, '{}', 12.5, 'SUPERSEDED', 'x'), (?, ?, 2, '{}', 12.5, 'ACTIVE', 'x')",
        doc, b, doc, b);
  });
  ASSERT_EQ(assign(doc, b, {{"billing_type", "INDIVIDUAL"}, {"billing_recipient", "Dz. 9"}}).status, 200);
  // Ordered by version, so index 0 is the superseded one and index 1 the active one.
  auto works = [&] {
    return db([&](store::Db& c) {
      Json out = Json::array();
      for (const auto& row : c.query("SELECT object_id, billing_type, billing_recipient FROM approved_works "
                                     "WHERE canonical_document_id = ? ORDER BY version",
                                     doc)) {
        out.push_back(row.to_json());
      }
      return out;
    });
  };
  EXPECT_EQ(works()[1], Json({{"object_id", b}, {"billing_type", "INDIVIDUAL"}, {"billing_recipient", "Dz. 9"}}));
  // Object 0 means "no object": the assignment row disappears, and the active approved work goes
  // back to HOUSE with an empty recipient.
  ASSERT_EQ(assign(doc, 0).status, 200);
  EXPECT_EQ(assignment(), nullptr);
  EXPECT_EQ(works()[1], Json({{"object_id", nullptr}, {"billing_type", "HOUSE"}, {"billing_recipient", ""}}));
  EXPECT_EQ(works()[0]["object_id"], b);  // superseded versions are never changed

  // Once the worksheet is approved, its link can no longer be changed through this route. The
  // state is set in the table, because the steps above needed it unapproved.
  db([&](store::Db& c) { c.run("UPDATE documents SET lifecycle_state = 'APPROVED' WHERE id = ?", doc); });
  expect_error(assign(doc, b), 400, std::string(objects::APPROVED_LINK_VIA_CORRECTION));
  // A rejected duplicate is refused whatever the object; the object used here is active and
  // accepted the other worksheet before.
  const auto dup = worksheet("2025-04-02", 1, "REJECTED_DUPLICATE");
  expect_error(assign(dup, b), 400, std::string(objects::DUPLICATE_NOT_ASSIGNABLE));
}

TEST_F(ObjectsApi, DetachingAndDeleting) {
  const auto id = create("Priežu māja");
  const auto doc = approved("2025-05-01", 20);
  link(id, doc);
  // An approved office copy is added because detaching has to take back the approval there too,
  // not just on the worksheet.
  db([&](store::Db& c) {
    c.run(
        "INSERT INTO document_office_state (document_id, state, data_json, work_date, address, total, updated_at, "
        "approved_at) VALUES (?, 'Apstiprināts', '{}', '2025-05-01', 'Rīga', 20, 'x', 'y')",
        doc);
  });
  // An unknown object gives 400 here, while editing or deleting one gives 404. A worksheet that is
  // not linked to this object is also a 400, with a message of its own.
  expect_error(post(path(999999, "/documents/" + std::to_string(doc) + "/detach")), 400,
               std::string(objects::OBJECT_NOT_FOUND));
  expect_error(post(path(id, "/documents/999999/detach")), 400, std::string(objects::NOT_ASSIGNED_HERE));
  // The mark that invoices were generated is enough to forbid detaching, even with no file
  // present. It is removed again so that the same request can succeed next.
  db([&](store::Db& c) { c.run("UPDATE objects SET accounting_generated_at = 'x' WHERE id = ?", id); });
  expect_error(post(path(id, "/documents/" + std::to_string(doc) + "/detach")), 400,
               std::string(objects::UNASSIGN_ACTIVE_WITHOUT_HISTORY));
  db([&](store::Db& c) { c.run("UPDATE objects SET accounting_generated_at = NULL WHERE id = ?", id); });

  // Unlike the assignment route, detaching from the object accepts an approved worksheet, and it
  // withdraws the approval on the way.
  ApiReply r = post(path(id, "/documents/" + std::to_string(doc) + "/detach"));
  ASSERT_EQ(r.status, 200) << r.raw.body;
  EXPECT_EQ(r.body["object"]["document_count"], 0);
  // The effects on three tables: the worksheet goes back to the state before approval, the office
  // copy becomes editable with no approval time, and the approved work loses its object but stays
  // ACTIVE.
  db([&](store::Db& c) {
    auto d = c.query_one("SELECT lifecycle_state, status FROM documents WHERE id = ?", doc);
    EXPECT_EQ(d->text("lifecycle_state"), "READY_FOR_APPROVAL");
    EXPECT_EQ(d->text("status"), "Pārskatīts");
    auto o = c.query_one("SELECT state, approved_at FROM document_office_state WHERE document_id = ?", doc);
    EXPECT_EQ(o->text("state"), "Labots");
    EXPECT_TRUE(o->is_null("approved_at"));
    auto w = c.query_one("SELECT object_id, status FROM approved_works WHERE canonical_document_id = ?", doc);
    EXPECT_TRUE(w->is_null("object_id"));
    EXPECT_EQ(w->text("status"), "ACTIVE");
  });

  // Deleting an active object detaches its worksheets; approved ones stay approved.
  const auto kept = approved("2025-05-02");
  link(id, kept);
  // With the approved worksheet linked just before, this makes two links at deletion, one of them
  // approved, which is what the reply has to report. The worksheet detached earlier no longer
  // counts.
  link(id, worksheet("2025-05-03", 1));
  r = del(path(id));
  ASSERT_EQ(r.status, 200) << r.raw.body;
  EXPECT_EQ(r.body, Json({{"ok", true}, {"detached_documents", 2}, {"detached_approved", 1}}));
  // The difference from a single detach: there the approval was withdrawn, while deleting the
  // object leaves the worksheet APPROVED.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM documents WHERE id = " + std::to_string(kept) +
                  " AND lifecycle_state = 'APPROVED'"),
            1);
  expect_error(get(path(id)), 404, std::string(objects::OBJECT_NOT_FOUND));

  const auto pdf = create("Ar PDF");
  // Only the path is recorded and the file is never created, so the recorded path alone is what
  // forbids the deletion.
  db([&](store::Db& c) { c.run("UPDATE objects SET accounting_pdf = 'data/x.pdf' WHERE id = ?", pdf); });
  expect_error(del(path(pdf)), 409, std::string(objects::DELETE_HAS_PDF));
}

TEST_F(ObjectsApi, BillingPeriodsPrepareGuardSubmitAndReopen) {
  // The prepare action bills the range from the settings, so June has to be set before the
  // worksheets dated around it mean anything.
  settings("2025-06-01", "2025-06-30");
  const auto id = create("Periodiskā māja", "Periodisks");
  const auto other = create("Cita periodiskā", "Periodisks");
  const auto june1 = approved("2025-06-05", 10.1);
  const auto june2 = approved("2025-06-20", 20.2);
  // Not approved and dated inside June, so it blocks the preparation until its date is moved. The
  // May worksheet is approved but lies outside the range and must stay unbilled.
  const auto review = worksheet("2025-06-25", 5);
  const auto may = approved("2025-05-15", 7);
  for (auto d : {june1, june2, review, may}) link(id, d);
  const auto action = [&](const Json& body) { return post(path(id, "/period-action"), body); };

  // One unbilled worksheet still under review refuses the whole preparation; nothing is created or joined.
  expect_error(action({{"action", "prepare"}}), 400, std::string(objects::PERIOD_NEEDS_APPROVED_WORK));
  // Read from the table and not from the record, so a period that was created and then merely not
  // shown would be noticed.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM object_periods WHERE object_id = " + std::to_string(id)), 0);
  expect_error(action({{"action", "reopen"}}), 400, std::string(objects::PERIOD_NOT_FOUND));
  expect_error(action({{"action", "close"}}), 400, std::string(objects::PERIOD_ACTION_INVALID));
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM object_periods WHERE object_id = " + std::to_string(id)), 0);
  // Period actions belong to periodic objects; a piecework object is refused even for an action
  // that is valid in itself.
  expect_error(post(path(create("Gabals"), "/period-action"), {{"action", "prepare"}}), 400,
               std::string(objects::PERIOD_NEEDS_PERIODIC));

  // Moved out of the current period: the rest can be prepared (through the status request too).
  db([&](store::Db& c) { c.run("UPDATE documents SET work_date = '2025-07-02' WHERE id = ?", review); });
  // For a periodic object, asking for Pabeigts prepares the current period and does not finish the
  // object. That is why the status checked below is still Aktīvs while the period is READY.
  ApiReply r = post(path(id, "/status"), {{"status", "Pabeigts"}});
  ASSERT_EQ(r.status, 200) << r.raw.body;
  Json o = r.body["object"];
  EXPECT_EQ(o["status"], "Aktīvs");
  EXPECT_EQ(o["period_state"], "READY");
  EXPECT_EQ(o["accounting_status"], objects::ACCOUNTING_INVOICES_READY);
  // The two approved June worksheets, with 10.1 + 20.2 = 30.3 as their sum. The 5 now dated July
  // and the 7 from May are left out.
  EXPECT_EQ(o["document_count"], 2);
  EXPECT_EQ(o["total_sum"], 30.3);
  EXPECT_EQ(o["can_prepare"], false);
  const auto period = o["period_id"].get<std::int64_t>();
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM object_period_documents WHERE period_id = " + std::to_string(period)), 2);
  expect_error(action({{"action", "prepare"}}), 400, std::string(objects::PERIOD_ALREADY_CLOSED));

  // The guard: members refuse by the period's dates, others dated inside by the work-date message. (As if
  // june1 had been reopened for correction, so that the assignment route reaches the guard.)
  db([&](store::Db& c) { c.run("UPDATE documents SET lifecycle_state = 'READY_FOR_APPROVAL' WHERE id = ?", june1); });
  // Object 0 asks to unassign, so the guard protects members against leaving their period, not
  // just against new work coming in.
  expect_error(assign(june1, 0), 400, objects::work_in_closed_period("2025-06-01", "2025-06-30"));
  // june2 is still approved, yet detaching is refused for the period and not for the approval. The
  // two ways out of an object are closed with the same message.
  expect_error(post(path(id, "/documents/" + std::to_string(june2) + "/detach")), 400,
               objects::work_in_closed_period("2025-06-01", "2025-06-30"));
  // Never a member, but its date falls in the closed range. It would belong to a period that is
  // already billed, so it cannot join the object.
  const auto late = worksheet("2025-06-28", 1);
  expect_error(assign(late, id), 400, std::string(objects::WORK_DATE_PERIOD_CLOSED));

  // Submission needs every PDF of the period on disk.
  expect_error(action({{"action", "submit"}}), 400, std::string(objects::PREPARE_PERIOD_FIRST));
  fs::create_directories(server_->root() / "data" / "accounting");
  // Both halves are needed for a submission: this file on disk and the entry in the pdfs column
  // that names it. The path in the entry is relative to the server's root.
  std::ofstream(server_->root() / "data" / "accounting" / "june.pdf") << "%PDF-1.4 june";
  db([&](store::Db& c) {
    c.run("UPDATE object_periods SET pdfs = ?, generated_at = '2025-07-01T09:00:00' WHERE id = ?",
          R"([{"path":"data/accounting/june.pdf","label":"Mājas rēķins","filename":"june.pdf"}])", period);
  });
  // The record shows the period's first file as accounting_pdf, and in the list each entry gets an
  // address made of its position and the period id; this one is at position 0.
  o = object(id);
  EXPECT_EQ(o["accounting_pdf"], "data/accounting/june.pdf");
  EXPECT_EQ(o["accounting_pdfs"][0]["url"], path(id, "/accounting-pdfs/0?period_id=" + std::to_string(period)));
  EXPECT_EQ(o["accounting_pdf_ready"], true);
  // The period is named in the request, and the record in the reply then reports it as selected.
  r = action({{"action", "submit"}, {"period_id", period}});
  ASSERT_EQ(r.status, 200) << r.raw.body;
  EXPECT_EQ(r.body["object"]["period_state"], "SUBMITTED");
  EXPECT_EQ(r.body["object"]["invoice_selected"], true);
  EXPECT_FALSE(r.body["object"]["accounting_submitted_at"].is_null());

  // A period of another object is not found, on POST and on GET.
  expect_error(post(path(other, "/period-action"), {{"action", "reopen"}, {"period_id", period}}), 400,
               std::string(objects::PERIOD_NOT_FOUND));
  // Reading with such a period gives the same message as the action does, but with status 500
  // where the action gives 400.
  expect_error(get(path(other, "?period_id=" + std::to_string(period))), 500, std::string(objects::PERIOD_NOT_FOUND));
  // June is handed over, yet the worksheets dated May and July are in no period, so the object
  // still has work to bill.
  expect_error(post(path(id, "/status"), {{"status", "Arhīvs"}}), 400, std::string(objects::OPEN_WORK_LEFT));

  // Reopening keeps the PDF set in the history and frees the worksheets.
  r = action({{"action", "reopen"}});
  ASSERT_EQ(r.status, 200) << r.raw.body;
  o = r.body["object"];
  EXPECT_EQ(o["period_state"], "OPEN");
  EXPECT_EQ(o["accounting_pdfs"], Json::array());
  // The set leaves the current list and appears in the history with its label and generation time,
  // so a document already sent out stays available.
  ASSERT_EQ(o["invoice_history"].size(), 1u);
  EXPECT_EQ(o["invoice_history"][0]["label"], "Mājas rēķins");
  EXPECT_EQ(o["invoice_history"][0]["generated_at"], "2025-07-01T09:00:00");
  const std::string history_url = o["invoice_history"][0]["url"];
  // Fetched through the address the record gave, and compared with the exact bytes written above,
  // so the history points at the old file and not at a newly made one.
  RawReply file = get(history_url).raw;
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.body, "%PDF-1.4 june");
  EXPECT_EQ(file.header("Content-Type").value_or(""), "application/pdf");
  EXPECT_EQ(get(history_url + "1").status, 404);
  // The same tail of the address under another object gives 404: history files too are found only
  // through the object that owns them.
  EXPECT_EQ(get(path(other, history_url.substr(history_url.find("/period-history")))).status, 404);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM object_period_documents WHERE period_id = " + std::to_string(period)), 0);
  // The very request that was refused while the period was closed now succeeds, because the
  // worksheet is no longer a member.
  EXPECT_EQ(assign(june1, 0).status, 200);
  EXPECT_EQ(action({{"action", "reopen"}}).status, 200);  // an open period stays as it is

  // Periodic objects are archived only when every worksheet is approved and handed over.
  expect_error(post(path(id, "/status"), {{"status", "Pabeigts "}}), 400, std::string(objects::STATUS_INVALID));
}

TEST_F(ObjectsApi, ARefusedPreparationLeavesNoPeriodAndNoMembers) {
  settings("2025-09-01", "2025-09-30");
  const auto id = create("Daļēji apstiprināta", "Periodisks");
  // This one could be billed without trouble, so the test shows that one good worksheet does not
  // get a period of its own when another fails.
  link(id, approved("2025-09-02"));
  link(id, worksheet("2025-09-03", 1, "APPROVED"));  // approved, but its approved work is missing
  expect_error(post(path(id, "/period-action"), {{"action", "prepare"}}), 400,
               std::string(objects::APPROVED_BILLING_MISSING));
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM object_periods WHERE object_id = " + std::to_string(id)), 0);
  // There is no period id to search by, so the members are found through the object's worksheets.
  // A member row left without its period would be counted too.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM object_period_documents m JOIN object_documents od ON "
                  "od.document_id = m.document_id WHERE od.object_id = " +
                  std::to_string(id)),
            0);
  // An archived object takes no period action.
  db([&](store::Db& c) { c.run("UPDATE objects SET status = 'Arhīvs' WHERE id = ?", id); });
  expect_error(post(path(id, "/period-action"), {{"action", "prepare"}}), 400,
               std::string(objects::RESTORE_FROM_ARCHIVE_FIRST));
}

TEST_F(ObjectsApi, EarlierPeriodDatesAndArchivingAPeriodicObject) {
  const auto id = create("Vecā modeļa māja", "Periodisks");
  // Joins both dates into one text and writes a missing one as "null", so that each check below
  // covers the two together.
  auto dates = [&] {
    return db([&](store::Db& c) {
      auto row = c.query_one("SELECT period_start, period_end FROM objects WHERE id = ?", id);
      return row->opt_text("period_start").value_or("null") + "/" + row->opt_text("period_end").value_or("null");
    });
  };
  // The dates of the earlier single-period model stay only on an object that is not active and stays periodic.
  db([&](store::Db& c) {
    c.run("UPDATE objects SET period_start = '2024-01-01', period_end = '2024-01-31', status = 'Arhīvs' WHERE id = ?",
          id);
  });
  // The same body is used for both edits. What differs is the object's status in the table, so the
  // changed outcome can come from nothing else.
  const Json periodic = {{"name", "Vecā māja"}, {"address", "Iela 1"}, {"object_type", "Periodisks"}};
  ASSERT_EQ(post(path(id, "/edit"), periodic).status, 200);
  EXPECT_EQ(dates(), "2024-01-01/2024-01-31");
  db([&](store::Db& c) { c.run("UPDATE objects SET status = 'Aktīvs' WHERE id = ?", id); });
  // The object is active now, and the edit clears both dates although the request does not mention
  // them.
  ASSERT_EQ(post(path(id, "/edit"), periodic).status, 200);
  EXPECT_EQ(dates(), "null/null");

  // Archiving needs every worksheet approved and in a handed-over period; then it comes back unchanged.
  settings("2025-11-01", "2025-11-30");
  const auto doc = approved("2025-11-05");
  link(id, doc);
  // The worksheet is approved but in no period, and that alone keeps the object out of the
  // archive.
  expect_error(post(path(id, "/status"), {{"status", "Arhīvs"}}), 400, std::string(objects::OPEN_WORK_LEFT));
  db([&](store::Db& c) {
    // A period already in the SUBMITTED state, written directly to spare the PDF steps. Its row id
    // is read for the membership insert before that insert runs, so it is still the period's.
    c.run(
        "INSERT INTO object_periods (object_id, date_from, date_to, state) VALUES (?, '2025-11-01', '2025-11-30', "
        "'SUBMITTED')",
        id);
    c.run("INSERT INTO object_period_documents (period_id, document_id) VALUES (?, ?)", c.last_insert_rowid(), doc);
  });
  ApiReply r = post(path(id, "/status"), {{"status", "Arhīvs"}});
  ASSERT_EQ(r.status, 200) << r.raw.body;
  EXPECT_EQ(r.body["object"]["status"], "Arhīvs");
  EXPECT_EQ(r.body["object"]["can_prepare"], false);
  // An archived object can only go back to Aktīvs first. For this periodic object the request
  // would otherwise mean preparing a period.
  expect_error(post(path(id, "/status"), {{"status", "Pabeigts"}}), 400,
               std::string(objects::RESTORE_FROM_ARCHIVE_FIRST));
  EXPECT_EQ(post(path(id, "/status"), {{"status", "Aktīvs"}}).body["object"]["status"], "Aktīvs");
}

TEST_F(ObjectsApi, InvoiceBatches) {
  // August is the range of the settings. The batches below choose their own dates, and the overlap
  // between the two is checked near the end.
  settings("2025-08-01", "2025-08-31");
  const auto id = create("Rēķinu māja", "Periodisks");
  const auto a = approved("2025-08-03", 1.25);
  const auto b = approved("2025-08-10", 2.5);
  // Approved and dated in September, but with no approved work, so a batch that reaches it has no
  // calculation to bill from.
  const auto missing_work = worksheet("2025-09-01", 3, "APPROVED");
  for (auto d : {a, b, missing_work}) link(id, d);
  // The dates are JSON so that a test can send null as well as text.
  const auto batch = [&](const Json& from, const Json& to) {
    return post(path(id, "/prepare-invoice"), {{"date_from", from}, {"date_to", to}});
  };
  // Two kinds of refusal: a date not written as YYYY-MM-DD, such as 2025-8-01 or null, and one in
  // that form which is no accepted day, such as 30 February or a date in year 0000. The label in
  // the message tells which of the two dates is meant.
  expect_error(batch("2025-8-01", "2025-08-31"), 400, objects::batch_date_form(objects::BATCH_FROM_LABEL));
  expect_error(batch("2025-02-30", "2025-08-31"), 400, objects::batch_date_invalid(objects::BATCH_FROM_LABEL));
  expect_error(batch("0000-01-01", "9999-12-31"), 400, objects::batch_date_invalid(objects::BATCH_FROM_LABEL));
  expect_error(batch("2025-08-01", "0000-12-31"), 400, objects::batch_date_invalid(objects::BATCH_TO_LABEL));
  expect_error(batch("2025-08-01", nullptr), 400, objects::batch_date_form(objects::BATCH_TO_LABEL));
  expect_error(batch("2025-08-02", "2025-08-01"), 400, std::string(objects::DATE_ORDER_INVALID));
  expect_error(
      post(path(create("Gabals 2"), "/prepare-invoice"), {{"date_from", "2025-08-01"}, {"date_to", "2025-08-31"}}), 400,
      std::string(objects::INVOICE_NEEDS_ACTIVE_PERIODIC));
  // September holds just the worksheet without an approved work, so the calculation is reported as
  // missing. October holds nothing at all and gets the message for a range with nothing to bill.
  expect_error(batch("2025-09-01", "2025-09-30"), 400, std::string(objects::APPROVED_CALCULATION_MISSING));
  expect_error(batch("2025-10-01", "2025-10-31"), 400, std::string(objects::INVOICE_UNAPPROVED_LEFT));

  // Spaces around a date are removed. The range takes the worksheet of 3 August and leaves the one
  // of 10 August, although the settings cover both.
  ApiReply r = batch(" 2025-08-01 ", "2025-08-05");
  ASSERT_EQ(r.status, 200) << r.raw.body;
  Json o = r.body["object"];
  EXPECT_EQ(o["period_state"], "READY");
  EXPECT_EQ(o["period_start"], "2025-08-01");
  EXPECT_EQ(o["period_end"], "2025-08-05");
  // The reply shows the batch just made, with its own dates and its single worksheet, and not the
  // August period of the settings.
  EXPECT_EQ(o["invoice_selected"], true);
  ASSERT_EQ(o["documents"].size(), 1u);
  EXPECT_EQ(o["documents"][0]["id"], a);
  // All of that range is billed now; the same dates are refused, a wider range takes the rest.
  expect_error(batch("2025-08-01", "2025-08-05"), 400, std::string(objects::INVOICE_UNAPPROVED_LEFT));
  // The batch's dates overlap the settings range, so the current period cannot be created any more.
  expect_error(post(path(id, "/period-action"), {{"action", "prepare"}}), 400, std::string(objects::PERIOD_OVERLAPS));
  // Still the one batch, so the refused requests after it added no period.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM object_periods WHERE object_id = " + std::to_string(id)), 1);
  // The batch guards its own worksheet only.
  EXPECT_EQ(assign(b, 0).status, 400);  // approved: refused before the guard anyway
  // Taken out of APPROVED so that the assignment route does not stop at the approval and the
  // period guard gets to answer.
  db([&](store::Db& c) { c.run("UPDATE documents SET lifecycle_state = 'READY_FOR_APPROVAL' WHERE id = ?", a); });
  // The message names the batch's dates, 1 to 5 August, and not the whole month from the settings.
  expect_error(assign(a, 0), 400, objects::work_in_closed_period("2025-08-01", "2025-08-05"));
}

}  // namespace
}  // namespace oske::e2e
