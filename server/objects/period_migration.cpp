/*
 * Turns the single billing record kept on a periodic object into a row of object_periods with its
 * member worksheets. For each chosen object it inserts the period, links the documents under the
 * new id, then sets the object active again unless it is archived. A marker row, read first and
 * written last, keeps a second run from converting anything twice.
 */
#include "server/objects/period_migration.h"

#include "server/objects/objects.h"
#include "server/objects/objects_messages.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace oske::objects {

using store::Db;
using store::Row;
using store::Statement;

namespace {

constexpr const char* MARKER = "object-periods-v1";

// Treats an empty string like a missing value, so an object with blank dates takes those of the
// settings.
std::string non_empty_or(const std::optional<std::string>& value, const std::string& fallback) {
  return value && !value->empty() ? *value : fallback;
}

// The period's manifest: the object's own manifest when it has one, else its single old PDF as a LEGACY entry.
std::string period_pdfs(const Row& object) {
  std::string manifest = object.opt_text("accounting_pdfs").value_or("");
  // An empty array counts as no manifest, so the old single PDF is still picked up.
  if (!manifest.empty() && manifest != "[]") return manifest;
  std::string legacy = object.opt_text("accounting_pdf").value_or("");
  if (legacy.empty()) return "[]";
  Json entry = Json::object();
  entry["path"] = legacy;
  entry["kind"] = "LEGACY";
  entry["label"] = LEGACY_PDF_STORED_LABEL;
  return json_dumps(Json::array({entry}), JsonStyle::kSpaced);
}

}  // namespace

void migrate_object_periods(Db& db) {
  if (db.query_one("SELECT 1 FROM app_migrations WHERE name = ?", MARKER)) return;
  std::optional<Row> settings = db.query_one("SELECT date_from, date_to FROM accounting_period_settings WHERE id = 1");
  const std::string settings_from = settings ? settings->text("date_from") : "";
  const std::string settings_to = settings ? settings->text("date_to") : "";

  Statement add_period = db.prepare(
      "INSERT INTO object_periods (object_id, date_from, date_to, state, pdfs, generated_at, submitted_at, "
      "invoice_batch) VALUES (?, ?, ?, ?, ?, ?, ?, 0)");
  // Rejected duplicates stay linked to the object but do not become members of the period.
  Statement add_members = db.prepare(
      "INSERT INTO object_period_documents (period_id, document_id) "
      "SELECT ?, od.document_id FROM object_documents od JOIN documents d ON d.id = od.document_id "
      "WHERE od.object_id = ? AND d.lifecycle_state <> 'REJECTED_DUPLICATE' ORDER BY od.document_id");
  Statement reactivate = db.prepare("UPDATE objects SET status = 'Aktīvs' WHERE id = ? AND status <> 'Arhīvs'");

  for (const Row& object : db.query("SELECT * FROM objects WHERE object_type = 'Periodisks' AND "
                                    "(status IN ('Pabeigts', 'Arhīvs') OR COALESCE(accounting_pdf, '') <> '') "
                                    "ORDER BY id")) {
    const std::int64_t object_id = object.integer("id");
    // A missing status also gives READY. Neither value is OPEN, so the period guard treats
    // converted periods as closed.
    const char* state = object.opt_text("accounting_status") == ACCOUNTING_SUBMITTED ? "SUBMITTED" : "READY";
    add_period.run(object_id, non_empty_or(object.opt_text("period_start"), settings_from),
                   non_empty_or(object.opt_text("period_end"), settings_to), state, period_pdfs(object),
                   object.opt_text("accounting_generated_at"), object.opt_text("accounting_submitted_at"));
    // The id is read before this statement runs, while the last insert is still the period's own.
    add_members.run(db.last_insert_rowid(), object_id);
    reactivate.run(object_id);
  }
  // Written in the caller's transaction, so a rollback removes the marker together with the
  // periods.
  db.run("INSERT INTO app_migrations (name) VALUES (?)", MARKER);
}

}  // namespace oske::objects
