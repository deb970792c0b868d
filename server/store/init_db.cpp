/*
 * Brings a database file up to the current schema on one connection and in a fixed order. The
 * schema script and the invoice batch migration run first, then the accounting period gets its
 * dates, then columns absent from older tables are appended. The registered upgrade steps come
 * last, when the tables already have those columns. The helpers here look at what is stored before
 * they write, so a repeated run finds nothing left for them to add. An exception from one step
 * leaves the steps after it unrun.
 */
#include "server/store/init_db.h"

#include <algorithm>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "server/store/clock.h"
#include "server/store/connection.h"
#include "server/store/schema.h"
#include "server/store/upgrade_steps.h"

namespace oske::store {

namespace {

struct Column {
  std::string_view name;
  std::string_view definition;
};

// Reads the table's columns once and appends the missing ones in the given order. Identifiers come from this
// file only; no value is ever part of the SQL text.
void add_missing_columns(Db& db, std::string_view table, std::initializer_list<Column> columns) {
  // SQLite's ADD COLUMN has no IF NOT EXISTS, so the presence test in the loop is what lets a
  // second run pass. The list is not refreshed after an addition: one call must not name a column
  // twice.
  const std::vector<std::string> present = table_columns(db, table);
  for (const Column& column : columns) {
    if (std::find(present.begin(), present.end(), column.name) != present.end()) continue;
    // SQLite adds a NOT NULL column to an existing table only with a non-null default, and, while
    // foreign keys are enforced, a REFERENCES column only with a NULL default. The definitions
    // below keep to both rules.
    db.exec("ALTER TABLE " + std::string(table) + " ADD COLUMN " + std::string(column.name) + " " +
            std::string(column.definition));
  }
}

// The two dates count as a pair: if either is NULL or empty, both are replaced. With 2025-03-01
// and '' stored, a run in July 2025 writes 2025-07-01 and 2025-07-31.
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
  // Has to follow the column: on an older catalog table the index would fail on the unknown
  // group_id.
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

}  // namespace

void init_db(const std::filesystem::path& path) {
  // Checked before with_db opens the path, so a missing registration fails before a database file
  // can appear.
  if (!upgrade_steps_added()) throw std::logic_error("init_db: the subsystems' upgrade steps were not added");
  with_db(path, [](Db& db) {
    run_schema_script(db);
    migrate_invoice_batches(db);
    fill_accounting_period(db);
    add_columns(db);
    add_object_columns(db);
    run_upgrade_steps(db);
  });
}

void init_db() { init_db(app_paths().db()); }

}  // namespace oske::store
