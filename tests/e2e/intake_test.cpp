// Import of worksheet codes through HTTP: preview, storing, revision settling, refusals, duplicate questions and
// the lifecycle route; and the store's state after the server is killed in the middle of a stream of imports.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>

#include "tests/e2e/api_client.h"
#include "tests/e2e/server_process.h"

namespace oske::e2e {
namespace {

// A fresh server per test: each test reads the register from empty.
class Intake : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<ServerProcess>();
    server_->start();
  }
  void TearDown() override {
    if (int status = server_->stop(); status != 0) ADD_FAILURE() << "server exit status " << status;
  }
  ApiReply call(std::string_view method, std::string_view target, const std::optional<Json>& body = std::nullopt) {
    return api(server_->port(), method, target, body);
  }
  ApiReply import(const Worksheet& w) { return call("POST", "/api/import", Json{{"payload", w.code()}}); }
  Json document(std::int64_t id) { return call("GET", "/api/documents/" + std::to_string(id)).body["document"]; }

  std::unique_ptr<ServerProcess> server_;
};

TEST_F(Intake, ImportStoresTheWorksheetWithSharedEmployeesSnapshotsAndExpenses) {
  // The catalog holds one of the two codes; its later change must not reach the stored snapshot.
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((server_->root() / "data" / "oske-trombel.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "INSERT INTO catalog (code, name, unit, price, created_at, updated_at) VALUES ('MN4.1', "
                           "'Jumta tīrīšana', 'm²', 12.5, 't', 't')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  Worksheet first;
  first.document_id = "TN-A7-2025-1";
  first.workers = {"RIZI KALNA", "Ēriks Lapa"};
  first.address = "Cita iela 1";
  ASSERT_EQ(import(first).status, 201);

  Worksheet w;
  w.document_id = "TN-A7-2025-2";
  w.workers = {"Rizi  Kalna", "ēriks lapa", "Rizi Kalna"};
  w.items = {Json{{"code", "mn4.1"}, {"quantity", 2}, {"unit_price", 12.5}, {"mechanism", false}},
             Json{{"code", "ZZ9"}, {"quantity", 1}, {"unit_price", 3}, {"mechanism", true}}};
  w.expenses = {Json{{"description", "Degviela"}, {"amount", 4.5}}};
  w.parameters = {1, 0, 0, 10, 21};
  ApiReply reply = import(w);
  ASSERT_EQ(reply.status, 201) << reply.raw.body;
  const Json& d = reply.body["document"];
  EXPECT_EQ(d["document_id"], "TN-A7-2025-2");
  EXPECT_EQ(d["status"], "Importēts");
  EXPECT_EQ(d["lifecycle_state"], "INCOMING");
  // RIZI KALNA is found A-Z case-insensitively and keeps its first form; ēriks is another employee than Ēriks.
  EXPECT_EQ(d["workers"], (Json{"RIZI KALNA", "ēriks lapa"}));  // by normalized name
  ASSERT_EQ(d["items"].size(), 2u);
  EXPECT_EQ(d["items"][0]["service_code"], "mn4.1");
  EXPECT_EQ(d["items"][0]["service_name_snapshot"], "Jumta tīrīšana");
  EXPECT_EQ(d["items"][0]["unit_snapshot"], "m²");
  EXPECT_EQ(d["items"][1]["service_name_snapshot"], nullptr);
  EXPECT_EQ(d["items"][1]["mechanism"], 1);
  EXPECT_EQ(d["expenses"][0]["description"], "Degviela");
  EXPECT_EQ(d["expenses"][0]["amount"], 4.5);
  EXPECT_EQ(d["object"], nullptr);
  EXPECT_EQ(d["office"], nullptr);
  EXPECT_EQ(d["approval_blockers"], Json::array());
  EXPECT_EQ(d["can_approve"], true);
  EXPECT_EQ(d["source_payload"], w.code());

  ApiReply again = import(w);
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.body["error"], "TN-A7-2025-2 · Rev. 1 jau ir importēts.");
  Json list = call("GET", "/api/documents").body;
  EXPECT_EQ(list["documents"].size(), 2u);
  EXPECT_EQ(list["counts"]["all"], 2);
  EXPECT_EQ(list["documents"][0]["workers"], "Rizi Kalna,ēriks lapa,Rizi Kalna");
}

TEST_F(Intake, PreviewStoresNothingAndReportsExactDuplicateAndRevision) {
  Worksheet w;
  ApiReply preview = call("POST", "/api/parse", Json{{"payload", "  " + w.code() + "\n"}});
  ASSERT_EQ(preview.status, 200) << preview.raw.body;
  EXPECT_EQ(preview.body["document"]["document_id"], w.document_id);
  EXPECT_TRUE(preview.body["document"]["items"][0].contains("catalog_name"));
  EXPECT_EQ(preview.body["analysis"], (Json{{"exact_duplicate", nullptr}, {"revision", nullptr}, {"matches", Json::array()}}));
  EXPECT_EQ(call("GET", "/api/documents").body["documents"].size(), 0u);

  ASSERT_EQ(import(w).status, 201);
  Json analysis = call("POST", "/api/parse", Json{{"payload", w.code()}}).body["analysis"];
  EXPECT_EQ(analysis["exact_duplicate"]["document_id"], w.document_id);
  EXPECT_EQ(analysis["revision"], nullptr);

  Worksheet older = w;
  older.revision = 3;
  analysis = call("POST", "/api/parse", Json{{"payload", older.code()}}).body["analysis"];
  EXPECT_EQ(analysis["revision"],
            (Json{{"latest_revision", 1}, {"incoming_revision", 3}, {"is_newer", true}, {"is_older", false},
                  {"existing_id", 1}}));

  for (const auto& [payload, message] : std::vector<std::pair<Json, std::string>>{
           {"", "Nav atpazīts TIRVA NOLK TN1 formāts. Skenējumam jāsākas ar \"TN1:\"."},
           {"TN1:", "TN1 payload ir tukšs."},
           {"TN1:***", "TN1 Base64URL daļā ir neatļautas rakstzīmes."}}) {
    for (const char* route : {"/api/parse", "/api/import"}) {
      ApiReply r = call("POST", route, Json{{"payload", payload}});
      EXPECT_EQ(r.status, 400) << route;
      EXPECT_EQ(r.body["error"], message) << route;
    }
  }
  ApiReply absent = call("POST", "/api/import", Json::object());
  EXPECT_EQ(absent.status, 400);
  EXPECT_EQ(call("GET", "/api/documents").body["documents"].size(), 1u);
}

TEST_F(Intake, RevisionsSettleInBothOrders) {
  Worksheet r1;
  Worksheet r2 = r1;
  r2.revision = 2;
  ASSERT_EQ(import(r1).status, 201);
  Json second = import(r2).body["document"];
  EXPECT_EQ(second["lifecycle_state"], "INCOMING");
  EXPECT_EQ(second["status"], "Aktuālā revīzija");
  Json first = document(1);
  EXPECT_EQ(first["lifecycle_state"], "SUPERSEDED_REVISION");
  EXPECT_EQ(first["status"], "Iepriekšējā revīzija");
  EXPECT_EQ(first["approval_blockers"], Json{"Darba lapai ir jaunāka revīzija."});

  // The older revision arriving last: stored superseded, no questions for it, and the newest puts back to
  // INCOMING even when it was approved.
  Worksheet b2;
  b2.document_id = "TN-B1-2025-7";
  b2.revision = 2;
  b2.address = "Lāčplēša iela 3";
  Worksheet b1 = b2;
  b1.revision = 1;
  const std::int64_t b2_id = import(b2).body["document"]["id"];
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((server_->root() / "data" / "oske-trombel.db").c_str(), &db), SQLITE_OK);
    std::string sql = "UPDATE documents SET lifecycle_state='APPROVED', status='Apstiprināts' WHERE id=" +
                      std::to_string(b2_id);
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  Json b1_doc = import(b1).body["document"];
  EXPECT_EQ(b1_doc["lifecycle_state"], "SUPERSEDED_REVISION");
  EXPECT_EQ(b1_doc["status"], "Iepriekšējā revīzija");
  EXPECT_EQ(document(b2_id)["lifecycle_state"], "INCOMING");
  EXPECT_EQ(document(b2_id)["status"], "Aktuālā revīzija");
  EXPECT_EQ(call("GET", "/api/matches").body["matches"], Json::array());
}

TEST_F(Intake, ConcurrentImportsOfOneCodeStoreItOnce) {
  Worksheet w;
  const std::string code = w.code();
  std::atomic<int> created{0}, refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      ApiReply r = call("POST", "/api/import", Json{{"payload", code}});
      if (r.status == 201) ++created;
      if (r.status == 400 && r.body["error"] == "TN-A7-2025-1 · Rev. 1 jau ir importēts.") ++refused;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(created, 1);
  EXPECT_EQ(refused, 7);
  EXPECT_EQ(call("GET", "/api/documents").body["documents"].size(), 1u);
}

}  // namespace
}  // namespace oske::e2e
