/*
 * Refuses a change to a worksheet that a closed billing period holds. Membership is tested first
 * and needs nothing from the caller; the object and date are then filled in where absent, for the
 * test against the object's regular periods.
 */
#include "server/objects/period_guard.h"

#include "common_core/core/errors.h"
#include "server/objects/objects_messages.h"

namespace oske::objects {

void assert_period_document_editable(store::Db& db, std::int64_t dbid, std::optional<std::int64_t> object_id,
                                     std::optional<std::string> work_date) {
  if (auto closed = db.query_one(
          "SELECT p.date_from, p.date_to FROM object_period_documents m JOIN object_periods p ON p.id = m.period_id "
          "WHERE m.document_id = ? AND p.state <> 'OPEN' LIMIT 1",
          dbid)) {
    throw RefusalError(work_in_closed_period(closed->text("date_from"), closed->text("date_to")));
  }
  if (!object_id) {
    if (auto link = db.query_one("SELECT object_id FROM object_documents WHERE document_id = ?", dbid)) {
      object_id = link->integer("object_id");
    }
  }
  if (!work_date) {
    if (auto row = db.query_one("SELECT COALESCE(o.work_date, d.work_date) AS work_date FROM documents d "
                                "LEFT JOIN document_office_state o ON o.document_id = d.id WHERE d.id = ?",
                                dbid)) {
      work_date = row->text("work_date");
    }
  }
  // A worksheet linked to no object has no periods to compare with, so the date test is skipped.
  if (!object_id || !work_date) return;
  // Both ends count, and YYYY-MM-DD text sorts as dates do: 2025-05-31 is inside a period ending
  // that day.
  if (db.query_one("SELECT 1 FROM object_periods WHERE object_id = ? AND invoice_batch = 0 AND state <> 'OPEN' "
                   "AND date_from <= ? AND date_to >= ? LIMIT 1",
                   *object_id, *work_date, *work_date)) {
    throw RefusalError(std::string(WORK_DATE_PERIOD_CLOSED));
  }
}

}  // namespace oske::objects
