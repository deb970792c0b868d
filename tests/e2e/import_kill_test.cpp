// A stream of imports (new worksheets, newer revisions and likely duplicates from a second phone) with the server
// killed by SIGKILL at a different moment each round: after every restart each stored worksheet is whole, its
// revisions are settled and every likely-duplicate pair is asked; every code that was lost imports again.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "server/store/connection.h"
#include "tests/e2e/api_client.h"
#include "tests/e2e/server_process.h"

namespace oske::e2e {
namespace {

struct Sent {
  std::string document_id;
  int revision;
  std::string code;
  std::string twin;  // the worksheet this one is a likely duplicate of, or empty
};

// Round r's stream: for each job a worksheet, every second job a copy of it from another phone (same date, address
// and crew), every third job a newer revision of it with the same work.
std::vector<Sent> stream(int round) {
  std::vector<Sent> out;
  for (int j = 0; j < 40; ++j) {
    Worksheet w;
    w.document_id = "TN-K" + std::to_string(round) + "-2025-" + std::to_string(j);
    w.work_date = "2025-0" + std::to_string(1 + round % 9) + "-" + std::to_string(10 + j % 18);
    w.address = "Kļavu iela " + std::to_string(j + 1) + ", Rīga";
    w.workers = Json::array({"Ēriks Ozols " + std::to_string(j), "Līga Egle"});
    w.items = Json::array(
        {Json{{"code", "MN" + std::to_string(j)}, {"quantity", 2}, {"unit_price", 10}, {"mechanism", false}},
         Json{{"code", "KR1"}, {"quantity", 1}, {"unit_price", 4.5}, {"mechanism", true}}});
    w.expenses = Json::array({Json{{"description", "Materiāli"}, {"amount", 3}}});
    out.push_back({w.document_id, 1, w.code(), ""});
    if (j % 2 == 0) {
      Worksheet twin = w;
      twin.document_id = "TN-L" + std::to_string(round) + "-2025-" + std::to_string(j);
      twin.items[0]["quantity"] = 3;
      out.push_back({twin.document_id, 1, twin.code(), w.document_id});
    }
    if (j % 3 == 0) {
      Worksheet newer = w;
      newer.revision = 2;
      newer.expenses[0]["amount"] = 4;
      out.push_back({w.document_id, 2, newer.code(), ""});
    }
  }
  return out;
}

class ImportKill : public ::testing::Test {
 protected:
  std::filesystem::path db_path() const { return server_.root() / "data" / "oske-trombel.db"; }

  // Every invariant of a crash-safe import over what the database holds; returns the stored (document_id,
  // revision) pairs.
  std::set<std::pair<std::string, int>> check_register(const std::vector<Sent>& sent) {
    std::set<std::pair<std::string, int>> stored;
    store::with_db(db_path(), [&](store::Db& db) {
      EXPECT_EQ(db.query_one("PRAGMA integrity_check")->text("integrity_check"), "ok");
      std::map<std::string, std::vector<store::Row>> by_document;
      for (const store::Row& row : db.query(
               "SELECT d.id, d.document_id, d.revision, d.lifecycle_state, d.status, (SELECT COUNT(*) FROM work_items "
               "wi WHERE wi.document_id = d.id) AS items, (SELECT COUNT(*) FROM document_expenses e WHERE "
               "e.document_id = d.id) AS expenses, (SELECT COUNT(*) FROM document_employees de WHERE de.document_id "
               "= d.id) AS workers FROM documents d ORDER BY d.document_id, d.revision DESC")) {
        const std::string id = row.text("document_id");
        stored.insert({id, static_cast<int>(row.integer("revision"))});
        // Whole: every line of the code, or the worksheet is not there at all.
        EXPECT_EQ(row.integer("items"), 2) << id;
        EXPECT_EQ(row.integer("expenses"), 1) << id;
        EXPECT_EQ(row.integer("workers"), 2) << id;
        by_document[id].push_back(row);
      }
      // Settled: the newest revision is the current one, every older one superseded.
      std::map<std::string, std::int64_t> latest;
      for (const auto& [id, rows] : by_document) {
        latest[id] = rows.front().integer("id");
        if (rows.size() < 2) continue;
        EXPECT_NE(rows.front().text("lifecycle_state"), "SUPERSEDED_REVISION") << id;
        for (std::size_t i = 1; i < rows.size(); ++i) {
          EXPECT_EQ(rows[i].text("lifecycle_state"), "SUPERSEDED_REVISION") << id;
          EXPECT_EQ(rows[i].text("status"), "Iepriekšējā revīzija") << id;
        }
      }
      // Asked: a stored copy from the other phone has a pending question with the newest revision of its twin,
      // and both sides of an open question wait for review.
      for (const Sent& s : sent) {
        if (s.twin.empty() || !latest.count(s.document_id) || !latest.count(s.twin)) continue;
        const std::int64_t a = std::min(latest[s.document_id], latest[s.twin]);
        const std::int64_t b = std::max(latest[s.document_id], latest[s.twin]);
        auto match = db.query_one(
            "SELECT m.decision, da.lifecycle_state AS a_state, db.lifecycle_state AS b_state FROM document_matches m "
            "JOIN documents da ON da.id = m.document_a JOIN documents db ON db.id = m.document_b WHERE "
            "m.document_a = ? AND m.document_b = ?",
            a, b);
        ASSERT_TRUE(match.has_value()) << s.document_id << " and " << s.twin << " were never asked";
        EXPECT_EQ(match->text("decision"), "pending");
        EXPECT_EQ(match->text("a_state"), "REVIEW_REQUIRED") << s.twin;
        EXPECT_EQ(match->text("b_state"), "REVIEW_REQUIRED") << s.document_id;
      }
    });
    return stored;
  }

  ServerProcess server_;
};

TEST_F(ImportKill, KilledImportsLeaveWholeWorksheetsOrNothingAndLostCodesImportAgain) {
  server_.start();
  const std::uint16_t port = server_.port();
  std::mt19937 random(20261221);
  int lost_total = 0;
  for (int round = 0; round < 5; ++round) {
    const std::vector<Sent> sent = stream(round);
    std::atomic<std::size_t> answered = 0;
    std::thread importing([&] {
      for (const Sent& s : sent) {
        try {
          ApiReply r = api(port, "POST", "/api/import", Json{{"payload", s.code}});
          if (r.status != 201) ADD_FAILURE() << s.document_id << ": " << r.raw.body;
          ++answered;
        } catch (const std::runtime_error&) {
          return;  // the server died under the request, as intended
        }
      }
    });
    // Somewhere in the stream, a different moment each round.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(50, 700)(random)));
    ::kill(server_.pid(), SIGKILL);
    importing.join();
    server_.stop();  // reaps the killed process
    server_.start(port);

    std::set<std::pair<std::string, int>> stored = check_register(sent);
    EXPECT_GE(stored.size(), answered.load()) << "an answered import was lost";
    int lost = 0;
    for (const Sent& s : sent) {
      ApiReply again = api(port, "POST", "/api/import", Json{{"payload", s.code}});
      if (stored.count({s.document_id, s.revision})) {
        EXPECT_EQ(again.status, 400) << s.document_id << " rev " << s.revision;
      } else {
        EXPECT_EQ(again.status, 201) << s.document_id << " rev " << s.revision << ": " << again.raw.body;
        ++lost;
      }
    }
    lost_total += lost;
    const std::set<std::pair<std::string, int>> after = check_register(sent);
    for (const Sent& s : sent) EXPECT_TRUE(after.count({s.document_id, s.revision})) << s.document_id;
  }
  EXPECT_GT(lost_total, 0) << "no kill fell inside the stream";
  std::printf("killed import streams: %d codes lost and imported again\n", lost_total);
}

}  // namespace
}  // namespace oske::e2e
