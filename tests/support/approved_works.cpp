/*
 * Expands one WorkInput into two forms that must agree, an encoded worksheet code and the office's
 * JSON record, and carries them to an approved work along two routes. approve_work and
 * approve_again pass them to the application's operations. ApprovedWorkWriter decodes and
 * validates them in prepare, then write and write_again issue the statements on the caller's
 * connection. Both of these finish in write_approval, which expects the document to be stored
 * already and its record to be validated.
 */
#include "tests/support/approved_works.h"

#include <nlohmann/json.hpp>

#include "common_core/core/tn1.h"
#include "server/common/worksheet.h"
#include "server/intake/import_store.h"
#include "server/intake/lifecycle.h"
#include "server/objects/assignment.h"
#include "server/objects/objects.h"
#include "server/office/approval.h"
#include "server/office/office_data.h"
#include "server/office/office_messages.h"
#include "server/register/worksheet_operations.h"
#include "server/store/clock.h"

namespace oske::test_support {
namespace {

// The same items as in worksheet_code, but with named fields where the code has positional arrays.
// A change to one needs the same change in the other.
Json items_of(const WorkInput& work) {
  Json items = Json::array();
  for (const ItemInput& item : work.items) {
    items.push_back(Json{{"service_code", item.code},
                         {"quantity", item.quantity},
                         {"unit_price", item.unit_price},
                         {"mechanism", false}});
  }
  return items;
}

Json expenses_of(const WorkInput& work) {
  Json expenses = Json::array();
  for (const ExpenseInput& expense : work.expenses) {
    expenses.push_back(Json{{"description", expense.description}, {"amount", expense.amount}});
  }
  return expenses;
}

// What save_office_state writes around the record when it approves (office_state.cpp), on the caller's write
// transaction.
void write_approval(store::Db& db, std::int64_t dbid, const Json& record) {
  // `record` must be the result of validate_office_data: the insert below reads
  // `calculations.total`, which office_data does not supply, and a missing key throws.
  const std::string data_json = office::office_json(record);
  // Read before the upsert replaces it, so the log keeps the previous record. It stays without a
  // value when the document has no office state yet.
  std::optional<std::string> before;
  if (auto current = db.query_one("SELECT data_json FROM document_office_state WHERE document_id = ?", dbid)) {
    before = current->text("data_json");
  }
  // One timestamp serves the state row and the log entry, so their times match exactly.
  const std::string at = store::now();
  // A first approval inserts the row; a repeated one meets the conflict on document_id and
  // overwrites it in place, leaving one state row per document.
  db.run(
      "INSERT INTO document_office_state (document_id, state, data_json, work_date, address, total, updated_at, "
      "approved_at) VALUES (?, 'Apstiprināts', ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT(document_id) DO UPDATE SET state = excluded.state, data_json = excluded.data_json, "
      "work_date = excluded.work_date, address = excluded.address, total = excluded.total, "
      "updated_at = excluded.updated_at, approved_at = excluded.approved_at",
      dbid, data_json, record.at("work_date"), record.at("address"), record.at("calculations").at("total"), at, at);
  db.run(
      "INSERT INTO document_edit_log (document_id, action, before_json, after_json, created_at) "
      "VALUES (?, 'Apstiprināts', ?, ?, ?)",
      dbid, before, data_json, at);
  intake::set_state(db, dbid, intake::APPROVED, intake::STATUS_APPROVED);
  // The reason is looked up on the same connection, so it can see what write_again wrote earlier
  // in the uncommitted transaction.
  office::create_approved_work(db, dbid, record, office::latest_correction_reason(db, dbid));
}

}  // namespace

std::string worksheet_code(const WorkInput& work) {
  Json items = Json::array();
  for (const ItemInput& item : work.items)
    items.push_back(Json::array({item.code, item.quantity, item.unit_price, false}));
  Json expenses = Json::array();
  for (const ExpenseInput& expense : work.expenses)
    expenses.push_back(Json::array({expense.description, expense.amount}));
  // The closing array repeats the calculation parameters that office_data sets by name: the work
  // coefficient, then 1, 0, 0 and 21. If they drifted apart, the approved record would no longer
  // be the imported worksheet recalculated.
  return core::encode_tn1(work.document_id, 1, work.work_date, work.address, work.workers, items, expenses,
                          Json::array({work.work_coefficient, 1, 0, 0, 21}));
}

Json office_data(const WorkInput& work) {
  Json data = Json::object();
  data["work_date"] = work.work_date;
  data["address"] = work.address;
  data["workers"] = work.workers;
  data["items"] = items_of(work);
  data["expenses"] = expenses_of(work);
  data["work_coefficient"] = work.work_coefficient;
  data["transport_coefficient"] = 1;
  data["transport_price"] = 0;
  data["mechanism_rate"] = 0;
  data["vat_rate"] = 21;
  return data;
}

// The address is derived from the name, so "A" gets "A, Rīga".
std::int64_t make_object(const std::string& name) {
  const Json object = objects::create_object(Json{{"name", name}, {"address", name + ", Rīga"}});
  return object.at("id").get<std::int64_t>();
}

std::int64_t approve_work(const WorkInput& work) {
  const Json imported = registry::import_document(Json(worksheet_code(work)));
  // The row id given by the import ties the next two steps to the same document, and the
  // assignment must come before the approval.
  const std::int64_t dbid = imported.at("id").get<std::int64_t>();
  objects::save_document_assignment(dbid, work.object_id, "HOUSE", "");
  office::approve_office_state(dbid, office_data(work));
  return dbid;
}

void approve_again(std::int64_t dbid, const WorkInput& work, const std::string& reason) {
  office::reopen_approved_work(dbid, Json(reason));
  office::approve_office_state(dbid, office_data(work));
}

// Superseded versions keep their snapshots, and without an active work nothing changes. The text
// is stored without being parsed.
void replace_snapshot(store::Db& db, std::int64_t dbid, const std::string& data_json) {
  db.run("UPDATE approved_works SET data_json = ? WHERE canonical_document_id = ? AND status = 'ACTIVE'", data_json,
         dbid);
}

// Call it for a worksheet that has an active work, as the row is taken to be present. Parsing
// throws if replace_snapshot has stored text that is not JSON.
Json active_snapshot(store::Db& db, std::int64_t dbid) {
  return Json::parse(
      db.query_one("SELECT data_json FROM approved_works WHERE canonical_document_id = ? AND status = 'ACTIVE'", dbid)
          ->text("data_json"));
}

// Code and record are both built from the same `work`, which keeps them in step; the object id is
// carried along for write.
ApprovedWorkWriter::Prepared ApprovedWorkWriter::prepare(const WorkInput& work) {
  return Prepared{server::parse_tn1(worksheet_code(work)), office::validate_office_data(office_data(work)),
                  work.object_id};
}

std::int64_t ApprovedWorkWriter::write(store::Db& db, const Prepared& work) {
  // The import's storing step itself; the assignment as objects::save_document_assignment writes it.
  const std::int64_t dbid = intake::store_worksheet(db, work.decoded);
  // The same billing values that approve_work passes to the assignment operation.
  db.run(
      "INSERT INTO object_documents (object_id, document_id, billing_type, billing_recipient) "
      "VALUES (?, ?, 'HOUSE', '')",
      work.object_id, dbid);
  write_approval(db, dbid, work.record);
  return dbid;
}

// The imported worksheet and its object assignment stay as they are; of `work`, the record alone
// is used.
void ApprovedWorkWriter::write_again(store::Db& db, std::int64_t dbid, const Prepared& work,
                                     const std::string& reason) {
  // The reopening as office::reopen_approved_work writes it.
  const std::string data_json =
      db.query_one("SELECT data_json FROM document_office_state WHERE document_id = ?", dbid)->text("data_json");
  const std::string at = store::now();
  // Reopening leaves the record itself unchanged, so the log gets the same text as before and
  // after, with the reason appended to the action.
  db.run(
      "INSERT INTO document_edit_log (document_id, action, before_json, after_json, created_at) "
      "VALUES (?, ?, ?, ?, ?)",
      dbid, std::string(office::REOPEN_ACTION) + reason, data_json, data_json, at);
  intake::set_state(db, dbid, intake::REVIEW_REQUIRED, intake::STATUS_REVIEW);
  // data_json is left alone here, which lets write_approval pick up the old record as the `before`
  // of its own log entry.
  db.run("UPDATE document_office_state SET state = 'Labots', updated_at = ? WHERE document_id = ?", at, dbid);
  write_approval(db, dbid, work.record);
}

}  // namespace oske::test_support
