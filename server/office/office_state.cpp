#include "server/office/office_state.h"

#include <string>

#include <nlohmann/json.hpp>

#include "common_core/core/errors.h"
#include "server/intake/intake_messages.h"
#include "server/intake/lifecycle.h"
#include "server/objects/period_guard.h"
#include "server/office/approval.h"
#include "server/office/office_data.h"
#include "server/office/office_messages.h"
#include "server/register/register.h"
#include "server/register/register_messages.h"
#include "server/store/clock.h"
#include "server/store/connection.h"

namespace oske::office {
namespace {

// What a save writes around the record. The correction is one kind; approval is another that differs only in
// these values (and in what it checks before and creates after).
struct OfficeWrite {
  std::string_view state;  // the office copy's state, also the edit log action
  std::string_view lifecycle_state;
  std::string_view status;
  bool approved;  // approved_at = now; otherwise cleared
};

constexpr OfficeWrite CORRECTION{"Labots", intake::REVIEW_REQUIRED, intake::STATUS_REVIEW, false};
constexpr OfficeWrite APPROVAL{"Apstiprināts", intake::APPROVED, intake::STATUS_APPROVED, true};

bool document_exists(store::Db& db, std::int64_t dbid) {
  return db.query_one("SELECT 1 FROM documents WHERE id = ?", dbid).has_value();
}

// In the caller's write transaction, after the worksheet was found in it.
void write_office_copy(store::Db& db, std::int64_t dbid, const Json& record, const OfficeWrite& how) {
  const std::string data_json = office_json(record);
  std::optional<std::string> before;
  if (auto current = db.query_one("SELECT data_json FROM document_office_state WHERE document_id = ?", dbid)) {
    before = current->text("data_json");
  }
  const std::string at = store::now();
  const std::optional<std::string> approved_at = how.approved ? std::optional(at) : std::nullopt;
  const Json& work_date = record.at("work_date");
  const Json& address = record.at("address");
  const Json& total = record.at("calculations").at("total");
  db.run(
      "INSERT INTO document_office_state (document_id, state, data_json, work_date, address, total, updated_at, "
      "approved_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT(document_id) DO UPDATE SET state = excluded.state, data_json = excluded.data_json, "
      "work_date = excluded.work_date, address = excluded.address, total = excluded.total, "
      "updated_at = excluded.updated_at, approved_at = excluded.approved_at",
      dbid, how.state, data_json, work_date, address, total, at, approved_at);
  db.run(
      "INSERT INTO document_edit_log (document_id, action, before_json, after_json, created_at) "
      "VALUES (?, ?, ?, ?, ?)",
      dbid, how.state, before, data_json, at);
  intake::set_state(db, dbid, how.lifecycle_state, how.status);
}

}  // namespace

std::optional<Json> get_office_state(std::int64_t dbid) {
  Json record = store::with_db([&](store::Db& db) { return registry::office_state_record(db, dbid); });
  if (record.is_null()) return std::nullopt;
  return record;
}

Json preview_office_data(std::int64_t dbid, const Json& data) {
  if (!store::with_db([&](store::Db& db) { return document_exists(db, dbid); })) {
    throw NotFoundError(std::string(registry::DOCUMENT_NOT_FOUND));
  }
  return validate_office_data(data);
}

Json save_office_state(std::int64_t dbid, const Json& data, bool approve) {
  store::with_db([&](store::Db& db) {
    if (!document_exists(db, dbid)) throw ValidationError(std::string(intake::WORKSHEET_NOT_FOUND));
    if (!approve) return;
    // A question may have been recorded since approve_office_state looked.
    const std::vector<std::string> blockers = intake::approval_blockers(db, dbid);
    if (!blockers.empty()) throw ValidationError(intake::blockers_message(blockers));
  });
  // Validated outside the write transaction: it reads the catalog on connections of its own.
  const Json record = validate_office_data(data);
  // Everything tested above is tested again here, because another request may have deleted, approved, reopened or
  // re-assigned the worksheet since; and the copy, the state and the approved work are one transaction, so a
  // crash never leaves an approved worksheet without its approved work.
  return store::with_db([&](store::Db& db) {
    db.begin_immediate();
    if (!document_exists(db, dbid)) throw ValidationError(std::string(intake::WORKSHEET_NOT_FOUND));
    if (approve) assert_approvable(db, dbid);
    // A worksheet of a closed billing period stays as it is, and a correction must not move one into it.
    objects::assert_period_document_editable(db, dbid);
    objects::assert_period_document_editable(db, dbid, std::nullopt, record.at("work_date").get<std::string>());
    write_office_copy(db, dbid, record, approve ? APPROVAL : CORRECTION);
    if (approve) create_approved_work(db, dbid, record, latest_correction_reason(db, dbid));
    return registry::office_state_record(db, dbid);
  });
}

bool reset_office_state(std::int64_t dbid) {
  store::with_db([&](store::Db& db) { objects::assert_period_document_editable(db, dbid); });
  // Read before the write transaction: the editable form comes from connections of its own.
  const std::optional<Json> original = original_editable_document(dbid);
  return store::with_db([&](store::Db& db) {
    db.begin_immediate();
    auto current = db.query_one("SELECT data_json FROM document_office_state WHERE document_id = ?", dbid);
    if (!current || !original) return false;
    db.run(
        "INSERT INTO document_edit_log (document_id, action, before_json, after_json, created_at) "
        "VALUES (?, ?, ?, ?, ?)",
        dbid, RESET_ACTION, current->text("data_json"), office_json(*original), store::now());
    db.run("DELETE FROM document_office_state WHERE document_id = ?", dbid);
    if (intake::count_pending_matches(db, dbid) > 0) {
      intake::set_state(db, dbid, intake::REVIEW_REQUIRED, intake::STATUS_REVIEW);
    } else {
      intake::set_state(db, dbid, intake::READY_FOR_APPROVAL, intake::STATUS_REVIEWED);
    }
    return true;
  });
}

}  // namespace oske::office
