/*
 * Writes a decoded worksheet into the database and orders the revisions of one document.
 * store_worksheet refuses a document and revision pair that is already present, inserts the main
 * row, and then uses its row id to attach workers, items and expenses. settle_revisions works on
 * rows already inserted, so a new revision must be stored before it can be ranked.
 */
#include "server/intake/import_store.h"

#include <nlohmann/json.hpp>

#include "common_core/core/errors.h"
#include "server/catalog/catalog_fields.h"
#include "server/intake/intake_messages.h"
#include "server/intake/lifecycle.h"
#include "server/intake/names.h"
#include "server/store/clock.h"
#include "server/store/connection.h"

namespace oske::intake {

// Joins with a bare comma and no space, as in "Anna,Ed"; an empty list gives an empty text.
// Entries that are not strings are written as their JSON text.
std::string joined_workers(const Json& names) {
  std::string text;
  bool first = true;
  for (const Json& name : names) {
    if (!first) text += ',';
    first = false;
    text += name.is_string() ? name.get<std::string>() : json_dumps(name);
  }
  return text;
}

// Returns the new row's database id, which differs from the worksheet's own `document_id`. Amounts
// are taken from `calculations` as they stand, not worked out again, and a missing required key
// throws.
std::int64_t store_worksheet(store::Db& db, const Json& decoded) {
  const std::string document_id = decoded.at("document_id").get<std::string>();
  const std::int64_t revision = decoded.at("revision").get<std::int64_t>();
  const Json& calc = decoded.at("calculations");
  {
    // Under DB_LOCK nothing can store the same pair between this test and the insert below.
    if (db.query_one("SELECT id FROM documents WHERE document_id = ? AND revision = ?", document_id, revision)) {
      // Thrown before the first insert, so a refused duplicate leaves no rows behind.
      throw ValidationError(already_imported(document_id, revision));
    }
    // Values bind by position: a new column needs its name, its placeholder and its argument at
    // the same place in all three lists.
    db.run(
        "INSERT INTO documents (document_id, revision, work_date, address, work_coefficient, transport_coefficient, "
        "transport_price, mechanism_rate, vat_rate, service_base, expense_total, mechanism_amount, "
        "work_coefficient_amount, transport_amount, subtotal, vat_amount, total, received_at, source_payload, status, "
        "lifecycle_state) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        document_id, revision, decoded.at("work_date"), decoded.at("address"), decoded.at("work_coefficient"),
        decoded.at("transport_coefficient"), decoded.at("transport_price"), decoded.at("mechanism_rate"),
        decoded.at("vat_rate"), calc.at("service_base"), calc.at("expense_total"), calc.at("mechanism_amount"),
        calc.at("work_coefficient_amount"), calc.at("transport_amount"), calc.at("subtotal"), calc.at("vat_amount"),
        calc.at("total"), store::now(), decoded.at("source_payload"), STATUS_IMPORTED, INCOMING);
    // Must be read before the employee inserts below, since each successful insert on the
    // connection replaces this id.
    const std::int64_t dbid = db.last_insert_rowid();

    store::Statement add_employee =
        db.prepare("INSERT OR IGNORE INTO employees (full_name, normalized_name) VALUES (?, ?)");
    store::Statement find_employee = db.prepare("SELECT id FROM employees WHERE full_name = ? LIMIT 1");
    store::Statement link =
        db.prepare("INSERT OR IGNORE INTO document_employees (document_id, employee_id) VALUES (?, ?)");
    for (const Json& worker : decoded.at("workers")) {
      const std::string name = worker.get<std::string>();
      add_employee.run(name, normalize_name(name));
      // The id is looked up by name because an ignored insert creates no row, so last_insert_rowid
      // would not point to an employee who already existed.
      link.run(dbid, find_employee.query_one(name).value().integer("id"));
    }
    // Keeps the names as the worksheet gives them, in its order and with repeats.
    db.run("INSERT INTO document_workers_text (document_id, workers) VALUES (?, ?)", dbid,
           joined_workers(decoded.at("workers")));

    store::Statement add_item = db.prepare(
        "INSERT INTO work_items (document_id, position, service_code, quantity, unit_price, mechanism, line_total, "
        "service_name_snapshot, unit_snapshot) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (const Json& item : decoded.at("items")) {
      const std::string code = item.at("code").get<std::string>();
      // The catalogue's name and unit are copied into the item row. A code the catalogue does not
      // know leaves both null, and the item is stored all the same.
      std::optional<store::Row> entry = catalog::catalog_item_by_code(db, code);
      add_item.run(dbid, item.at("position"), code, item.at("quantity"), item.at("unit_price"),
                   item.at("mechanism").get<bool>(), item.at("line_total"),
                   entry ? std::optional<std::string>(entry->text("name")) : std::nullopt,
                   entry ? std::optional<std::string>(entry->text("unit")) : std::nullopt);
    }

    store::Statement add_expense =
        db.prepare("INSERT INTO document_expenses (document_id, position, description, amount) VALUES (?, ?, ?, ?)");
    for (const Json& expense : decoded.at("expenses")) {
      add_expense.run(dbid, expense.at("position"), expense.at("description"), expense.at("amount"));
    }
    return dbid;
  }
}

// Ranks by revision number, not by arrival: if 1 and 3 are stored and 2 comes later, 3 stays
// current while 2 and 1 become superseded. A document with a single revision keeps the state it
// has.
void settle_revisions(store::Db& db, const std::string& document_id) {
  {
    auto rows = db.query("SELECT id FROM documents WHERE document_id = ? ORDER BY revision DESC", document_id);
    if (rows.size() <= 1) return;
    set_state(db, rows.front().integer("id"), INCOMING, STATUS_CURRENT_REVISION);
    // Starts at 1 because row 0 holds the highest revision, which was made current just above.
    for (std::size_t i = 1; i < rows.size(); ++i) {
      set_state(db, rows[i].integer("id"), SUPERSEDED_REVISION, STATUS_PREVIOUS_REVISION);
    }
  }
}

}  // namespace oske::intake
