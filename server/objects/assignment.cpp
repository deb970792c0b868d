/*
 * Links a worksheet to an object or takes it off, keeping the row in object_documents and the copy
 * on the worksheet's ACTIVE approved work in step. Both assigning entries run one shared routine,
 * which checks the input, replaces an earlier link and mirrors the result; they differ only in
 * whether an approved worksheet is refused. Detaching starts from a given object and can also
 * reopen an approved worksheet. Refusals leave as ValidationError, so a returned boolean is true.
 */
#include "server/objects/assignment.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>

#include "common_core/core/errors.h"
#include "common_core/core/json_values.h"
#include "common_core/core/text.h"
#include "server/intake/intake_messages.h"
#include "server/objects/objects.h"
#include "server/objects/objects_messages.h"
#include "server/objects/period_guard.h"
#include "server/store/clock.h"

namespace oske::objects {

using store::Db;

namespace {

// Only these exact values mean removal; a blank text such as " " is not among them and goes on to
// object_id_of, which refuses it.
bool names_no_object(const Json& value) { return value.is_null() || value == "" || value == 0 || value == "0"; }

// An object id given as an integer, a whole number or a text holding an integer (blanks around it allowed).
std::int64_t object_id_of(const Json& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // 12.0 gives 12, while 12.5 falls through to the throw. The 9e18 bound keeps the cast inside
    // the 64-bit range, which ends near 9.22e18; a cast beyond it would be undefined.
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9e18) return static_cast<std::int64_t>(d);
  } else if (value.is_string()) {
    std::string text = core::trim_whitespace(value.get<std::string>());
    if (!text.empty() && text.front() == '+') text.erase(0, 1);
    std::int64_t id = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    // The whole text must be consumed: "12a" stops at the a and is refused, as is a number too
    // large for 64 bits.
    if (!text.empty() && ec == std::errc() && end == text.data() + text.size()) return id;
  }
  throw ValidationError(std::string(OBJECT_INVALID));
}

std::string billing_type_of(const Json& value) {
  std::string type = core::trim_whitespace(core::value_text(value));
  // A blank type counts as HOUSE, and case does not matter: " individual " is stored as
  // INDIVIDUAL.
  if (type.empty()) type = "HOUSE";
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::toupper(c); });
  if (type != "HOUSE" && type != "INDIVIDUAL") throw ValidationError(std::string(BILLING_TYPE_INVALID));
  return type;
}

void mirror_onto_approved_work(Db& db, std::int64_t document_id, std::optional<std::int64_t> object_id,
                               const std::string& type, const std::string& recipient) {
  db.run(
      "UPDATE approved_works SET object_id = ?, billing_type = ?, billing_recipient = ? "
      "WHERE canonical_document_id = ? AND status = 'ACTIVE'",
      object_id, type, recipient, document_id);
}

}  // namespace

namespace {

// The assignment on the caller's connection, begun as one write transaction: the state test that the route makes
// runs inside it, so an approval that lands between the test and the write cannot be re-assigned.
bool assign(Db& db, std::int64_t document_id, const Json& object_id, const Json& billing_type,
            const Json& billing_recipient, bool refuse_approved) {
  db.begin_immediate();
  if (refuse_approved) {
    auto document = db.query_one("SELECT lifecycle_state FROM documents WHERE id = ?", document_id);
    if (!document) throw ValidationError(std::string(intake::WORKSHEET_NOT_FOUND));
    if (document->text("lifecycle_state") == "APPROVED") {
      throw ValidationError(std::string(APPROVED_LINK_VIA_CORRECTION));
    }
  }
  // This first call covers where the worksheet is now, so it also guards a removal, which never
  // reaches the call with a target.
  assert_period_document_editable(db, document_id);
  std::optional<std::int64_t> target;
  if (!names_no_object(object_id)) {
    target = object_id_of(object_id);
    assert_period_document_editable(db, document_id, target);
  }
  // Type and recipient are checked even for a removal, which then ignores them: INDIVIDUAL with a
  // blank recipient is refused with or without an object.
  const std::string type = billing_type_of(billing_type);
  const std::string recipient = core::collapse_whitespace(core::value_text(billing_recipient));
  if (type == "INDIVIDUAL" && recipient.empty()) {
    throw ValidationError(std::string(RECIPIENT_REQUIRED));
  }

  // Nothing has been written up to here; from now on a refusal rolls the whole change back.
  auto document = db.query_one("SELECT lifecycle_state FROM documents WHERE id = ?", document_id);
  if (!document) throw ValidationError(std::string(intake::WORKSHEET_NOT_FOUND));
  if (document->text("lifecycle_state") == "REJECTED_DUPLICATE") {
    throw ValidationError(std::string(DUPLICATE_NOT_ASSIGNABLE));
  }
  // Deleting first makes the insert below a replacement, so moving from object 3 to object 5
  // leaves one link. The target's existence and status are tested after this delete, so it is the
  // rollback that keeps the old link when they fail.
  db.run("DELETE FROM object_documents WHERE document_id = ?", document_id);
  if (!target) {
    mirror_onto_approved_work(db, document_id, std::nullopt, "HOUSE", "");
    return true;
  }
  auto object = db.query_one("SELECT status FROM objects WHERE id = ?", *target);
  if (!object) throw ValidationError(std::string(OBJECT_NOT_FOUND));
  if (object->text("status") != STATUS_ACTIVE) {
    throw ValidationError(std::string(ASSIGN_ACTIVE_ONLY));
  }
  db.run("INSERT INTO object_documents (object_id, document_id, billing_type, billing_recipient) VALUES (?, ?, ?, ?)",
         *target, document_id, type, recipient);
  mirror_onto_approved_work(db, document_id, target, type, recipient);
  return true;
}

}  // namespace

bool save_document_assignment(std::int64_t document_id, const Json& object_id, const Json& billing_type,
                              const Json& billing_recipient) {
  return store::with_db(
      [&](Db& db) { return assign(db, document_id, object_id, billing_type, billing_recipient, true); });
}

bool assign_document_object(std::int64_t document_id, const Json& object_id, const Json& billing_type,
                            const Json& billing_recipient) {
  return store::with_db(
      [&](Db& db) { return assign(db, document_id, object_id, billing_type, billing_recipient, false); });
}

Json detach_document_from_object(std::int64_t object_id, std::int64_t document_id) {
  store::with_db([&](Db& db) {
    assert_period_document_editable(db, document_id);
    auto object = db.query_one(
        "SELECT status, object_type, accounting_status, accounting_pdf, accounting_generated_at, "
        "accounting_submitted_at FROM objects WHERE id = ?",
        object_id);
    if (!object) throw ValidationError(std::string(OBJECT_NOT_FOUND));
    std::string accounting = object->opt_text("accounting_status").value_or("");
    // A NULL and an empty status both count as not ready, so neither is taken for accounting
    // history.
    if (accounting.empty()) accounting = ACCOUNTING_NOT_READY;
    // For piecework one trace is enough to block: a status other than not ready, a PDF path, or a
    // generated or submitted time. Objects of another type are tested below only for being active.
    const bool piecework_history =
        object->text("object_type") == PIECEWORK &&
        (accounting != ACCOUNTING_NOT_READY || !object->opt_text("accounting_pdf").value_or("").empty() ||
         !object->opt_text("accounting_generated_at").value_or("").empty() ||
         !object->opt_text("accounting_submitted_at").value_or("").empty());
    if (object->text("status") != STATUS_ACTIVE || piecework_history) {
      throw ValidationError(std::string(UNASSIGN_ACTIVE_WITHOUT_HISTORY));
    }
    if (!db.query_one("SELECT 1 FROM object_documents WHERE object_id = ? AND document_id = ?", object_id,
                      document_id)) {
      throw ValidationError(std::string(NOT_ASSIGNED_HERE));
    }
    db.run("DELETE FROM object_documents WHERE object_id = ? AND document_id = ?", object_id, document_id);
    // The object_id condition leaves an approved work alone when it names a different object.
    db.run(
        "UPDATE approved_works SET object_id = NULL, billing_type = 'HOUSE', billing_recipient = '' "
        "WHERE canonical_document_id = ? AND status = 'ACTIVE' AND object_id = ?",
        document_id, object_id);
    auto document = db.query_one("SELECT lifecycle_state FROM documents WHERE id = ?", document_id);
    if (document && document->text("lifecycle_state") == "APPROVED") {
      db.run("UPDATE documents SET lifecycle_state = 'READY_FOR_APPROVAL', status = 'Pārskatīts' WHERE id = ?",
             document_id);
      db.run(
          "UPDATE document_office_state SET state = 'Labots', approved_at = NULL, updated_at = ? "
          "WHERE document_id = ?",
          store::now(), document_id);
    }
  });
  // Read after the write block has ended, so the record reflects the detachment; a null Json is
  // returned if no record is found.
  return get_object(object_id).value_or(Json());
}

}  // namespace oske::objects
