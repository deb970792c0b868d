/*
 * Runs the duplicate graph code against a real database that init_db sets up. Some tests call
 * duplicate_root or the open-question query directly. The others reach the repair through a second
 * init_db call, which works on rows stored in an unrepaired state, and then compare the links,
 * questions and states it leaves. Data is written in one `with` block and mostly read back in a
 * later one, so the results are seen as stored.
 */
#include "server/intake/duplicate_graph.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common_core/core/errors.h"
#include "server/intake/intake_messages.h"
#include "server/intake/lifecycle.h"
#include "server/store/init_db.h"
#include "server/store/store_test_support.h"

namespace oske::intake {
namespace {

using store::Db;
using store::init_db;
using store::Row;
using store::testing::local_time;
using store::testing::PinnedClock;
using store::testing::StoreTest;

class DuplicateGraphTest : public StoreTest {
 protected:
  void SetUp() override { init_db(db_path()); }

  // Writes the link directly, with no check for cycles or missing targets, so tests can build
  // chains the walk must refuse or end early.
  static void link(Db& db, std::int64_t from, std::int64_t to) {
    db.run("UPDATE documents SET duplicate_of_document_id = ? WHERE id = ?", to, from);
  }
};

// Covers the ends of a walk: a worksheet without a link, an id without a row, and a cycle. An
// unknown id such as 999 is its own root, because the walk returns the last id it reached.
TEST_F(DuplicateGraphTest, RootFollowsLinksToTheEnd) {
  with([](Db& db) {
    auto a = add_document(db, "TN-A");
    auto b = add_document(db, "TN-B", "REJECTED_DUPLICATE", "Dublikāts", a);
    auto c = add_document(db, "TN-C", "REJECTED_DUPLICATE", "Dublikāts", b);
    EXPECT_EQ(duplicate_root(db, c), a);
    EXPECT_EQ(duplicate_root(db, a), a);
    EXPECT_EQ(duplicate_root(db, 999), 999);
    db.commit();
    db.exec("PRAGMA foreign_keys=OFF");  // takes effect outside a transaction only
    link(db, a, 555);                    // a row that no longer exists ends the chain
    EXPECT_EQ(duplicate_root(db, c), 555);
    db.rollback();

    // With a linked to c the walk from b goes b, a, c, b; with a linked to itself it goes b, a, a.
    // The second shows that a cycle is found even when the start is not part of it.
    for (std::int64_t target : {c, a}) {  // a longer cycle, then a worksheet linked to itself
      link(db, a, target);
      try {
        duplicate_root(db, b);
        ADD_FAILURE() << "no cycle found";
      } catch (const ValidationError& e) {
        EXPECT_EQ(e.what(), DUPLICATE_CYCLE);
      }
    }
    db.rollback();
  });
}

// A question is active only while it is pending and both its worksheets are open. Approved counts
// as open here, so the match of a and b stays; the superseded, rejected and already answered ones
// drop out.
TEST_F(DuplicateGraphTest, ActivePendingMatchesLeaveOutClosedWorksheets) {
  std::int64_t open_match = 0;
  with([&open_match](Db& db) {
    auto a = add_document(db, "TN-A", "APPROVED", "Apstiprināts");
    auto b = add_document(db, "TN-B");
    auto old = add_document(db, "TN-OLD", "SUPERSEDED_REVISION", "Iepriekšējā revīzija");
    auto dup = add_document(db, "TN-DUP", "REJECTED_DUPLICATE", "Dublikāts", a);
    open_match = add_match(db, a, b, 80);
    add_match(db, b, old, 90);
    add_match(db, b, dup, 90);
    auto c = add_document(db, "TN-C");
    add_match(db, b, c, 70, "[]", "different_work");
  });
  with([open_match](Db& db) {
    auto rows = db.query("SELECT m.id, m.score FROM (" + std::string(active_pending_matches_sql()) + ") m");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].integer("id"), open_match);
    EXPECT_EQ(rows[0].integer("score"), 80);
  });
}

// Each seeded match takes a different path through the carrying step, and the states checked at
// the end follow from the questions that remain open. The order matters: states are derived after
// the carrying, so a carried question already counts.
TEST_F(DuplicateGraphTest, RepairFlattensCarriesQuestionsAndSettlesStates) {
  struct Ids {
    std::int64_t root, dup, dup_of_dup, c, e, f, g, h, j, s;
  } id{};
  with([&id](Db& db) {
    id.root = add_document(db, "TN-ROOT");
    id.dup = add_document(db, "TN-DUP", "REJECTED_DUPLICATE", "Dublikāts", id.root);
    id.dup_of_dup = add_document(db, "TN-DUP2", "REJECTED_DUPLICATE", "Dublikāts", id.dup);
    id.c = add_document(db, "TN-C");
    id.e = add_document(db, "TN-E", "REVIEW_REQUIRED", "Jāpārbauda");
    id.f = add_document(db, "TN-F", "APPROVED", "Apstiprināts");
    id.g = add_document(db, "TN-G");
    id.h = add_document(db, "TN-H");
    id.j = add_document(db, "TN-J");
    id.s = add_document(db, "TN-S", "SUPERSEDED_REVISION", "Iepriekšējā revīzija");
    add_match(db, id.dup_of_dup, id.c, 70, R"(["Adrese"])");  // carried to (root, c)
    add_match(db, id.f, id.g, 60);                            // open: g under review, f stays approved
    add_match(db, id.root, id.h, 50, R"(["vecs"])");          // takes the carried higher score
    add_match(db, id.dup, id.h, 65, R"(["jauns"])");
    add_match(db, id.root, id.j, 10, R"(["x"])", "different_work");  // answered: not reopened
    add_match(db, id.dup, id.j, 99);
    add_match(db, id.dup, id.dup_of_dup, 40);  // same root: answered as the same work
    add_match(db, id.dup_of_dup, id.s, 80);    // root pair with a superseded revision: skipped
    auto object = add_object(db, "OBJ-1");
    assign(db, object, id.root);
    assign(db, object, id.dup_of_dup);
  });
  // The repair stamps a carried match with the store's clock, so the time is fixed to make that
  // row's created_at predictable.
  PinnedClock pinned(local_time(2025, 6, 1, 8, 30, 0));
  init_db(db_path());

  with([&id](Db& db) {
    EXPECT_EQ(
        db.query_one("SELECT duplicate_of_document_id AS t FROM documents WHERE id = ?", id.dup_of_dup)->integer("t"),
        id.root);
    // The rejected duplicate loses its object link, and the root keeps its own.
    auto linked = db.query("SELECT document_id FROM object_documents");
    ASSERT_EQ(linked.size(), 1u);
    EXPECT_EQ(linked[0].integer("document_id"), id.root);

    Json matches = Json::array();
    for (const Row& row : db.query("SELECT document_a, document_b, score, reasons_json, decision, created_at "
                                   "FROM document_matches ORDER BY id")) {
      matches.push_back(row.to_json());
    }
    auto match = [](std::int64_t a, std::int64_t b, int score, const char* reasons, const char* decision,
                    const char* created = "2025-01-01T00:00:00") {
      return Json{{"document_a", a},         {"document_b", b},      {"score", score},
                  {"reasons_json", reasons}, {"decision", decision}, {"created_at", created}};
    };
    // In id order: the eight seeded rows, then the one the repair inserted. Carrying leaves the
    // source rows pending, as (dup_of_dup, c) shows beside the new (root, c); only the pair with a
    // common root is answered. The existing (root, h) rises from 50 to 65 and takes over the
    // reasons of the higher match.
    Json expected = Json::array({
        match(id.dup_of_dup, id.c, 70, R"(["Adrese"])", "pending"),
        match(id.f, id.g, 60, "[]", "pending"),
        match(id.root, id.h, 65, R"(["jauns"])", "pending"),
        match(id.dup, id.h, 65, R"(["jauns"])", "pending"),
        match(id.root, id.j, 10, R"(["x"])", "different_work"),
        match(id.dup, id.j, 99, "[]", "pending"),
        match(id.dup, id.dup_of_dup, 40, "[]", "same_work"),
        match(id.dup_of_dup, id.s, 80, "[]", "pending"),
        match(id.root, id.c, 70, R"(["Adrese"])", "pending", "2025-06-01T08:30:00"),
    });
    EXPECT_EQ(matches, expected);

    auto state = [&db](std::int64_t doc) {
      return db.query_one("SELECT lifecycle_state || ' ' || status AS s FROM documents WHERE id = ?", doc)->text("s");
    };
    EXPECT_EQ(state(id.root), "REVIEW_REQUIRED Jāpārbauda");
    // Only the carried match can put c under review, since its seeded question is with a rejected
    // worksheet.
    EXPECT_EQ(state(id.c), "REVIEW_REQUIRED Jāpārbauda");
    EXPECT_EQ(state(id.h), "REVIEW_REQUIRED Jāpārbauda");
    EXPECT_EQ(state(id.g), "REVIEW_REQUIRED Jāpārbauda");
    // No question names e, so its review has nothing left to wait for and it moves on.
    EXPECT_EQ(state(id.e), "READY_FOR_APPROVAL Pārskatīts");
    EXPECT_EQ(state(id.f), "APPROVED Apstiprināts");
    // Its question with the root is answered and the other is with a rejected duplicate, so j has
    // no active question and keeps its state.
    EXPECT_EQ(state(id.j), "INCOMING Importēts");
    EXPECT_EQ(state(id.s), "SUPERSEDED_REVISION Iepriekšējā revīzija");
    EXPECT_EQ(state(id.dup), "REJECTED_DUPLICATE Dublikāts");
  });
}

// Here a and b point at each other, so flattening throws before the states are derived. C is under
// review without a question and would be settled by a completed repair; the equal dumps show that
// the failed start left no change behind.
TEST_F(DuplicateGraphTest, CycleFailsTheStartAndChangesNothing) {
  with([](Db& db) {
    auto a = add_document(db, "TN-A");
    auto b = add_document(db, "TN-B", "REJECTED_DUPLICATE", "Dublikāts", a);
    add_document(db, "TN-C", "REVIEW_REQUIRED", "Jāpārbauda");
    link(db, a, b);
    db.run("UPDATE accounting_period_settings SET date_from = ''");
  });
  const std::string before = dump();
  try {
    init_db(db_path());
    ADD_FAILURE() << "no failure";
  } catch (const ValidationError& e) {
    EXPECT_EQ(e.what(), DUPLICATE_CYCLE);
  }
  EXPECT_EQ(dump(), before);
}

}  // namespace
}  // namespace oske::intake
