/*
 * Keeps the billing periods of periodic objects and the worksheets billed in them. A regular
 * period goes from OPEN to READY to SUBMITTED through period_action, and reopening returns it to
 * OPEN after copying its PDFs to the history; an invoice batch is a separate row that starts as
 * READY. For reading, the rows are first gathered into a PeriodContext and then laid over the
 * object's record, so the record shows one chosen period. The writing functions work inside
 * store::with_db and afterwards read the object again for the period they touched. Dates are ISO
 * texts throughout and are compared as strings.
 */
#include "server/objects/periods.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <regex>

#include "common_core/core/errors.h"
#include "common_core/core/json_values.h"
#include "common_core/core/text.h"
#include "platform/utf8.h"
#include "server/objects/objects.h"
#include "server/objects/objects_messages.h"
#include "server/objects/root_files.h"
#include "server/store/clock.h"

namespace oske::objects {

using store::Db;
using store::Row;

namespace {

// Any state other than READY and SUBMITTED, OPEN included, reads as still collecting.
const char* accounting_status_for(const std::string& state) {
  if (state == "READY") return ACCOUNTING_INVOICES_READY;
  if (state == "SUBMITTED") return ACCOUNTING_SUBMITTED;
  return ACCOUNTING_COLLECTING;
}

// The date rule of the invoice batch form: the form first, then whether the day exists.
std::string checked_date(const Json& value, std::string_view label) {
  std::string text = core::trim_whitespace(core::value_text(value));
  static const std::regex form(R"(\d{4}-\d{2}-\d{2})");
  // regex_match must cover the whole text, so the fixed substr positions and stoi below work on
  // digits only.
  if (!std::regex_match(text, form)) throw ValidationError(batch_date_form(label));
  // The form alone lets 2024-02-30 through; year 2024, month 2 and day 30 make a year_month_day
  // whose ok() is false, and the date is refused.
  const std::chrono::year_month_day day{std::chrono::year(std::stoi(text.substr(0, 4))),
                                        std::chrono::month(static_cast<unsigned>(std::stoi(text.substr(5, 2)))),
                                        std::chrono::day(static_cast<unsigned>(std::stoi(text.substr(8, 2))))};
  // Year 0000 is no date of the calendar the summary and worker reports accept either.
  if (!day.ok() || day.year() < std::chrono::year(1)) throw ValidationError(batch_date_invalid(label));
  // The zero-padded text is returned as it stands, which is what lets callers compare dates as
  // strings.
  return text;
}

// Superseded versions do not count: a worksheet needs a calculation that is in force to be billed.
bool has_active_approved_work(Db& db, std::int64_t dbid) {
  return db
      .query_one("SELECT 1 FROM approved_works WHERE canonical_document_id = ? AND status = 'ACTIVE' LIMIT 1", dbid)
      .has_value();
}

// A null or other non-text value becomes the empty string, so date comparisons do not throw on a
// missing date.
std::string text_of(const Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

// The record's unbilled worksheets whose work date lies in [from, to].
std::vector<Json> unbilled_between(const Json& record, const std::string& from, const std::string& to) {
  std::vector<Json> found;
  for (const Json& d : record["unbilled_documents"]) {
    const std::string date = text_of(d["work_date"]);
    // Both ends are included. An empty work date sorts before any real start date, so an undated
    // worksheet is left out.
    if (from <= date && date <= to) found.push_back(d);
  }
  return found;
}

}  // namespace

// A missing settings row and a NULL date both come back as empty strings, so callers need to test
// for emptiness only.
std::pair<std::string, std::string> accounting_period_dates(Db& db) {
  auto row = db.query_one("SELECT date_from, date_to FROM accounting_period_settings WHERE id = 1");
  if (!row) return {"", ""};
  return {row->opt_text("date_from").value_or(""), row->opt_text("date_to").value_or("")};
}

std::optional<Row> object_period(Db& db, std::int64_t object_id, std::optional<std::string> start,
                                 std::optional<std::string> end, bool create) {
  // One missing date discards the other as well: a start of 2024-04-01 without an end gives the
  // settings range, not a mixture of the two.
  if (!start || !end || start->empty() || end->empty()) {
    auto [from, to] = accounting_period_dates(db);
    start = from;
    end = to;
  }
  // The invoice_batch condition keeps a batch with the very same dates from being taken for the
  // regular period.
  constexpr const char* FIND =
      "SELECT * FROM object_periods WHERE object_id = ? AND date_from = ? AND date_to = ? AND invoice_batch = 0";
  auto period = db.query_one(FIND, object_id, *start, *end);
  if (period || !create) return period;
  // Two ranges overlap when each begins no later than the other ends. For a new 2024-05-01 to
  // 2024-05-31, an existing 2024-04-15 to 2024-05-15 is refused, while one ending 2024-04-30 is
  // not. Batches are tested too, as the query does not filter on invoice_batch.
  if (db.query_one("SELECT 1 FROM object_periods WHERE object_id = ? AND date_from <= ? AND date_to >= ? LIMIT 1",
                   object_id, *end, *start)) {
    throw ValidationError(std::string(PERIOD_OVERLAPS));
  }
  db.run(
      "INSERT INTO object_periods (object_id, date_from, date_to, state, pdfs, invoice_batch) "
      "VALUES (?, ?, ?, 'OPEN', '[]', 0)",
      object_id, *start, *end);
  // Read back through the same query, so a new period has the same columns as a found one, its id
  // included.
  return db.query_one(FIND, object_id, *start, *end);
}

PeriodContext read_period_context(Db& db, std::int64_t object_id) {
  PeriodContext c;
  std::tie(c.settings_from, c.settings_to) = accounting_period_dates(db);
  c.periods = db.query("SELECT * FROM object_periods WHERE object_id = ? ORDER BY date_from DESC, id DESC", object_id);
  // History rows name only their period, so the join is what limits them to this object.
  c.history = db.query(
      "SELECT h.* FROM object_period_history h JOIN object_periods p ON p.id = h.period_id WHERE p.object_id = ? "
      "ORDER BY h.id DESC",
      object_id);
  return c;
}

std::optional<Json> periodic_object_data(Db& db, Json& object, std::optional<std::int64_t> period_id) {
  return periodic_object_data(object, period_id, read_period_context(db, object["id"].get<std::int64_t>()));
}

// Changes the record in place and runs no query. Without a shown period the keys are still set:
// the settings dates, state OPEN, a null period_id and empty lists of PDFs and invoices.
std::optional<Json> periodic_object_data(Json& object, std::optional<std::int64_t> period_id,
                                         const PeriodContext& context) {
  const Row* shown = nullptr;
  std::string from = context.settings_from;
  std::string to = context.settings_to;
  for (const Row& p : context.periods) {
    // A named id may match a batch too; without an id only the regular period with exactly the
    // settings dates is the current one.
    const bool match = period_id
                           ? p.integer("id") == *period_id
                           : p.integer("invoice_batch") == 0 && p.text("date_from") == from && p.text("date_to") == to;
    if (match) {
      shown = &p;
      break;
    }
  }
  if (period_id) {
    if (shown == nullptr) throw ValidationError(std::string(PERIOD_NOT_FOUND));
    from = shown->text("date_from");
    to = shown->text("date_to");
  }
  const std::string state = shown ? shown->text("state") : "OPEN";
  object["period_start"] = from;
  object["period_end"] = to;
  object["period_id"] = shown ? Json(shown->integer("id")) : Json();
  object["period_state"] = state;
  object["accounting_status"] = accounting_status_for(state);
  // This stays manifest text, as in the column: Json("[]") is a string, not an empty array, and
  // parse_manifest is what turns such text into a list.
  object["accounting_pdfs"] = shown ? shown->json("pdfs") : Json("[]");
  object["accounting_pdf"] = nullptr;
  object["accounting_generated_at"] = shown ? shown->json("generated_at") : Json();
  object["accounting_submitted_at"] = shown ? shown->json("submitted_at") : Json();
  // Covers the object's status and the period's state only; whether the worksheets are approved is
  // tested by the "prepare" action itself.
  object["can_prepare"] = object["status"] == STATUS_ACTIVE && state == "OPEN";
  Json history = Json::array();
  for (const Row& p : context.periods) {
    history.push_back(Json{{"id", p.integer("id")},
                           {"date_from", p.json("date_from")},
                           {"date_to", p.json("date_to")},
                           {"state", p.json("state")}});
  }
  object["period_history"] = std::move(history);
  Json invoices = Json::array();
  if (shown) {
    const std::string base = "/api/objects/" + std::to_string(object["id"].get<std::int64_t>()) + "/period-history/";
    for (const Row& h : context.history) {
      // The context holds the history of all the object's periods, while the invoice list is for
      // the shown one.
      if (h.integer("period_id") != shown->integer("id")) continue;
      const Json pdfs = parse_manifest(h.json("pdfs"));
      // k is the position in the stored manifest, and period_history_file looks the entry up by
      // it. Unusable entries therefore keep their place and get the label "PDF" instead of being
      // skipped. The second entry of history row 7 of object 3 becomes
      // /api/objects/3/period-history/7/1.
      for (std::size_t k = 0; k < pdfs.size(); ++k) {
        const Json& entry = pdfs[k];
        Json label = "PDF";
        if (entry.is_object() && entry.contains("label")) label = entry["label"];
        invoices.push_back(Json{{"label", label},
                                {"generated_at", h.json("generated_at")},
                                {"submitted_at", h.json("submitted_at")},
                                {"url", base + std::to_string(h.integer("id")) + "/" + std::to_string(k)}});
      }
    }
  }
  object["invoice_history"] = std::move(invoices);
  if (!shown) return std::nullopt;
  return shown->to_json();
}

Json prepare_object_invoice(std::int64_t object_id, const Json& date_from, const Json& date_to) {
  const std::string from = checked_date(date_from, BATCH_FROM_LABEL);
  const std::string to = checked_date(date_to, BATCH_TO_LABEL);
  if (from > to) throw ValidationError(std::string(DATE_ORDER_INVALID));
  const std::int64_t period = store::with_db([&](Db& db) {
    // The write lock comes first, so the unbilled worksheets read below stay unbilled until the batch holds them.
    db.begin_immediate();
    auto record = get_object(db, object_id);
    if (!record || (*record)["object_type"] != PERIODIC || (*record)["status"] != STATUS_ACTIVE) {
      throw ValidationError(std::string(INVOICE_NEEDS_ACTIVE_PERIODIC));
    }
    const std::vector<Json> documents = unbilled_between(*record, from, to);
    // Starting from "not empty" refuses a range without worksheets. A single unapproved worksheet
    // refuses the whole batch rather than being left out of it.
    bool all_approved = !documents.empty();
    for (const Json& d : documents) all_approved = all_approved && d["lifecycle_state"] == "APPROVED";
    if (!all_approved) throw ValidationError(std::string(INVOICE_UNAPPROVED_LEFT));
    for (const Json& d : documents) {
      if (!has_active_approved_work(db, d["id"].get<std::int64_t>())) {
        throw ValidationError(std::string(APPROVED_CALCULATION_MISSING));
      }
    }
    // invoice_batch 1 hides the row from object_period's lookup, but its dates still count in the
    // overlap test there when a regular period is to be created.
    db.run(
        "INSERT INTO object_periods (object_id, date_from, date_to, state, pdfs, invoice_batch) "
        "VALUES (?, ?, ?, 'READY', '[]', 1)",
        object_id, from, to);
    const std::int64_t id = db.last_insert_rowid();
    auto insert = db.prepare("INSERT INTO object_period_documents (period_id, document_id) VALUES (?, ?)");
    for (const Json& d : documents) insert.run(id, d["id"].get<std::int64_t>());
    return id;
  });
  // The batch id has to be named, because without one the record would show the current regular
  // period.
  return get_object(object_id, period).value_or(Json());
}

Json period_action(std::int64_t object_id, const std::string& action, std::optional<std::int64_t> period_id) {
  const std::int64_t acted = store::with_db([&](Db& db) {
    auto record = get_object(db, object_id, period_id);
    if (!record || (*record)["object_type"] != PERIODIC) {
      throw ValidationError(std::string(PERIOD_NEEDS_PERIODIC));
    }
    if ((*record)["status"] == STATUS_ARCHIVED) throw ValidationError(std::string(RESTORE_FROM_ARCHIVE_FIRST));
    std::optional<Row> period;
    if (period_id) {
      // Matching the object as well keeps a period id of another object from being acted on.
      period = db.query_one("SELECT * FROM object_periods WHERE id = ? AND object_id = ?", *period_id, object_id);
    } else {
      // "reopen" must not create a period: when none exists there is nothing to reopen, and the
      // action ends with PERIOD_NOT_FOUND.
      period = object_period(db, object_id, text_of((*record)["period_start"]), text_of((*record)["period_end"]),
                             action != "reopen");
    }
    if (!period) throw ValidationError(std::string(PERIOD_NOT_FOUND));
    const std::int64_t id = period->integer("id");
    const std::string state = period->text("state");
    if (action == "reopen") {
      // Reopening an open period changes nothing and adds no empty history row.
      if (state == "OPEN") return id;
      // The copy has to come before the update, which clears the PDFs and both times.
      db.run("INSERT INTO object_period_history (period_id, pdfs, generated_at, submitted_at) VALUES (?, ?, ?, ?)", id,
             period->text("pdfs"), period->opt_text("generated_at"), period->opt_text("submitted_at"));
      db.run(
          "UPDATE object_periods SET state = 'OPEN', pdfs = '[]', generated_at = NULL, submitted_at = NULL "
          "WHERE id = ?",
          id);
      // Releases the worksheets. Rows left here would make the next "prepare" refuse them as
      // belonging to another period.
      db.run("DELETE FROM object_period_documents WHERE period_id = ?", id);
    } else if (action == "prepare") {
      if (state != "OPEN") throw ValidationError(std::string(PERIOD_ALREADY_CLOSED));
      const std::vector<Json> candidates =
          unbilled_between(*record, text_of((*record)["period_start"]), text_of((*record)["period_end"]));
      bool all_approved = !candidates.empty();
      for (const Json& d : candidates) all_approved = all_approved && d["lifecycle_state"] == "APPROVED";
      if (!all_approved) {
        throw ValidationError(std::string(PERIOD_NEEDS_APPROVED_WORK));
      }
      for (const Json& d : candidates) {
        const std::int64_t dbid = d["id"].get<std::int64_t>();
        if (!has_active_approved_work(db, dbid)) throw ValidationError(std::string(APPROVED_BILLING_MISSING));
        // A worksheet belongs to one period at most, batches included. As the insert follows in
        // the same loop, a worksheet listed twice would be refused too.
        if (db.query_one("SELECT 1 FROM object_period_documents WHERE document_id = ?", dbid)) {
          throw ValidationError(std::string(WORK_IN_OTHER_PERIOD));
        }
        db.run("INSERT INTO object_period_documents (period_id, document_id) VALUES (?, ?)", id, dbid);
      }
      db.run("UPDATE object_periods SET state = 'READY' WHERE id = ?", id);
    } else if (action == "submit") {
      // READY says only that the worksheets are fixed; the invoice PDF is a second condition, and
      // a null flag counts as not ready.
      if (state != "READY" || (*record)["accounting_pdf_ready"] != true) {
        throw ValidationError(std::string(PREPARE_PERIOD_FIRST));
      }
      db.run("UPDATE object_periods SET state = 'SUBMITTED', submitted_at = ? WHERE id = ?", store::now(), id);
    } else {
      throw ValidationError(std::string(PERIOD_ACTION_INVALID));
    }
    return id;
  });
  return get_object(object_id, acted).value_or(Json());
}

bool period_contains_document(const Json& object, std::int64_t dbid, const Json& /*work_date*/) {
  if (object["object_type"] != PERIODIC) return true;
  for (const Json& d : object["documents"]) {
    if (d["id"] == dbid) return true;
  }
  return false;
}

PeriodHistoryFile period_history_file(std::int64_t object_id, std::int64_t history_id, std::int64_t index) {
  // One error for all failures, so the reply does not tell a foreign history row from a missing
  // file.
  const auto missing = [] { return NotFoundError(std::string(PDF_FILE_NOT_FOUND)); };
  auto row = store::with_db([&](Db& db) {
    return db.query_one(
        "SELECT h.pdfs FROM object_period_history h JOIN object_periods p ON p.id = h.period_id "
        "WHERE h.id = ? AND p.object_id = ?",
        history_id, object_id);
  });
  if (!row || index < 0) throw missing();
  const Json pdfs = parse_manifest(row->json("pdfs"));
  if (static_cast<std::size_t>(index) >= pdfs.size()) throw missing();
  const Json& entry = pdfs[static_cast<std::size_t>(index)];
  if (!entry.is_object() || !entry.contains("path") || !entry["path"].is_string()) throw missing();
  // The stored path is resolved again at every request, since the file may have gone since the
  // manifest was written.
  auto file = root_file(entry["path"].get<std::string>());
  if (!file) throw missing();
  std::string name = entry.contains("filename") && entry["filename"].is_string()
                         ? entry["filename"].get<std::string>()
                         : platform::path_to_utf8(file->filename());
  // An empty stored name falls back to the file's own name, like an absent or non-text one.
  if (name.empty()) name = platform::path_to_utf8(file->filename());
  return PeriodHistoryFile{*file, name};
}

}  // namespace oske::objects
