// Import of worksheet codes through HTTP: preview, storing, revision settling, refusals, duplicate questions and
// the lifecycle route; and the store's state after the server is killed in the middle of a stream of imports.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "common_core/core/core_messages.h"
#include "server/intake/intake_messages.h"
#include "server/register/register_messages.h"
#include "tests/e2e/api_client.h"
#include "tests/e2e/server_process.h"

namespace oske::e2e {
namespace {

// A fresh server per test: each test reads the register from empty.
class Intake : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each TEST_F, so every test gets its own
  // ServerProcess here. The server has to be started before a test body runs, because call() asks
  // it for its port.
  void SetUp() override {
    server_ = std::make_unique<ServerProcess>();
    server_->start();
  }
  // A non-zero exit status fails the test even when its own checks passed. ADD_FAILURE records the
  // failure without leaving the function early.
  void TearDown() override {
    if (int status = server_->stop(); status != 0) ADD_FAILURE() << "server exit status " << status;
  }
  // The port is read at every request, not kept in the fixture, so the helper still works in tests
  // that stop or kill the server and start it again. Without a body argument the request carries
  // none, as the GET calls here rely on.
  ApiReply call(std::string_view method, std::string_view target, const std::optional<Json>& body = std::nullopt) {
    return api(server_->port(), method, target, body);
  }
  // The reply is handed back unchecked: the same helper serves tests that expect 201 and tests
  // that expect a refusal.
  ApiReply import(const Worksheet& w) { return call("POST", "/api/import", Json{{"payload", w.code()}}); }
  // Takes the numeric row id, not the worksheet's own number such as TN-A7-2025-1. The HTTP status
  // is dropped, so tests that care about it use call() directly. The result is a copy and does not
  // depend on the temporary reply.
  Json document(std::int64_t id) { return call("GET", "/api/documents/" + std::to_string(id)).body["document"]; }

  std::unique_ptr<ServerProcess> server_;
};

TEST_F(Intake, ImportStoresTheWorksheetWithSharedEmployeesSnapshotsAndExpenses) {
  // The catalog holds one of the two codes; its later change must not reach the stored snapshot.
  {
    // The row goes straight into the file of the running server. The insert relies on the catalog
    // table being there already, so it cannot move ahead of the server's start.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((server_->root() / "data" / "oske-trombel.db").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);  // the server may still hold its write lock for a moment
    // The code is stored in upper case while the worksheet below writes mn4.1, so the lookup has
    // to ignore case to find it.
    ASSERT_EQ(sqlite3_exec(db,
                           "INSERT INTO catalog (code, name, unit, price, created_at, updated_at) VALUES ('MN4.1', "
                           "'Jumta tīrīšana', 'm²', 12.5, 't', 't')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  // Imported first so that its two employees exist when the second worksheet names them in other
  // spellings.
  Worksheet first;
  first.document_id = "TN-A7-2025-1";
  first.workers = {"RIZI KALNA", "Ēriks Lapa"};
  first.address = "Cita iela 1";
  ASSERT_EQ(import(first).status, 201);

  Worksheet w;
  w.document_id = "TN-A7-2025-2";
  // Three written names but two employees: the double space is collapsed and A-Z case is ignored,
  // so the first and third both lead to RIZI KALNA. The lower-case ē is not matched with Ē, so the
  // second name creates a new employee.
  w.workers = {"Rizi  Kalna", "ēriks lapa", "Rizi Kalna"};
  // One code has a catalog row and the other has none, which covers both ways a snapshot can be
  // filled.
  w.items = {Json{{"code", "mn4.1"}, {"quantity", 2}, {"unit_price", 12.5}, {"mechanism", false}},
             Json{{"code", "ZZ9"}, {"quantity", 1}, {"unit_price", 3}, {"mechanism", true}}};
  w.expenses = {Json{{"description", "Degviela"}, {"amount", 4.5}}};
  w.parameters = {1, 0, 0, 10, 21};
  ApiReply reply = import(w);
  ASSERT_EQ(reply.status, 201) << reply.raw.body;
  // This is a reference into reply, which therefore has to stay alive, and not be reassigned,
  // until the last check on d.
  const Json& d = reply.body["document"];
  EXPECT_EQ(d["document_id"], "TN-A7-2025-2");
  EXPECT_EQ(d["status"], "Importēts");
  EXPECT_EQ(d["lifecycle_state"], "INCOMING");
  // RIZI KALNA is found A-Z case-insensitively and keeps its first form; ēriks is another employee than Ēriks.
  EXPECT_EQ(d["workers"], (Json{"RIZI KALNA", "ēriks lapa"}));  // by normalized name
  ASSERT_EQ(d["items"].size(), 2u);
  // The code stays as the worksheet wrote it, in lower case, while the name and unit beside it
  // come from the catalog row MN4.1.
  EXPECT_EQ(d["items"][0]["service_code"], "mn4.1");
  EXPECT_EQ(d["items"][0]["service_name_snapshot"], "Jumta tīrīšana");
  EXPECT_EQ(d["items"][0]["unit_snapshot"], "m²");
  // A code without a catalog row does not refuse the import; the item is stored and its name stays
  // null.
  EXPECT_EQ(d["items"][1]["service_name_snapshot"], nullptr);
  // The worksheet sends true and the stored record gives the number 1, so clients of this route
  // must accept a number here.
  EXPECT_EQ(d["items"][1]["mechanism"], 1);
  EXPECT_EQ(d["expenses"][0]["description"], "Degviela");
  EXPECT_EQ(d["expenses"][0]["amount"], 4.5);
  EXPECT_EQ(d["object"], nullptr);
  EXPECT_EQ(d["office"], nullptr);
  EXPECT_EQ(d["approval_blockers"], Json::array());
  EXPECT_EQ(d["can_approve"], true);
  EXPECT_EQ(d["source_payload"], w.code());

  // The refusal names the worksheet number and revision. The list read afterwards still holds two
  // worksheets, which shows that the refused import left no row behind.
  ApiReply again = import(w);
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.body["error"], intake::already_imported("TN-A7-2025-2", 1));
  Json list = call("GET", "/api/documents").body;
  EXPECT_EQ(list["documents"].size(), 2u);
  EXPECT_EQ(list["counts"]["all"], 2);
  // The list shows the worksheet's own text, not the linked employees: spaces are collapsed, but
  // the spelling and the repeated name remain. So the same worksheet reads "Rizi Kalna" here and
  // "RIZI KALNA" in its detail record. It comes first because the newest import leads the list.
  EXPECT_EQ(list["documents"][0]["workers"], "Rizi Kalna,ēriks lapa,Rizi Kalna");
}

// The register lists each worksheet's workers from the text stored with it; a database from before that text (or a
// restored backup of one) gets it at the next start: decoded from the code, or the linked employees where the code
// no longer decodes.
TEST_F(Intake, WorkersTextIsStoredAtImportAndFilledForOlderWorksheetsAtStart) {
  Worksheet a;
  a.document_id = "TN-A7-2025-11";
  a.workers = {"Jānis  Bērziņš", "Anna Liepa"};
  Worksheet b;
  b.document_id = "TN-A7-2025-12";
  b.workers = {"Ērika Ķēniņa"};
  // The row ids are kept because document_workers_text is keyed by them, and the expected strings
  // below are built as id, colon, names.
  const std::int64_t first = import(a).body["document"]["id"].get<std::int64_t>();
  const std::int64_t second = import(b).body["document"]["id"].get<std::int64_t>();
  // Reads the table itself and not the list route, so a text computed on the fly while listing
  // could not pass for a stored one. A new connection is opened on every call, and the lambda can
  // be used both before and after the restart.
  auto stored = [&] {
    std::vector<std::string> texts;
    sqlite3* db = nullptr;
    sqlite3_open((server_->root() / "data" / "oske-trombel.db").c_str(), &db);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT document_id || ':' || workers FROM document_workers_text ORDER BY document_id", -1,
                       &statement, nullptr);
    while (sqlite3_step(statement) == SQLITE_ROW) {
      // SQLite owns the returned text and may release it at the next step or at finalize, so it is
      // copied into a string at once.
      texts.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return texts;
  };
  const std::vector<std::string> expected = {std::to_string(first) + ":Jānis Bērziņš,Anna Liepa",
                                             std::to_string(second) + ":Ērika Ķēniņa"};
  EXPECT_EQ(stored(), expected);
  // The same texts as seen through HTTP. They come newest first, so the order is the reverse of
  // expected, which is sorted by id.
  auto listed_workers = [&] {
    std::vector<std::string> out;
    ApiReply list = call("GET", "/api/documents");
    EXPECT_EQ(list.status, 200) << list.raw.body;
    for (const Json& d : list.body["documents"]) out.push_back(d["workers"]);
    return out;
  };
  const std::vector<std::string> before = listed_workers();
  EXPECT_EQ(before, (std::vector<std::string>{"Ērika Ķēniņa", "Jānis Bērziņš,Anna Liepa"}));

  // The filling under test happens at server start, so the process must end before the tables are
  // changed and be started again afterwards. Stopping it first also leaves the file to this test
  // alone.
  ASSERT_EQ(server_->stop(), 0);
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((server_->root() / "data" / "oske-trombel.db").c_str(), &db), SQLITE_OK);
    // Both texts are removed but only the second worksheet's code is spoiled. After the restart
    // the first text has to come from decoding its code and the second from the linked employee,
    // so one restart covers both sources.
    const std::string broken =
        "DELETE FROM document_workers_text; UPDATE documents SET source_payload = 'TN1:nav-koda' WHERE id = " +
        std::to_string(second);
    ASSERT_EQ(sqlite3_exec(db, broken.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  // The same ServerProcess is started again and keeps its root directory, so the new process opens
  // the database edited above.
  server_->start();
  EXPECT_EQ(stored(), expected);
  EXPECT_EQ(listed_workers(), before);
}

TEST_F(Intake, PreviewStoresNothingAndReportsExactDuplicateAndRevision) {
  Worksheet w;
  // Spaces before the code and a line break after it are accepted, as a pasted code may carry
  // them.
  ApiReply preview = call("POST", "/api/parse", Json{{"payload", "  " + w.code() + "\n"}});
  ASSERT_EQ(preview.status, 200) << preview.raw.body;
  EXPECT_EQ(preview.body["document"]["document_id"], w.document_id);
  // The key has to be present for the item, whatever its value; the preview can show a code the
  // catalog lacks.
  EXPECT_TRUE(preview.body["document"]["items"][0].contains("catalog_name"));
  // The whole object is compared, so an additional key in the analysis would fail the test as
  // well.
  EXPECT_EQ(preview.body["analysis"],
            (Json{{"exact_duplicate", nullptr}, {"revision", nullptr}, {"matches", Json::array()}}));
  EXPECT_EQ(call("GET", "/api/documents").body["documents"].size(), 0u);

  ASSERT_EQ(import(w).status, 201);
  // The same code is now an exact duplicate and not a revision: the two answers are kept apart,
  // and revision stays null while the number and revision both equal the stored ones.
  Json analysis = call("POST", "/api/parse", Json{{"payload", w.code()}}).body["analysis"];
  EXPECT_EQ(analysis["exact_duplicate"]["document_id"], w.document_id);
  EXPECT_EQ(analysis["revision"], nullptr);

  // Revision 3 of the worksheet stored as revision 1. The gap is accepted: the analysis compares
  // the numbers, 3 > 1, and does not ask for revision 2.
  Worksheet older = w;
  older.revision = 3;
  analysis = call("POST", "/api/parse", Json{{"payload", older.code()}}).body["analysis"];
  EXPECT_EQ(analysis["revision"], (Json{{"latest_revision", 1},
                                        {"incoming_revision", 3},
                                        {"is_newer", true},
                                        {"is_older", false},
                                        {"existing_id", 1}}));

  // Each code fails at another stage: no prefix, a prefix with nothing after it, and characters
  // that cannot be decoded. Both routes have to give the same message, so the preview tells the
  // user exactly what the import would.
  for (const auto& [payload, message] :
       std::vector<std::pair<Json, std::string>>{{"", std::string(core::TN1_PREFIX_MISSING)},
                                                 {"TN1:", std::string(core::TN1_EMPTY)},
                                                 {"TN1:***", std::string(core::TN1_BAD_CHARACTERS)}}) {
    for (const char* route : {"/api/parse", "/api/import"}) {
      ApiReply r = call("POST", route, Json{{"payload", payload}});
      EXPECT_EQ(r.status, 400) << route;
      EXPECT_EQ(r.body["error"], message) << route;
    }
  }
  ApiReply absent = call("POST", "/api/import", Json::object());
  EXPECT_EQ(absent.status, 400);
  // The one worksheet imported above is still the only one, so none of the refused imports stored
  // anything.
  EXPECT_EQ(call("GET", "/api/documents").body["documents"].size(), 1u);
}

TEST_F(Intake, RevisionsSettleInBothOrders) {
  Worksheet r1;
  // Copied from r1, so the worksheet number is the same and only the revision differs. That pair
  // of values is what links the two as revisions.
  Worksheet r2 = r1;
  r2.revision = 2;
  ASSERT_EQ(import(r1).status, 201);
  Json second = import(r2).body["document"];
  EXPECT_EQ(second["lifecycle_state"], "INCOMING");
  EXPECT_EQ(second["status"], "Aktuālā revīzija");
  // Id 1 is the first import of this test, since the register began empty. It is read again
  // because storing the second revision changes the first one's row too.
  Json first = document(1);
  EXPECT_EQ(first["lifecycle_state"], "SUPERSEDED_REVISION");
  EXPECT_EQ(first["status"], "Iepriekšējā revīzija");
  // The superseded revision carries a blocker, so it cannot be approved beside the newer one.
  EXPECT_EQ(first["approval_blockers"], Json{intake::BLOCKER_NEWER_REVISION});

  // The older revision arriving last: stored superseded, no questions for it, and the newest puts back to
  // INCOMING even when it was approved.
  Worksheet b2;
  // Another number starts a separate revision chain, so the pair imported above plays no part in
  // the reverse-order case.
  b2.document_id = "TN-B1-2025-7";
  b2.revision = 2;
  b2.address = "Lāčplēša iela 3";
  Worksheet b1 = b2;
  b1.revision = 1;
  const std::int64_t b2_id = import(b2).body["document"]["id"];
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((server_->root() / "data" / "oske-trombel.db").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);  // the server may still hold its write lock for a moment
    // The approved state is written directly, which keeps this test free of the approval steps.
    // Both the state and its display text are set, since both are checked after the next import.
    std::string sql =
        "UPDATE documents SET lifecycle_state='APPROVED', status='Apstiprināts' WHERE id=" + std::to_string(b2_id);
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  Json b1_doc = import(b1).body["document"];
  EXPECT_EQ(b1_doc["lifecycle_state"], "SUPERSEDED_REVISION");
  EXPECT_EQ(b1_doc["status"], "Iepriekšējā revīzija");
  // Importing revision 1 changed the row of revision 2: APPROVED became INCOMING. An approval
  // therefore does not survive the late arrival of an older revision.
  EXPECT_EQ(document(b2_id)["lifecycle_state"], "INCOMING");
  EXPECT_EQ(document(b2_id)["status"], "Aktuālā revīzija");
  // Covers the whole test: neither pair raised a duplicate question, although the two worksheets
  // of a pair differ in nothing but the revision.
  EXPECT_EQ(call("GET", "/api/matches").body["matches"], Json::array());
}

// Eight clients send the same code at once. Checking for an existing worksheet and inserting it
// must act as one step; otherwise two requests could both find nothing and both store it.
TEST_F(Intake, ConcurrentImportsOfOneCodeStoreItOnce) {
  Worksheet w;
  const std::string code = w.code();
  std::atomic<int> created{0}, refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      ApiReply r = call("POST", "/api/import", Json{{"payload", code}});
      if (r.status == 201) ++created;
      // The exact message is required, so a reply with another status or text is counted nowhere.
      // The totals 1 and 7 then prove that all eight requests ended in one of the two expected
      // ways.
      if (r.status == 400 && r.body["error"] == intake::already_imported("TN-A7-2025-1", 1)) ++refused;
    });
  }
  // The threads write to the counters by reference, so they must be finished before the counters
  // are read.
  for (auto& t : threads) t.join();
  EXPECT_EQ(created, 1);
  EXPECT_EQ(refused, 7);
  EXPECT_EQ(call("GET", "/api/documents").body["documents"].size(), 1u);
}

TEST_F(Intake, DuplicateQuestionsAreRecordedAnsweredAndBlockReview) {
  Worksheet a;
  a.document_id = "TN-A7-2025-10";
  a.address = "Rīgas iela 5";
  a.workers = {"Anna Ozola", "Juris Egle"};
  // Copied from a, so the date and the work stay the same. The address differs in case and in a
  // final full stop, and one worker is shared in capitals; neither may hide the likeness.
  Worksheet b = a;
  b.document_id = "TN-C3-2025-4";
  b.address = "rīgas iela 5.";
  b.workers = {"ANNA OZOLA", "Pēteris Liepa"};
  Worksheet c = a;
  c.document_id = "TN-D2-2025-8";
  c.workers = {"Juris Egle"};  // a question with a, none with b: no shared worker, code or total
  c.items = {Json{{"code", "ZZ1"}, {"quantity", 1}, {"unit_price", 7}, {"mechanism", false}}};
  // Equal to a in everything but its number and date. It has to import without a question, which
  // shows that another work date alone rules out a match.
  Worksheet other_day = a;
  other_day.document_id = "TN-E1-2025-1";
  other_day.work_date = "2025-05-07";

  const std::int64_t a_id = import(a).body["document"]["id"];
  ASSERT_EQ(import(other_day).body["document"]["lifecycle_state"], "INCOMING");
  // The preview finds the question before anything of b is stored, which lets a user see it ahead
  // of the import.
  Json preview = call("POST", "/api/parse", Json{{"payload", b.code()}}).body["analysis"];
  ASSERT_EQ(preview["matches"].size(), 1u);
  EXPECT_EQ(preview["matches"][0]["document"]["id"], a_id);
  // The sum is 103, so a score is not a percentage and may pass 100. It is written out as parts so
  // that a changed weight can be told from a missing reason.
  EXPECT_EQ(preview["matches"][0]["score"], 30 + 30 + 8 + 25 + 10);
  EXPECT_EQ(preview["matches"][0]["reasons"][1], std::string(intake::REASON_SAME_ADDRESS));

  Json b_doc = import(b).body["document"];
  EXPECT_EQ(b_doc["lifecycle_state"], "REVIEW_REQUIRED");
  EXPECT_EQ(b_doc["status"], "Jāpārbauda");
  EXPECT_EQ(b_doc["approval_blockers"], Json{intake::open_matches_blocker(1)});
  // The question marks both sides: the worksheet imported earlier goes to review as well, not just
  // the newcomer.
  EXPECT_EQ(document(a_id)["status"], "Jāpārbauda");
  const std::int64_t c_id = import(c).body["document"]["id"];
  // The question with c adds to the one with b, so the blocker text counts 2 for a.
  EXPECT_EQ(document(a_id)["approval_blockers"], Json{intake::open_matches_blocker(2)});

  // A worksheet with open questions cannot be marked as reviewed. The error is the common prefix
  // followed by the blocker text that the record itself shows.
  ApiReply refused = call("POST", "/api/documents/" + std::to_string(a_id) + "/review", Json::object());
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body["error"], std::string(intake::BLOCKERS_PREFIX) + intake::open_matches_blocker(2));

  Json matches = call("GET", "/api/matches").body["matches"];
  ASSERT_EQ(matches.size(), 2u);
  // The questions come with the highest score first. The ids are taken from this one reading of
  // the list, because answered questions leave it.
  EXPECT_GE(matches[0]["score"], matches[1]["score"]);
  for (const Json& m : matches) {
    // The worksheet imported first is side a in both questions, and the newcomers b and c are side
    // b.
    EXPECT_EQ(m["document_a"], a_id);
    EXPECT_EQ(m["a"]["id"], a_id);
    EXPECT_EQ(m["decision"], "pending");
  }
  Json list = call("GET", "/api/documents?view=review").body;
  // These are a, b and c. The worksheet of the other day is stored too but has no question, so the
  // review view leaves it out.
  EXPECT_EQ(list["documents"].size(), 3u);
  EXPECT_EQ(list["counts"]["review"], 3);
  // Counted without dates from the stored states, with dates from the effective ones: the two must agree.
  EXPECT_EQ(call("GET", "/api/documents?from=1900-01-01&to=2999-12-31").body["counts"], list["counts"]);
  // The newest worksheet, c, leads the list, and its only question is with a.
  EXPECT_EQ(list["documents"][0]["pending_match"]["other_document_id"], "TN-A7-2025-10");

  const std::string first = "/api/matches/" + std::to_string(matches[0]["id"].get<int>()) + "/decision";
  // No decision, an unknown decision, and same_work without saying which worksheet to keep. All
  // are refused before anything is written, so the question can still be answered below.
  for (const auto& [body, status, message] : std::vector<std::tuple<Json, int, std::string>>{
           {Json::object(), 400, intake::MATCH_DECISION_INVALID.data()},
           {Json{{"decision", "maybe"}}, 400, intake::MATCH_DECISION_INVALID.data()},
           {Json{{"decision", "same_work"}}, 400, intake::MATCH_KEEP_REQUIRED.data()}}) {
    ApiReply r = call("POST", first, body);
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.body["error"], message);
  }
  ApiReply missing = call("POST", "/api/matches/999/decision", Json{{"decision", "same_work"}});
  EXPECT_EQ(missing.status, 400);  // the decision is checked before the match is looked up
  // With a decision that needs nothing more, the request gets as far as the lookup, and the
  // unknown match gives 404.
  missing = call("POST", "/api/matches/999/decision", Json{{"decision", "different_work"}});
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body["error"], std::string(intake::MATCH_NOT_FOUND));

  ApiReply ok = call("POST", first, Json{{"decision", "different_work"}});
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, (Json{{"ok", true}}));
  EXPECT_EQ(call("POST", first, Json{{"decision", "different_work"}}).status, 404);  // answered already
  EXPECT_EQ(document(a_id)["lifecycle_state"], "REVIEW_REQUIRED");                   // its other question is still open
  // Side b of the first question is either b or c, depending on the scores. Either has just this
  // one question, so the answer clears it fully, while a still waits for the second.
  const std::int64_t answered = matches[0]["document_b"];
  EXPECT_EQ(document(answered)["status"], "Pārskatīts");

  const std::string second = "/api/matches/" + std::to_string(matches[1]["id"].get<int>()) + "/decision";
  ASSERT_EQ(call("POST", second, Json{{"decision", "different_work"}}).status, 200);
  // The last answer moves a on without a separate review request.
  EXPECT_EQ(document(a_id)["lifecycle_state"], "READY_FOR_APPROVAL");
  EXPECT_EQ(call("GET", "/api/matches").body["matches"], Json::array());

  // The route that refused a while its questions were open accepts c now that its only question is
  // answered.
  ApiReply reviewed = call("POST", "/api/documents/" + std::to_string(c_id) + "/review", Json::object());
  EXPECT_EQ(reviewed.status, 200);
  EXPECT_EQ(reviewed.body["document"]["status"], "Pārskatīts");
  // An unknown worksheet gives 400 with the blockers prefix on the review route but 404 on the
  // plain read; clients cannot rely on one status for both.
  ApiReply gone = call("POST", "/api/documents/12345/review", Json::object());
  EXPECT_EQ(gone.status, 400);
  EXPECT_EQ(gone.body["error"], std::string(intake::BLOCKERS_PREFIX) + std::string(intake::WORKSHEET_NOT_FOUND));
  EXPECT_EQ(call("GET", "/api/documents/12345").body["error"], std::string(registry::DOCUMENT_NOT_FOUND));
  EXPECT_EQ(call("GET", "/api/documents/12345").status, 404);
}

// SIGKILL in the middle of a stream of imports: the store stays intact, every worksheet whole or absent, and a
// code whose import was lost imports afterwards.
TEST_F(Intake, KilledInTheMiddleOfImportsLeavesWholeWorksheetsOnly) {
  const std::filesystem::path db_file = server_->root() / "data" / "oske-trombel.db";
  // Adds up the number of stored worksheets found after each kill. The rows of earlier rounds are
  // still in the file, so they are counted again; the sum just has to be above zero.
  int next = 0;
  for (int round = 0; round < 4; ++round) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 3; ++t) {
      // t is captured by value because the loop changes it while the threads run. The rest is
      // taken by reference and stays valid until the join below.
      writers.emplace_back([&, t] {
        for (int i = 0; !stop && i < 400; ++i) {
          Worksheet w;
          // Each writer has its own block of numbers, 0-399, 1000-1399 and 2000-2399, and the
          // round is part of the number. Round 2, writer 1, step 5 gives TN-K2-2025-1005, so no
          // import is refused as a duplicate.
          w.document_id = "TN-K" + std::to_string(round) + "-2025-" + std::to_string(t * 1000 + i);
          // Seven recurring names and one per writer: the imports keep meeting employees that
          // other worksheets created, and each worksheet links exactly two.
          w.workers = {"Darbinieks " + std::to_string(i % 7), "Otrs " + std::to_string(t)};
          // Added to the item a new Worksheet already has, which makes the two work items per
          // worksheet that the check after the kill counts.
          w.items.push_back(
              Json{{"code", "X" + std::to_string(i)}, {"quantity", 1}, {"unit_price", 1}, {"mechanism", false}});
          w.expenses = {Json{{"description", "Izdevumi"}, {"amount", 1}}};
          // Once the server is killed the request throws. An exception leaving a thread function
          // would end the whole test program, so it is caught here and the writer just finishes.
          try {
            api(server_->port(), "POST", "/api/import", Json{{"payload", w.code()}});
          } catch (const std::exception&) {
            return;  // the server is gone
          }
        }
      });
    }
    // The kill comes after 150, 220, 290 and 360 ms in the four rounds, so it hits the stream at
    // different points.
    std::this_thread::sleep_for(std::chrono::milliseconds(150 + 70 * round));
    ::kill(server_->pid(), SIGKILL);
    stop = true;
    for (auto& w : writers) w.join();
    server_->stop();  // reaps the killed process

    // The server had no chance to close the file, so this connection meets whatever journal was
    // left. SQLite recovers from it on the first read, before the checks below see any rows.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(db_file.c_str(), &db), SQLITE_OK);
    // Joins the first column of all rows, each followed by a semicolon. integrity_check can return
    // many rows, and this way a problem in any of them shows up in the comparison with "ok;".
    auto scalar = [&](const char* sql) {
      sqlite3_stmt* st = nullptr;
      EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK) << sql;
      std::string out;
      while (sqlite3_step(st) == SQLITE_ROW)
        out += reinterpret_cast<const char*>(sqlite3_column_text(st, 0)) + std::string(";");
      sqlite3_finalize(st);
      return out;
    };
    EXPECT_EQ(scalar("PRAGMA integrity_check"), "ok;");
    // Counts worksheets that are not whole: anything but two items, one expense and two employees.
    // The query runs over the entire table, so worksheets from earlier rounds are checked again
    // after each further kill.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM documents d WHERE (SELECT COUNT(*) FROM work_items w WHERE w.document_id = "
                     "d.id) <> 2 OR (SELECT COUNT(*) FROM document_expenses e WHERE e.document_id = d.id) <> 1 OR "
                     "(SELECT COUNT(*) FROM document_employees de WHERE de.document_id = d.id) <> 2"),
              "0;");
    // The opposite direction: items whose worksheet row is missing, which the query above cannot
    // see because it starts from documents.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM work_items w WHERE NOT EXISTS (SELECT 1 FROM documents d WHERE d.id = "
                     "w.document_id)"),
              "0;");
    // The text is a number with a semicolon, such as "57;"; stoi stops at the first character that
    // is not a digit.
    next += std::stoi(scalar("SELECT COUNT(*) FROM documents"));
    sqlite3_close(db);

    server_->start();
    // The first code of the writer that was cut off is imported now if it was lost, or refused as imported.
    Worksheet w;
    w.document_id = "TN-K" + std::to_string(round) + "-2025-399";
    // Two workers, one added item and one expense, the same shape as the writers' worksheets,
    // because the next round's completeness query counts this one too.
    w.workers = {"Darbinieks 0", "Otrs 0"};
    w.items.push_back(Json{{"code", "X399"}, {"quantity", 1}, {"unit_price", 1}, {"mechanism", false}});
    w.expenses = {Json{{"description", "Izdevumi"}, {"amount", 1}}};
    EXPECT_EQ(import(w).status, 201);
  }
  // Guards against an empty proof: had no import reached the store, the queries above would have
  // found nothing wrong in an empty table.
  EXPECT_GT(next, 0);
}

}  // namespace
}  // namespace oske::e2e
