#include "server/objects/object_upgrades.h"

#include <string>

#include "server/objects/period_migration.h"
#include "server/store/connection.h"
#include "server/store/upgrade_steps.h"

namespace oske::objects {

namespace {

using store::Db;

// Runs `change` only when `test` finds a row, so an up-to-date database is only read.
void change_if(Db& db, const std::string& test, const std::string& change) {
  if (db.query_one(test)) db.run(change);
}

void backfill_from_canonical(Db& db) {
  const std::string pending =
      " WHERE object_id IS NULL AND EXISTS (SELECT 1 FROM object_documents od "
      "WHERE od.document_id = approved_works.canonical_document_id)";
  change_if(db, "SELECT 1 FROM approved_works" + pending + " LIMIT 1",
            "UPDATE approved_works SET object_id = (SELECT MIN(od.object_id) FROM object_documents od "
            "WHERE od.document_id = approved_works.canonical_document_id)" +
                pending);
}

// A source marked CANONICAL wins; otherwise the lowest object id among the sources' assignments.
void backfill_from_sources(Db& db) {
  const std::string pending =
      " WHERE object_id IS NULL AND EXISTS (SELECT 1 FROM approved_work_sources s "
      "JOIN object_documents od ON od.document_id = s.document_id WHERE s.approved_work_id = approved_works.id)";
  change_if(db, "SELECT 1 FROM approved_works" + pending + " LIMIT 1",
            "UPDATE approved_works SET object_id = (SELECT od.object_id FROM approved_work_sources s "
            "JOIN object_documents od ON od.document_id = s.document_id "
            "WHERE s.approved_work_id = approved_works.id "
            "ORDER BY CASE WHEN s.relation = 'CANONICAL' THEN 0 ELSE 1 END, od.object_id LIMIT 1)" +
                pending);
}

// The canonical worksheet's object first, then the sources' for the works still without one.
void link_approved_works_to_objects(Db& db) {
  // approved_works has no index on object_id: one scan decides whether either back-fill has work.
  if (!db.query_one("SELECT 1 FROM approved_works WHERE object_id IS NULL LIMIT 1")) return;
  backfill_from_canonical(db);
  backfill_from_sources(db);
}

void archive_approved_of_archived_objects(Db& db) {
  const std::string pending =
      " WHERE lifecycle_state = 'APPROVED' AND COALESCE(status, '') <> 'Arhīvs' AND id IN "
      "(SELECT od.document_id FROM object_documents od JOIN objects o ON o.id = od.object_id "
      "WHERE o.status = 'Arhīvs')";
  change_if(db, "SELECT 1 FROM documents" + pending + " LIMIT 1", "UPDATE documents SET status = 'Arhīvs'" + pending);
}

}  // namespace

void add_upgrade_steps() {
  store::add_upgrade_step("approved-work-objects", link_approved_works_to_objects);
  store::add_upgrade_step("object-periods-v1", migrate_object_periods);
  store::add_upgrade_step("archived-object-worksheets", archive_approved_of_archived_objects);
}

}  // namespace oske::objects
