#include "server/office/duplicate_resolution.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "common_core/core/errors.h"
#include "common_core/core/text.h"
#include "server/intake/duplicate_graph.h"
#include "server/intake/lifecycle.h"
#include "server/objects/objects.h"
#include "server/objects/period_guard.h"
#include "server/office/office_data.h"
#include "server/office/office_messages.h"
#include "server/store/clock.h"
#include "server/store/connection.h"

namespace oske::office {
namespace {

// A number (its fraction cut) or a text holding a whole number, blanks around it allowed.
std::int64_t keep_id_of(const Json& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (std::isfinite(d) && std::fabs(d) < 9e18) return static_cast<std::int64_t>(std::trunc(d));
  } else if (value.is_string()) {
    std::string text = core::trim_whitespace(value.get<std::string>());
    if (!text.empty() && text.front() == '+') text.erase(0, 1);
    std::int64_t id = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (!text.empty() && ec == std::errc() && end == text.data() + text.size()) return id;
  }
  throw ValidationError(std::string(KEEP_INVALID));
}

struct Pair {
  std::int64_t a = 0;
  std::int64_t b = 0;
  std::int64_t keep = 0;
  std::int64_t other = 0;
};

// The open match as the pair to resolve, after its checks: nothing when the match is not open; the kept
// worksheet must be one of the two; the period guard for document_a, then document_b.
std::optional<Pair> open_pair(store::Db& db, std::int64_t match_id, std::int64_t keep) {
  auto match = db.query_one("SELECT m.document_a, m.document_b FROM (" +
                                std::string(intake::active_pending_matches_sql()) + ") m WHERE m.id = ?",
                            match_id);
  if (!match) return std::nullopt;
  Pair pair{match->integer("document_a"), match->integer("document_b"), keep, 0};
  if (keep != pair.a && keep != pair.b) throw ValidationError(std::string(KEEP_NOT_IN_MATCH));
  pair.other = keep == pair.a ? pair.b : pair.a;
  objects::assert_period_document_editable(db, pair.a);
  objects::assert_period_document_editable(db, pair.b);
  return pair;
}

bool exists(store::Db& db, std::int64_t id) {
  return db.query_one("SELECT 1 FROM documents WHERE id = ?", id).has_value();
}

// The resolution of the two worksheets of the open match `pair`, in the caller's write transaction; the approved
// works are the caller's.
void resolve_same_work_base(store::Db& db, std::int64_t match_id, const Pair& pair) {
  if (!exists(db, pair.keep)) throw ValidationError(std::string(KEEP_NOT_FOUND));
  if (!exists(db, pair.other)) throw ValidationError(std::string(OTHER_NOT_FOUND));
  const std::int64_t kept_root = intake::duplicate_root(db, pair.keep);
  const std::int64_t duplicate_root = intake::duplicate_root(db, pair.other);
  db.run("UPDATE document_matches SET decision = 'same_work' WHERE id = ?", match_id);
  if (kept_root != duplicate_root) {
    db.run(
        "UPDATE documents SET lifecycle_state = 'REJECTED_DUPLICATE', status = 'Dublikāts', "
        "duplicate_of_document_id = ? WHERE id = ?",
        kept_root, duplicate_root);
  }
  intake::repair_duplicate_graph_conn(db);
  if (intake::count_pending_matches(db, kept_root) > 0) {
    intake::set_state(db, kept_root, intake::REVIEW_REQUIRED, intake::STATUS_REVIEW);
  } else {
    intake::set_state(db, kept_root, intake::READY_FOR_APPROVAL, intake::STATUS_REVIEWED);
  }
  db.run("UPDATE documents SET duplicate_of_document_id = NULL WHERE id = ?", kept_root);
}

struct ObjectLink {
  std::int64_t object_id;
  std::string billing_type;
  std::string billing_recipient;
};

std::optional<ObjectLink> object_link(store::Db& db, std::int64_t dbid) {
  auto row = db.query_one(
      "SELECT object_id, billing_type, billing_recipient FROM object_documents WHERE document_id = ?", dbid);
  if (!row) return std::nullopt;
  return ObjectLink{row->integer("object_id"), row->text("billing_type"), row->text("billing_recipient")};
}

// The active approved work behind one of the two worksheets, with what the hand-over needs of it.
struct Involved {
  std::int64_t id = 0;
  std::int64_t canonical = 0;
  std::int64_t version = 0;
  std::string billing_type;
  std::string billing_recipient;
  std::optional<ObjectLink> canonical_link;
  std::optional<std::int64_t> object_id;  // the approved work's object, else the canonical worksheet's link
  std::set<std::int64_t> sources;
};

std::optional<Involved> involved_work(store::Db& db, const Pair& pair) {
  std::vector<store::Row> works = db.query(
      "SELECT id, canonical_document_id, object_id, version, billing_type, billing_recipient FROM approved_works "
      "WHERE status = 'ACTIVE' AND (canonical_document_id IN (?, ?) OR id IN (SELECT approved_work_id FROM "
      "approved_work_sources WHERE document_id IN (?, ?))) ORDER BY id",
      pair.a, pair.b, pair.a, pair.b);
  if (works.empty()) return std::nullopt;
  if (works.size() > 1) {
    throw ValidationError(std::string(SEPARATE_WORKS_NEED_CORRECTION));
  }
  const store::Row& work = works.front();
  Involved involved;
  involved.id = work.integer("id");
  involved.canonical = work.integer("canonical_document_id");
  involved.version = work.integer("version");
  involved.billing_type = work.text("billing_type");
  involved.billing_recipient = work.text("billing_recipient");
  if (involved.canonical != pair.a && involved.canonical != pair.b) {
    throw ValidationError(std::string(MATCH_TIED_TO_OTHER_WORK));
  }
  involved.canonical_link = object_link(db, involved.canonical);
  involved.object_id = work.opt_integer("object_id");
  if (!involved.object_id && involved.canonical_link) involved.object_id = involved.canonical_link->object_id;
  if (involved.object_id) {
    auto object = db.query_one("SELECT status, accounting_status FROM objects WHERE id = ?", *involved.object_id);
    if (object && (object->opt_text("accounting_status") == objects::ACCOUNTING_SUBMITTED ||
                   object->opt_text("status") == objects::STATUS_ARCHIVED)) {
      throw ValidationError(std::string(OBJECT_HANDED_OVER));
    }
    if (std::optional<ObjectLink> kept_link = object_link(db, pair.keep);
        kept_link && kept_link->object_id != *involved.object_id) {
      throw ValidationError(std::string(KEEP_ON_OTHER_OBJECT));
    }
  }
  for (const store::Row& row :
       db.query("SELECT document_id FROM approved_work_sources WHERE approved_work_id = ?", involved.id)) {
    involved.sources.insert(row.integer("document_id"));
  }
  return involved;
}

// The approved work stays with its canonical worksheet, which now also stands for the duplicate.
void confirm_for_kept(store::Db& db, const Pair& pair, const Involved& involved) {
  db.run(
      "UPDATE documents SET lifecycle_state = 'APPROVED', status = 'Apstiprināts', duplicate_of_document_id = NULL "
      "WHERE id = ?",
      pair.keep);
  db.run(
      "INSERT OR IGNORE INTO approved_work_sources (approved_work_id, document_id, relation) "
      "VALUES (?, ?, 'DUPLICATE_SOURCE')",
      involved.id, pair.other);
  db.run("UPDATE approved_work_sources SET relation = 'CANONICAL' WHERE approved_work_id = ? AND document_id = ?",
         involved.id, pair.keep);
  db.run(
      "UPDATE approved_work_sources SET relation = 'DUPLICATE_SOURCE' WHERE approved_work_id = ? AND document_id = ?",
      involved.id, pair.other);
}

// The kept worksheet takes the approved work over as its next version, built from its own imported data.
void hand_over_to_kept(store::Db& db, const Pair& pair, const Involved& involved, const Json& record) {
  const std::string at = store::now();
  if (involved.canonical_link) {
    db.run("DELETE FROM object_documents WHERE document_id = ?", pair.keep);
    db.run(
        "INSERT INTO object_documents (object_id, document_id, billing_type, billing_recipient) "
        "VALUES (?, ?, ?, ?)",
        involved.canonical_link->object_id, pair.keep, involved.canonical_link->billing_type,
        involved.canonical_link->billing_recipient);
  }
  db.run("UPDATE approved_works SET status = 'SUPERSEDED', superseded_at = ? WHERE id = ?", at, involved.id);
  const std::string data_json = office_json(record);
  const Json& total = record.at("calculations").at("total");
  db.run(
      "INSERT INTO approved_works (canonical_document_id, object_id, billing_type, billing_recipient, version, "
      "data_json, total, status, correction_reason, approved_at) VALUES (?, ?, ?, ?, ?, ?, ?, 'ACTIVE', ?, ?)",
      pair.keep, involved.object_id, involved.billing_type, involved.billing_recipient, involved.version + 1, data_json,
      total, HANDOVER_REASON, at);
  const std::int64_t work_id = db.last_insert_rowid();

  std::set<std::int64_t> sources = involved.sources;  // ordered: inserted in ascending row id order
  sources.insert(pair.keep);
  sources.insert(involved.canonical);
  for (const store::Row& row : db.query(
           "SELECT id FROM documents WHERE duplicate_of_document_id = ? AND lifecycle_state = 'REJECTED_DUPLICATE'",
           pair.keep)) {
    sources.insert(row.integer("id"));
  }
  store::Statement add =
      db.prepare("INSERT INTO approved_work_sources (approved_work_id, document_id, relation) VALUES (?, ?, ?)");
  for (std::int64_t id : sources) add.run(work_id, id, id == pair.keep ? "CANONICAL" : "DUPLICATE_SOURCE");

  db.run(
      "UPDATE documents SET lifecycle_state = 'APPROVED', status = 'Apstiprināts', duplicate_of_document_id = NULL "
      "WHERE id = ?",
      pair.keep);
  db.run(
      "INSERT INTO document_office_state (document_id, state, data_json, work_date, address, total, updated_at, "
      "approved_at) VALUES (?, 'Apstiprināts', ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT(document_id) DO UPDATE SET state = excluded.state, data_json = excluded.data_json, "
      "work_date = excluded.work_date, address = excluded.address, total = excluded.total, "
      "updated_at = excluded.updated_at, approved_at = excluded.approved_at",
      pair.keep, data_json, record.at("work_date"), record.at("address"), total, at, at);
  db.run(
      "UPDATE document_office_state SET state = 'Dublikāts', approved_at = NULL, updated_at = ? "
      "WHERE document_id = ?",
      at, involved.canonical);
  if (involved.object_id) {
    // The accounting documents showed the former canonical worksheet; they are produced again.
    db.run(
        "UPDATE objects SET accounting_pdf = NULL, accounting_pdfs = '[]', accounting_generated_at = NULL "
        "WHERE id = ?",
        *involved.object_id);
  }
}

enum class Outcome { NOT_OPEN, RESOLVED, NEEDS_RECORD };

}  // namespace

void resolve_same_work(std::int64_t match_id, const Json& keep_document_id) {
  const std::int64_t keep = keep_id_of(keep_document_id);
  // A hand-over needs the kept worksheet's imported data to pass the office validation, which reads on connections
  // of its own; so whether one is due is looked at first, and the record built before the write transaction.
  bool needs_record = store::with_db([&](store::Db& db) {
    std::optional<Pair> pair = open_pair(db, match_id, keep);
    if (!pair) return false;
    std::optional<Involved> involved = involved_work(db, *pair);
    return involved && involved->canonical != keep;
  });
  for (;;) {
    std::optional<Json> record;
    if (needs_record) {
      std::optional<Json> editable = original_editable_document(keep);
      if (!editable) throw ValidationError(std::string(KEEP_NOT_FOUND));
      record = validate_office_data(*editable);
    }
    // The resolution and what it does to the approved work are one transaction that tests everything again:
    // another request may have answered the match, approved, reopened or deleted one of the two meanwhile, and a
    // crash must not leave the kept worksheet resolved but its approved work not moved.
    const Outcome outcome = store::with_db([&](store::Db& db) {
      db.begin_immediate();
      std::optional<Pair> pair = open_pair(db, match_id, keep);
      if (!pair) return Outcome::NOT_OPEN;
      std::optional<Involved> involved = involved_work(db, *pair);
      const bool hand_over = involved && involved->canonical != keep;
      if (hand_over && !record) return Outcome::NEEDS_RECORD;  // nothing written yet
      resolve_same_work_base(db, match_id, *pair);
      if (hand_over) {
        hand_over_to_kept(db, *pair, *involved, *record);
      } else if (involved) {
        confirm_for_kept(db, *pair, *involved);
      }
      return Outcome::RESOLVED;
    });
    if (outcome == Outcome::NOT_OPEN) throw NotFoundError(std::string(MATCH_NOT_OPEN));
    if (outcome == Outcome::RESOLVED) return;
    needs_record = true;
  }
}

}  // namespace oske::office
