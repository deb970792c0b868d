#include "server/store/init_db.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "server/store/clock.h"
#include "server/store/connection.h"
#include "server/store/duplicate_graph.h"
#include "server/store/period_migration.h"
#include "server/store/schema.h"

namespace oske::store {

namespace {

struct Column {
  std::string_view name;
  std::string_view definition;
};

// Reads the table's columns once and appends the missing ones in the given order. Identifiers come from this
// file only; no value is ever part of the SQL text.
void add_missing_columns(Db& db, std::string_view table, std::initializer_list<Column> columns) {
  const std::vector<std::string> present = table_columns(db, table);
  for (const Column& column : columns) {
    if (std::find(present.begin(), present.end(), column.name) != present.end()) continue;
    db.exec("ALTER TABLE " + std::string(table) + " ADD COLUMN " + std::string(column.name) + " " +
            std::string(column.definition));
  }
}

// Runs `change` only when `test` finds a row, so an up-to-date database is only read.
void change_if(Db& db, const std::string& test, const std::string& change) {
  if (db.query_one(test)) db.run(change);
}

void fill_accounting_period(Db& db) {
  std::optional<Row> row = db.query_one("SELECT date_from, date_to FROM accounting_period_settings WHERE id = 1");
  if (row && !row->opt_text("date_from").value_or("").empty() && !row->opt_text("date_to").value_or("").empty()) {
    return;
  }
  auto [first, last] = default_accounting_period();
  if (row) {
    db.run("UPDATE accounting_period_settings SET date_from = ?, date_to = ? WHERE id = 1", first, last);
  } else {
    db.run("INSERT INTO accounting_period_settings (id, date_from, date_to) VALUES (1, ?, ?)", first, last);
  }
}

void add_columns(Db& db) {
  add_missing_columns(db, "work_items", {{"service_name_snapshot", "TEXT"}, {"unit_snapshot", "TEXT"}});
  add_missing_columns(db, "catalog", {{"group_id", "INTEGER REFERENCES catalog_groups(id)"}});
  db.exec("CREATE INDEX IF NOT EXISTS idx_catalog_group ON catalog(group_id)");
  add_missing_columns(db, "documents",
                      {{"lifecycle_state", "TEXT NOT NULL DEFAULT 'INCOMING'"},
                       {"duplicate_of_document_id", "INTEGER REFERENCES documents(id)"}});
  db.exec(
      "CREATE INDEX IF NOT EXISTS idx_documents_lifecycle ON documents(lifecycle_state);"
      "CREATE INDEX IF NOT EXISTS idx_documents_duplicate_of ON documents(duplicate_of_document_id);"
      // The register's counts read every worksheet's state and status: from this index alone, without table rows.
      "CREATE INDEX IF NOT EXISTS idx_documents_state_status ON documents(lifecycle_state, status);"
      // The register's pages: newest import first, in all worksheets or within one stored state, walked in order
      // so that a page reads its own rows only.
      "CREATE INDEX IF NOT EXISTS idx_documents_received ON documents(received_at);"
      "CREATE INDEX IF NOT EXISTS idx_documents_state_received ON documents(lifecycle_state, received_at);");
  add_missing_columns(
      db, "object_documents",
      {{"billing_type", "TEXT NOT NULL DEFAULT 'HOUSE'"}, {"billing_recipient", "TEXT NOT NULL DEFAULT ''"}});
  add_missing_columns(db, "approved_works",
                      {{"billing_type", "TEXT NOT NULL DEFAULT 'HOUSE'"},
                       {"billing_recipient", "TEXT NOT NULL DEFAULT ''"},
                       {"object_id", "INTEGER REFERENCES objects(id)"}});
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

void add_object_columns(Db& db) {
  add_missing_columns(db, "objects",
                      {{"object_type", "TEXT NOT NULL DEFAULT 'Gabaldarbs'"},
                       {"period_start", "TEXT"},
                       {"period_end", "TEXT"},
                       {"accounting_status", "TEXT NOT NULL DEFAULT 'Nav gatavs'"},
                       {"accounting_pdf", "TEXT"},
                       {"accounting_pdfs", "TEXT NOT NULL DEFAULT '[]'"},
                       {"accounting_generated_at", "TEXT"},
                       {"accounting_submitted_at", "TEXT"}});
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

void archive_approved_of_archived_objects(Db& db) {
  const std::string pending =
      " WHERE lifecycle_state = 'APPROVED' AND COALESCE(status, '') <> 'Arhīvs' AND id IN "
      "(SELECT od.document_id FROM object_documents od JOIN objects o ON o.id = od.object_id "
      "WHERE o.status = 'Arhīvs')";
  change_if(db, "SELECT 1 FROM documents" + pending + " LIMIT 1", "UPDATE documents SET status = 'Arhīvs'" + pending);
}

}  // namespace

void init_db(const std::filesystem::path& path) {
  with_db(path, [](Db& db) {
    run_schema_script(db);
    migrate_invoice_batches(db);
    fill_accounting_period(db);
    add_columns(db);
    // approved_works has no index on object_id: one scan decides whether either back-fill has work.
    const bool works_without_object =
        db.query_one("SELECT 1 FROM approved_works WHERE object_id IS NULL LIMIT 1").has_value();
    if (works_without_object) backfill_from_canonical(db);
    add_object_columns(db);
    migrate_object_periods(db);
    if (works_without_object) backfill_from_sources(db);
    repair_duplicate_graph_conn(db);
    archive_approved_of_archived_objects(db);
  });
}

void init_db() { init_db(app_paths().db()); }

}  // namespace oske::store
