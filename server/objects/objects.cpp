/*
 * Checks requests about objects, applies them to the database and reads the results back as JSON
 * records. Input is cleaned and validated first, then compared with the stored rows, and refusals
 * leave by exception ahead of the writes. The object's type splits status changes in two:
 * piecework objects carry their own accounting status, while periodic ones depend on the state of
 * their billing periods. Creation and editing finish by reading the record afresh through
 * object_records, so callers get the same shape as from a plain read. No state is kept in memory
 * between calls; an operation with several steps may use several connections in turn.
 */
#include "server/objects/objects.h"

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "common_core/core/errors.h"
#include "common_core/core/json_values.h"
#include "common_core/core/text.h"
#include "server/common/money.h"
#include "server/objects/object_codes.h"
#include "server/objects/object_records.h"
#include "server/objects/objects_messages.h"
#include "server/objects/periods.h"
#include "server/store/clock.h"

namespace oske::objects {

using store::Db;
using store::Row;

// Gives a reference either into `data` or to one shared null, so nothing is copied. The caller
// must keep `data` alive while using the result; a temporary passed here would leave it dangling.
const Json& field(const Json& data, const char* key) {
  static const Json none;
  if (!data.is_object()) return none;
  auto it = data.find(key);
  return it == data.end() ? none : *it;
}

namespace {

// The cleaned text values of a request, produced by validate_fields before a connection is opened.
struct ObjectFields {
  std::string name;
  std::string address;
  std::string location;
  std::string object_type;
};

// The checks of creation, in their order; a change of fields runs the same ones.
ObjectFields validate_fields(const Json& data) {
  ObjectFields f;
  f.name = core::collapse_whitespace(core::value_text(field(data, "name")));
  f.address = core::collapse_whitespace(core::value_text(field(data, "address")));
  f.location = core::collapse_whitespace(core::value_text(field(data, "location")));
  f.object_type = core::trim_whitespace(core::value_text(field(data, "object_type")));
  // A missing type means piecework, so {"name": "A", "address": "B"} passes. Any other text must
  // equal one of the two type names exactly.
  if (f.object_type.empty()) f.object_type = PIECEWORK;
  // The first failing check decides the message: with an unknown type and an empty name, the user
  // is told about the type. Location has no check and may stay empty.
  if (f.object_type != PERIODIC && f.object_type != PIECEWORK) throw ValidationError(std::string(TYPE_INVALID));
  if (f.name.empty()) throw ValidationError(std::string(NAME_REQUIRED));
  if (f.address.empty()) throw ValidationError(std::string(ADDRESS_REQUIRED));
  return f;
}

std::string status_of(const Json& data) { return core::value_text(field(data, "status")); }

// One billing period in any state counts as history; it locks the object's type and prevents
// deletion.
bool has_periods(Db& db, std::int64_t id) {
  return db.query_one("SELECT 1 FROM object_periods WHERE object_id = ? LIMIT 1", id).has_value();
}

bool update_periodic(Db& db, const Row& object, const std::string& status) {
  const std::int64_t id = object.integer("id");
  if (status != STATUS_ACTIVE && status != STATUS_ARCHIVED) throw ValidationError(std::string(STATUS_INVALID));
  // Archiving needs each worksheet, rejected duplicates aside, to be approved and to belong to a
  // submitted period. An approved worksheet in no period, or in one not yet submitted, blocks it
  // just as an unapproved one does. An object without worksheets passes.
  if (status == STATUS_ARCHIVED &&
      db.query_one("SELECT 1 FROM object_documents od JOIN documents d ON d.id = od.document_id "
                   "WHERE od.object_id = ? AND d.lifecycle_state <> 'REJECTED_DUPLICATE' AND "
                   "(d.lifecycle_state <> 'APPROVED' OR NOT EXISTS (SELECT 1 FROM object_period_documents m "
                   "JOIN object_periods p ON p.id = m.period_id WHERE m.document_id = d.id AND p.state = 'SUBMITTED')) "
                   "LIMIT 1",
                   id)) {
    throw ValidationError(std::string(OPEN_WORK_LEFT));
  }
  db.run("UPDATE objects SET status = ? WHERE id = ?", status, id);
  return true;
}

// Gives false when the object does not exist, which update_object turns into NotFoundError. The
// checks come before the first write, so a refusal changes nothing.
bool update_piecework(Db& db, std::int64_t id, const std::string& status) {
  if (status != STATUS_ACTIVE && status != STATUS_FINISHED && status != STATUS_ARCHIVED) {
    throw ValidationError(std::string(STATUS_INVALID));
  }
  auto object = db.query_one("SELECT status, accounting_status FROM objects WHERE id = ?", id);
  if (!object) return false;
  // COUNT(*) without grouping yields one row even when nothing matches, so the result can be
  // dereferenced unchecked.
  const auto pending = db.query_one(
                             "SELECT COUNT(*) AS n FROM object_documents od JOIN documents d ON d.id = od.document_id "
                             "WHERE od.object_id = ? AND d.lifecycle_state NOT IN ('REJECTED_DUPLICATE', 'APPROVED')",
                             id)
                           ->integer("n");
  // An absent or empty accounting status is treated as not ready in the checks below, so such an
  // object can't be archived.
  std::string accounting = object->opt_text("accounting_status").value_or("");
  if (accounting.empty()) accounting = ACCOUNTING_NOT_READY;
  if (status == STATUS_FINISHED && pending > 0) {
    throw ValidationError(std::string(FINISH_PENDING) + std::to_string(pending) + std::string(NOT_APPROVED_TAIL));
  }
  if (status == STATUS_ARCHIVED) {
    if (pending > 0) {
      throw ValidationError(std::string(ARCHIVE_PENDING) + std::to_string(pending) + std::string(NOT_APPROVED_TAIL));
    }
    if (accounting != ACCOUNTING_SUBMITTED) {
      throw ValidationError(std::string(ARCHIVE_NOT_SUBMITTED));
    }
  }
  // Finishing lifts "not ready" to "ready" and leaves a later state alone; reactivating drops back
  // to "not ready" unless the work was already submitted. Example: ready, then active again, gives
  // not ready, but submitted stays submitted through archiving and reactivation.
  std::string new_accounting = object->opt_text("accounting_status").value_or("");
  if (status == STATUS_FINISHED && accounting == ACCOUNTING_NOT_READY) new_accounting = ACCOUNTING_READY;
  if (status == STATUS_ACTIVE && accounting != ACCOUNTING_SUBMITTED) new_accounting = ACCOUNTING_NOT_READY;
  const std::string old_status = object->text("status");
  db.run("UPDATE objects SET status = ?, accounting_status = ? WHERE id = ?", status, new_accounting, id);
  if (status == STATUS_ARCHIVED) {
    db.run(
        "UPDATE documents SET status = 'Arhīvs' WHERE lifecycle_state = 'APPROVED' AND id IN "
        "(SELECT document_id FROM object_documents WHERE object_id = ?)",
        id);
  } else if (status == STATUS_ACTIVE && old_status == STATUS_ARCHIVED) {
    // Undoes the label set by archiving. Approved worksheets showing another status keep it, and
    // reactivating a finished object doesn't come here since its worksheets were not relabelled.
    db.run(
        "UPDATE documents SET status = 'Apstiprināts' WHERE lifecycle_state = 'APPROVED' AND status = 'Arhīvs' "
        "AND id IN (SELECT document_id FROM object_documents WHERE object_id = ?)",
        id);
  }
  return true;
}

}  // namespace

Json list_objects() {
  return store::with_db([](Db& db) {
    Json list = Json::array();
    // Records are moved because each may carry a long list of worksheets.
    for (Json& record : object_records(db, std::nullopt, std::nullopt)) list.push_back(std::move(record));
    return list;
  });
}

void append_list_objects_text(std::string& out) {
  store::with_db([&](Db& db) { append_object_records_text(db, out); });
}

Json create_object(const Json& data) {
  const ObjectFields f = validate_fields(data);
  const std::int64_t id = store::with_db([&](Db& db) {
    db.run(
        "INSERT INTO objects (object_code, name, address, location, object_type, status, accounting_status, "
        "accounting_pdfs, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, '[]', ?)",
        next_object_code(db), f.name, f.address, f.location, f.object_type, STATUS_ACTIVE, ACCOUNTING_NOT_READY,
        store::now());
    // The row id belongs to this connection's last insert, so it has to be read before the
    // connection is given up.
    return db.last_insert_rowid();
  });
  return get_object(id).value_or(Json());
}

std::optional<Json> get_object(Db& db, std::int64_t id, std::optional<std::int64_t> period_id) {
  std::vector<Json> records = object_records(db, id, period_id);
  if (records.empty()) return std::nullopt;
  // The vector is local and holds the single requested record, so its content can be moved out.
  return std::move(records.front());
}

std::optional<Json> get_object(std::int64_t id, std::optional<std::int64_t> period_id) {
  return store::with_db([&](Db& db) { return get_object(db, id, period_id); });
}

Json edit_object_fields(std::int64_t id, const Json& data) {
  const ObjectFields f = validate_fields(data);
  store::with_db([&](Db& db) {
    auto object = db.query_one("SELECT object_type, status, period_start, period_end FROM objects WHERE id = ?", id);
    if (!object) throw NotFoundError(std::string(OBJECT_NOT_FOUND));
    // Existing periods block only a change of type; name and address stay editable.
    if (object->text("object_type") != f.object_type && has_periods(db, id)) {
      throw RefusalError(std::string(TYPE_LOCKED_BY_HISTORY));
    }
    // The object's own period dates survive only if it is not active and remains or becomes
    // periodic. In the other cases the update writes NULL to both, so saving an active periodic
    // object clears them.
    const bool keep_dates = object->text("status") != STATUS_ACTIVE && f.object_type == PERIODIC;
    db.run("UPDATE objects SET name = ?, address = ?, object_type = ?, period_start = ?, period_end = ? WHERE id = ?",
           f.name, f.address, f.object_type, keep_dates ? object->opt_text("period_start") : std::nullopt,
           keep_dates ? object->opt_text("period_end") : std::nullopt, id);
  });
  std::optional<Json> object = get_object(id);
  if (!object) throw NotFoundError(std::string(OBJECT_NOT_FOUND));
  return std::move(*object);
}

void update_object(std::int64_t id, const Json& data) {
  const std::string status = status_of(data);
  // Absent means either no such row or a row without a type. Both take the piecework path, which
  // validates the status before it looks for the object.
  auto type = store::with_db([&](Db& db) {
    auto row = db.query_one("SELECT object_type FROM objects WHERE id = ?", id);
    return row ? row->opt_text("object_type") : std::nullopt;
  });
  if (type && *type == PERIODIC) {
    if (status == STATUS_FINISHED) {
      // A periodic object is never finished: finishing it means preparing its current period.
      period_action(id, "prepare");
      return;
    }
    const bool found = store::with_db([&](Db& db) {
      // Looked up again because this is a new connection and the object may have been deleted
      // since its type was read.
      auto object = db.query_one("SELECT id FROM objects WHERE id = ?", id);
      return object ? update_periodic(db, *object, status) : false;
    });
    if (!found) throw NotFoundError(std::string(OBJECT_NOT_FOUND));
    return;
  }
  if (!store::with_db([&](Db& db) { return update_piecework(db, id, status); })) {
    throw NotFoundError(std::string(OBJECT_NOT_FOUND));
  }
}

Json delete_object(std::int64_t id) {
  store::with_db([&](Db& db) {
    // An unknown id has no periods and passes here; the next step reports it as not found.
    if (has_periods(db, id)) throw RefusalError(std::string(DELETE_HAS_HISTORY));
  });
  return store::with_db([&](Db& db) {
    auto object = db.query_one("SELECT status, accounting_status, accounting_pdf FROM objects WHERE id = ?", id);
    if (!object) throw NotFoundError(std::string(OBJECT_NOT_FOUND));
    const std::string status = object->text("status");
    // A submitted accounting status blocks deletion even when the object has been made active
    // again.
    if (status == STATUS_FINISHED || status == STATUS_ARCHIVED ||
        object->opt_text("accounting_status").value_or("") == ACCOUNTING_SUBMITTED) {
      throw RefusalError(std::string(DELETE_CLOSED));
    }
    if (!object->opt_text("accounting_pdf").value_or("").empty()) {
      throw RefusalError(std::string(DELETE_HAS_PDF));
    }
    // Both counts are taken before the rows are detached, as afterwards they would be 0. With 3
    // assigned worksheets and 2 approved works the result is {"detached_documents": 3,
    // "detached_approved": 2}.
    const auto documents =
        db.query_one("SELECT COUNT(*) AS n FROM object_documents WHERE object_id = ?", id)->integer("n");
    const auto approved =
        db.query_one("SELECT COUNT(*) AS n FROM approved_works WHERE object_id = ?", id)->integer("n");
    // Approved works outlive the object: they lose the link and fall back to HOUSE billing with no
    // recipient. Worksheets also remain, as only their assignment rows are deleted. The object row
    // goes last, so no link is left pointing at a missing object.
    db.run(
        "UPDATE approved_works SET object_id = NULL, billing_type = 'HOUSE', billing_recipient = '' "
        "WHERE object_id = ?",
        id);
    db.run("DELETE FROM object_documents WHERE object_id = ?", id);
    db.run("DELETE FROM objects WHERE id = ?", id);
    return Json{{"detached_documents", documents}, {"detached_approved", approved}};
  });
}

}  // namespace oske::objects
