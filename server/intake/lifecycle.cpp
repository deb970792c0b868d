/*
 * Works out a worksheet's effective state, shown status and approval blockers from its stored
 * state and its open matches. Which states are closed comes from STORED_STATES alone:
 * is_closed_state reads the table, and the SQL fragments are texts built from it. The order of the
 * rules, however, is written twice, in effective_state and in effective_state_case, and the two
 * must change together. The effective state is derived on reading and not saved; set_state is what
 * writes to the documents row.
 */
#include "server/intake/lifecycle.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace oske::intake {

namespace {

// "('REJECTED_DUPLICATE', 'SUPERSEDED_REVISION'" from the table, without the closing parenthesis, so that more
// states may follow.
std::string closed_state_list() {
  // At least one state in the table must be closed: with none the text stays empty, without its
  // opening parenthesis, and the fragments built on it are invalid SQL.
  std::string list;
  for (const StoredState& state : STORED_STATES) {
    if (!state.closed) continue;
    list += list.empty() ? "(" : ", ";
    list += "'" + std::string(state.name) + "'";
  }
  return list;
}

const std::string& closed_states() {
  static const std::string list = closed_state_list();
  return list;
}

// Built on first use and kept until the program ends, which is why the public functions can hand
// out views of it.
const std::string& active_pending_from() {
  static const std::string sql =
      "FROM document_matches m\nJOIN documents da ON da.id = m.document_a\nJOIN documents db ON db.id = "
      "m.document_b\nWHERE m.decision = 'pending'\n  AND " +
      not_closed_state_sql("da.lifecycle_state") + "\n  AND " + not_closed_state_sql("db.lifecycle_state");
  return sql;
}

const std::string& active_pending_matches() {
  static const std::string sql =
      "SELECT m.id, m.document_a, m.document_b, m.score, m.reasons_json, m.decision, m.created_at\n" +
      active_pending_from();
  return sql;
}

const std::string& open_worksheet_ids() {
  // One half per side of the match; a worksheet with two open matches comes out twice, which an IN
  // test does not mind.
  static const std::string sql = "SELECT pm_.document_a FROM (" + active_pending_matches() +
                                 ") pm_ UNION ALL SELECT pm_.document_b FROM (" + active_pending_matches() + ") pm_";
  return sql;
}

// effective_state() over the documents row `d`, given the condition that it is a side of an open match.
std::string effective_state_case(const std::string& d, const std::string& has_open_match) {
  // Branch order decides: closed states come first so that a leftover pending match cannot reopen
  // them, and the open-match test precedes the REVIEW_REQUIRED one, which would otherwise yield
  // READY_FOR_APPROVAL while a question is still open. `has_open_match` stands between WHEN and
  // THEN, so a condition with OR needs no parentheses.
  return "(CASE WHEN " + closed_state_sql(d + ".lifecycle_state") + " THEN " + d + ".lifecycle_state WHEN " +
         has_open_match + " THEN '" + std::string(REVIEW_REQUIRED) + "' WHEN " + d + ".lifecycle_state = '" +
         std::string(REVIEW_REQUIRED) + "' THEN '" + std::string(READY_FOR_APPROVAL) + "' ELSE " + d +
         ".lifecycle_state END)";
}

}  // namespace

bool is_closed_state(std::string_view stored_state) {
  return std::any_of(STORED_STATES.begin(), STORED_STATES.end(),
                     [&](const StoredState& state) { return state.closed && state.name == stored_state; });
}

std::string closed_state_sql(std::string_view column) { return std::string(column) + " IN " + closed_states() + ")"; }

std::string not_closed_state_sql(std::string_view column, std::initializer_list<std::string_view> also_not) {
  std::string sql = std::string(column) + " NOT IN " + closed_states();
  for (std::string_view state : also_not) sql += ", '" + std::string(state) + "'";
  return sql + ")";
}

std::string_view active_pending_matches_sql() { return active_pending_matches(); }
std::string_view active_pending_matches_from_sql() { return active_pending_from(); }
std::string_view open_worksheet_ids_sql() { return open_worksheet_ids(); }

// An APPROVED worksheet with an open match reads as REVIEW_REQUIRED, and as APPROVED again once
// the match is no longer active, provided its stored state was not overwritten meanwhile.
std::string effective_state(std::string_view stored_state, bool has_open_match) {
  if (is_closed_state(stored_state)) return std::string(stored_state);
  if (has_open_match) return std::string(REVIEW_REQUIRED);
  if (stored_state == REVIEW_REQUIRED) return std::string(READY_FOR_APPROVAL);
  return std::string(stored_state);
}

std::string shown_status(std::string_view effective, std::string_view stored_status) {
  // Has to precede the APPROVED rule below, which would replace the archive text with
  // STATUS_APPROVED.
  if (effective == APPROVED && stored_status == STATUS_ARCHIVE) return std::string(STATUS_ARCHIVE);
  if (effective == REVIEW_REQUIRED) return std::string(STATUS_REVIEW);
  if (effective == READY_FOR_APPROVAL) return std::string(STATUS_REVIEWED);
  if (effective == APPROVED) return std::string(STATUS_APPROVED);
  // INCOMING and the closed states end here, so their stored texts survive.
  return std::string(stored_status);
}

std::string worksheet_state_sql(std::string_view alias) {
  const std::string d(alias);
  // The row's own side needs no test here: the first branch already takes the closed states.
  auto open_side = [&](const char* mine, const char* other) {
    // Inside the subquery m_ and o_ hide outer names, so the caller's alias must be neither of
    // them.
    return "EXISTS (SELECT 1 FROM document_matches m_ JOIN documents o_ ON o_.id = m_." + std::string(other) +
           " WHERE m_." + mine + " = " + d + ".id AND m_.decision = 'pending' AND " +
           not_closed_state_sql("o_.lifecycle_state") + ")";
  };
  return effective_state_case(d,
                              open_side("document_a", "document_b") + " OR " + open_side("document_b", "document_a"));
}

std::string worksheet_state_set_sql(std::string_view alias) {
  const std::string d(alias);
  // A worksheet in no closed state is open exactly when it is a side of an active pending match.
  return effective_state_case(d, d + ".id IN (" + open_worksheet_ids() + ")");
}

namespace {

// The active pending matches of ?1 with the columns of document_matches, one indexed lookup per side. Written out
// rather than filtered from active_pending_matches_sql(): with "document_a = ? OR document_b = ?" over that
// subquery the planner walks every pending match through idx_matches_decision, so the cost followed the size of
// the whole queue. A match with ?1 on both sides is counted once, as by the OR.
const std::string& pending_matches_of_sql() {
  static const std::string sql = [] {
    auto side = [](const char* mine, const char* extra) {
      return "SELECT m.id, m.document_a, m.document_b, m.score, m.reasons_json, m.decision, m.created_at FROM "
             "document_matches m JOIN documents da ON da.id = m.document_a JOIN documents db ON db.id = "
             "m.document_b WHERE m." +
             std::string(mine) + " = ?1" + extra + " AND m.decision = 'pending' AND " +
             not_closed_state_sql("da.lifecycle_state") + " AND " + not_closed_state_sql("db.lifecycle_state");
    };
    // A match (7, 7) is found for 7 by the first half and refused by the second; without the extra
    // test UNION ALL would return it twice.
    return side("document_a", "") + " UNION ALL " + side("document_b", " AND m.document_a <> ?1");
  }();
  return sql;
}

}  // namespace

std::vector<store::Row> pending_matches(store::Db& db, std::int64_t dbid) {
  return db.query("SELECT * FROM (" + pending_matches_of_sql() + ") pm ORDER BY pm.score DESC, pm.id DESC", dbid);
}

std::int64_t count_pending_matches(store::Db& db, std::int64_t dbid) {
  auto row = db.query_one("SELECT COUNT(*) AS n FROM (" + pending_matches_of_sql() + ") pm", dbid);
  return row ? row->integer("n") : 0;
}

void apply_worksheet_state(store::Db& db, Json& document) {
  const std::string stored = document.value("lifecycle_state", std::string());
  // A null or absent status reads as empty text, and that empty text is written back where
  // shown_status keeps the stored one.
  const std::string status = document["status"].is_string() ? document["status"].get<std::string>() : "";
  const bool open = !is_closed_state(stored) && count_pending_matches(db, document.at("id").get<std::int64_t>()) > 0;
  const std::string effective = effective_state(stored, open);
  document["lifecycle_state"] = effective;
  document["status"] = shown_status(effective, status);
}

std::string blockers_message(const std::vector<std::string>& blockers) {
  std::string text(BLOCKERS_PREFIX);
  for (std::size_t i = 0; i < blockers.size(); ++i) {
    if (i > 0) text += ' ';
    text += blockers[i];
  }
  return text;
}

std::vector<std::string> approval_blockers(store::Db& db, std::int64_t dbid) {
  auto row = db.query_one("SELECT lifecycle_state FROM documents WHERE id = ?", dbid);
  // An unknown id is itself a blocker, so a caller that only tests for an empty list still refuses
  // it.
  if (!row) return {std::string(WORKSHEET_NOT_FOUND)};
  std::vector<std::string> blockers;
  const std::string stored = row->text("lifecycle_state");
  if (stored == REJECTED_DUPLICATE) blockers.emplace_back(BLOCKER_DUPLICATE);
  if (stored == SUPERSEDED_REVISION) blockers.emplace_back(BLOCKER_NEWER_REVISION);
  // Zero for a closed worksheet, since an active match needs two sides that are not closed; such a
  // worksheet is listed with its closed-state blocker alone.
  const std::int64_t open = count_pending_matches(db, dbid);
  if (open > 0) blockers.push_back(open_matches_blocker(open));
  return blockers;
}

std::vector<std::string> approval_blockers(std::int64_t dbid) {
  return store::with_db([&](store::Db& db) { return approval_blockers(db, dbid); });
}

void set_state(store::Db& db, std::int64_t dbid, std::string_view state, std::string_view status) {
  // The caller decides whether the change is allowed: the statement overwrites a closed state as
  // readily as another, and an unknown id matches no row.
  db.run("UPDATE documents SET lifecycle_state = ?, status = ? WHERE id = ?", state, status, dbid);
}

}  // namespace oske::intake
