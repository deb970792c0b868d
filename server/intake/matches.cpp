/*
 * Finds possible duplicates of a worksheet and records the answers to them. The worksheet is
 * loaded into a compared form and scored against the latest revisions of its work date; a
 * candidate pair becomes a pending document_matches row, and its worksheets go to REVIEW_REQUIRED.
 * An answer takes the match out of the open ones and moves its two sides on according to what they
 * still have open. Both paths count open matches after writing them, because the count decides the
 * stored state.
 */
#include "server/intake/matches.h"

#include <unordered_map>

#include <nlohmann/json.hpp>

#include "common_core/core/errors.h"
#include "server/intake/intake_messages.h"
#include "server/intake/lifecycle.h"
#include "server/store/clock.h"

namespace oske::intake {
namespace {

// `where` selects documents rows aliased d; `arg` is its one bound value. Reads only the compared columns, straight
// into each worksheet's compared form: no record is built for the worksheets of the date.
template <typename Arg>
std::vector<StoredWorksheet> load_worksheets(store::Db& db, const std::string& where, const Arg& arg) {
  struct Loaded {
    StoredWorksheet head;
    std::string work_date;
    std::string address;
    double total = 0;
    std::vector<std::string> workers;
    std::vector<std::string> codes;  // owns the texts the items view
    std::vector<StoredItem> items;
  };
  std::vector<Loaded> loaded;
  // Holds positions rather than pointers, since `loaded` may move its elements as it grows.
  std::unordered_map<std::int64_t, std::size_t> slot;
  db.prepare(
        "SELECT d.id, d.document_id, d.revision, d.work_date, d.address, d.total, d.lifecycle_state FROM "
        "documents d WHERE " +
        where + " ORDER BY d.id")
      .each(
          [&](const store::RowCursor& row) {
            Loaded w;
            w.head.id = row.integer(0);
            w.head.document_id = row.text(1);
            w.head.revision = row.integer(2);
            w.work_date = row.text(3);
            w.address = row.text(4);
            w.total = row.real(5);
            w.head.lifecycle_state = row.text(6);
            slot.emplace(w.head.id, loaded.size());
            loaded.push_back(std::move(w));
          },
          arg);
  std::vector<StoredWorksheet> result;
  if (loaded.empty()) return result;
  // Repeats the first statement's condition and bound value, so the workers of the whole selection
  // come in one pass instead of one query per worksheet.
  db.prepare(
        "SELECT de.document_id, e.full_name FROM documents d JOIN document_employees de ON de.document_id = "
        "d.id JOIN employees e ON e.id = de.employee_id WHERE " +
        where)
      .each(
          [&](const store::RowCursor& row) {
            auto it = slot.find(row.integer(0));
            if (it != slot.end()) loaded[it->second].workers.push_back(row.text(1));
          },
          arg);
  db.prepare(
        "SELECT wi.document_id, wi.service_code, wi.quantity, wi.unit_price FROM documents d JOIN work_items wi "
        "ON wi.document_id = d.id WHERE " +
        where)
      .each(
          [&](const store::RowCursor& row) {
            auto it = slot.find(row.integer(0));
            if (it == slot.end()) return;
            Loaded& w = loaded[it->second];
            // A null code is kept as empty text rather than skipped, so that codes[i] still
            // belongs to items[i].
            w.codes.push_back(row.is_null(1) ? std::string() : row.text(1));
            w.items.push_back({std::string_view(), row.real(2), row.real(3)});
          },
          arg);
  result.reserve(loaded.size());
  for (Loaded& w : loaded) {
    // Views are set only now that `codes` has stopped growing: a reallocation could have left
    // earlier ones pointing at moved strings.
    for (std::size_t i = 0; i < w.items.size(); ++i) w.items[i].code = w.codes[i];
    w.head.compared = compared_doc(std::move(w.work_date), w.address, w.workers, w.items, w.total);
    result.push_back(std::move(w.head));
  }
  return result;
}

void set_review_required(store::Db& db, std::int64_t dbid) { set_state(db, dbid, REVIEW_REQUIRED, STATUS_REVIEW); }

}  // namespace

// The newer revision may lie on any date: if revision 1 is dated 2025-05-06 and revision 2 is
// dated 2025-05-07, a query for the first date returns neither. Closed worksheets are not filtered
// out, so the caller tests the state.
std::vector<StoredWorksheet> latest_revisions_on(store::Db& db, const std::string& work_date) {
  return load_worksheets(db,
                         "d.work_date = ? AND NOT EXISTS (SELECT 1 FROM documents h WHERE h.document_id = "
                         "d.document_id AND h.revision > d.revision)",
                         work_date);
}

std::optional<StoredWorksheet> stored_worksheet(store::Db& db, std::int64_t dbid) {
  auto found = load_worksheets(db, "d.id = ?", dbid);
  if (found.empty()) return std::nullopt;
  return std::move(found.front());
}

std::int64_t create_matches_for_document(std::int64_t dbid) {
  return store::with_db([&](store::Db& db) { return create_matches_for_document(db, dbid); });
}

std::int64_t create_matches_for_document(store::Db& db, std::int64_t dbid) {
  {
    std::optional<StoredWorksheet> self = stored_worksheet(db, dbid);
    if (!self || is_closed_state(self->lifecycle_state)) return 0;
    store::Statement add = db.prepare(
        "INSERT OR IGNORE INTO document_matches (document_a, document_b, score, reasons_json, decision, created_at) "
        "VALUES (?, ?, ?, ?, 'pending', ?)");
    for (const StoredWorksheet& other : latest_revisions_on(db, self->compared.work_date)) {
      // Another revision of the same document naturally resembles this one and is no duplicate
      // question.
      if (other.id == dbid || other.document_id == self->document_id || is_closed_state(other.lifecycle_state)) {
        continue;
      }
      if (!is_match_candidate(self->compared, other.compared)) continue;  // cheap refusals before the full score
      Comparison cmp = compare_docs(self->compared, other.compared);
      Json reasons = Json::array();
      for (std::string_view reason : cmp.reasons) reasons.push_back(std::string(reason));
      // Smaller id first, so a pair has one form whichever side is checked: 12 against 7 and 7
      // against 12 both give (7, 12). That lets OR IGNORE pass over a pair already stored.
      const std::int64_t a = std::min(dbid, other.id);
      const std::int64_t b = std::max(dbid, other.id);
      // The worksheet itself is set once below: a new match is an open one, so the count there finds it.
      if (add.run(a, b, cmp.score, json_dumps(reasons, JsonStyle::kSpaced), store::now()) > 0) {
        // Replaces the stored state, even APPROVED, so after a different_work answer the worksheet
        // goes on to READY_FOR_APPROVAL and not back to APPROVED.
        set_review_required(db, other.id);
      }
    }
    // Includes matches from earlier runs, so the result is the number of open questions, not of
    // rows added now.
    const std::int64_t open = count_pending_matches(db, dbid);
    if (open > 0) set_review_required(db, dbid);
    return open;
  }
}

std::vector<store::Row> match_rows(std::string_view decision) {
  return store::with_read_db([&](store::Db& db) {
    // Pending means active here, so rows with a closed side are left out; other decisions are
    // listed whatever the states of their worksheets.
    if (decision == "pending") {
      return db.query("SELECT * FROM (" + std::string(active_pending_matches_sql()) +
                      ") pm ORDER BY pm.score DESC, pm.id DESC");
    }
    return db.query(
        "SELECT id, document_a, document_b, score, reasons_json, decision, created_at FROM document_matches WHERE "
        "decision = ? ORDER BY score DESC, id DESC",
        decision);
  });
}

void set_match_decision(std::int64_t match_id, const std::string& decision) {
  if (decision != "same_work" && decision != "different_work") {
    throw ValidationError(std::string(MATCH_DECISION_INVALID));
  }
  // Only different_work gets past here: same_work needs a worksheet to keep, and this function has
  // no parameter for one.
  if (decision == "same_work") throw ValidationError(std::string(MATCH_KEEP_REQUIRED));
  store::with_db([&](store::Db& db) {
    // Searching the active matches makes an answered match, or one with a side closed since, count
    // as not found.
    auto match = db.query_one("SELECT pm.document_a, pm.document_b FROM (" + std::string(active_pending_matches_sql()) +
                                  ") pm WHERE pm.id = ?",
                              match_id);
    if (!match) throw NotFoundError(std::string(MATCH_NOT_FOUND));
    db.run("UPDATE document_matches SET decision = ? WHERE id = ?", decision, match_id);
    // The answer is already written, so the counts leave this match out. A side that had two open
    // matches has one left and stays in review; a side that had only this one goes on to
    // READY_FOR_APPROVAL.
    for (std::int64_t id : {match->integer("document_a"), match->integer("document_b")}) {
      if (count_pending_matches(db, id) > 0) {
        set_review_required(db, id);
        continue;
      }
      auto row = db.query_one("SELECT lifecycle_state FROM documents WHERE id = ?", id);
      if (row && !is_closed_state(row->text("lifecycle_state"))) set_state(db, id, READY_FOR_APPROVAL, STATUS_REVIEWED);
    }
  });
}

}  // namespace oske::intake
