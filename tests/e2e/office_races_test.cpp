// Office actions against each other and against a power cut, over the real server: approve, delete, reopen, resolve
// and assign fired at one worksheet at the same moment answer only with their own refusals, and a server killed
// in the middle of streams of them starts again with every worksheet whole.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "server/store/connection.h"
#include "tests/e2e/api_client.h"
#include "tests/e2e/app_server_test.h"

namespace oske::e2e {
namespace {

class OfficeRaces : public AppServerTest {
 protected:
  std::int64_t import(int n) {
    Worksheet w;
    w.document_id = "TN-RACE-2025-" + std::to_string(n);
    // Dates, places and workers of their own, so the import itself raises no duplicate question.
    auto two = [](int v) { return (v < 10 ? "0" : "") + std::to_string(v); };
    w.work_date = "2025-" + two(n % 12 + 1) + "-" + two(n / 12 % 28 + 1);
    w.address = "Rūpniecības iela " + std::to_string(n);
    w.workers = Json::array({"Strādnieks " + std::to_string(n)});
    w.parameters = Json::array({1, 1, 0, 0, 21});
    ApiReply r = post("/api/import", {{"payload", w.code()}});
    EXPECT_EQ(r.status, 201) << r.raw.body;
    return r.body["document"]["id"].get<std::int64_t>();
  }
  std::int64_t object() {
    ApiReply r = post("/api/objects", {{"name", "Māja"}, {"address", "Māja iela 1"}, {"object_type", "Gabaldarbs"}});
    EXPECT_EQ(r.status, 201) << r.raw.body;
    return r.body["object"]["id"].get<std::int64_t>();
  }
  // A pending question between two worksheets, as duplicate detection leaves it.
  std::int64_t match(std::int64_t a, std::int64_t b) {
    return db([&](store::Db& c) {
      c.run(
          "INSERT INTO document_matches (document_a, document_b, score, reasons_json, decision, created_at) "
          "VALUES (?, ?, 80, '[\"vienāds datums\"]', 'pending', '2025-01-01T00:00:00')",
          std::min(a, b), std::max(a, b));
      c.run("UPDATE documents SET lifecycle_state = 'REVIEW_REQUIRED', status = 'Jāpārbauda' WHERE id IN (?, ?)", a, b);
      return c.last_insert_rowid();
    });
  }

  struct Target {
    std::int64_t doc = 0;
    std::int64_t other = 0;  // the second worksheet of its question
    std::int64_t match = 0;  // 0: no question (a resolution then answers 404)
    Json doc_data;           // the approval records: each worksheet's own editable form
    Json other_data;
  };
  Json editable(std::int64_t doc) { return get(path(doc, "/office")).body["original"]; }
  // Two worksheets assigned to one object, in one of three starting points: `doc` approved; neither approved; or
  // `doc` approved and then pulled into review by a question to `other`, so a resolution either confirms its
  // approved work or hands it over.
  Target fresh() {
    if (object_ == 0) object_ = object();
    const int n = ++sequence_;
    Target t{import(2 * n), import(2 * n + 1), 0, {}, {}};
    t.doc_data = editable(t.doc);
    t.other_data = editable(t.other);
    for (std::int64_t d : {t.doc, t.other}) {
      EXPECT_EQ(post(path(d, "/object"), {{"object_id", object_}}).status, 200);
    }
    if (n % 3 != 1) {
      ApiReply r = post(path(t.doc, "/approve"), {{"data", t.doc_data}});
      EXPECT_EQ(r.status, 200) << r.raw.body;
    }
    if (n % 3 == 2) t.match = match(t.doc, t.other);
    return t;
  }
  // Whether the streams left `t` with nothing to act on: a worksheet gone or its question answered.
  bool spent(const Target& t) {
    return db([&](store::Db& c) {
      return c.query_one("SELECT COUNT(*) AS n FROM documents WHERE id IN (?, ?)", t.doc, t.other)->integer("n") < 2 ||
             (t.match != 0 &&
              !c.query_one("SELECT 1 FROM document_matches WHERE id = ? AND decision = 'pending'", t.match));
    });
  }
  static std::string path(std::int64_t doc, const std::string& rest = "") {
    return "/api/documents/" + std::to_string(doc) + rest;
  }

  // One office action on `t`, chosen by `kind`; the reply as it came.
  ApiReply act(int kind, const Target& t, std::uint16_t port) {
    switch (kind % 6) {
      case 0:
        return api(port, "POST", path(t.doc, "/approve"), Json{{"data", t.doc_data}});
      case 1:
        return api(port, "DELETE", path(t.doc));
      case 2:
        return api(port, "POST", path(t.doc, "/reopen"), Json{{"reason", "Nepareizs daudzums"}});
      case 3:
        return api(port, "POST", "/api/matches/" + std::to_string(t.match) + "/resolve-same",
                   Json{{"keep_document_id", kind % 12 < 6 ? t.doc : t.other}});
      case 4:
        return api(port, "POST", path(t.doc, "/object"), Json{{"object_id", object_}});
      default:
        return api(port, "POST", path(t.other, "/approve"), Json{{"data", t.other_data}});
    }
  }

  // What must hold after anything: each approved worksheet stands behind exactly one active approved work, no
  // worksheet behind two, the office copy agrees with the state, and the references are whole.
  void expect_consistent(const std::string& when) {
    SCOPED_TRACE(when);
    // Each query lists what breaks one rule; all must come back empty.
    for (const char* broken : {
             "SELECT d.id, (SELECT COUNT(*) FROM approved_works w WHERE w.canonical_document_id = d.id AND w.status = "
             "'ACTIVE') AS active FROM documents d WHERE d.lifecycle_state = 'APPROVED' AND active <> 1",
             "SELECT canonical_document_id, COUNT(*) AS n FROM approved_works WHERE status = 'ACTIVE' GROUP BY "
             "canonical_document_id HAVING n > 1",
             "SELECT d.id, o.state FROM documents d LEFT JOIN document_office_state o ON o.document_id = d.id WHERE "
             "d.lifecycle_state = 'APPROVED' AND COALESCE(o.state, '') <> 'Apstiprināts'",
             "SELECT w.id FROM approved_works w WHERE w.status = 'ACTIVE' AND NOT EXISTS (SELECT 1 FROM "
             "approved_work_sources s WHERE s.approved_work_id = w.id AND s.relation = 'CANONICAL' AND s.document_id "
             "= w.canonical_document_id)",
             "SELECT d.id FROM documents d JOIN object_documents l ON l.document_id = d.id WHERE d.lifecycle_state = "
             "'REJECTED_DUPLICATE'",
             "SELECT d.id FROM documents d WHERE d.lifecycle_state = 'REJECTED_DUPLICATE' AND EXISTS (SELECT 1 FROM "
             "documents k WHERE k.id = d.duplicate_of_document_id AND k.duplicate_of_document_id IS NOT NULL)",
             "PRAGMA foreign_key_check",
         }) {
      EXPECT_EQ(rows(broken), Json::array()) << broken;
    }
    EXPECT_EQ(rows("PRAGMA integrity_check"), Json::array({Json{{"integrity_check", "ok"}}}));
  }

  std::int64_t object_ = 0;
  int sequence_ = 0;
};

// The statuses each action may answer with under a race, and never 500: approval, reopening and assignment refuse
// with 400, deletion with 404 or 409, resolution with 404 or 400.
bool allowed(int kind, int status) {
  if (status == 200) return true;
  switch (kind % 6) {
    case 1:
      return status == 404 || status == 409;
    case 3:
      return status == 404 || status == 400;
    default:
      return status == 400;
  }
}

TEST_F(OfficeRaces, ActionsAtOneMomentAnswerWithTheirOwnRefusals) {
  for (int round = 0; round < 30; ++round) {
    const Target t = fresh();
    std::atomic<int> ready{0};
    std::vector<ApiReply> replies(6);
    std::vector<std::thread> threads;
    for (int kind = 0; kind < 6; ++kind) {
      // Resolutions keep one side or the other in turn, so both the confirmation and the hand-over race.
      const int chosen = kind == 3 && round % 2 == 1 ? 9 : kind;
      threads.emplace_back([&, kind, chosen] {
        ++ready;
        while (ready.load() < 6) std::this_thread::yield();
        replies[static_cast<std::size_t>(kind)] = act(chosen, t, server_->port());
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (int kind = 0; kind < 6; ++kind) {
      const ApiReply& r = replies[static_cast<std::size_t>(kind)];
      EXPECT_TRUE(allowed(kind, r.status)) << "action " << kind << ": " << r.status << " " << r.raw.body;
      if (r.status == 200) continue;
      ASSERT_TRUE(r.body.is_object() && r.body.contains("error")) << r.raw.body;
      const std::string message = r.body["error"].get<std::string>();
      EXPECT_EQ(message.find("optional"), std::string::npos) << message;
      EXPECT_EQ(message.find("unikālā vērtība"), std::string::npos) << message;
    }
  }
  expect_consistent("after the races");
}

TEST_F(OfficeRaces, KilledInStreamsOfActionsStartsWhole) {
  std::vector<Target> targets;
  for (int i = 0; i < 12; ++i) targets.push_back(fresh());
  std::mt19937 random(19);
  for (int round = 0; round < 6; ++round) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> streams;
    const std::uint16_t port = server_->port();
    for (int s = 0; s < 4; ++s) {
      streams.emplace_back([&, s] {
        std::mt19937 pick(static_cast<std::mt19937::result_type>(round * 10 + s));
        while (!stop.load()) {
          try {
            act(static_cast<int>(pick() % 12), targets[pick() % targets.size()], port);
          } catch (const std::exception&) {
            // the server went away mid-request: that is the point
          }
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150 + random() % 400));
    server_->kill();
    stop = true;
    for (std::thread& stream : streams) stream.join();
    server_->start();
    expect_consistent("round " + std::to_string(round));
    // Spent pairs are replaced, so every round has something of each kind to act on.
    for (Target& t : targets) {
      if (spent(t)) t = fresh();
    }
  }
}

}  // namespace
}  // namespace oske::e2e
