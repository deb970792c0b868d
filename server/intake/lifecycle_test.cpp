/*
 * Checks the lifecycle rules first as plain functions over values, then against rows in a test
 * database. The fixture inserts worksheets and matches directly, in whatever state a test needs,
 * and reads states back through worksheet_state_sql. Since the same rules exist in C++, as a
 * per-row SQL expression and as a set-based one, the later tests compare these forms with each
 * other as well as with literal values.
 */
#include "server/intake/lifecycle.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "server/store/store_test_support.h"

namespace oske::intake {
namespace {

// Closed states are paired with an open match because that shows the closed rule winning over the
// open-match rule. REVIEW_REQUIRED appears both ways, since it is the one state that changes when
// no match is open.
TEST(LifecycleRules, EffectiveStateTakesTheFirstRuleThatApplies) {
  struct Case {
    std::string_view stored;
    bool open;
    std::string_view effective;
  } cases[] = {
      {REJECTED_DUPLICATE, true, REJECTED_DUPLICATE},
      {SUPERSEDED_REVISION, true, SUPERSEDED_REVISION},
      {APPROVED, true, REVIEW_REQUIRED},
      {INCOMING, true, REVIEW_REQUIRED},
      {REVIEW_REQUIRED, false, READY_FOR_APPROVAL},
      {REVIEW_REQUIRED, true, REVIEW_REQUIRED},
      {INCOMING, false, INCOMING},
      {APPROVED, false, APPROVED},
      {READY_FOR_APPROVAL, false, READY_FOR_APPROVAL},
  };
  for (const Case& c : cases) EXPECT_EQ(effective_state(c.stored, c.open), c.effective) << c.stored << " " << c.open;
}

// The archive text survives only while the effective state is APPROVED; with REVIEW_REQUIRED the
// same stored text gives way. The last three cases reach the final return, which passes the stored
// text through whatever it says.
TEST(LifecycleRules, ShownStatusKeepsArchiveAndTheTextsOfTheEndStates) {
  EXPECT_EQ(shown_status(APPROVED, "Arhīvs"), "Arhīvs");
  EXPECT_EQ(shown_status(APPROVED, "Jāpārbauda"), "Apstiprināts");
  EXPECT_EQ(shown_status(REVIEW_REQUIRED, "Arhīvs"), "Jāpārbauda");
  EXPECT_EQ(shown_status(READY_FOR_APPROVAL, "Jāpārbauda"), "Pārskatīts");
  EXPECT_EQ(shown_status(INCOMING, "Aktuālā revīzija"), "Aktuālā revīzija");
  EXPECT_EQ(shown_status(SUPERSEDED_REVISION, "Iepriekšējā revīzija"), "Iepriekšējā revīzija");
  EXPECT_EQ(shown_status(REJECTED_DUPLICATE, "Dublikāts"), "Dublikāts");
}

TEST(LifecycleRules, OpenMatchBlockerIsSingularOnlyForOne) {
  EXPECT_EQ(open_matches_blocker(1), "Jāatrisina 1 iespējamā sakritība.");
  EXPECT_EQ(open_matches_blocker(2), "Jāatrisina 2 iespējamā sakritības.");
  // 11 and 21 pin that the ending depends on n == 1 and not on the last digit.
  EXPECT_EQ(open_matches_blocker(11), "Jāatrisina 11 iespējamā sakritības.");
  EXPECT_EQ(open_matches_blocker(21), "Jāatrisina 21 iespējamā sakritības.");
  EXPECT_EQ(blockers_message({"A.", "B."}), "Nevar apstiprināt: A. B.");
}

// The SQL expression and the blockers against rows: a pending match counts only while neither side is closed.
class LifecycleStoreTest : public store::testing::AppTest {
 protected:
  // The counter gives each row its own document_id (TN-A1-2025-1, then TN-A1-2025-2), so no row is
  // a revision of another. The state is passed on unchecked, which lets a test store one that the
  // table does not know.
  std::int64_t add(const std::string& state) {
    return with([&](store::Db& db) {
      db.run(
          "INSERT INTO documents (document_id, revision, work_date, address, work_coefficient, transport_coefficient, "
          "transport_price, mechanism_rate, vat_rate, service_base, expense_total, mechanism_amount, "
          "work_coefficient_amount, transport_amount, subtotal, vat_amount, total, received_at, source_payload, "
          "lifecycle_state) VALUES (?, 1, '2025-05-06', 'x', 1, 0, 0, 0, 21, 1, 0, 0, 0, 0, 1, 0.21, 1.21, 't', 'p', "
          "?)",
          "TN-A1-2025-" + std::to_string(++n_), state);
      return db.last_insert_rowid();
    });
  }
  // Leaves `decision` out and so relies on the column's default; the tests expect such a row to
  // count as pending. Sides are stored in the order given, and the equal scores leave any ordering
  // to the id.
  void match(std::int64_t a, std::int64_t b) {
    with([&](store::Db& db) {
      db.run(
          "INSERT INTO document_matches (document_a, document_b, score, reasons_json, created_at) VALUES (?, ?, 60, "
          "'[]', 't')",
          a, b);
    });
  }
  std::string state_of(std::int64_t id) {
    return with([&](store::Db& db) {
      return db.query_one("SELECT " + worksheet_state_sql("d") + " AS s FROM documents d WHERE d.id = ?", id)
          ->text("s");
    });
  }
  int n_ = 0;
};

TEST_F(LifecycleStoreTest, StateSqlAndBlockersSeeOnlyActivePendingMatches) {
  const auto approved = add("APPROVED");
  const auto incoming = add("INCOMING");
  const auto superseded = add("SUPERSEDED_REVISION");
  const auto edited = add("REVIEW_REQUIRED");
  // Three pending rows, but only the first has two sides that are not closed. So approved has one
  // open match, not two, and edited has none and reads as READY_FOR_APPROVAL instead of its stored
  // REVIEW_REQUIRED.
  match(approved, incoming);
  match(approved, superseded);
  match(edited, superseded);
  EXPECT_EQ(state_of(approved), "REVIEW_REQUIRED");
  EXPECT_EQ(state_of(incoming), "REVIEW_REQUIRED");
  EXPECT_EQ(state_of(superseded), "SUPERSEDED_REVISION");
  EXPECT_EQ(state_of(edited), "READY_FOR_APPROVAL");
  EXPECT_EQ(approval_blockers(approved), std::vector<std::string>{open_matches_blocker(1)});
  EXPECT_EQ(approval_blockers(superseded), std::vector<std::string>{std::string(BLOCKER_NEWER_REVISION)});
  EXPECT_TRUE(approval_blockers(edited).empty());
  EXPECT_EQ(approval_blockers(9999), std::vector<std::string>{std::string(WORKSHEET_NOT_FOUND)});
  // This gives incoming a second active match, next to the one with approved.
  match(incoming, edited);
  EXPECT_EQ(approval_blockers(incoming), std::vector<std::string>{open_matches_blocker(2)});
  // Closing edited takes its match out of incoming's count, from 2 to 1, although the match row
  // itself still says pending.
  with([&](store::Db& db) {
    db.run("UPDATE documents SET lifecycle_state = 'REJECTED_DUPLICATE' WHERE id = ?", edited);
  });
  EXPECT_EQ(approval_blockers(edited), std::vector<std::string>{std::string(BLOCKER_DUPLICATE)});
  EXPECT_EQ(with([&](store::Db& db) { return count_pending_matches(db, incoming); }), 1);
}

// The set-based state expression and the per-side match lookups against their per-row and OR forms, over closed
// sides, decided questions, a worksheet matched with itself and a worksheet with several questions.
TEST_F(LifecycleStoreTest, SetBasedFormsAgreeWithPerRowForms) {
  const auto approved = add("APPROVED");
  const auto incoming = add("INCOMING");
  const auto superseded = add("SUPERSEDED_REVISION");
  const auto rejected = add("REJECTED_DUPLICATE");
  const auto edited = add("REVIEW_REQUIRED");
  const auto quiet = add("REVIEW_REQUIRED");
  const auto self = add("INCOMING");
  // Only two of these six end up active: approved with incoming, and self with self. Three have a
  // closed side, and the last one is decided below.
  match(approved, incoming);
  match(incoming, superseded);
  match(rejected, edited);
  match(superseded, quiet);
  match(self, self);
  match(edited, incoming);
  with([&](store::Db& db) {
    db.run("UPDATE document_matches SET decision = 'different_work' WHERE document_a = ? AND document_b = ?", edited,
           incoming);
  });
  with([&](store::Db& db) {
    const auto rows = db.query("SELECT d.id, " + worksheet_state_sql("d") + " AS per_row, " +
                               worksheet_state_set_sql("d") + " AS per_set FROM documents d ORDER BY d.id");
    // A failed ASSERT leaves only this lambda, so the state checks after it still run.
    ASSERT_EQ(rows.size(), 7u);
    for (const auto& row : rows) EXPECT_EQ(row.text("per_set"), row.text("per_row")) << row.integer("id");
    for (const auto& row : rows) {
      const std::int64_t id = row.integer("id");
      // The reference applies the plain OR to the shared subquery. For self it yields one row, so
      // a per-side query that took the match from both halves would fail on the size.
      const auto reference = db.query("SELECT pm.id FROM (" + std::string(active_pending_matches_sql()) +
                                          ") pm WHERE pm.document_a = ? OR pm.document_b = ? ORDER BY pm.score DESC, "
                                          "pm.id DESC",
                                      id, id);
      const auto found = pending_matches(db, id);
      ASSERT_EQ(found.size(), reference.size()) << id;
      for (std::size_t i = 0; i < found.size(); ++i) EXPECT_EQ(found[i].integer("id"), reference[i].integer("id"));
      EXPECT_EQ(count_pending_matches(db, id), static_cast<std::int64_t>(reference.size())) << id;
    }
  });
  EXPECT_EQ(state_of(self), "REVIEW_REQUIRED");
  EXPECT_EQ(state_of(quiet), "READY_FOR_APPROVAL");
  EXPECT_EQ(state_of(edited), "READY_FOR_APPROVAL");
}

// The state fragments over one worksheet in every state of the table and one in a state it does not know: the SQL
// and is_closed_state name the same closed states, and exactly the two end states are closed.
TEST_F(LifecycleStoreTest, StateFragmentsAgreeWithTheTable) {
  std::map<std::int64_t, std::string> states;
  for (const StoredState& state : STORED_STATES) states[add(std::string(state.name))] = state.name;
  states[add("UNKNOWN")] = "UNKNOWN";
  with([&](store::Db& db) {
    auto states_where = [&](const std::string& condition) {
      std::set<std::string> found;
      for (const auto& row : db.query("SELECT d.lifecycle_state AS s FROM documents d WHERE " + condition)) {
        found.insert(row.text("s"));
      }
      return found;
    };
    std::set<std::string> closed, not_closed, neither_closed_nor_approved;
    // Sorts the states by the C++ rule; the sets then serve as the expected results of the SQL
    // fragments. UNKNOWN belongs to the not closed ones in both.
    for (const auto& [id, state] : states) {
      (is_closed_state(state) ? closed : not_closed).insert(state);
      if (!is_closed_state(state) && state != APPROVED) neither_closed_nor_approved.insert(state);
    }
    // Literal names, so that a changed flag in the table fails here even while C++ and SQL still
    // agree.
    EXPECT_EQ(closed, (std::set<std::string>{"REJECTED_DUPLICATE", "SUPERSEDED_REVISION"}));
    EXPECT_EQ(states_where(closed_state_sql("d.lifecycle_state")), closed);
    EXPECT_EQ(states_where(not_closed_state_sql("d.lifecycle_state")), not_closed);
    EXPECT_EQ(states_where(not_closed_state_sql("d.lifecycle_state", {APPROVED})), neither_closed_nor_approved);
  });
}

}  // namespace
}  // namespace oske::intake
