#include "server/intake/duplicate_graph.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common_core/core/errors.h"
#include "server/intake/intake_messages.h"
#include "server/intake/lifecycle.h"
#include "server/store/clock.h"

namespace oske::intake {

using store::Db;
using store::Row;
using store::Statement;

namespace {

// `next(id)` gives the link of a worksheet, or nothing for a worksheet without one (or a missing row).
template <typename Next>
std::int64_t walk_to_root(std::int64_t id, Next next) {
  std::unordered_set<std::int64_t> seen;
  std::int64_t current = id;
  while (true) {
    if (!seen.insert(current).second) throw ValidationError(std::string(DUPLICATE_CYCLE));
    std::optional<std::int64_t> target = next(current);
    if (!target) return current;
    current = *target;
  }
}

using Links = std::unordered_map<std::int64_t, std::int64_t>;  // worksheet -> duplicate_of_document_id

std::int64_t root_in(const Links& links, std::int64_t id) {
  return walk_to_root(id, [&links](std::int64_t x) -> std::optional<std::int64_t> {
    auto it = links.find(x);
    if (it == links.end()) return std::nullopt;
    return it->second;
  });
}

// Runs `change` only when `test` finds a row, so a repaired database is only read.
void change_if(Db& db, const std::string& test, const std::string& change) {
  if (db.query_one(test)) db.run(change);
}

void remove_object_links_of_rejected(Db& db) {
  change_if(db,
            "SELECT 1 FROM object_documents od JOIN documents d ON d.id = od.document_id "
            "WHERE d.lifecycle_state = 'REJECTED_DUPLICATE' LIMIT 1",
            "DELETE FROM object_documents WHERE document_id IN "
            "(SELECT id FROM documents WHERE lifecycle_state = 'REJECTED_DUPLICATE')");
}

struct PendingMatch {
  std::int64_t id;
  std::int64_t a;
  std::int64_t b;
  std::int64_t score;
};

// Carries pending questions over to the roots of their worksheets. A match between two unlinked worksheets stored
// in order (document_a < document_b) already is the match of its roots and would be left as it is, so only the
// others are looked at: this keeps the pass proportional to the linked worksheets.
void carry_matches_to_roots(Db& db, const Links& links) {
  std::vector<PendingMatch> pending;
  for (const Row& row :
       db.query("SELECT id, document_a, document_b, score FROM document_matches WHERE decision = 'pending' "
                "ORDER BY id")) {
    PendingMatch m{row.integer("id"), row.integer("document_a"), row.integer("document_b"), row.integer("score")};
    if (m.a < m.b && !links.contains(m.a) && !links.contains(m.b)) continue;
    pending.push_back(m);
  }
  if (pending.empty()) return;

  Statement state_of = db.prepare("SELECT lifecycle_state FROM documents WHERE id = ?");
  Statement match_of =
      db.prepare("SELECT id, decision, score FROM document_matches WHERE document_a = ? AND document_b = ?");
  auto open_root = [&state_of](std::int64_t id) {
    std::optional<Row> row = state_of.query_one(id);
    if (!row) return false;
    return !is_closed_state(row->text("lifecycle_state"));
  };
  for (const PendingMatch& m : pending) {
    std::int64_t root_a = root_in(links, m.a);
    std::int64_t root_b = root_in(links, m.b);
    if (root_a == root_b) {
      db.run("UPDATE document_matches SET decision = 'same_work' WHERE id = ?", m.id);
      continue;
    }
    auto [low, high] = std::minmax(root_a, root_b);
    if (!open_root(low) || !open_root(high)) continue;
    if (std::optional<Row> existing = match_of.query_one(low, high)) {
      if (existing->text("decision") == "pending" && m.score > existing->integer("score")) {
        db.run(
            "UPDATE document_matches SET score = ?, reasons_json = (SELECT reasons_json FROM document_matches "
            "WHERE id = ?) WHERE id = ?",
            m.score, m.id, existing->integer("id"));
      }
      continue;
    }
    db.run(
        "INSERT INTO document_matches (document_a, document_b, score, reasons_json, decision, created_at) "
        "SELECT ?, ?, ?, reasons_json, 'pending', ? FROM document_matches WHERE id = ?",
        low, high, m.score, store::now(), m.id);
  }
}

// Set-based, so the cost follows the number of open questions, not of worksheets. The first test reads the states
// in the same join that finds the open questions.
void rederive_review_states(Db& db) {
  const std::string open_ids = "WITH apm AS MATERIALIZED (" + std::string(active_pending_matches_sql()) +
                               "), open_ids(id) AS (SELECT document_a FROM apm UNION ALL SELECT document_b FROM apm) ";
  auto unsettled = [](const char* d) {
    return "(" + std::string(d) + ".lifecycle_state <> 'APPROVED' AND NOT (" + d +
           ".lifecycle_state = 'REVIEW_REQUIRED' AND " + d + ".status = 'Jāpārbauda'))";
  };
  change_if(db,
            "SELECT 1 " + std::string(active_pending_matches_from_sql()) + " AND (" + unsettled("da") + " OR " +
                unsettled("db") + ") LIMIT 1",
            open_ids +
                "UPDATE documents SET lifecycle_state = 'REVIEW_REQUIRED', status = 'Jāpārbauda' "
                "WHERE " +
                not_closed_state_sql("lifecycle_state", {APPROVED}) + " AND id IN (SELECT id FROM open_ids)");
  const std::string reviewed = " WHERE lifecycle_state = 'REVIEW_REQUIRED' AND id NOT IN (SELECT id FROM open_ids)";
  change_if(db, open_ids + "SELECT 1 FROM documents" + reviewed + " LIMIT 1",
            open_ids + "UPDATE documents SET lifecycle_state = 'READY_FOR_APPROVAL', status = 'Pārskatīts'" + reviewed);
}

}  // namespace

std::int64_t duplicate_root(Db& db, std::int64_t id) {
  Statement link_of = db.prepare("SELECT duplicate_of_document_id AS target FROM documents WHERE id = ?");
  return walk_to_root(id, [&link_of](std::int64_t x) -> std::optional<std::int64_t> {
    std::optional<Row> row = link_of.query_one(x);
    if (!row) return std::nullopt;
    return row->opt_integer("target");
  });
}

void repair_duplicate_graph_conn(Db& db) {
  // Outside a transaction every read below would take and drop the file lock and revalidate the page cache on its
  // own; one read transaction, which the first change turns into the caller's write transaction, avoids that.
  if (!db.in_transaction()) db.exec("BEGIN");
  Links links;
  std::vector<std::int64_t> linked;
  // Sorted here: ORDER BY id would make SQLite walk the whole table instead of the link index.
  for (const Row& row : db.query("SELECT id, duplicate_of_document_id AS target FROM documents "
                                 "WHERE duplicate_of_document_id IS NOT NULL")) {
    links.emplace(row.integer("id"), row.integer("target"));
    linked.push_back(row.integer("id"));
  }
  std::sort(linked.begin(), linked.end());

  // Flatten. Roots do not move when a link is shortened, so later walks may use the updated map.
  for (std::int64_t id : linked) {
    std::int64_t root = root_in(links, id);
    if (root != id && links[id] != root) {
      db.run("UPDATE documents SET duplicate_of_document_id = ? WHERE id = ?", root, id);
      links[id] = root;
    }
  }

  remove_object_links_of_rejected(db);
  carry_matches_to_roots(db, links);
  rederive_review_states(db);
}

}  // namespace oske::intake
