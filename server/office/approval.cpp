/*
 * Decides whether a worksheet may be approved, stores each approval as a numbered version and
 * reopens approved worksheets for correction. Blockers come from intake, from the object link,
 * from the period guard and from the office data; approval_status gathers them all for display,
 * while assert_approvable throws on the first two kinds. create_approved_work replaces the version
 * in force, and reopening logs the reason that latest_correction_reason finds again. Overloads
 * without a Db open a connection of their own, the others join the caller's.
 */
#include "server/office/approval.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common_core/core/errors.h"
#include "common_core/core/json_values.h"
#include "common_core/core/text.h"
#include "server/intake/intake_messages.h"
#include "server/intake/lifecycle.h"
#include "server/objects/period_guard.h"
#include "server/office/office_data.h"
#include "server/office/office_messages.h"
#include "server/office/office_state.h"
#include "server/office/settings.h"
#include "server/register/register.h"
#include "server/register/register_messages.h"
#include "server/store/clock.h"
#include "server/store/connection.h"

namespace oske::office {
namespace {

// The unsigned char parameter matters: std::toupper is undefined for negative values, which bytes
// of UTF-8 letters can be where char is signed.
std::string upper_ascii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// The reopening's action up to its colon.
constexpr std::string_view REOPEN_PREFIX = REOPEN_ACTION.substr(0, REOPEN_ACTION.size() - 1);

// Characters as the user counts them: code points, not bytes.
std::size_t code_points(std::string_view text) {
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx). The letter "ā" is C4 81:
  // C4 counts, 81 does not, which makes one character.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

// Reports the first thing missing, in the order link, billing type, recipient. The type is
// compared trimmed and in upper case, so " house " is complete, and a recipient is required for
// INDIVIDUAL only.
Json assignment_requirements(store::Db& db, std::int64_t dbid) {
  auto link = db.query_one("SELECT billing_type, billing_recipient FROM object_documents WHERE document_id = ?", dbid);
  auto result = [](bool complete, std::string_view message) {
    Json out = Json::object();
    out["complete"] = complete;
    out["message"] = message;
    return out;
  };
  if (!link) return result(false, OBJECT_LINK_REQUIRED);
  const std::string type = upper_ascii(core::trim_whitespace(link->opt_text("billing_type").value_or("")));
  if (type != "HOUSE" && type != "INDIVIDUAL") return result(false, BILLING_TYPE_REQUIRED);
  if (type == "INDIVIDUAL" && core::trim_whitespace(link->opt_text("billing_recipient").value_or("")).empty()) {
    return result(false, INDIVIDUAL_RECIPIENT_REQUIRED);
  }
  return result(true, "");
}

Json assignment_requirements(std::int64_t dbid) {
  return store::with_db([&](store::Db& db) { return assignment_requirements(db, dbid); });
}

std::optional<std::string> approval_object_blocker(store::Db& db, std::int64_t dbid) {
  const Json requirements = assignment_requirements(db, dbid);
  if (requirements.at("complete").get<bool>()) return std::nullopt;
  return requirements.at("message").get<std::string>();
}

std::optional<std::string> approval_object_blocker(std::int64_t dbid) {
  return store::with_db([&](store::Db& db) { return approval_object_blocker(db, dbid); });
}

void assert_approvable(store::Db& db, std::int64_t dbid) {
  // Intake blockers are reported together in one message, and the object link is looked at only
  // when there are none.
  const std::vector<std::string> blockers = intake::approval_blockers(db, dbid);
  if (!blockers.empty()) throw ValidationError(intake::blockers_message(blockers));
  if (std::optional<std::string> blocker = approval_object_blocker(db, dbid)) throw ValidationError(*blocker);
}

Json approve_office_state(std::int64_t dbid, const Json& data) {
  // Runs to its end before the save starts, so a refused worksheet never reaches
  // save_office_state.
  store::with_db([&](store::Db& db) { assert_approvable(db, dbid); });
  return save_office_state(dbid, data, true);
}

// SQLite's substr counts characters of a text, not bytes, so the prefix length is passed in code
// points; a byte length would cut too much as soon as the prefix holds a non-ASCII letter.
std::optional<std::string> latest_correction_reason(store::Db& db, std::int64_t dbid) {
  // The prefix test stops at the colon, so an action written without the blank after it still counts.
  auto row = db.query_one(
      "SELECT action FROM document_edit_log WHERE document_id = ? AND substr(action, 1, ?) = ? "
      "ORDER BY id DESC LIMIT 1",
      dbid, static_cast<std::int64_t>(code_points(REOPEN_PREFIX)), REOPEN_PREFIX);
  if (!row) return std::nullopt;
  const std::string action = row->text("action");
  // Cuts at the first colon, so further colons inside the reason are kept. A blank reason is
  // reported as absent.
  const std::string reason = core::trim_whitespace(std::string_view(action).substr(action.find(':') + 1));
  if (reason.empty()) return std::nullopt;
  return reason;
}

std::optional<std::string> latest_correction_reason(std::int64_t dbid) {
  return store::with_db([&](store::Db& db) { return latest_correction_reason(db, dbid); });
}

std::int64_t create_approved_work(store::Db& db, std::int64_t dbid, const Json& normalized,
                                  const std::optional<std::string>& correction_reason) {
  // Throws before anything is written when the worksheet may not be edited because of its period.
  objects::assert_period_document_editable(db, dbid);
  auto percent = db.query_one("SELECT office_percent FROM payroll_settings WHERE id = 1");
  // The payroll figures are worked out now and stored with this version, so a later change of the
  // percentage does not alter the stored record. Without a settings row the percentage is 45.
  Json record = normalized;
  record["payroll"] = payroll_snapshot(normalized, Json(percent ? percent->text("office_percent") : "45"));

  // One timestamp serves as the old version's superseded_at and the new one's approved_at, so the
  // two meet without a gap.
  const std::string at = store::now();
  std::int64_t version = 1;
  if (auto active =
          db.query_one("SELECT id, version FROM approved_works WHERE canonical_document_id = ? AND status = 'ACTIVE' "
                       "ORDER BY version DESC LIMIT 1",
                       dbid)) {
    // The old version is retired before the new row goes in, so two are not ACTIVE side by side.
    // With version 2 in force, the new row becomes version 3.
    db.run("UPDATE approved_works SET status = 'SUPERSEDED', superseded_at = ? WHERE id = ?", at,
           active->integer("id"));
    version = active->integer("version") + 1;
  } else if (auto last =
                 db.query_one("SELECT MAX(version) AS v FROM approved_works WHERE canonical_document_id = ?", dbid);
             last && !last->is_null("v")) {
    // Versions exist but none is in force (not reached in ordinary use): numbering on keeps the pair unique.
    version = last->integer("v") + 1;
  }

  std::optional<std::int64_t> object_id;
  std::string billing_type = "HOUSE";
  std::string billing_recipient;
  // The billing details are copied into the approved row. A worksheet without a link gets a NULL
  // object, type HOUSE and an empty recipient; a link with an empty type also counts as HOUSE.
  if (auto link = db.query_one(
          "SELECT object_id, billing_type, billing_recipient FROM object_documents WHERE document_id = ?", dbid)) {
    object_id = link->integer("object_id");
    if (!link->opt_text("billing_type").value_or("").empty()) billing_type = link->text("billing_type");
    billing_recipient = link->opt_text("billing_recipient").value_or("");
  }

  db.run(
      "INSERT INTO approved_works (canonical_document_id, object_id, billing_type, billing_recipient, version, "
      "data_json, total, status, correction_reason, approved_at) VALUES (?, ?, ?, ?, ?, ?, ?, 'ACTIVE', ?, ?)",
      dbid, object_id, billing_type, billing_recipient, version, office_json(record),
      record.at("calculations").at("total"), correction_reason, at);
  const std::int64_t work_id = db.last_insert_rowid();
  // Records which documents stand behind the approval. If document 14 was rejected as a duplicate
  // of 10, approving 10 writes 10 as CANONICAL and 14 as DUPLICATE_SOURCE.
  db.run(
      "INSERT INTO approved_work_sources (approved_work_id, document_id, relation) "
      "SELECT ?, id, CASE WHEN id = ? THEN 'CANONICAL' ELSE 'DUPLICATE_SOURCE' END FROM documents "
      "WHERE id = ? OR (duplicate_of_document_id = ? AND lifecycle_state = 'REJECTED_DUPLICATE') ORDER BY id",
      work_id, dbid, dbid, dbid);
  return work_id;
}

std::int64_t create_approved_work(std::int64_t dbid, const Json& normalized,
                                  const std::optional<std::string>& correction_reason) {
  return store::with_db([&](store::Db& db) {
    // The guard reads inside the write transaction, so nothing can close a period between the test and the write.
    db.begin_immediate();
    return create_approved_work(db, dbid, normalized, correction_reason);
  });
}

std::optional<Json> reopen_approved_work(std::int64_t dbid, const Json& reason) {
  // An early refusal, before the reason is judged or the editable form is read.
  store::with_db([&](store::Db& db) { objects::assert_period_document_editable(db, dbid); });
  const std::string text = core::collapse_whitespace(core::value_text(reason));
  // Counted in characters: "āā" takes four bytes but is still too short.
  if (code_points(text) < 3) throw ValidationError(std::string(REOPEN_REASON_REQUIRED));
  // Read before the write transaction: the editable form comes from connections of its own.
  const std::optional<Json> original = original_editable_document(dbid);
  store::with_db([&](store::Db& db) {
    db.begin_immediate();
    // Again inside the write: a period may have been closed since the test above.
    objects::assert_period_document_editable(db, dbid);
    auto row = db.query_one("SELECT lifecycle_state FROM documents WHERE id = ?", dbid);
    if (!row || !original) throw ValidationError(std::string(intake::WORKSHEET_NOT_FOUND));
    // Tested under the write lock, so of two simultaneous reopenings the second finds the state
    // already changed and is refused.
    if (row->text("lifecycle_state") != intake::APPROVED) {
      throw ValidationError(std::string(REOPEN_APPROVED_ONLY));
    }
    // The saved office copy takes precedence over the original form, as it holds the data last
    // edited.
    auto copy = db.query_one("SELECT data_json FROM document_office_state WHERE document_id = ?", dbid);
    const std::string data_json = copy ? copy->text("data_json") : office_json(*original);
    const std::string at = store::now();
    // Before and after are the same text because reopening changes no data; the entry exists for
    // its action, which carries the reason.
    db.run(
        "INSERT INTO document_edit_log (document_id, action, before_json, after_json, created_at) "
        "VALUES (?, ?, ?, ?, ?)",
        dbid, std::string(REOPEN_ACTION) + text, data_json, data_json, at);
    // No approved_works row is written here; create_approved_work supersedes the version in force
    // at the next approval.
    intake::set_state(db, dbid, intake::REVIEW_REQUIRED, intake::STATUS_REVIEW);
    db.run("UPDATE document_office_state SET state = 'Labots', updated_at = ? WHERE document_id = ?", at, dbid);
  });
  return get_office_state(dbid);
}

std::optional<std::string> office_data_blocker(std::int64_t dbid) {
  // Once an office state is saved this check no longer applies; it is for worksheets that would be
  // approved straight from their original form.
  if (get_office_state(dbid)) return std::nullopt;
  const std::optional<Json> editable = original_editable_document(dbid);
  if (!editable) return std::nullopt;
  // A trial run whose result is dropped: the refusal's text becomes a blocker, while other
  // exceptions pass through.
  try {
    validate_office_data(*editable);
  } catch (const ValidationError& refusal) {
    return std::string(DATA_BLOCKER_PREFIX) + refusal.what();
  }
  return std::nullopt;
}

Json approval_status(std::int64_t dbid) {
  // Validated on connections of its own, before the status is read.
  const std::optional<std::string> data_blocker = office_data_blocker(dbid);
  return store::with_db([&](store::Db& db) -> Json {
    auto row = db.query_one("SELECT lifecycle_state FROM documents WHERE id = ?", dbid);
    if (!row) throw NotFoundError(std::string(registry::DOCUMENT_NOT_FOUND));
    std::vector<std::string> blockers = intake::approval_blockers(db, dbid);
    Json versions = Json::array();
    for (const store::Row& work : db.query(
             "SELECT id, version, status, total, object_id, billing_type, billing_recipient, correction_reason, "
             "approved_at, superseded_at FROM approved_works WHERE canonical_document_id = ? ORDER BY version DESC",
             dbid)) {
      versions.push_back(work.to_json());
    }
    if (std::optional<std::string> blocker = approval_object_blocker(db, dbid)) blockers.push_back(*blocker);
    Json period_lock = nullptr;
    try {
      objects::assert_period_document_editable(db, dbid);
    } catch (const ValidationError& refusal) {
      // The refusal goes into both places: among the blockers, and on its own so that a period
      // lock can be told from other reasons.
      blockers.emplace_back(refusal.what());
      period_lock = refusal.what();
    }
    if (data_blocker) blockers.push_back(*data_blocker);
    Json out = Json::object();
    out["versions"] = std::move(versions);
    out["blockers"] = std::move(blockers);
    // Looks at the lifecycle state alone. An approved worksheet in a locked period still reads as
    // reopenable, and period_lock says why reopening would be refused.
    out["reopenable"] = row->text("lifecycle_state") == intake::APPROVED;
    out["period_lock"] = std::move(period_lock);
    return out;
  });
}

}  // namespace oske::office
