/*
 * Runs init_db on throwaway databases and checks what it leaves there: at a path that does not
 * exist yet, on a database it has already built, and on a hand-written older schema with rows. The
 * expected tables and indexes at the top describe a new database; the upgrade test compares an
 * upgraded file with a freshly built one instead. The tests of the data steps share a pattern: a
 * first init_db creates the tables, rows are inserted that a step must react to, and a second
 * init_db does the work that is then checked.
 */
#include "server/store/init_db.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "common_core/core/errors.h"
#include "server/store/errors.h"
#include "server/store/schema.h"
#include "server/store/store_messages.h"
#include "server/store/store_test_support.h"

namespace oske::store {
namespace {

using testing::local_time;
using testing::PinnedClock;
using testing::StoreTest;

using Columns = std::vector<std::string>;

// Column order counts in this map, because the new database test compares vectors. An upgraded
// database has its added columns at the end instead, so the upgrade test takes only the table
// names from here and compares the definitions as sets.
const std::map<std::string, Columns>& final_tables() {
  static const std::map<std::string, Columns> tables = {
      {"payroll_settings", {"id", "office_percent"}},
      {"accounting_period_settings", {"id", "date_from", "date_to"}},
      {"documents",
       {"id",
        "document_id",
        "revision",
        "work_date",
        "address",
        "work_coefficient",
        "transport_coefficient",
        "transport_price",
        "mechanism_rate",
        "vat_rate",
        "service_base",
        "expense_total",
        "mechanism_amount",
        "work_coefficient_amount",
        "transport_amount",
        "subtotal",
        "vat_amount",
        "total",
        "received_at",
        "source_payload",
        "status",
        "lifecycle_state",
        "duplicate_of_document_id"}},
      {"employees", {"id", "full_name", "normalized_name"}},
      {"document_employees", {"document_id", "employee_id"}},
      {"work_items",
       {"id", "document_id", "position", "service_code", "quantity", "unit_price", "mechanism", "line_total",
        "service_name_snapshot", "unit_snapshot"}},
      {"document_expenses", {"id", "document_id", "position", "description", "amount"}},
      {"document_matches", {"id", "document_a", "document_b", "score", "reasons_json", "decision", "created_at"}},
      {"objects",
       {"id", "object_code", "name", "address", "location", "object_type", "period_start", "period_end", "status",
        "accounting_status", "accounting_pdf", "accounting_pdfs", "accounting_generated_at", "accounting_submitted_at",
        "created_at"}},
      {"app_migrations", {"name"}},
      {"object_periods",
       {"id", "object_id", "date_from", "date_to", "state", "pdfs", "generated_at", "submitted_at", "invoice_batch"}},
      {"object_period_documents", {"period_id", "document_id"}},
      {"object_period_history", {"id", "period_id", "pdfs", "generated_at", "submitted_at"}},
      {"object_documents", {"object_id", "document_id", "billing_type", "billing_recipient"}},
      {"catalog_groups", {"id", "name", "prefix", "created_at", "updated_at"}},
      {"catalog",
       {"id", "code", "group_id", "name", "unit", "price", "mechanism", "active", "created_at", "updated_at"}},
      {"document_office_state",
       {"document_id", "state", "data_json", "work_date", "address", "total", "updated_at", "approved_at"}},
      {"document_workers_text", {"document_id", "workers"}},
      {"document_edit_log", {"id", "document_id", "action", "before_json", "after_json", "created_at"}},
      {"approved_works",
       {"id", "canonical_document_id", "object_id", "billing_type", "billing_recipient", "version", "data_json",
        "total", "status", "correction_reason", "approved_at", "superseded_at"}},
      {"approved_work_sources", {"approved_work_id", "document_id", "relation"}},
  };
  return tables;
}

// Index name -> "table(columns)".
const std::map<std::string, std::string>& final_indexes() {
  // The spelling has to match what index_shapes builds: key columns in index order, joined by a
  // comma without a space. Uniqueness and a WHERE clause do not appear in this form, so the new
  // database test asks for those of legacy_period_dates separately.
  static const std::map<std::string, std::string> indexes = {
      {"idx_documents_document_id", "documents(document_id)"},
      {"idx_documents_date", "documents(work_date)"},
      {"idx_documents_address", "documents(address)"},
      {"idx_documents_lifecycle", "documents(lifecycle_state)"},
      {"idx_documents_duplicate_of", "documents(duplicate_of_document_id)"},
      {"idx_employees_normalized", "employees(normalized_name)"},
      {"idx_items_code", "work_items(service_code)"},
      {"idx_matches_decision", "document_matches(decision)"},
      {"idx_objects_status", "objects(status)"},
      {"idx_objects_address", "objects(address)"},
      {"idx_catalog_active", "catalog(active)"},
      {"idx_catalog_name", "catalog(name)"},
      {"idx_catalog_group", "catalog(group_id)"},
      {"idx_office_state_state", "document_office_state(state)"},
      {"idx_edit_log_document", "document_edit_log(document_id)"},
      {"idx_approved_works_active", "approved_works(status)"},
      {"idx_approved_sources_document", "approved_work_sources(document_id)"},
      {"idx_items_document", "work_items(document_id)"},
      {"idx_expenses_document", "document_expenses(document_id)"},
      {"idx_matches_document_b", "document_matches(document_b)"},
      {"idx_documents_state_status", "documents(lifecycle_state,status)"},
      {"idx_documents_received", "documents(received_at)"},
      {"idx_documents_state_received", "documents(lifecycle_state,received_at)"},
      {"idx_office_state_work_date", "document_office_state(work_date)"},
      {"idx_document_employees_employee", "document_employees(employee_id)"},
      {"legacy_period_dates", "object_periods(object_id,date_from,date_to)"},
  };
  return indexes;
}

// Everything about a table's columns and references except their order, which differs after an upgrade.
std::set<std::string> column_definitions(Db& db, const std::string& table) {
  // Each column and each foreign key becomes one JSON string in the same set, so two tables
  // compare equal when their definitions match in any order. The two kinds cannot be mistaken for
  // each other, because their rows have different field names.
  std::set<std::string> out;
  for (const Row& row : db.query("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?)", table)) {
    out.insert(row.to_json().dump());
  }
  // The names table, from and to are SQL keywords, so the quotes are required.
  for (const Row& row :
       db.query("SELECT \"table\", \"from\", \"to\", on_delete FROM pragma_foreign_key_list(?)", table)) {
    out.insert(row.to_json().dump());
  }
  return out;
}

// Reads the indexes from the database itself in the form of final_indexes. SQLite creates the
// sqlite_autoindex_ entries on its own for UNIQUE and PRIMARY KEY constraints; they are left out
// because the schema does not name them.
std::map<std::string, std::string> index_shapes(Db& db) {
  std::map<std::string, std::string> out;
  for (const Row& index : db.query("SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' AND "
                                   "name NOT LIKE 'sqlite_autoindex_%'")) {
    std::string shape = index.text("tbl_name") + "(";
    for (const Row& column : db.query("SELECT name FROM pragma_index_info(?) ORDER BY seqno", index.text("name"))) {
      // The last character tells whether a comma is due. After "documents(" it is the bracket, so
      // lifecycle_state goes in bare; then it is a letter, so status gets a comma, and the closed
      // text is "documents(lifecycle_state,status)". ORDER BY seqno matters, since the order of
      // key columns decides which queries an index can serve.
      shape += (shape.back() == '(' ? "" : ",") + column.text("name");
    }
    out[index.text("name")] = shape + ")";
  }
  return out;
}

class InitDbTest : public StoreTest {};

// The two pinned moments try the ends of the default month. A day in the middle of December must
// give the whole of that month without slipping into the next year, and the last second of 29
// February 2024 must still give February with its leap day.
TEST_F(InitDbTest, NewDatabaseHasTheFinalSchemaAndSeedRows) {
  struct Case {
    std::chrono::system_clock::time_point at;
    const char* first;
    const char* last;
  } cases[] = {{local_time(2025, 12, 15), "2025-12-01", "2025-12-31"},
               {local_time(2024, 2, 29, 23, 59, 59), "2024-02-01", "2024-02-29"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    testing::TempDir dir;
    // None of these nested folders exists yet. SQLite creates a missing file but not a missing
    // folder, so init_db has to make them before the database can be opened.
    const std::filesystem::path path = dir.path() / "not" / "yet" / "data" / "oske-trombel.db";
    PinnedClock pinned(c.at);
    init_db(path);
    with_db(path, [&c](Db& db) {
      std::map<std::string, Columns> tables;
      // SQLite adds sqlite_sequence by itself once a table uses AUTOINCREMENT, so it is kept out
      // of the comparison. Any other table that final_tables does not list makes the test fail.
      for (const Row& row :
           db.query("SELECT name FROM sqlite_master WHERE type = 'table' AND name <> 'sqlite_sequence'")) {
        tables[row.text("name")] = table_columns(db, row.text("name"));
      }
      EXPECT_EQ(tables, final_tables());
      EXPECT_EQ(index_shapes(db), final_indexes());
      // Being partial is what lets invoice batches repeat the dates of a regular period, while
      // being unique still refuses a second regular one. The upgrade test exercises both sides
      // with real inserts.
      EXPECT_EQ(db.query_one("SELECT \"unique\" AS u, partial FROM pragma_index_list('object_periods') "
                             "WHERE name = 'legacy_period_dates'")
                    ->to_json(),
                Json::parse(R"({"u":1,"partial":1})"));
      // The rebuilt table is the one the period tables' references name.
      EXPECT_EQ(db.query_one("SELECT \"table\" AS t FROM pragma_foreign_key_list('object_period_documents') "
                             "WHERE \"from\" = 'period_id'")
                    ->text("t"),
                "object_periods");

      EXPECT_EQ(db.query_one("SELECT * FROM payroll_settings")->to_json(),
                Json::parse(R"({"id":1,"office_percent":"45"})"));
      Row period = *db.query_one("SELECT * FROM accounting_period_settings");
      EXPECT_EQ(period.integer("id"), 1);
      EXPECT_EQ(period.text("date_from"), c.first);
      EXPECT_EQ(period.text("date_to"), c.last);
      // A first run leaves exactly one recorded name. A further migration that records itself on a
      // new database changes this count.
      EXPECT_EQ(db.query("SELECT name FROM app_migrations").size(), 1u);
      EXPECT_EQ(db.query("SELECT * FROM payroll_settings").size(), 1u);
    });
  }
}

TEST_F(InitDbTest, KeepsAFilledPeriodAndFillsAHalfEmptyOne) {
  init_db(db_path());
  with(
      [](Db& db) { db.run("UPDATE accounting_period_settings SET date_from = '2025-03-01', date_to = '2025-03-20'"); });
  // The first run used the real clock, but its dates have been overwritten with fixed ones, so
  // only the runs from here on need a pinned month.
  PinnedClock pinned(local_time(2025, 7, 9));
  init_db(db_path());
  with([](Db& db) {
    EXPECT_EQ(db.query_one("SELECT date_from || ' ' || date_to AS p FROM accounting_period_settings")->text("p"),
              "2025-03-01 2025-03-20");
    // Only date_to is emptied, yet the expected result has a new date_from too: a half-filled
    // period is replaced as a whole, so 2025-03-01 gives way to 2025-07-01.
    db.run("UPDATE accounting_period_settings SET date_to = ''");
  });
  init_db(db_path());
  with([](Db& db) {
    EXPECT_EQ(db.query_one("SELECT date_from || ' ' || date_to AS p FROM accounting_period_settings")->text("p"),
              "2025-07-01 2025-07-31");
  });
}

// The run that follows the inserts may still repair rows, so the snapshot is taken after it and
// only the run after that must change nothing. By then the clock stands in another year, so a step
// that wrote the current date or month again would give different values from the first time.
TEST_F(InitDbTest, SecondRunChangesNothing) {
  PinnedClock first(local_time(2025, 5, 6));
  init_db(db_path());
  // Rows every step looks at, in the state the first run leaves them.
  with([](Db& db) {
    auto a = add_document(db, "TN-A");
    auto b = add_document(db, "TN-B", "REVIEW_REQUIRED", "Jāpārbauda");
    auto c = add_document(db, "TN-C", "REJECTED_DUPLICATE", "Dublikāts", a);
    // Points at c, which is itself a duplicate of a. The repair has to flatten this chain of two
    // links, so that TN-D refers to the root a directly.
    add_document(db, "TN-D", "REJECTED_DUPLICATE", "Dublikāts", c);
    add_match(db, a, b, 80);
    // The root of c is a, so this match of c with b stands for the pair a and b, which already has
    // a match of its own with score 80.
    add_match(db, c, b, 90, R"(["Adrese"])");
    auto o = add_object(db, "OBJ-2025-0001", "Gabaldarbs", "Arhīvs");
    auto e = add_document(db, "TN-E", "APPROVED", "Apstiprināts");
    assign(db, o, e);
    // object_id is not given, so the next run has to take it from the worksheet's assignment. The
    // same worksheet is approved and lies on an archived object, so the archiving step has work
    // here as well.
    db.run("INSERT INTO approved_works (canonical_document_id, data_json, total, approved_at) VALUES (?, '{}', 1, '')",
           e);
  });
  // The settling run: flattening, archiving and the choice of the work's object happen here,
  // before the snapshot.
  init_db(db_path());
  const std::string before = dump();
  PinnedClock later(local_time(2026, 1, 2));
  init_db(db_path());
  EXPECT_EQ(dump(), before);
}

// Both conditions are needed: the worksheet's state must be APPROVED and its object's status must
// be Arhīvs. The third case has the status text of an approved worksheet but another state, which
// shows that the text alone does not count. A worksheet without an object keeps its status.
TEST_F(InitDbTest, ArchivedObjectsArchiveTheirApprovedWorksheets) {
  init_db(db_path());
  struct Case {
    const char* state;
    const char* object_status;
    const char* expected_status;
  } cases[] = {
      {"APPROVED", "Arhīvs", "Arhīvs"},
      {"APPROVED", "Aktīvs", "Apstiprināts"},
      {"READY_FOR_APPROVAL", "Arhīvs", "Apstiprināts"},
  };
  std::vector<std::int64_t> ids;
  with([&](Db& db) {
    int n = 0;
    for (const Case& c : cases) {
      ++n;
      auto id = add_document(db, "TN-" + std::to_string(n), c.state, "Apstiprināts");
      // Each case gets an object of its own, so that the object's status can differ from case to
      // case without touching the other worksheets.
      assign(db, add_object(db, "OBJ-" + std::to_string(n), "Gabaldarbs", c.object_status), id);
      ids.push_back(id);
    }
    // Added last, which makes ids one longer than cases: the loop below walks the cases by index,
    // and ids.back() is this worksheet.
    ids.push_back(add_document(db, "TN-unassigned", "APPROVED", "Apstiprināts"));
  });
  init_db(db_path());
  with([&](Db& db) {
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      EXPECT_EQ(db.query_one("SELECT status FROM documents WHERE id = ?", ids[i])->text("status"),
                cases[i].expected_status)
          << cases[i].state << " on " << cases[i].object_status;
    }
    EXPECT_EQ(db.query_one("SELECT status FROM documents WHERE id = ?", ids.back())->text("status"), "Apstiprināts");
  });
}

// The object is chosen by precedence: first the one the canonical worksheet is assigned to, then
// that of a source with the relation CANONICAL, then the lowest object id among the remaining
// sources. If none of these worksheets is assigned, object_id stays NULL. The keys of the works
// map name the four outcomes.
TEST_F(InitDbTest, ApprovedWorksWithoutObjectTakeOneFromTheirSources) {
  init_db(db_path());
  std::map<std::string, std::int64_t> works;
  with([&](Db& db) {
    std::vector<std::int64_t> objects;
    // objects[0] is OBJ-1 and objects[3] is OBJ-4. The ids rise in the order of insertion, so a
    // lower index here also means a lower object id.
    for (int i = 1; i <= 4; ++i) objects.push_back(add_object(db, "OBJ-" + std::to_string(i)));
    // Leaves object_id out, so each work starts with NULL and whatever is found later was set by
    // the second init_db.
    auto work = [&db](std::int64_t canonical) {
      db.run(
          "INSERT INTO approved_works (canonical_document_id, data_json, total, approved_at) VALUES (?, '{}', 1, '')",
          canonical);
      // Valid only directly after the insert and on the same connection; the next insert, of a
      // source for example, would change the value.
      return db.last_insert_rowid();
    };
    auto source = [&db](std::int64_t work_id, std::int64_t doc, const char* relation) {
      db.run("INSERT INTO approved_work_sources (approved_work_id, document_id, relation) VALUES (?, ?, ?)", work_id,
             doc, relation);
    };
    // Canonical worksheet assigned: its own object.
    auto d1 = add_document(db, "TN-1");
    assign(db, objects[2], d1);
    works["canonical"] = work(d1);
    // Canonical worksheet not assigned; a later-listed CANONICAL source beats a lower object id.
    auto d2 = add_document(db, "TN-2");
    auto d3 = add_document(db, "TN-3");
    auto d4 = add_document(db, "TN-4");
    assign(db, objects[0], d3);
    assign(db, objects[3], d4);
    works["canonical source"] = work(d2);
    source(works["canonical source"], d3, "DUPLICATE_SOURCE");
    source(works["canonical source"], d4, "CANONICAL");
    // Only plain sources: the lowest object id.
    auto d5 = add_document(db, "TN-5");
    auto d6 = add_document(db, "TN-6");
    auto d7 = add_document(db, "TN-7");
    // The source d6, listed first and with the lower worksheet id, lies on objects[1], while d7
    // lies on objects[0]. The expected OBJ-1 therefore shows that neither the listing order nor
    // the worksheet id decides.
    assign(db, objects[1], d6);
    assign(db, objects[0], d7);
    works["lowest"] = work(d5);
    source(works["lowest"], d6, "SOURCE");
    source(works["lowest"], d7, "SOURCE");
    // Nothing assigned anywhere.
    works["none"] = work(add_document(db, "TN-8"));
  });
  init_db(db_path());
  with([&](Db& db) {
    auto object_code = [&db](std::int64_t work_id) {
      // The LEFT JOIN keeps the row of a work without an object, so its code reads as nullopt.
      // With an inner join the query would return no row and there would be nothing to
      // dereference.
      return db
          .query_one(
              "SELECT o.object_code AS code FROM approved_works w LEFT JOIN objects o ON o.id = w.object_id "
              "WHERE w.id = ?",
              work_id)
          ->opt_text("code");
    };
    EXPECT_EQ(object_code(works["canonical"]), "OBJ-3");
    EXPECT_EQ(object_code(works["canonical source"]), "OBJ-4");
    EXPECT_EQ(object_code(works["lowest"]), "OBJ-1");
    EXPECT_EQ(object_code(works["none"]), std::nullopt);
  });
}

// The approved works take their objects before the duplicate repair removes the object links of rejected
// duplicates: a work whose one assigned worksheet is a rejected duplicate keeps that object.
TEST_F(InitDbTest, ApprovedWorkTakesTheObjectOfARejectedDuplicateBeforeItsLinkGoes) {
  init_db(db_path());
  std::int64_t work = 0, rejected = 0, object = 0;
  with([&](Db& db) {
    object = add_object(db, "OBJ-1");
    const auto kept = add_document(db, "TN-1", "APPROVED", "Apstiprināts");
    rejected = add_document(db, "TN-2", "REJECTED_DUPLICATE", "Dublikāts", kept);
    // The only assignment in this test: the kept worksheet has none, so the rejected duplicate is
    // the one way for the work to reach an object.
    assign(db, object, rejected);
    db.run("INSERT INTO approved_works (canonical_document_id, data_json, total, approved_at) VALUES (?, '{}', 1, '')",
           kept);
    work = db.last_insert_rowid();
    db.run("INSERT INTO approved_work_sources (approved_work_id, document_id, relation) VALUES (?, ?, 'SOURCE')", work,
           rejected);
  });
  init_db(db_path());
  with([&](Db& db) {
    // This check and the next one together prove the order of the steps. Had the link been removed
    // first, no source would have led to an object and object_id would still be NULL; had it not
    // been removed at all, the second check would find a row.
    EXPECT_EQ(db.query_one("SELECT object_id FROM approved_works WHERE id = ?", work)->opt_integer("object_id"),
              object);
    EXPECT_FALSE(db.query_one("SELECT 1 FROM object_documents WHERE document_id = ?", rejected));
  });
}

// An older database: no lifecycle columns, no catalog groups, no added object/billing columns, periods in their
// first form with rows.
constexpr const char* OLD_SCHEMA = R"sql(
CREATE TABLE payroll_settings (id INTEGER PRIMARY KEY CHECK(id=1), office_percent TEXT NOT NULL);
CREATE TABLE accounting_period_settings (id INTEGER PRIMARY KEY CHECK(id=1), date_from TEXT NOT NULL, date_to TEXT NOT NULL);
CREATE TABLE documents (
  id INTEGER PRIMARY KEY AUTOINCREMENT, document_id TEXT NOT NULL, revision INTEGER NOT NULL DEFAULT 1,
  work_date TEXT NOT NULL, address TEXT NOT NULL, work_coefficient REAL NOT NULL, transport_coefficient REAL NOT NULL,
  transport_price REAL NOT NULL, mechanism_rate REAL NOT NULL, vat_rate REAL NOT NULL, service_base REAL NOT NULL,
  expense_total REAL NOT NULL, mechanism_amount REAL NOT NULL, work_coefficient_amount REAL NOT NULL,
  transport_amount REAL NOT NULL, subtotal REAL NOT NULL, vat_amount REAL NOT NULL, total REAL NOT NULL,
  received_at TEXT NOT NULL, source_payload TEXT NOT NULL, status TEXT NOT NULL DEFAULT 'Importēts',
  UNIQUE(document_id, revision));
CREATE TABLE work_items (
  id INTEGER PRIMARY KEY AUTOINCREMENT, document_id INTEGER NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
  position INTEGER NOT NULL, service_code TEXT NOT NULL, quantity REAL NOT NULL, unit_price REAL NOT NULL,
  mechanism INTEGER NOT NULL DEFAULT 0, line_total REAL NOT NULL);
CREATE TABLE objects (
  id INTEGER PRIMARY KEY AUTOINCREMENT, object_code TEXT NOT NULL UNIQUE, name TEXT NOT NULL, address TEXT NOT NULL,
  location TEXT NOT NULL DEFAULT '', status TEXT NOT NULL DEFAULT 'Aktīvs', created_at TEXT NOT NULL);
CREATE TABLE object_periods (
  id INTEGER PRIMARY KEY, object_id INTEGER NOT NULL REFERENCES objects(id), date_from TEXT NOT NULL,
  date_to TEXT NOT NULL, state TEXT NOT NULL DEFAULT 'OPEN', pdfs TEXT NOT NULL DEFAULT '[]', generated_at TEXT,
  submitted_at TEXT, UNIQUE(object_id, date_from, date_to));
CREATE TABLE object_period_documents (
  period_id INTEGER NOT NULL REFERENCES object_periods(id), document_id INTEGER NOT NULL UNIQUE REFERENCES documents(id),
  PRIMARY KEY(period_id, document_id));
CREATE TABLE object_documents (
  object_id INTEGER NOT NULL REFERENCES objects(id) ON DELETE CASCADE,
  document_id INTEGER NOT NULL UNIQUE REFERENCES documents(id) ON DELETE CASCADE, PRIMARY KEY(object_id, document_id));
CREATE TABLE catalog (
  id INTEGER PRIMARY KEY AUTOINCREMENT, code TEXT NOT NULL UNIQUE COLLATE NOCASE, name TEXT NOT NULL,
  unit TEXT NOT NULL, price REAL NOT NULL DEFAULT 0, mechanism INTEGER NOT NULL DEFAULT 0,
  active INTEGER NOT NULL DEFAULT 1, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE approved_works (
  id INTEGER PRIMARY KEY AUTOINCREMENT, canonical_document_id INTEGER NOT NULL REFERENCES documents(id),
  version INTEGER NOT NULL DEFAULT 1, data_json TEXT NOT NULL, total REAL NOT NULL,
  status TEXT NOT NULL DEFAULT 'ACTIVE', correction_reason TEXT, approved_at TEXT NOT NULL, superseded_at TEXT,
  UNIQUE(canonical_document_id, version));
INSERT INTO payroll_settings VALUES (1, '40');
INSERT INTO accounting_period_settings VALUES (1, '2024-05-01', '2024-05-31');
INSERT INTO documents (document_id, work_date, address, work_coefficient, transport_coefficient, transport_price,
  mechanism_rate, vat_rate, service_base, expense_total, mechanism_amount, work_coefficient_amount, transport_amount,
  subtotal, vat_amount, total, received_at, source_payload, status)
  VALUES ('TN-1', '2024-05-02', 'Rīga', 1, 1, 0, 0, 21, 10, 0, 0, 0, 0, 10, 2.1, 12.1, '2024-05-02T10:00:00', 'TN1:a',
          'Apstiprināts');
INSERT INTO objects (object_code, name, address, created_at) VALUES ('OBJ-2024-0001', 'Māja', 'Rīga', '2024-01-01T00:00:00');
INSERT INTO object_documents VALUES (1, 1);
INSERT INTO approved_works (canonical_document_id, data_json, total, approved_at) VALUES (1, '{}', 12.1, '2024-05-03T00:00:00');
INSERT INTO catalog (code, name, unit, created_at, updated_at) VALUES ('A1', 'Darbs', 'h', '', '');
INSERT INTO object_periods VALUES (5, 1, '2024-04-01', '2024-04-30', 'SUBMITTED', '[{"path": "x.pdf"}]', 'g', 's');
INSERT INTO object_periods (id, object_id, date_from, date_to) VALUES (9, 1, '2024-05-01', '2024-05-31');
INSERT INTO object_period_documents VALUES (5, 1);
INSERT INTO documents (document_id, work_date, address, work_coefficient, transport_coefficient, transport_price,
  mechanism_rate, vat_rate, service_base, expense_total, mechanism_amount, work_coefficient_amount, transport_amount,
  subtotal, vat_amount, total, received_at, source_payload)
  VALUES ('TN-2', '2024-05-02', 'Rīga', 1, 1, 0, 0, 21, 0, 0, 0, 0, 0, 0, 0, 0, '2024-05-02T10:00:00', 'TN1:b');
)sql";

// Each test starts from the old tables and their rows, with init_db not yet run: two worksheets,
// one object with the first worksheet assigned, one approved work, one catalog entry, and the
// periods 5 and 9.
class UpgradeTest : public StoreTest {
 protected:
  void SetUp() override {
    with([](Db& db) { db.exec(OLD_SCHEMA); });
  }
};

TEST_F(UpgradeTest, OlderDatabaseReachesTheFinalFormAndKeepsItsRows) {
  init_db(db_path());
  testing::TempDir fresh_dir;
  const std::filesystem::path fresh = fresh_dir.path() / "new.db";
  // A database built from nothing by the same code is the reference for definitions and indexes,
  // so a schema change that treats old and new files alike needs no edit in that comparison.
  init_db(fresh);
  with([&fresh](Db& db) {
    // Added columns stand at the end, in the order of addition; their definitions equal a new database's.
    EXPECT_EQ(table_columns(db, "documents").back(), "duplicate_of_document_id");
    // The last three names follow the order of the list in add_columns, so reordering that list
    // changes this expectation.
    EXPECT_EQ(table_columns(db, "approved_works"),
              (Columns{"id", "canonical_document_id", "version", "data_json", "total", "status", "correction_reason",
                       "approved_at", "superseded_at", "billing_type", "billing_recipient", "object_id"}));
    EXPECT_EQ(table_columns(db, "objects"),
              (Columns{"id", "object_code", "name", "address", "location", "status", "created_at", "object_type",
                       "period_start", "period_end", "accounting_status", "accounting_pdf", "accounting_pdfs",
                       "accounting_generated_at", "accounting_submitted_at"}));
    // The connection to the upgraded file stays open while this one reads the fresh file, so both
    // can be queried side by side.
    with_db(fresh, [&db](Db& fresh_db) {
      for (const auto& [table, columns] : final_tables()) {
        // A table absent from both files would give two empty sets and pass. The new database test
        // covers that case, because it compares the table names themselves.
        EXPECT_EQ(column_definitions(db, table), column_definitions(fresh_db, table)) << table;
      }
      EXPECT_EQ(index_shapes(db), index_shapes(fresh_db));
    });

    // The old row takes the column's default INCOMING and keeps its status text. Its object has
    // the default status Aktīvs, so archiving does not apply.
    EXPECT_EQ(db.query_one("SELECT lifecycle_state || '/' || status AS s FROM documents WHERE id = 1")->text("s"),
              "INCOMING/Apstiprināts");
    // Worksheet 1 is the work's canonical worksheet and is assigned to object 1, so the first rule
    // of the object choice applies.
    EXPECT_EQ(db.query_one("SELECT object_id FROM approved_works")->integer("object_id"), 1);
    // A new database gets 45 here; the stored 40 must survive the seeding.
    EXPECT_EQ(db.query_one("SELECT office_percent FROM payroll_settings")->text("office_percent"), "40");
    EXPECT_EQ(db.query_one("SELECT date_from FROM accounting_period_settings")->text("date_from"), "2024-05-01");
    Json periods = Json::array();
    // The ids 5 and 9 leave gaps, so a rebuild that numbered the rows afresh would be noticed.
    // That matters because object_period_documents refers to periods by id. Old rows must come out
    // as regular periods, with invoice_batch 0.
    for (const Row& row : db.query("SELECT * FROM object_periods ORDER BY id")) periods.push_back(row.to_json());
    EXPECT_EQ(periods, Json::parse(R"([
      {"id":5,"object_id":1,"date_from":"2024-04-01","date_to":"2024-04-30","state":"SUBMITTED",
       "pdfs":"[{\"path\": \"x.pdf\"}]","generated_at":"g","submitted_at":"s","invoice_batch":0},
      {"id":9,"object_id":1,"date_from":"2024-05-01","date_to":"2024-05-31","state":"OPEN","pdfs":"[]",
       "generated_at":null,"submitted_at":null,"invoice_batch":0}])"));
    EXPECT_FALSE(db.query_one("PRAGMA foreign_key_check"));
    EXPECT_EQ(db.query_one("SELECT period_id FROM object_period_documents")->integer("period_id"), 5);
  });

  // Same dates again: only as an invoice batch.
  const char* again =
      "INSERT INTO object_periods (object_id, date_from, date_to, invoice_batch) VALUES (1, '2024-04-01', "
      "'2024-04-30', ?)";
  // Period 5 already has these dates, so with invoice_batch 0 the insert must collide in
  // legacy_period_dates. The whole message is compared, because the request handler picks the
  // user's text from it.
  try {
    with([again](Db& db) { db.run(again, 0); });
    ADD_FAILURE() << "a second regular period with the same dates was stored";
  } catch (const ConstraintError& e) {
    EXPECT_STREQ(
        e.what(),
        "UNIQUE constraint failed: object_periods.object_id, object_periods.date_from, object_periods.date_to");
  }
  // Inserted twice, to show that batches may share dates with each other and not just with the
  // regular period.
  with([again](Db& db) {
    db.run(again, 1);
    db.run(again, 1);
  });
  // Period 5 and the two batches make three; the refused insert left no row behind.
  EXPECT_EQ(
      with([](Db& db) { return db.query("SELECT id FROM object_periods WHERE date_from = '2024-04-01'").size(); }), 3u);
}

// One period link without a period makes the rebuild fail. The test then checks three things: the
// old period table is intact, the steps after the rebuild were not reached, and a later start can
// finish the upgrade.
TEST_F(UpgradeTest, BrokenPeriodReferenceRollsTheRebuildBack) {
  with([](Db& db) {
    db.exec("PRAGMA foreign_keys=OFF");
    db.run("INSERT INTO object_period_documents VALUES (77, 2)");
  });
  try {
    init_db(db_path());
    ADD_FAILURE() << "no failure";
  } catch (const ValidationError& e) {
    EXPECT_EQ(e.what(), PERIOD_LINKS_INVALID);
  }
  with([](Db& db) {
    // Eight columns is the old form, without invoice_batch, and both old periods are still in it.
    EXPECT_EQ(table_columns(db, "object_periods").size(), 8u);
    EXPECT_EQ(db.query("SELECT id FROM object_periods").size(), 2u);
    // Nine columns is the old catalog without group_id. In init_db, add_columns comes after the
    // invoice batch migration, so the exception kept it from running.
    EXPECT_EQ(table_columns(db, "catalog").size(), 9u) << "later steps did not run";
    // The schema script's own work stands.
    EXPECT_TRUE(db.query_one("SELECT name FROM sqlite_master WHERE name = 'catalog_groups'"));
  });
  // Once the reference is repaired, the next start completes what is missing.
  with([](Db& db) { db.run("DELETE FROM object_period_documents WHERE period_id = 77"); });
  init_db(db_path());
  // invoice_batch as the last column shows that this start carried out the rebuild, so the earlier
  // failure had not marked it as finished.
  with([](Db& db) { EXPECT_EQ(table_columns(db, "object_periods").back(), "invoice_batch"); });
}

}  // namespace
}  // namespace oske::store
