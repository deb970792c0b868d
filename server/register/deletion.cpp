#include "server/register/deletion.h"

#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "common_core/core/errors.h"
#include "server/objects/period_guard.h"
#include "server/register/register_messages.h"
#include "server/store/connection.h"

namespace oske::registry {
namespace {

Json policy(std::string_view mode, std::string_view message) {
  Json out = Json::object();
  out["mode"] = mode;
  out["message"] = message;
  return out;
}

// Finished or archived, handed on in accounting, or with an accounting document: its worksheets are history.
bool object_closed(store::Db& db, std::int64_t object_id) {
  return db
      .query_one(
          "SELECT 1 FROM objects WHERE id = ? AND (status IN ('Pabeigts', 'Arhīvs') OR "
          "COALESCE(accounting_status, 'Nav gatavs') <> 'Nav gatavs' OR COALESCE(accounting_pdf, '') <> '')",
          object_id)
      .has_value();
}

}  // namespace

Json document_delete_policy(std::int64_t dbid) {
  std::optional<Json> policy = store::with_db([&](store::Db& db) { return document_delete_policy(db, dbid); });
  if (!policy) throw NotFoundError(std::string(DOCUMENT_NOT_FOUND));
  return std::move(*policy);
}

std::optional<Json> document_delete_policy(store::Db& db, std::int64_t dbid) {
  auto row = db.query_one("SELECT lifecycle_state FROM documents WHERE id = ?", dbid);
  if (!row) return std::nullopt;
  const std::string state = row->text("lifecycle_state");
  std::vector<store::Row> canonical_works =
      db.query("SELECT object_id FROM approved_works WHERE canonical_document_id = ?", dbid);
  auto link = db.query_one("SELECT object_id FROM object_documents WHERE document_id = ?", dbid);
  const bool only_duplicate_source = !db.query_one(
      "SELECT 1 FROM approved_work_sources WHERE document_id = ? AND relation <> 'DUPLICATE_SOURCE'", dbid);

  if (state == "REJECTED_DUPLICATE" && canonical_works.empty() && !link && only_duplicate_source) {
    return policy("NORMAL", DELETE_NORMAL);
  }
  std::set<std::int64_t> objects;
  if (link) objects.insert(link->integer("object_id"));
  for (const store::Row& work : canonical_works) {
    if (auto id = work.opt_integer("object_id")) objects.insert(*id);
  }
  for (std::int64_t id : objects) {
    if (object_closed(db, id)) return policy("BLOCKED", DELETE_BLOCKED);
  }
  if (state == "APPROVED" || !canonical_works.empty()) return policy("CRITICAL", DELETE_CRITICAL);
  return policy("NORMAL", DELETE_NORMAL);
}

void delete_document(std::int64_t dbid) {
  // The guard, the policy and the deletion share one write transaction: an approval, a resolution or an object
  // closed by another request in between must be seen by the policy that decides, not by a stale reading.
  store::with_db([&](store::Db& db) {
    db.begin_immediate();
    objects::assert_period_document_editable(db, dbid);
    std::optional<Json> found = document_delete_policy(db, dbid);
    if (!found) throw NotFoundError(std::string(DOCUMENT_NOT_FOUND));
    if (found->at("mode") == "BLOCKED") throw RefusalError(std::string(DELETE_BLOCKED));
    db.run("DELETE FROM approved_work_sources WHERE document_id = ?", dbid);
    db.run("DELETE FROM approved_works WHERE canonical_document_id = ?", dbid);
    db.run("UPDATE documents SET duplicate_of_document_id = NULL WHERE duplicate_of_document_id = ?", dbid);
    // A billing period that lists the worksheet refuses this step (no cascade), and the whole deletion with it.
    db.run("DELETE FROM documents WHERE id = ?", dbid);
    db.run("DELETE FROM employees WHERE id NOT IN (SELECT employee_id FROM document_employees)");
  });
}

}  // namespace oske::registry
