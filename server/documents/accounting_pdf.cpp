/*
 * Produces the invoices of an object and records them as its current set. Generation loads the
 * billing groups, refuses unfinished or empty objects, draws one PDF per group and collects a
 * manifest entry for each. Only when all files are drawn is the manifest stored, in a single
 * transaction. Drawing happens outside that transaction, so the state of a period is checked once
 * before drawing and again while recording.
 */
#include "server/documents/accounting_pdf.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "common_core/core/errors.h"
#include "server/documents/documents_messages.h"
#include "server/documents/house_invoice.h"
#include "server/documents/individual_invoice.h"
#include "server/documents/pdf_font.h"
#include "server/documents/pdf_names.h"
#include "server/objects/accounting.h"
#include "server/objects/objects.h"
#include "server/store/clock.h"
#include "server/store/connection.h"
#include "server/store/paths.h"

namespace oske::documents {

namespace fs = std::filesystem;
using store::Db;

namespace {

// The first eight hexadecimal digits of a fresh version 4 UUID. The generator seeds itself from the system's
// random source on every call, so concurrent requests share no state.
std::string random_part() { return boost::uuids::to_string(boost::uuids::random_generator()()).substr(0, 8); }

}  // namespace

// The record must carry the keys read here, because operator[] on a const Json does not add
// missing ones.
bool ready_for_accounting_pdf(const Json& object) {
  if (object["object_type"] == objects::PERIODIC) return object["period_state"] == "READY";
  return object["status"] == objects::STATUS_FINISHED || object["status"] == objects::STATUS_ARCHIVED;
}

std::string accounting_pdf_file_name(const Json& object, const Json& group, const std::string& period_key,
                                     std::size_t index) {
  const std::string part = group["billing_type"] == "HOUSE"
                               ? std::string("MAJAS-REKINS")
                               : "INDIVIDUALS-" + safe_pdf_slug(group["billing_recipient"]);
  char number[32];
  // Pads to two digits and grows beyond them, so 1 gives "01" and 100 gives "100"; the buffer has
  // room for the largest index.
  std::snprintf(number, sizeof number, "%02zu", index);
  // The code is stored text (a restored backup is outside input), so it goes through the slug like the recipient;
  // a code of the system's own form passes unchanged.
  return safe_pdf_slug(object["object_code"]) + "_" + part + "_" + safe_pdf_slug(period_key) + "_" + pdf_file_stamp() +
         "_" + random_part() + "_" + number + ".pdf";
}

std::string manifest_text(const Json& manifest) { return json_dumps(manifest, JsonStyle::kSpaced); }

void record_accounting_set(const Json& object, const Json& manifest) {
  const std::string stored = manifest_text(manifest);
  const std::string generated_at = store::now();
  store::with_db([&](Db& db) {
    if (object["object_type"] == objects::PERIODIC) {
      // A record without a period_id yields a null id, which matches no row, so it ends in the
      // same refusal as a changed state.
      const Json period_id = object.contains("period_id") ? object["period_id"] : Json();
      auto period = db.query_one("SELECT * FROM object_periods WHERE id = ?", period_id);
      // Read again inside the transaction, since the period may have been submitted or reopened
      // while the PDFs were drawn. The check comes before the first write.
      if (!period || period->text("state") != "READY") {
        throw ValidationError(std::string(PERIOD_STATE_CHANGED));
      }
      // The replaced set moves to history with its own generation and submission times. Only the
      // exact text "[]" counts as no set; a null manifest is archived as empty text.
      if (period->opt_text("pdfs").value_or("") != "[]") {
        db.run("INSERT INTO object_period_history (period_id, pdfs, generated_at, submitted_at) VALUES (?, ?, ?, ?)",
               period->integer("id"), period->opt_text("pdfs").value_or(""), period->json("generated_at"),
               period->json("submitted_at"));
      }
      db.run("UPDATE object_periods SET pdfs = ?, generated_at = ? WHERE id = ?", stored, generated_at,
             period->integer("id"));
    } else {
      // The first path is also stored by itself, so the manifest must not be empty here.
      // Generation guarantees this by refusing an object without groups.
      db.run(
          "UPDATE objects SET accounting_pdf = ?, accounting_pdfs = ?, accounting_generated_at = ?, "
          "accounting_status = ? WHERE id = ?",
          manifest.front()["path"].get<std::string>(), stored, generated_at, objects::ACCOUNTING_READY, object["id"]);
    }
  });
}

std::pair<Json, fs::path> generate_object_accounting_pdf(std::int64_t object_id,
                                                         std::optional<std::int64_t> period_id) {
  auto [object, groups] = objects::object_accounting_groups(object_id, period_id);
  if (!ready_for_accounting_pdf(object)) throw ValidationError(std::string(ACCOUNTING_PDF_NOT_FINISHED));
  if (groups.empty()) throw ValidationError(std::string(ACCOUNTING_PDF_NO_WORK));
  // The library and the font are obtained before the loop, so a refusal from either leaves no
  // files behind.
  ensure_pdf_library();
  const std::string font = accounting_unicode_font();
  const Json period_of_set = object.contains("period_id") ? object["period_id"] : Json();
  // The period is taken from the loaded record where it has one, and from the argument otherwise.
  // If the caller named no period, the work details and the final read still use the one the
  // groups came from.
  const std::optional<std::int64_t> set_period =
      period_of_set.is_number_integer() ? std::optional(period_of_set.get<std::int64_t>()) : period_id;
  const Json details = objects::object_work_details_groups(object_id, set_period).second;

  const std::string key = pdf_period_key(object);
  const fs::path folder = accounting_pdf_folder(key);
  const fs::path root = store::app_paths().root;
  Json manifest = Json::array();
  fs::path first;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const Json& group = groups[i];
    const std::string name = accounting_pdf_file_name(object, group, key, i + 1);
    const fs::path file = store::checked_inside(root, folder / name);
    const bool house = group["billing_type"] == "HOUSE";
    if (house) {
      generate_compact_house_invoice_pdf(object, group, details, file, font, store::current_time());
    } else {
      generate_compact_individual_invoice_pdf(object, group, details, file, font, store::current_time());
    }
    // Keeps the full path of the first group's file for the caller, while the manifest entries
    // hold relative ones.
    if (first.empty()) first = file;
    Json entry = Json::object();
    entry["kind"] = house ? "HOUSE" : "INDIVIDUAL";
    entry["recipient"] = group["billing_recipient"];
    entry["label"] = group["label"];
    // Stored relative to the application root, so the manifest does not contain the root's own
    // location.
    entry["path"] = file.lexically_relative(root).string();
    entry["filename"] = name;
    manifest.push_back(std::move(entry));
  }

  // Called only after the last file is drawn: if a drawing fails, the earlier set stays the
  // recorded one.
  record_accounting_set(object, manifest);
  // `object` was loaded before recording and lacks the new manifest, so the record is read again
  // for the same period. It becomes null if nothing is found.
  Json record =
      (period_of_set.is_number_integer() ? objects::get_object(object_id, set_period) : objects::get_object(object_id))
          .value_or(Json());
  return {std::move(record), first};
}

}  // namespace oske::documents
