/*
 * Creates the store's tables, indexes and seed rows, and rebuilds object_periods into the form
 * that carries invoice_batch. The script leaves existing tables, indexes and seed rows as they
 * are, so it can run on a new or an older database. migrate_invoice_batches needs object_periods
 * to exist, so it comes after the script; it looks at the table's columns to decide whether the
 * rebuild is still due. The script's run commits, and so does a rebuild, so work the caller left
 * open on the same connection is stored with them.
 */
#include "server/store/schema.h"

#include "common_core/core/errors.h"
#include "server/store/store_messages.h"

namespace oske::store {

namespace {

// Tables in their final form, except object_periods (first form) and the two work_items snapshot columns, which
// every database receives by addition. Indexes over added columns and legacy_period_dates come later in init_db.
constexpr std::string_view SCHEMA_SCRIPT = R"sql(
PRAGMA foreign_keys=ON;

CREATE TABLE IF NOT EXISTS payroll_settings (
  id INTEGER PRIMARY KEY CHECK(id=1),
  office_percent TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS accounting_period_settings (
  id INTEGER PRIMARY KEY CHECK(id=1),
  date_from TEXT NOT NULL,
  date_to TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS documents (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  document_id TEXT NOT NULL,
  revision INTEGER NOT NULL DEFAULT 1,
  work_date TEXT NOT NULL,
  address TEXT NOT NULL,
  work_coefficient REAL NOT NULL,
  transport_coefficient REAL NOT NULL,
  transport_price REAL NOT NULL,
  mechanism_rate REAL NOT NULL,
  vat_rate REAL NOT NULL,
  service_base REAL NOT NULL,
  expense_total REAL NOT NULL,
  mechanism_amount REAL NOT NULL,
  work_coefficient_amount REAL NOT NULL,
  transport_amount REAL NOT NULL,
  subtotal REAL NOT NULL,
  vat_amount REAL NOT NULL,
  total REAL NOT NULL,
  received_at TEXT NOT NULL,
  source_payload TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'Importēts',
  lifecycle_state TEXT NOT NULL DEFAULT 'INCOMING',
  duplicate_of_document_id INTEGER REFERENCES documents(id),
  UNIQUE(document_id, revision)
);

CREATE TABLE IF NOT EXISTS employees (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  full_name TEXT NOT NULL UNIQUE COLLATE NOCASE,
  normalized_name TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS document_employees (
  document_id INTEGER NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
  employee_id INTEGER NOT NULL REFERENCES employees(id),
  PRIMARY KEY(document_id, employee_id)
);

CREATE TABLE IF NOT EXISTS work_items (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  document_id INTEGER NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  service_code TEXT NOT NULL,
  quantity REAL NOT NULL,
  unit_price REAL NOT NULL,
  mechanism INTEGER NOT NULL DEFAULT 0,
  line_total REAL NOT NULL
);

CREATE TABLE IF NOT EXISTS document_expenses (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  document_id INTEGER NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  description TEXT NOT NULL,
  amount REAL NOT NULL
);

CREATE TABLE IF NOT EXISTS document_matches (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  document_a INTEGER NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
  document_b INTEGER NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
  score INTEGER NOT NULL,
  reasons_json TEXT NOT NULL,
  decision TEXT NOT NULL DEFAULT 'pending',
  created_at TEXT NOT NULL,
  UNIQUE(document_a, document_b)
);

CREATE TABLE IF NOT EXISTS objects (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  object_code TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  address TEXT NOT NULL,
  location TEXT NOT NULL DEFAULT '',
  object_type TEXT NOT NULL DEFAULT 'Gabaldarbs',
  period_start TEXT,
  period_end TEXT,
  status TEXT NOT NULL DEFAULT 'Aktīvs',
  accounting_status TEXT NOT NULL DEFAULT 'Nav gatavs',
  accounting_pdf TEXT,
  accounting_pdfs TEXT NOT NULL DEFAULT '[]',
  accounting_generated_at TEXT,
  accounting_submitted_at TEXT,
  created_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS app_migrations (
  name TEXT PRIMARY KEY
);

CREATE TABLE IF NOT EXISTS object_periods (
  id INTEGER PRIMARY KEY,
  object_id INTEGER NOT NULL REFERENCES objects(id),
  date_from TEXT NOT NULL,
  date_to TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT 'OPEN',
  pdfs TEXT NOT NULL DEFAULT '[]',
  generated_at TEXT,
  submitted_at TEXT,
  UNIQUE(object_id, date_from, date_to)
);

CREATE TABLE IF NOT EXISTS object_period_documents (
  period_id INTEGER NOT NULL REFERENCES object_periods(id),
  document_id INTEGER NOT NULL UNIQUE REFERENCES documents(id),
  PRIMARY KEY(period_id, document_id)
);

CREATE TABLE IF NOT EXISTS object_period_history (
  id INTEGER PRIMARY KEY,
  period_id INTEGER NOT NULL REFERENCES object_periods(id),
  pdfs TEXT NOT NULL,
  generated_at TEXT,
  submitted_at TEXT
);

CREATE TABLE IF NOT EXISTS object_documents (
  object_id INTEGER NOT NULL REFERENCES objects(id) ON DELETE CASCADE,
  document_id INTEGER NOT NULL UNIQUE REFERENCES documents(id) ON DELETE CASCADE,
  billing_type TEXT NOT NULL DEFAULT 'HOUSE',
  billing_recipient TEXT NOT NULL DEFAULT '',
  PRIMARY KEY(object_id, document_id)
);

CREATE TABLE IF NOT EXISTS catalog_groups (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE COLLATE NOCASE,
  prefix TEXT NOT NULL UNIQUE COLLATE NOCASE,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS catalog (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  code TEXT NOT NULL UNIQUE COLLATE NOCASE,
  group_id INTEGER REFERENCES catalog_groups(id),
  name TEXT NOT NULL,
  unit TEXT NOT NULL,
  price REAL NOT NULL DEFAULT 0,
  mechanism INTEGER NOT NULL DEFAULT 0,
  active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS document_office_state (
  document_id INTEGER PRIMARY KEY REFERENCES documents(id) ON DELETE CASCADE,
  state TEXT NOT NULL DEFAULT 'Labots',
  data_json TEXT NOT NULL,
  work_date TEXT NOT NULL,
  address TEXT NOT NULL,
  total REAL NOT NULL,
  updated_at TEXT NOT NULL,
  approved_at TEXT
);

-- The workers' names of each worksheet as the register lists them (joined by commas, in the code's order), written
-- with the worksheet: the list never decodes the stored codes again to show them.
CREATE TABLE IF NOT EXISTS document_workers_text (
  document_id INTEGER PRIMARY KEY REFERENCES documents(id) ON DELETE CASCADE,
  workers TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS document_edit_log (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  document_id INTEGER NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
  action TEXT NOT NULL,
  before_json TEXT,
  after_json TEXT NOT NULL,
  created_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS approved_works (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  canonical_document_id INTEGER NOT NULL REFERENCES documents(id),
  object_id INTEGER REFERENCES objects(id),
  billing_type TEXT NOT NULL DEFAULT 'HOUSE',
  billing_recipient TEXT NOT NULL DEFAULT '',
  version INTEGER NOT NULL DEFAULT 1,
  data_json TEXT NOT NULL,
  total REAL NOT NULL,
  status TEXT NOT NULL DEFAULT 'ACTIVE',
  correction_reason TEXT,
  approved_at TEXT NOT NULL,
  superseded_at TEXT,
  UNIQUE(canonical_document_id, version)
);

CREATE TABLE IF NOT EXISTS approved_work_sources (
  approved_work_id INTEGER NOT NULL REFERENCES approved_works(id) ON DELETE CASCADE,
  document_id INTEGER NOT NULL REFERENCES documents(id),
  relation TEXT NOT NULL DEFAULT 'SOURCE',
  PRIMARY KEY(approved_work_id, document_id)
);

INSERT OR IGNORE INTO payroll_settings(id, office_percent) VALUES (1, '45');
INSERT OR IGNORE INTO accounting_period_settings(id, date_from, date_to) VALUES (1, '', '');

CREATE INDEX IF NOT EXISTS idx_documents_document_id ON documents(document_id);
CREATE INDEX IF NOT EXISTS idx_documents_date ON documents(work_date);
CREATE INDEX IF NOT EXISTS idx_documents_address ON documents(address);
CREATE INDEX IF NOT EXISTS idx_employees_normalized ON employees(normalized_name);
CREATE INDEX IF NOT EXISTS idx_items_code ON work_items(service_code);
CREATE INDEX IF NOT EXISTS idx_matches_decision ON document_matches(decision);
CREATE INDEX IF NOT EXISTS idx_objects_status ON objects(status);
CREATE INDEX IF NOT EXISTS idx_objects_address ON objects(address);
CREATE INDEX IF NOT EXISTS idx_catalog_active ON catalog(active);
CREATE INDEX IF NOT EXISTS idx_catalog_name ON catalog(name);
CREATE INDEX IF NOT EXISTS idx_office_state_state ON document_office_state(state);
CREATE INDEX IF NOT EXISTS idx_edit_log_document ON document_edit_log(document_id);
CREATE INDEX IF NOT EXISTS idx_approved_works_active ON approved_works(status);
CREATE INDEX IF NOT EXISTS idx_approved_sources_document ON approved_work_sources(document_id);
-- Not in the original schema: the register reads a worksheet's lines and the open questions of either side by
-- worksheet, which without these scans the whole table per worksheet.
CREATE INDEX IF NOT EXISTS idx_items_document ON work_items(document_id);
CREATE INDEX IF NOT EXISTS idx_expenses_document ON document_expenses(document_id);
CREATE INDEX IF NOT EXISTS idx_matches_document_b ON document_matches(document_b);
-- The register's date bounds apply to the office copy's date where there is one; the search finds the worksheets
-- of the employees whose names match.
CREATE INDEX IF NOT EXISTS idx_office_state_work_date ON document_office_state(work_date);
CREATE INDEX IF NOT EXISTS idx_document_employees_employee ON document_employees(employee_id);
)sql";

// SQLite cannot drop a UNIQUE constraint from a table in place, so the table is built again under
// a second name, filled, and renamed to the old one. The old rule allowed one row per object and
// date range; the partial index keeps that rule for rows with invoice_batch 0 only. With object 7
// and 2025-05-01 to 2025-05-31, a second row with batch 0 is refused, while one with batch 1 is
// accepted beside it. Call it in an open transaction with foreign keys off.
void copy_into_final_form(Db& db) {
  // Ids are copied unchanged, because object_period_documents and object_period_history point at
  // periods by id. The first CREATE has no IF NOT EXISTS: a leftover object_periods_new makes the
  // script fail instead of mixing its rows in.
  db.exec(R"sql(
CREATE TABLE object_periods_new (
  id INTEGER PRIMARY KEY,
  object_id INTEGER NOT NULL REFERENCES objects(id),
  date_from TEXT NOT NULL,
  date_to TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT 'OPEN',
  pdfs TEXT NOT NULL DEFAULT '[]',
  generated_at TEXT,
  submitted_at TEXT,
  invoice_batch INTEGER NOT NULL DEFAULT 0
);
INSERT INTO object_periods_new (id, object_id, date_from, date_to, state, pdfs, generated_at, submitted_at,
                                invoice_batch)
  SELECT id, object_id, date_from, date_to, state, pdfs, generated_at, submitted_at, 0 FROM object_periods;
DROP TABLE object_periods;
ALTER TABLE object_periods_new RENAME TO object_periods;
CREATE UNIQUE INDEX IF NOT EXISTS legacy_period_dates ON object_periods(object_id, date_from, date_to)
  WHERE invoice_batch=0;
)sql");
  if (db.query_one("PRAGMA foreign_key_check")) throw ValidationError(std::string(PERIOD_LINKS_INVALID));
}

}  // namespace

std::vector<std::string> table_columns(Db& db, std::string_view table) {
  std::vector<std::string> names;
  for (const Row& row : db.query("SELECT name FROM pragma_table_info(?)", table)) names.push_back(row.text("name"));
  return names;
}

void run_schema_script(Db& db) {
  // A table that exists with fewer columns is left as it is, since IF NOT EXISTS looks at the name
  // alone. An index in the script must therefore name only columns that an older table has too, or
  // the script stops there. The seed rows use INSERT OR IGNORE on id 1: an office_percent changed
  // to 50 keeps that value on the next run.
  db.exec(SCHEMA_SCRIPT);
  db.commit();
}

void migrate_invoice_batches(Db& db) {
  // The column doubles as the mark that the rebuild is done: it and legacy_period_dates are made
  // in one transaction, so a rebuild leaves both or neither. A missing table gives no names and
  // would go on into the rebuild, which then fails on its SELECT.
  for (const std::string& name : table_columns(db, "object_periods")) {
    if (name == "invoice_batch") return;
  }
  // Whatever the caller had pending becomes permanent here and is not undone if the rebuild fails.
  db.commit();
  // The switch is ignored inside a transaction, hence the commit first. The drop and rename must not cascade into
  // or be refused by the referencing tables, whose references simply name the rebuilt table afterwards.
  db.exec("PRAGMA foreign_keys=OFF");
  try {
    // Takes the write lock at once, so no other connection can add or change a period between the
    // copy and the drop of the old table.
    db.begin_immediate();
    copy_into_final_form(db);
    // Still inside the try: after a failed commit, too, the rollback and the foreign key switch
    // have to be attempted.
    db.commit();
  } catch (...) {
    // The rebuild's own failure is the one to report; each repair step is tried regardless of the other.
    try {
      // The rollback goes first because the foreign key switch below has no effect while the
      // transaction is open.
      db.rollback();
    } catch (...) {
    }
    try {
      db.exec("PRAGMA foreign_keys=ON");
    } catch (...) {
    }
    // Rethrows the exception that ended the rebuild, since those of the two repair steps were
    // caught in their own blocks.
    throw;
  }
  // The commit has closed the transaction, so the switch takes effect, and the connection goes
  // back to the caller enforcing its references.
  db.exec("PRAGMA foreign_keys=ON");
}

}  // namespace oske::store
