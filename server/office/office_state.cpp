#include "server/office/office_state.h"

#include <string>

#include <nlohmann/json.hpp>

#include "common_core/core/errors.h"
#include "server/objects/period_guard.h"
#include "server/office/office_data.h"
#include "server/store/clock.h"
#include "server/store/connection.h"

namespace oske::office {
namespace {

constexpr int HISTORY_LIMIT = 20;

// What a save writes around the record. The correction is one kind; approval is another that differs only in
// these values (and in what it checks before and creates after).
struct OfficeWrite {
  const char* state;  // the office copy's state, also the edit log action
  const char* lifecycle_state;
  const char* status;
  bool approved;  // approved_at = now; otherwise cleared
};

constexpr OfficeWrite CORRECTION{"Labots", "REVIEW_REQUIRED", "Jāpārbauda", false};

bool document_exists(store::Db& db, std::int64_t dbid) {
  return db.query_one("SELECT 1 FROM documents WHERE id = ?", dbid).has_value();
}

void write_office_copy(std::int64_t dbid, const Json& record, const OfficeWrite& how) {
  const std::string data_json = office_json(record);
  store::with_db([&](store::Db& db) {
    db.begin_immediate();
    if (!document_exists(db, dbid)) throw ValidationError("Darba lapa nav atrasta.");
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
    db.run("UPDATE documents SET lifecycle_state = ?, status = ? WHERE id = ?", how.lifecycle_state, how.status,
           dbid);
  });
}

// TEMPORARY until the lifecycle helpers land: a pending match whose two worksheets are both live.
bool has_open_match(store::Db& db, std::int64_t dbid) {
  return db
      .query_one(
          "SELECT 1 FROM document_matches m JOIN documents a ON a.id = m.document_a JOIN documents b ON b.id = "
          "m.document_b WHERE m.decision = 'pending' AND (m.document_a = ? OR m.document_b = ?) AND "
          "a.lifecycle_state NOT IN ('REJECTED_DUPLICATE', 'SUPERSEDED_REVISION') AND "
          "b.lifecycle_state NOT IN ('REJECTED_DUPLICATE', 'SUPERSEDED_REVISION') LIMIT 1",
          dbid, dbid)
      .has_value();
}

}  // namespace

std::optional<Json> get_office_state(std::int64_t dbid) {
  return store::with_db([&](store::Db& db) -> std::optional<Json> {
    auto row = db.query_one(
        "SELECT document_id, state, data_json, work_date, address, total, updated_at, approved_at "
        "FROM document_office_state WHERE document_id = ?",
        dbid);
    if (!row) return std::nullopt;
    Json record = Json::object();
    for (const char* key : {"document_id", "state", "work_date", "address", "total", "updated_at", "approved_at"}) {
      record[key] = row->json(key);
    }
    Json data = Json::parse(row->text("data_json"));
    record["data"] = std::move(enrich_office_catalog(db, data));
    Json& history = record["history"] = Json::array();
    for (const store::Row& entry : db.query(
             "SELECT id, action, created_at FROM document_edit_log WHERE document_id = ? ORDER BY id DESC LIMIT ?",
             dbid, HISTORY_LIMIT)) {
      history.push_back(entry.to_json());
    }
    return record;
  });
}

std::optional<Json> preview_office_data(std::int64_t dbid, const Json& data) {
  if (!store::with_db([&](store::Db& db) { return document_exists(db, dbid); })) return std::nullopt;
  return validate_office_data(data);
}

Json save_office_state(std::int64_t dbid, const Json& data) {
  const bool exists = store::with_db([&](store::Db& db) { return document_exists(db, dbid); });
  if (!exists) throw ValidationError("Darba lapa nav atrasta.");
  const Json record = validate_office_data(data);
  store::with_db([&](store::Db& db) {
    // A worksheet of a closed billing period stays as it is, and a correction must not move one into it.
    objects::assert_period_document_editable(db, dbid);
    objects::assert_period_document_editable(db, dbid, std::nullopt, record.at("work_date").get<std::string>());
  });
  write_office_copy(dbid, record, CORRECTION);
  return get_office_state(dbid).value();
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
        "VALUES (?, 'Atjaunots no oriģināla', ?, ?, ?)",
        dbid, current->text("data_json"), office_json(*original), store::now());
    db.run("DELETE FROM document_office_state WHERE document_id = ?", dbid);
    const bool open_question = has_open_match(db, dbid);
    db.run("UPDATE documents SET lifecycle_state = ?, status = ? WHERE id = ?",
           open_question ? "REVIEW_REQUIRED" : "READY_FOR_APPROVAL", open_question ? "Jāpārbauda" : "Pārskatīts",
           dbid);
    return true;
  });
}

}  // namespace oske::office
