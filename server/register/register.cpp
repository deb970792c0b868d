#include "server/register/register.h"

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <thread>
#include <tuple>
#include <unordered_map>

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <nlohmann/json.hpp>

#include "common_core/core/errors.h"
#include "common_core/core/text.h"
#include "server/catalog/catalog_fields.h"
#include "server/common/worksheet.h"
#include "server/intake/import_store.h"
#include "server/intake/lifecycle.h"
#include "server/register/edit_changes.h"
#include "server/register/register_index.h"
#include "server/register/register_messages.h"
#include "server/register/search_text.h"

namespace oske::registry {
namespace {

constexpr std::string_view DOCUMENT_COLUMNS =
    "d.id, d.document_id, d.revision, d.work_date, d.address, d.work_coefficient, d.transport_coefficient, "
    "d.transport_price, d.mechanism_rate, d.vat_rate, d.service_base, d.expense_total, d.mechanism_amount, "
    "d.work_coefficient_amount, d.transport_amount, d.subtotal, d.vat_amount, d.total, d.received_at, "
    "d.source_payload, d.status, d.lifecycle_state, d.duplicate_of_document_id";

// The record up to `object`, with the stored state; null for a missing row.
Json original_record(store::Db& db, std::int64_t dbid) {
  auto row = db.query_one("SELECT " + std::string(DOCUMENT_COLUMNS) + " FROM documents d WHERE d.id = ?", dbid);
  if (!row) return nullptr;
  Json doc = row->to_json();
  Json workers = Json::array();
  for (const auto& w : db.query("SELECT e.full_name FROM document_employees de JOIN employees e ON e.id = "
                                "de.employee_id WHERE de.document_id = ? ORDER BY e.normalized_name",
                                dbid)) {
    workers.push_back(w.text("full_name"));
  }
  doc["workers"] = std::move(workers);
  Json items = Json::array();
  for (const auto& item : db.query("SELECT id, document_id, position, service_code, quantity, unit_price, mechanism, "
                                   "line_total, service_name_snapshot, unit_snapshot FROM work_items WHERE "
                                   "document_id = ? ORDER BY position",
                                   dbid)) {
    items.push_back(item.to_json());
  }
  doc["items"] = std::move(items);
  catalog::enrich_document_catalog(db, doc);
  Json expenses = Json::array();
  for (const auto& e : db.query("SELECT id, document_id, position, description, amount FROM document_expenses WHERE "
                                "document_id = ? ORDER BY position",
                                dbid)) {
    expenses.push_back(e.to_json());
  }
  doc["expenses"] = std::move(expenses);
  return doc;
}

Json object_of(store::Db& db, std::int64_t dbid) {
  auto row = db.query_one(
      "SELECT o.*, od.billing_type, od.billing_recipient FROM object_documents od JOIN objects o ON o.id = "
      "od.object_id WHERE od.document_id = ?",
      dbid);
  if (!row) return nullptr;
  return row->to_json();
}

std::string lower(const std::string& text) {
  std::string out;
  icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

// The view's name, trimmed and lower-cased; refuses an unknown one.
std::string view_name(const std::optional<std::string>& view) {
  std::string name = view ? lower(core::trim_whitespace(*view)) : "all";
  for (const char* known : {"incoming", "review", "reviewed", "approved", "archive", "all"}) {
    if (name == known) return name;
  }
  throw ValidationError(std::string(VIEW_INVALID));
}

// The view's condition over a documents row `d` by its stored state, status and whether it is a side of an active
// pending match (`open`, a set of row ids): the effective state spelled out, so that the stored state's indexes
// narrow the rows instead of evaluating the effective state of every worksheet.
std::string stored_view_condition(const std::string& name, const std::string& open) {
  const std::string is_open = "d.id IN (" + open + ")";
  const std::string not_open = "d.id NOT IN (" + open + ")";
  if (name == "incoming") return "(d.lifecycle_state = 'INCOMING' AND " + not_open + ")";
  if (name == "review") {
    return "(" + intake::not_closed_state_sql("d.lifecycle_state") + " AND " + is_open + ")";
  }
  if (name == "reviewed") {
    return "(d.lifecycle_state IN ('READY_FOR_APPROVAL', 'REVIEW_REQUIRED') AND " + not_open + ")";
  }
  if (name == "approved") {
    return "(d.lifecycle_state = 'APPROVED' AND COALESCE(d.status, '') <> 'Arhīvs' AND " + not_open + ")";
  }
  if (name == "archive") {
    return "(" + intake::closed_state_sql("d.lifecycle_state") +
           " OR (d.lifecycle_state = 'APPROVED' AND d.status = 'Arhīvs' AND " + not_open + "))";
  }
  return "1";
}

struct ObjectFilter {
  std::string condition = "1";
  std::optional<std::int64_t> id;
};

ObjectFilter object_condition(const std::optional<std::string>& filter) {
  ObjectFilter out;
  if (!filter) return out;
  const std::string value = core::trim_whitespace(*filter);
  if (value.empty() || value == "none" || value == "null" || value == "0") {
    out.condition = "object_id IS NULL";
    return out;
  }
  static const std::regex whole(R"([+-]?[0-9]+)");
  if (!std::regex_match(value, whole)) throw ValidationError(std::string(OBJECT_FILTER_INVALID));
  try {
    out.id = std::stoll(value);
  } catch (const std::out_of_range&) {
    throw ValidationError(std::string(OBJECT_FILTER_INVALID));
  }
  out.condition = "object_id = ?4";
  return out;
}

std::pair<std::optional<std::string>, std::optional<std::string>> period(const std::optional<std::string>& from,
                                                                         const std::optional<std::string>& to) {
  auto lo = period_bound(from, std::string(PERIOD_START_LABEL));
  auto hi = period_bound(to, std::string(PERIOD_END_LABEL));
  if (lo && hi && *lo > *hi) throw ValidationError(std::string(PERIOD_ORDER_INVALID));
  return {lo, hi};
}

// The search's SQL function must exist on every connection, including those the pool opened before the first list.
[[maybe_unused]] const bool search_function_registered = (register_search_function(), true);

// Every worksheet with its office copy and object link; ?1 and ?2 are the date bounds (null: none). The state is
// looked up per row, since a list reads it for the rows in the date range only; the counts gather it once.
std::string base_sql() {
  return "SELECT " + std::string(DOCUMENT_COLUMNS) +
         ", COALESCE(os.work_date, d.work_date) AS effective_work_date, COALESCE(os.address, d.address) AS "
         "effective_address, COALESCE(os.total, d.total) AS effective_total, os.state AS office_state, "
         "os.data_json AS office_data, od.object_id AS object_id, o.object_code AS object_code, o.name AS "
         "object_name, od.billing_type AS billing_type, dw.workers AS stored_workers, " +
         intake::worksheet_state_sql("d") +
         " AS eff FROM documents d LEFT JOIN document_office_state os ON os.document_id = d.id LEFT JOIN "
         "document_workers_text dw ON dw.document_id = d.id LEFT JOIN "
         "object_documents od ON od.document_id = d.id LEFT JOIN objects o ON o.id = od.object_id WHERE (?1 IS NULL "
         "OR COALESCE(os.work_date, d.work_date) >= ?1) AND (?2 IS NULL OR COALESCE(os.work_date, d.work_date) <= "
         "?2)";
}

struct CachedWorkers {
  std::size_t payload_hash;
  std::size_t payload_size;
  std::string text;
};

std::mutex cache_mutex;
std::unordered_map<std::int64_t, CachedWorkers>& workers_cache() {
  static auto* cache = new std::unordered_map<std::int64_t, CachedWorkers>();  // outlives request threads at exit
  return *cache;
}

std::string join_names(const Json& names) { return intake::joined_workers(names); }

std::optional<std::string> cached_workers(std::int64_t dbid, const std::string& payload) {
  const std::size_t hash = std::hash<std::string_view>()(payload);
  std::lock_guard<std::mutex> lock(cache_mutex);
  auto it = workers_cache().find(dbid);
  if (it != workers_cache().end() && it->second.payload_hash == hash && it->second.payload_size == payload.size()) {
    return it->second.text;
  }
  return std::nullopt;
}

// The names decoded afresh from the code, remembered by row id since the stored code never changes; nothing when
// the code no longer decodes. Safe to call from several threads.
std::optional<std::string> decoded_workers(std::int64_t dbid, const std::string& payload) {
  std::string text;
  try {
    text = join_names(server::parse_tn1(payload).at("workers"));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  std::lock_guard<std::mutex> lock(cache_mutex);
  workers_cache()[dbid] = {std::hash<std::string_view>()(payload), payload.size(), text};
  return text;
}

std::string linked_workers(store::Db& db, std::int64_t dbid) {
  Json names = Json::array();
  for (const auto& row : db.query("SELECT DISTINCT e.full_name FROM document_employees de JOIN employees e ON "
                                  "e.id = de.employee_id WHERE de.document_id = ?",
                                  dbid)) {
    names.push_back(row.text("full_name"));
  }
  return join_names(names);
}

// The list's worker text of each worksheet given (those without an office copy), in their order:
// the names decoded afresh from its code, or when the code no longer decodes the linked employees. Decoding is
// what a list costs after a restart (tens of microseconds a code), so the codes not yet remembered are decoded
// on several threads; the rows are already read, so the lock held meanwhile guards nothing they touch.
std::vector<std::optional<std::string>> payload_workers(store::Db& db, const std::vector<CodedWorksheet>& rows) {
  std::vector<std::optional<std::string>> texts(rows.size());
  std::vector<std::size_t> missing;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    texts[i] = cached_workers(rows[i].id, rows[i].source_payload);
    if (!texts[i]) missing.push_back(i);
  }
  std::vector<char> failed(missing.size(), 0);
  auto decode_range = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k) {
      const CodedWorksheet& row = rows[missing[k]];
      texts[missing[k]] = decoded_workers(row.id, row.source_payload);
      failed[k] = !texts[missing[k]];
    }
  };
  const std::size_t threads =
      missing.size() < 256 ? 1 : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
  if (threads == 1) {
    decode_range(0, missing.size());
  } else {
    std::vector<std::thread> pool;
    const std::size_t chunk = (missing.size() + threads - 1) / threads;
    for (std::size_t t = 1; t < threads; ++t) {
      pool.emplace_back(decode_range, std::min(missing.size(), t * chunk), std::min(missing.size(), (t + 1) * chunk));
    }
    decode_range(0, std::min(missing.size(), chunk));
    for (std::thread& worker : pool) worker.join();
  }
  for (std::size_t k = 0; k < missing.size(); ++k) {
    if (failed[k]) texts[missing[k]] = linked_workers(db, rows[missing[k]].id);
  }
  return texts;
}

std::string office_workers(std::string_view data_json) {
  try {
    Json data = Json::parse(data_json);
    if (data.is_object() && data.contains("workers") && data["workers"].is_array()) return join_names(data["workers"]);
  } catch (const std::exception&) {
  }
  return {};
}

struct Preparation {
  std::mutex mutex;
  std::thread thread;
};

Preparation& preparation() {
  static auto* p = new Preparation();  // a server stops its thread; left, like the index, for any other at exit
  return *p;
}

}  // namespace

void prepare_register_in_background() {
  stop_register_in_background();  // a program that runs several servers one after another
  start_register_refresh();
  Preparation& p = preparation();
  std::lock_guard<std::mutex> lock(p.mutex);
  try {
    p.thread = std::thread([] {
      try {
        store::with_read_db([](store::Db& db) { register_index(db, true); });
      } catch (const std::exception&) {
        // The first reads build it themselves.
      }
    });
  } catch (...) {
    // No thread to be had: the first reads build it themselves.
  }
}

void stop_register_in_background() {
  Preparation& p = preparation();
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    if (p.thread.joinable()) p.thread.join();
  }
  stop_register_refresh();
}

std::optional<std::string> period_bound(const std::optional<std::string>& value, const std::string& label) {
  if (!value) return std::nullopt;
  const std::string text = core::trim_whitespace(*value);
  if (text.empty()) return std::nullopt;
  static const std::regex form(R"(([0-9]{4})-([0-9]{1,2})-([0-9]{1,2}))");
  std::smatch m;
  const std::string refusal = date_bound_invalid(label);
  if (!std::regex_match(text, m, form)) throw ValidationError(refusal);
  const int year = std::stoi(m[1]);
  const int month = std::stoi(m[2]);
  const int day = std::stoi(m[3]);
  static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > DAYS[month - 1] + (month == 2 && leap ? 1 : 0)) {
    throw ValidationError(refusal);
  }
  char out[32];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d", year, month, day);
  return std::string(out);
}

Json office_state_record(store::Db& db, std::int64_t dbid) {
  auto row = db.query_one(
      "SELECT document_id, state, work_date, address, total, updated_at, approved_at, data_json FROM "
      "document_office_state WHERE document_id = ?",
      dbid);
  if (!row) return nullptr;
  Json record = Json::object();
  for (const char* key : {"document_id", "state", "work_date", "address", "total", "updated_at", "approved_at"}) {
    record[key] = row->json(key);
  }
  Json data = Json::parse(row->text("data_json"));
  if (data.is_object() && data.contains("items") && data["items"].is_array()) {
    for (Json& item : data["items"]) {
      if (!item.is_object()) continue;
      Json code = item.contains("code") && !item["code"].is_null() ? item["code"] : item.value("service_code", Json());
      item["service_code"] = code;
      std::optional<store::Row> entry =
          catalog::catalog_item_by_code(db, code.is_string() ? code.get<std::string>() : std::string());
      item["catalog_name"] = entry ? Json(entry->text("name")) : Json();
      item["catalog_unit"] = entry ? Json(entry->text("unit")) : Json();
      item["catalog_price"] = entry ? Json(entry->real("price")) : Json();
      item["catalog_active"] = entry ? Json(entry->boolean("active")) : Json();
    }
  }
  record["data"] = std::move(data);
  Json history = Json::array();
  std::optional<Json> imported;  // what a first correction changed is measured against the imported worksheet
  for (const auto& entry : db.query("SELECT id, action, created_at, before_json, after_json FROM document_edit_log "
                                    "WHERE document_id = ? ORDER BY id DESC LIMIT 20",
                                    dbid)) {
    Json item = Json::object();
    for (const char* key : {"id", "action", "created_at"}) item[key] = entry.json(key);
    const std::optional<std::string> before_json = entry.opt_text("before_json");
    Json before;
    if (before_json) {
      before = Json::parse(*before_json, nullptr, false);
    } else {
      if (!imported) imported = original_record(db, dbid);
      before = *imported;
    }
    item["changes"] = edit_changes(before, Json::parse(entry.opt_text("after_json").value_or("null"), nullptr, false));
    history.push_back(std::move(item));
  }
  record["history"] = std::move(history);
  return record;
}

Json get_document_original(std::int64_t dbid) {
  return store::with_read_db([&](store::Db& db) { return original_record(db, dbid); });
}

Json get_document(store::Db& db, std::int64_t dbid) {
  Json d = original_record(db, dbid);
  if (d.is_null()) return d;
  intake::apply_worksheet_state(db, d);
  d["object"] = object_of(db, dbid);
  d["office"] = office_state_record(db, dbid);
  std::vector<std::string> blockers = intake::approval_blockers(db, dbid);
  d["approval_blockers"] = blockers;
  d["can_approve"] = blockers.empty();
  return d;
}

Json get_document(std::int64_t dbid) {
  return store::with_read_db([&](store::Db& db) { return get_document(db, dbid); });
}

namespace {

std::optional<std::string> folded_query(const std::string& query) {
  if (query.empty()) return std::nullopt;
  return core::fold_case(query);
}

// Builds the list items of the rows `sql` selects (columns of base_sql), newest received first. `run` steps the
// prepared statement with its bound values, handing each row to the visitor it is given.
using RowVisitor = std::function<void(const store::RowCursor&)>;
using ListRun = std::function<void(store::Statement&, const RowVisitor&)>;

// A list item's keys: the stored columns in the reply's order, then the derived ones, then (after "workers") the
// object link's.
// clang-format off
constexpr std::string_view COPIED[] = {
    "id", "document_id", "revision", "work_date", "address", "work_coefficient", "transport_coefficient",
    "transport_price", "mechanism_rate", "vat_rate", "service_base", "expense_total", "mechanism_amount",
    "work_coefficient_amount", "transport_amount", "subtotal", "vat_amount", "total", "received_at",
    "source_payload", "status", "lifecycle_state", "duplicate_of_document_id", "effective_work_date",
    "effective_address", "effective_total", "office_state",
};
// clang-format on
constexpr std::string_view OBJECT_COLUMNS[] = {"object_id", "object_code", "object_name", "billing_type"};

// A column's value as the item's JSON text: what row.json gives, written without building it.
void append_column(std::string& out, const store::RowCursor& row, int column) {
  if (row.is_text(column)) {
    append_json_string(out, row.text_view(column));
  } else {
    append_json(out, row.json(column));
  }
}

void append_key(std::string& out, std::string_view key) {
  out += '"';
  out += key;
  out += "\":";
}

// With `text`, the items are not built as values but written as their JSON text, each after a comma but the first
// when `text` is empty, onto `text` (the whole list's reply is written so); the list returned is then empty.
Json build_list(store::Db& db, const std::string& sql, const ListRun& run, std::string* text = nullptr) {
  {
    store::Statement statement = db.prepare(sql);
    constexpr std::size_t WORKERS_SLOT = std::size(COPIED);
    int copied[std::size(COPIED)];
    for (std::size_t i = 0; i < std::size(COPIED); ++i) copied[i] = statement.column(COPIED[i]);
    int object_columns[std::size(OBJECT_COLUMNS)];
    for (std::size_t i = 0; i < std::size(OBJECT_COLUMNS); ++i) object_columns[i] = statement.column(OBJECT_COLUMNS[i]);
    const auto slot_of = [](std::string_view name) {
      return static_cast<std::size_t>(std::find(std::begin(COPIED), std::end(COPIED), name) - std::begin(COPIED));
    };
    const std::size_t lifecycle_slot = slot_of("lifecycle_state");
    const std::size_t status_slot = slot_of("status");
    const int c_id = statement.column("id");
    const int c_eff = statement.column("eff");
    const int c_status = statement.column("status");
    const int c_office_data = statement.column("office_data");
    const int c_payload = statement.column("source_payload");
    const int c_stored_workers = statement.column("stored_workers");
    const int c_received = statement.column("received_at");

    // Items are built by appending to the object's member vector: the keys are distinct and in their final order,
    // and ordered_json's operator[] searches the members linearly before every insert. The worker text is the
    // stored one (a worksheet stored by some other way than the import is decoded, once all rows are read), the
    // pending match is filled in once the matches are read.
    struct Built {
      Json item;
      std::string head;     // as text: the item up to its workers
      std::string workers;  // as text
      std::string tail;     // as text: the object link's columns
      std::int64_t id;
      bool review;
      store::Row::Value received_at;
      Json pending;  // as text
    };
    std::vector<Built> built;
    std::vector<CodedWorksheet> coded;
    std::vector<std::size_t> coded_index;
    bool any_review = false;
    auto add_text = [&](const store::RowCursor& row) {
      Built b;
      b.id = row.integer(c_id);
      const std::string eff = row.text(c_eff);
      b.head += '{';
      for (std::size_t i = 0; i < std::size(COPIED); ++i) {
        if (i > 0) b.head += ',';
        append_key(b.head, COPIED[i]);
        if (i == lifecycle_slot) {
          append_json_string(b.head, eff);
        } else if (i == status_slot) {
          append_json_string(b.head, intake::shown_status(eff, row.is_null(c_status) ? "" : row.text(c_status)));
        } else {
          append_column(b.head, row, copied[i]);
        }
      }
      b.head += ",\"workers\":";
      if (!row.is_null(c_office_data)) {
        b.workers = office_workers(row.text_view(c_office_data));
      } else if (!row.is_null(c_stored_workers)) {
        b.workers = row.text_view(c_stored_workers);
      } else {
        coded.push_back({b.id, row.text(c_payload)});
        coded_index.push_back(built.size());
      }
      for (std::size_t i = 0; i < std::size(OBJECT_COLUMNS); ++i) {
        b.tail += ',';
        append_key(b.tail, OBJECT_COLUMNS[i]);
        append_column(b.tail, row, object_columns[i]);
      }
      b.review = eff == intake::REVIEW_REQUIRED;
      any_review = any_review || b.review;
      b.received_at = row.value(c_received);
      built.push_back(std::move(b));
    };
    auto add = [&](const store::RowCursor& row) {
      Json item(Json::value_t::object);
      Json::object_t& members = item.get_ref<Json::object_t&>();
      members.reserve(33);
      const std::int64_t id = row.integer(c_id);
      const std::string eff = row.text(c_eff);
      for (std::size_t i = 0; i < std::size(COPIED); ++i) {
        if (i == lifecycle_slot) {
          members.emplace_back(std::string(COPIED[i]), eff);
        } else if (i == status_slot) {
          members.emplace_back(std::string(COPIED[i]),
                               intake::shown_status(eff, row.is_null(c_status) ? "" : row.text(c_status)));
        } else {
          members.emplace_back(std::string(COPIED[i]), row.json(copied[i]));
        }
      }
      if (!row.is_null(c_office_data)) {
        members.emplace_back("workers", office_workers(row.text_view(c_office_data)));
      } else if (!row.is_null(c_stored_workers)) {
        members.emplace_back("workers", row.text(c_stored_workers));
      } else {
        members.emplace_back("workers", nullptr);
        coded.push_back({id, row.text(c_payload)});
        coded_index.push_back(built.size());
      }
      for (std::size_t i = 0; i < std::size(OBJECT_COLUMNS); ++i) {
        members.emplace_back(std::string(OBJECT_COLUMNS[i]), row.json(object_columns[i]));
      }
      const bool review = eff == intake::REVIEW_REQUIRED;
      any_review = any_review || review;
      Built b;
      b.item = std::move(item);
      b.id = id;
      b.review = review;
      b.received_at = row.value(c_received);
      built.push_back(std::move(b));
    };
    if (text) {
      run(statement, RowVisitor(add_text));
    } else {
      run(statement, RowVisitor(add));
    }

    std::vector<std::optional<std::string>> workers = payload_workers(db, coded);
    for (std::size_t k = 0; k < coded.size(); ++k) {
      if (text) {
        built[coded_index[k]].workers = std::move(*workers[k]);
        continue;
      }
      Json::object_t& members = built[coded_index[k]].item.get_ref<Json::object_t&>();
      (members.begin() + static_cast<std::ptrdiff_t>(WORKERS_SLOT))->second = std::move(*workers[k]);
    }

    // The first active pending match of every worksheet, by score descending then id descending, read at once.
    // Only the worksheets being listed are looked up, and their reasons parsed: a page shows a few of the open
    // questions, not all of them.
    std::unordered_map<std::int64_t, Json> first_match;
    if (any_review) {
      std::unordered_map<std::int64_t, bool> wanted;
      Json wanted_ids = Json::array();
      for (const Built& b : built) {
        if (b.review && wanted.emplace(b.id, true).second) wanted_ids.push_back(b.id);
      }
      for (const auto& m : db.query("SELECT pm.id, pm.document_a, pm.document_b, pm.score, pm.reasons_json, "
                                    "da.document_id AS a_doc, da.revision AS a_rev, db.document_id AS b_doc, "
                                    "db.revision AS b_rev FROM (" +
                                        std::string(intake::active_pending_matches_sql()) +
                                        ") pm JOIN documents da ON da.id = pm.document_a JOIN documents db ON db.id = "
                                        "pm.document_b WHERE pm.document_a IN (SELECT value FROM json_each(?1)) OR "
                                        "pm.document_b IN (SELECT value FROM json_each(?1)) ORDER BY pm.score DESC, "
                                        "pm.id DESC",
                                    wanted_ids.dump())) {
        for (const char* side : {"a", "b"}) {
          const bool is_a = side[0] == 'a';
          const std::int64_t mine = m.integer(is_a ? "document_a" : "document_b");
          if (!wanted.count(mine) || first_match.count(mine)) continue;
          Json pending = Json::object();
          pending["id"] = m.integer("id");
          pending["score"] = m.integer("score");
          pending["reasons"] = Json::parse(m.text("reasons_json"));
          pending["other_document_id"] = m.text(is_a ? "b_doc" : "a_doc");
          pending["other_revision"] = m.integer(is_a ? "b_rev" : "a_rev");
          first_match.emplace(mine, std::move(pending));
        }
      }
      for (Built& b : built) {
        if (!b.review) continue;
        auto it = first_match.find(b.id);
        if (it == first_match.end()) continue;
        if (text) {
          b.pending = std::move(it->second);
        } else {
          b.item.get_ref<Json::object_t&>().emplace_back("pending_match", std::move(it->second));
        }
      }
    }

    // Newest received first, then the higher id, in SQLite's order of values.
    std::vector<std::size_t> order(built.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      const int c = store::compare_values(built[a].received_at, built[b].received_at);
      if (c != 0) return c > 0;
      return built[a].id > built[b].id;
    });
    if (text) {
      for (std::size_t i : order) {
        const Built& b = built[i];
        if (!text->empty()) *text += ',';
        *text += b.head;
        append_json_string(*text, b.workers);
        *text += b.tail;
        if (!b.pending.is_null()) {
          *text += ",\"pending_match\":";
          append_json(*text, b.pending);
        }
        *text += '}';
      }
      return Json::array();
    }
    Json list = Json::array();
    Json::array_t& entries = list.get_ref<Json::array_t&>();
    entries.reserve(built.size());
    for (std::size_t i : order) entries.push_back(std::move(built[i].item));
    return list;
  }
}

}  // namespace

namespace {
struct ListSelection;
ListSelection list_selection(const ListFilter& filter);
Json selected_ids(store::Db& db, const ListSelection& sel, std::int64_t limit, std::int64_t offset);
Json listed_items(store::Db& db, const std::string& ids, std::string* text);
}  // namespace

Json list_documents(const ListFilter& filter) {
  return store::with_read_db([&](store::Db& db) { return list_documents(db, filter); });
}

namespace {

std::int64_t paging_number(const std::optional<std::string>& value, const char* refusal) {
  const std::string text = core::trim_whitespace(*value);
  if (text.empty() || text.size() > 9 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    throw ValidationError(refusal);
  }
  return std::stoll(text);
}

bool given(const std::optional<std::string>& value) { return value && !core::trim_whitespace(*value).empty(); }

// A bound of the effective work date over the column `column`: the bound's parameter is referenced either way, so
// that every form of the statement takes the same values.
std::string date_bound(const std::string& column, const std::optional<std::string>& bound, const char* op,
                       const char* parameter) {
  if (!bound) return std::string(parameter) + " IS NULL";
  return column + " " + op + " " + parameter;
}

// Worksheets `d` whose effective work date lies within the bounds ?1 and ?2 (either may be absent): through the
// imported date's index for worksheets without an office copy and the office copy's date index for the others.
std::string effective_date_condition(const std::optional<std::string>& from, const std::optional<std::string>& to) {
  return "d.id IN (SELECT x.id FROM documents x WHERE " + date_bound("x.work_date", from, ">=", "?1") + " AND " +
         date_bound("x.work_date", to, "<=", "?2") +
         " AND NOT EXISTS (SELECT 1 FROM document_office_state y WHERE y.document_id = x.id) UNION ALL SELECT "
         "y.document_id FROM document_office_state y WHERE " +
         date_bound("y.work_date", from, ">=", "?1") + " AND " + date_bound("y.work_date", to, "<=", "?2") + ")";
}

// The row ids of the worksheets that are a side of an active pending match.
std::string open_ids_sql() { return std::string(intake::open_worksheet_ids_sql()); }

// The page's filters over documents `d`: the effective work date through the imported date's index for worksheets
// without an office copy and the office copy's date index for the others; the view by the stored state; the object
// through the link's key; the search through sets of row ids taken once per query. ?1 and ?2 are the dates, ?3
// the folded search text, ?4 the object id.
// A view as disjoint parts, each a condition on the stored state and status and a rule about open questions, so
// that its rows are counted by ranges of the state's index and the few open worksheets are added or taken away,
// rather than testing every worksheet against the set of open ones.
enum class OpenRule { kAny, kWithout, kOnly };
struct ViewPart {
  std::string stored;
  OpenRule open;
};
std::vector<ViewPart> view_parts(const std::string& name) {
  if (name == "incoming") return {{"d.lifecycle_state = 'INCOMING'", OpenRule::kWithout}};
  if (name == "review") {
    return {{intake::not_closed_state_sql("d.lifecycle_state"), OpenRule::kOnly}};
  }
  if (name == "reviewed") {
    return {{"d.lifecycle_state IN ('READY_FOR_APPROVAL', 'REVIEW_REQUIRED')", OpenRule::kWithout}};
  }
  if (name == "approved") {
    return {{"d.lifecycle_state = 'APPROVED' AND COALESCE(d.status, '') <> 'Arhīvs'", OpenRule::kWithout}};
  }
  if (name == "archive") {
    return {{intake::closed_state_sql("d.lifecycle_state"), OpenRule::kAny},
            {"d.lifecycle_state = 'APPROVED' AND d.status = 'Arhīvs'", OpenRule::kWithout}};
  }
  return {{"1", OpenRule::kAny}};
}

// How a search is applied: over the stored texts (?3, the folded text), or through the worksheets an earlier state's
// index found (?7, a JSON list of row ids) together with those stored after it (row ids above ?8) searched as texts.
enum class Search { kNone, kText, kHits };

// With an empty view name the conditions leave the view out.
std::string page_conditions(const std::string& view, const ObjectFilter& object, Search search,
                            const std::optional<std::string>& from, const std::optional<std::string>& to) {
  std::string where = from || to ? effective_date_condition(from, to) : "?1 IS NULL AND ?2 IS NULL";
  if (!view.empty()) where += " AND " + stored_view_condition(view, open_ids_sql());
  if (object.id) {
    where += " AND d.id IN (SELECT od.document_id FROM object_documents od WHERE od.object_id = ?4)";
  } else if (object.condition != "1") {
    where += " AND ?4 IS NULL AND NOT EXISTS (SELECT 1 FROM object_documents od WHERE od.document_id = d.id)";
  } else {
    where += " AND ?4 IS NULL";
  }
  if (search == Search::kHits) {
    where += " AND (d.id IN (SELECT value FROM json_each(?7)) OR d.id > ?8";
  } else {
    where += " AND ?7 IS NULL AND ?8 IS NULL";
  }
  if (search != Search::kNone) {
    where +=
        " AND (fold_contains(d.document_id, ?3) OR fold_contains(COALESCE((SELECT y.address FROM "
        "document_office_state y WHERE y.document_id = d.id), d.address), ?3) OR d.id IN (SELECT od.document_id FROM "
        "object_documents od JOIN objects o ON o.id = od.object_id WHERE fold_contains(o.name, ?3) OR "
        "fold_contains(o.object_code, ?3)) OR d.id IN (SELECT de.document_id FROM document_employees de WHERE "
        "de.employee_id IN (SELECT e.id FROM employees e WHERE fold_contains(e.full_name, ?3))) OR d.id IN (SELECT "
        "wi.document_id FROM work_items wi WHERE fold_contains(wi.service_code, ?3)))";
    if (search == Search::kHits) where += ")";
  } else {
    where += " AND ?3 IS NULL";
  }
  return where;
}

}  // namespace

std::optional<Paging> list_paging(const ListFilter& filter) {
  if (!given(filter.limit) && !given(filter.offset)) return std::nullopt;
  Paging paging;
  if (given(filter.limit)) {
    paging.limit = paging_number(filter.limit, LIMIT_INVALID.data());
    paging.has_limit = true;
  }
  if (given(filter.offset)) paging.offset = paging_number(filter.offset, OFFSET_INVALID.data());
  return paging;
}

namespace {

// The filtered list as its page reader selects it: the filters checked (their refusals), the conditions and their
// bound values, and the table with the index a view of stored states is best read through.
struct ListSelection {
  std::optional<std::string> from, to, pattern;
  std::optional<std::string> hits;  // with Search::kHits
  std::optional<std::int64_t> after;
  ObjectFilter object;
  std::string view;
  std::string where;    // every filter, the view included
  std::string filters;  // the same without the view
  std::string source;
};

ListSelection list_selection(const ListFilter& filter) {
  ListSelection sel;
  const std::string query = core::trim_whitespace(filter.query);
  std::tie(sel.from, sel.to) = period(filter.date_from, filter.date_to);
  sel.view = view_name(filter.view);
  sel.object = object_condition(filter.object_filter);
  sel.pattern = folded_query(query);
  const Search search = sel.pattern ? Search::kText : Search::kNone;
  sel.where = page_conditions(sel.view, sel.object, search, sel.from, sel.to);
  sel.filters = page_conditions("", sel.object, search, sel.from, sel.to);
  // Without a date or object to start from, a view of stored states is read from the state's index (one range,
  // already in order, or two sorted together), and the open questions from their own small set; walking every
  // worksheet newest first and testing each cost the whole register for a view with few rows.
  sel.source = "documents d";
  if (!sel.from && !sel.to && !sel.object.id) {
    if (sel.view == "incoming" || sel.view == "reviewed" || sel.view == "approved") {
      sel.source += " INDEXED BY idx_documents_state_received";
    } else if (sel.view == "review") {
      sel.source += " NOT INDEXED";
    }
  }
  return sel;
}

// The number of rows of the selection: each part of its view counted by ranges of the state's index, with the
// few open worksheets added or taken away.
std::int64_t selected_count(store::Db& db, const ListSelection& sel) {
  auto count = [&](const std::string& condition) {
    return db
        .query_one("SELECT COUNT(*) AS n FROM documents d WHERE " + sel.filters + " AND " + condition +
                       " AND ?5 IS NULL AND ?6 IS NULL",
                   sel.from, sel.to, sel.pattern, sel.object.id, std::nullopt, std::nullopt, sel.hits, sel.after)
        ->integer("n");
  };
  const std::string open = "d.id IN (" + open_ids_sql() + ")";
  std::int64_t total = 0;
  for (const ViewPart& part : view_parts(sel.view)) {
    const std::string stored = "(" + part.stored + ")";
    if (part.open != OpenRule::kOnly) total += count(stored);
    if (part.open == OpenRule::kWithout) total -= count(open + " AND " + stored);
    if (part.open == OpenRule::kOnly) total += count(open + " AND " + stored);
  }
  return total;
}

// The row ids of the selection in the list's order, from `offset`, at most `limit` (-1: all).
Json selected_ids(store::Db& db, const ListSelection& sel, std::int64_t limit, std::int64_t offset) {
  Json ids = Json::array();
  db.prepare("SELECT d.id FROM " + sel.source + " WHERE " + sel.where +
             " ORDER BY d.received_at DESC, d.id DESC LIMIT ?5 OFFSET ?6")
      .each([&](const store::RowCursor& row) { ids.push_back(row.integer(0)); }, sel.from, sel.to, sel.pattern,
            sel.object.id, limit, offset, sel.hits, sel.after);
  return ids;
}

// The list items of the rows `ids` names (a JSON list text), in the list's order; with `text`, written there.
Json listed_items(store::Db& db, const std::string& ids, std::string* text = nullptr) {
  const std::string sql = "SELECT * FROM (" + base_sql() + ") l WHERE l.id IN (SELECT value FROM json_each(?3))";
  return build_list(
      db, sql,
      [&](store::Statement& statement, const RowVisitor& add) { statement.each(add, std::nullopt, std::nullopt, ids); },
      text);
}

}  // namespace

namespace {

// The register held in memory, when it can serve the selection: always for a search (built now if need be, since
// searching the database costs far more than building it), for the rest only when it holds exactly the state the
// read sees.
std::shared_ptr<const RegisterIndex> index_for(store::Db& db, const ListSelection& sel) {
  if (sel.pattern && !index_can_search(*sel.pattern)) return nullptr;
  return register_index(db, sel.pattern.has_value() && !earlier_register_index(db));
}

IndexFilter index_filter(const ListSelection& sel) {
  IndexFilter f;
  f.view = sel.view;
  f.from = sel.from;
  f.to = sel.to;
  if (sel.object.id) {
    f.object = IndexFilter::Object::kId;
    f.object_id = *sel.object.id;
  } else if (sel.object.condition != "1") {
    f.object = IndexFilter::Object::kNone;
  }
  f.folded_query = sel.pattern;
  return f;
}

// The row ids of the selection in the list's order, from `offset`, at most `limit` (-1: all); with `total`, the
// number of rows of the whole selection too.
Json selection_ids(store::Db& db, const ListSelection& sel, std::int64_t limit, std::int64_t offset,
                   std::int64_t* total) {
  if (auto index = index_for(db, sel)) {
    std::vector<std::int64_t> ids;
    const std::int64_t n = index->select(index_filter(sel), limit, offset, ids);
    if (total) *total = n;
    return Json(ids);
  }
  if (sel.pattern && index_can_search(*sel.pattern)) {
    if (auto earlier = earlier_register_index(db)) {
      // The index was built before the latest writes (imports keep arriving): the worksheets it finds are checked
      // against today's filters and views in the database, and the worksheets stored since it was built are searched
      // there as texts, so a search costs a page's reading rather than a search of every stored text.
      ListSelection hybrid = sel;
      hybrid.hits = Json(earlier->matching_ids(*sel.pattern)).dump();
      hybrid.after = earlier->max_id();
      hybrid.where = page_conditions(sel.view, sel.object, Search::kHits, sel.from, sel.to);
      hybrid.filters = page_conditions("", sel.object, Search::kHits, sel.from, sel.to);
      if (total) *total = selected_count(db, hybrid);
      return selected_ids(db, hybrid, limit, offset);
    }
  }
  if (total) *total = selected_count(db, sel);
  return selected_ids(db, sel, limit, offset);
}

}  // namespace

ListPage list_documents_page(store::Db& db, const ListFilter& filter, const Paging& paging) {
  const ListSelection sel = list_selection(filter);
  ListPage page;
  Json ids = selection_ids(db, sel, paging.has_limit ? paging.limit : std::int64_t{-1}, paging.offset, &page.total);
  page.documents = ids.empty() ? Json::array() : listed_items(db, ids.dump());
  return page;
}

std::int64_t append_documents_page_json(store::Db& db, const ListFilter& filter, const Paging& paging,
                                        std::string& out) {
  const ListSelection sel = list_selection(filter);
  std::int64_t total = 0;
  const Json ids = selection_ids(db, sel, paging.has_limit ? paging.limit : std::int64_t{-1}, paging.offset, &total);
  std::string items;
  if (!ids.empty()) listed_items(db, ids.dump(), &items);
  out += '[';
  out += items;
  out += ']';
  return total;
}

// The whole list through the page reader's selection: a date, object or view narrows the rows through its indexes
// before any row is read in full, as for a page.
Json list_documents(store::Db& db, const ListFilter& filter) {
  const ListSelection sel = list_selection(filter);
  const Json ids = selection_ids(db, sel, -1, 0, nullptr);
  return ids.empty() ? Json::array() : listed_items(db, ids.dump());
}

void append_documents_json(store::Db& db, const ListFilter& filter, std::string& out) {
  const ListSelection sel = list_selection(filter);
  const Json ids = selection_ids(db, sel, -1, 0, nullptr);
  const std::size_t start = out.size();
  out += '[';
  constexpr std::size_t BATCH = 1000;
  for (std::size_t first = 0; first < ids.size(); first += BATCH) {
    const std::size_t last = std::min(ids.size(), first + BATCH);
    const Json batch(ids.begin() + static_cast<std::ptrdiff_t>(first), ids.begin() + static_cast<std::ptrdiff_t>(last));
    std::string items;
    listed_items(db, batch.dump(), &items);
    if (first > 0 && !items.empty()) out += ',';
    out += items;
    if (first == 0 && last < ids.size()) {
      // The first batch tells the size of a row: the rest is reserved at once, with a little to spare, instead of
      // the text doubling (and being copied) several times on the way to a hundred megabytes.
      const double per_row = static_cast<double>(out.size() - start) / static_cast<double>(last);
      out.reserve(out.size() + static_cast<std::size_t>(per_row * static_cast<double>(ids.size() - last) * 1.05) +
                  4096);
    }
  }
  out += ']';
}

std::vector<std::int64_t> listed_document_ids(store::Db& db, const ListFilter& filter) {
  const Json ids = selection_ids(db, list_selection(filter), -1, 0, nullptr);
  std::vector<std::int64_t> out;
  out.reserve(ids.size());
  for (const Json& id : ids) out.push_back(id.get<std::int64_t>());
  return out;
}

std::vector<std::string> coded_workers(store::Db& db, const std::vector<CodedWorksheet>& rows) {
  // The stored texts first, read at once; only a worksheet without one has its code decoded.
  std::unordered_map<std::int64_t, std::string> stored;
  if (!rows.empty()) {
    Json ids = Json::array();
    for (const CodedWorksheet& row : rows) ids.push_back(row.id);
    db.prepare(
          "SELECT document_id, workers FROM document_workers_text WHERE document_id IN (SELECT value FROM "
          "json_each(?))")
        .each([&](const store::RowCursor& row) { stored.emplace(row.integer(0), row.text(1)); }, ids.dump());
  }
  std::vector<CodedWorksheet> undecoded;
  for (const CodedWorksheet& row : rows) {
    if (!stored.count(row.id)) undecoded.push_back(row);
  }
  std::vector<std::optional<std::string>> texts = payload_workers(db, undecoded);
  std::vector<std::string> out;
  out.reserve(rows.size());
  std::size_t next = 0;
  for (const CodedWorksheet& row : rows) {
    auto it = stored.find(row.id);
    out.push_back(it != stored.end() ? it->second : std::move(texts[next++]).value_or(std::string()));
  }
  return out;
}

std::string workers_text(const Json& names) { return join_names(names); }

Json list_document_counts(const std::optional<std::string>& date_from, const std::optional<std::string>& date_to) {
  return store::with_read_db([&](store::Db& db) { return list_document_counts(db, date_from, date_to); });
}

Json list_document_counts(store::Db& db, const std::optional<std::string>& date_from,
                          const std::optional<std::string>& date_to) {
  auto [from, to] = period(date_from, date_to);
  if (auto index = register_index(db, false)) return index->counts(from, to);
  const bool dated = from.has_value() || to.has_value();
  // The stored states are counted first, then the worksheets that are a side of an open question (few) are moved
  // to the review count: the effective state of every worksheet is never evaluated. Without dates each stored
  // state is one range of its index; with dates the worksheets of the range come through the date indexes.
  const std::string scope = dated ? effective_date_condition(from, to) : "?1 IS NULL AND ?2 IS NULL";
  std::map<std::string, std::int64_t> stored;
  std::int64_t stored_archived = 0, total = 0;
  if (dated) {
    for (const auto& row : db.query("SELECT d.lifecycle_state AS state, COALESCE(d.status = 'Arhīvs', 0) AS archived, "
                                    "COUNT(*) AS n FROM documents d WHERE " +
                                        scope + " GROUP BY 1, 2",
                                    from, to)) {
      const std::int64_t n = row.integer("n");
      stored[row.text("state")] += n;
      if (row.text("state") == intake::APPROVED && row.integer("archived") != 0) stored_archived += n;
      total += n;
    }
  } else {
    store::Statement count_state = db.prepare("SELECT COUNT(*) AS n FROM documents WHERE lifecycle_state = ?");
    for (const intake::StoredState& state : intake::STORED_STATES) {
      stored[std::string(state.name)] = count_state.query_one(state.name)->integer("n");
    }
    stored_archived = db.query_one(
                            "SELECT COUNT(*) AS n FROM documents WHERE lifecycle_state = 'APPROVED' AND "
                            "status = 'Arhīvs'")
                          ->integer("n");
    total = db.query_one("SELECT COUNT(*) AS n FROM documents")->integer("n");
  }
  std::map<std::string, std::int64_t> open;
  std::int64_t open_archived = 0, review = 0;
  for (const auto& row : db.query("SELECT d.lifecycle_state AS state, COALESCE(d.status = 'Arhīvs', 0) AS archived, "
                                  "COUNT(*) AS n FROM documents d WHERE d.id IN (" +
                                      open_ids_sql() + ") AND " + intake::not_closed_state_sql("d.lifecycle_state") +
                                      " AND " + scope + " GROUP BY 1, 2",
                                  from, to)) {
    const std::int64_t n = row.integer("n");
    open[row.text("state")] += n;
    if (row.text("state") == intake::APPROVED && row.integer("archived") != 0) open_archived += n;
    review += n;
  }
  auto without_open = [&](std::string_view state) { return stored[std::string(state)] - open[std::string(state)]; };
  const std::int64_t approved_all = without_open(intake::APPROVED);
  const std::int64_t archived = stored_archived - open_archived;
  Json counts = Json::object();
  counts["incoming"] = without_open(intake::INCOMING);
  counts["review"] = review;
  counts["reviewed"] = without_open(intake::READY_FOR_APPROVAL) + without_open(intake::REVIEW_REQUIRED);
  counts["approved"] = std::max<std::int64_t>(0, approved_all - archived);
  std::int64_t closed = 0;
  for (const intake::StoredState& state : intake::STORED_STATES) {
    if (state.closed) closed += stored[std::string(state.name)];
  }
  counts["archive"] = closed + archived;
  counts["all"] = total;
  return counts;
}

}  // namespace oske::registry
