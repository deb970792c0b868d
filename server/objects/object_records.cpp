#include "server/objects/object_records.h"

#include <algorithm>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>

#include "common_core/core/rounding.h"
#include "server/intake/lifecycle.h"
#include "server/objects/objects.h"
#include "server/objects/objects_messages.h"
#include "server/objects/periods.h"
#include "server/objects/root_files.h"

namespace oske::objects {

using store::Db;
using store::Row;

namespace {

// The summary query's columns, resolved by name once per list.
struct SummaryColumns {
  explicit SummaryColumns(const store::Statement& q)
      : object_id(q.column("object_id")),
        id(q.column("id")),
        document_id(q.column("document_id")),
        revision(q.column("revision")),
        effective_state(q.column("effective_state")),
        status(q.column("status")),
        imported_date(q.column("imported_date")),
        imported_address(q.column("imported_address")),
        imported_total(q.column("imported_total")),
        has_office(q.column("has_office")),
        office_state(q.column("office_state")),
        office_date(q.column("office_date")),
        office_address(q.column("office_address")),
        office_total(q.column("office_total")),
        billing_type(q.column("billing_type")),
        billing_recipient(q.column("billing_recipient")) {}
  int object_id, id, document_id, revision, effective_state, status, imported_date, imported_address, imported_total,
      has_office, office_state, office_date, office_address, office_total, billing_type, billing_recipient;
};

// One worksheet summary, read once from its row. A single record builds it as Json; the list writes it straight
// as JSON text into one shared buffer, because building tens of thousands of Json values and freeing them again
// cost several times the reading. Both forms hold the columns' values as row.json() gives them. Beside either
// form, the few values the record's totals, billing split and period filter read.
struct Summary {
  std::int64_t object_id = 0;
  std::int64_t id = 0;
  std::string imported_date;  // the sort key, not shown
  std::string work_date;      // the shown work date, when it is a text
  bool dated = false;
  double total = 0;  // the shown total, 0 when it is not a number
  bool approved = false;
  std::size_t text_begin = 0;  // list: this summary's text in the shared buffer, without its closing brace
  std::size_t text_end = 0;
  std::size_t json = 0;                 // single record: its Json in Records::json
  const char* billing_state = nullptr;  // periodic objects only
};

// A column of the current row, read once: text as a view into SQLite's buffer (valid until the next row),
// anything else as its value. The same value row.json() gives, without a copy of the text.
struct Cell {
  bool is_text = false;
  std::string_view text;
  Row::Value value;  // null, integer or double when not text
};

Cell cell(const store::RowCursor& row, int i) {
  Cell c;
  c.text = row.text_view(i);
  // A view with no data is anything but a text or a non-empty blob; value() tells which (an empty blob is "").
  if (c.text.data() != nullptr) {
    c.is_text = true;
    return c;
  }
  c.value = row.value(i);
  if (std::holds_alternative<std::string>(c.value)) {
    c.is_text = true;
    c.value = std::monostate();
  }
  return c;
}

void append_cell(std::string& out, const Cell& c) {
  if (c.is_text) {
    append_json_string(out, c.text);
  } else if (const auto* n = std::get_if<std::int64_t>(&c.value)) {
    append_integer(out, *n);
  } else if (const auto* d = std::get_if<double>(&c.value)) {
    append_double(out, *d);
  } else {
    out += "null";
  }
}

Json cell_json(const Cell& c) {
  if (c.is_text) return std::string(c.text);
  if (const auto* n = std::get_if<std::int64_t>(&c.value)) return *n;
  if (const auto* d = std::get_if<double>(&c.value)) return *d;
  return nullptr;
}

// The summary's shown values, read once from its row.
struct SummaryCells {
  std::int64_t id;
  Cell document_id, revision, work_date, address, total, office_state, billing_type, billing_recipient;
  std::string_view state;
  const std::string* status;  // the worksheet's status label; null when the office state is shown
};

// The summary's keys in their order; a periodic object's billing_state follows last.
void append_summary_text(std::string& out, const SummaryCells& c) {
  out += "{\"id\":";
  append_integer(out, c.id);
  out += ",\"document_id\":";
  append_cell(out, c.document_id);
  out += ",\"revision\":";
  append_cell(out, c.revision);
  out += ",\"lifecycle_state\":";
  append_json_string(out, c.state);
  out += ",\"work_date\":";
  append_cell(out, c.work_date);
  out += ",\"address\":";
  append_cell(out, c.address);
  out += ",\"total\":";
  append_cell(out, c.total);
  out += ",\"status\":";
  if (c.status != nullptr) {
    append_json_string(out, *c.status);
  } else {
    append_cell(out, c.office_state);
  }
  out += ",\"billing_type\":";
  append_cell(out, c.billing_type);
  out += ",\"billing_recipient\":";
  append_cell(out, c.billing_recipient);
}

// Built straight into the object's storage, with room for the billing state a periodic object adds: the generic
// initializer-list form costs a temporary array per key.
Json summary_json(const SummaryCells& c) {
  Json record(Json::value_t::object);
  auto& fields = record.get_ref<Json::object_t&>();
  fields.reserve(11);
  fields.emplace_back("id", c.id);
  fields.emplace_back("document_id", cell_json(c.document_id));
  fields.emplace_back("revision", cell_json(c.revision));
  fields.emplace_back("lifecycle_state", std::string(c.state));
  fields.emplace_back("work_date", cell_json(c.work_date));
  fields.emplace_back("address", cell_json(c.address));
  fields.emplace_back("total", cell_json(c.total));
  fields.emplace_back("status", c.status != nullptr ? Json(*c.status) : cell_json(c.office_state));
  fields.emplace_back("billing_type", cell_json(c.billing_type));
  fields.emplace_back("billing_recipient", cell_json(c.billing_recipient));
  return record;
}

// The list writes the summary's text into `text`; a single record (`text` null) builds it as Json into `json`.
Summary read_summary(const store::RowCursor& row, const SummaryColumns& c, std::string* text, std::vector<Json>& json) {
  const bool office = row.integer(c.has_office) != 0;
  Summary s;
  SummaryCells cells;
  s.object_id = row.integer(c.object_id);
  s.id = cells.id = row.integer(c.id);
  cells.document_id = cell(row, c.document_id);
  cells.revision = cell(row, c.revision);
  cells.work_date = cell(row, office ? c.office_date : c.imported_date);
  cells.address = cell(row, office ? c.office_address : c.imported_address);
  cells.total = cell(row, office ? c.office_total : c.imported_total);
  if (office) cells.office_state = cell(row, c.office_state);
  cells.billing_type = cell(row, c.billing_type);
  cells.billing_recipient = cell(row, c.billing_recipient);
  // The imported date is the shown one unless the office changed it; read again only then, or when not a text.
  s.imported_date = !office && cells.work_date.is_text ? std::string(cells.work_date.text) : row.text(c.imported_date);
  s.dated = cells.work_date.is_text;
  if (s.dated) s.work_date = cells.work_date.text;
  if (const auto* n = std::get_if<std::int64_t>(&cells.total.value)) s.total = static_cast<double>(*n);
  if (const auto* d = std::get_if<double>(&cells.total.value)) s.total = *d;
  const Cell state = cell(row, c.effective_state);
  const std::string state_text = state.is_text ? std::string() : row.text(c.effective_state);
  cells.state = state.is_text ? state.text : std::string_view(state_text);
  s.approved = cells.state == "APPROVED";
  std::optional<std::string> status;
  if (!office) status = intake::shown_status(cells.state, row.opt_text(c.status).value_or(""));
  cells.status = status ? &*status : nullptr;
  if (text != nullptr) {
    s.text_begin = text->size();
    append_summary_text(*text, cells);
    s.text_end = text->size();
  } else {
    s.json = json.size();
    json.push_back(summary_json(cells));
  }
  return s;
}

using Summaries = std::vector<Summary*>;

struct Membership {
  std::int64_t object_id;
  std::int64_t period_id;
  std::string state;
};

// Step 3 to 5 of the record: the manifest entries with their url and whether the file is there.
void resolve_manifest(Json& record, std::int64_t id, bool periodic) {
  Json list = parse_manifest(record["accounting_pdfs"]);
  const Json& legacy = record["accounting_pdf"];
  if (list.empty() && legacy.is_string() && !legacy.get<std::string>().empty()) {
    const std::string path = legacy.get<std::string>();
    const auto slash = path.find_last_of("/\\");
    list.push_back(Json{{"kind", "LEGACY"},
                        {"recipient", ""},
                        {"label", LEGACY_PDF_SHOWN_LABEL},
                        {"path", path},
                        {"filename", slash == std::string::npos ? path : path.substr(slash + 1)}});
  }
  const Json period = record.contains("period_id") ? record["period_id"] : Json();
  Json entries = Json::array();
  bool all_exist = true;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Json& entry = list[i];
    if (!entry.is_object()) continue;
    auto path = entry.find("path");
    if (path == entry.end() || !path->is_string() || path->get<std::string>().empty()) continue;
    Json copy = entry;
    copy["url"] = manifest_entry_url(id, i, period);
    const bool exists = root_file(path->get<std::string>()).has_value();
    copy["exists"] = exists;
    all_exist = all_exist && exists;
    entries.push_back(std::move(copy));
  }
  if (periodic && !entries.empty()) record["accounting_pdf"] = entries.front()["path"];
  record["accounting_pdf_ready"] = !entries.empty() && all_exist;
  record["accounting_pdfs"] = std::move(entries);
}

void add_totals(Json& record, const Summaries& documents) {
  const std::string* start = nullptr;
  const std::string* end = nullptr;
  double total = 0;
  std::int64_t approved = 0;
  for (const Summary* d : documents) {
    if (d->dated) {
      if (start == nullptr || d->work_date < *start) start = &d->work_date;
      if (end == nullptr || d->work_date > *end) end = &d->work_date;
    }
    total += d->total;
    if (d->approved) ++approved;
  }
  const auto count = static_cast<std::int64_t>(documents.size());
  record["document_count"] = count;
  record["actual_work_start"] = start != nullptr ? Json(*start) : Json();
  record["actual_work_end"] = end != nullptr ? Json(*end) : Json();
  record["total_sum"] = core::round_half_even(total, 2);
  record["approved_count"] = approved;
  record["pending_count"] = count - approved;
  record["period_days_left"] = nullptr;
  record["period_warning"] = nullptr;
}

// The record's keys in their order, before any is filled: the object's columns as a new database holds them, then
// the keys in the order the record's steps add them (the period view's only for a periodic object). Appended
// without the search for an existing key that operator[] makes, since every key is new.
Json record_skeleton(const Row& object, bool periodic) {
  Json r(Json::value_t::object);
  auto& fields = r.get_ref<Json::object_t&>();
  fields.reserve(33);
  for (const char* key : {"id", "object_code", "name", "address", "location", "object_type", "period_start",
                          "period_end", "status", "accounting_status", "accounting_pdf", "accounting_pdfs",
                          "accounting_generated_at", "accounting_submitted_at", "created_at"}) {
    fields.emplace_back(key, object.json(key));
  }
  auto add = [&](std::initializer_list<const char*> keys) {
    for (const char* key : keys) fields.emplace_back(key, nullptr);
  };
  add({"invoice_selected"});
  if (periodic) add({"period_id", "period_state", "can_prepare", "period_history", "invoice_history"});
  add({"accounting_pdf_ready", "documents"});
  if (periodic) add({"unbilled_documents", "unbilled_approved_count"});
  add({"document_count", "actual_work_start", "actual_work_end", "total_sum", "approved_count", "pending_count",
       "period_days_left", "period_warning"});
  return r;
}

}  // namespace

namespace {

// A summary's place in the order (imported work date, then id, both descending), packed so that sorting compares
// integers: the date's first 16 bytes read big-endian, zero-padded. Equal prefixes of texts up to 16 bytes differ
// only in length, as in text order; longer texts are compared in full.
struct SortKey {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  std::int64_t id = 0;
  Summary* summary = nullptr;
};

SortKey sort_key(Summary& s) {
  SortKey key;
  key.id = s.id;
  key.summary = &s;
  const std::string& date = s.imported_date;
  for (std::size_t i = 0; i < 16; ++i) {
    const std::uint64_t byte = i < date.size() ? static_cast<unsigned char>(date[i]) : 0;
    (i < 8 ? key.high : key.low) |= byte << (8 * (7 - i % 8));
  }
  return key;
}

bool newer_first(const SortKey& a, const SortKey& b) {
  if (a.high != b.high) return a.high > b.high;
  if (a.low != b.low) return a.low > b.low;
  const std::string& x = a.summary->imported_date;
  const std::string& y = b.summary->imported_date;
  if (x.size() != y.size() || x.size() > 16) {
    if (const int order = x.compare(y); order != 0) return order > 0;
  }
  return a.id > b.id;
}

// An object's record with everything but its worksheet lists filled in; those stay null in `record` and are
// given as summaries, to be written either as Json or as text.
struct RecordParts {
  Json record;
  bool periodic = false;
  Summaries documents;
  Summaries unbilled;
};

// Everything the records are made of: the summaries with their text (list) or Json (single record), owned here
// and pointed to by the parts.
struct Records {
  bool as_text = false;
  std::string text;
  std::vector<Summary> summaries;
  std::vector<Json> json;
  std::vector<RecordParts> parts;
};

constexpr const char* UNBILLED = "UNBILLED";

void read_records(Db& db, std::optional<std::int64_t> only, std::optional<std::int64_t> period_id, Records& out) {
  std::vector<Row> objects = only ? db.query("SELECT * FROM objects WHERE id = ?", *only)
                                  : db.query("SELECT * FROM objects ORDER BY created_at DESC, id DESC");
  if (objects.empty()) return;

  const std::string filter = only ? " AND od.object_id = ?" : "";
  // The list reads the open review questions once as a set, probed per worksheet; two lookups per worksheet cost
  // more there. One object's record looks up its own worksheets only.
  const std::string state_sql = only ? intake::worksheet_state_sql("d") : intake::worksheet_state_set_sql("d");
  store::Statement summaries_query(
      db,
      "SELECT od.object_id, d.id, d.document_id, d.revision, " + state_sql +
          " AS effective_state, d.status, d.work_date AS imported_date, d.address AS imported_address, "
          "d.total AS imported_total, o.document_id IS NOT NULL AS has_office, o.state AS office_state, "
          "o.work_date AS office_date, o.address AS office_address, o.total AS office_total, "
          "od.billing_type, od.billing_recipient FROM object_documents od JOIN documents d ON d.id = od.document_id "
          "LEFT JOIN document_office_state o ON o.document_id = d.id "
          "WHERE d.lifecycle_state <> 'REJECTED_DUPLICATE'" +
          filter);
  const SummaryColumns columns(summaries_query);
  std::vector<Summary>& summaries = out.summaries;
  std::string* text = out.as_text ? &out.text : nullptr;
  if (text != nullptr) {
    // Room for every row up front (a summary's text takes about 210 bytes): growing step by step would copy the
    // buffers several times, and every fresh page costs a fault.
    const auto rows =
        static_cast<std::size_t>(db.query_one("SELECT count(*) AS n FROM object_documents")->integer("n"));
    summaries.reserve(rows);
    text->reserve(rows * 320);
  }
  auto add = [&](const store::RowCursor& row) { summaries.push_back(read_summary(row, columns, text, out.json)); };
  if (only) {
    summaries_query.each(add, *only);
  } else {
    summaries_query.each(add);
  }
  // Sorted here rather than by SQLite: walking the date index and looking every row up costs three times the
  // plain scan, while sorting in memory is cheap. Order: imported work date, then id, both descending; each
  // object's summaries apart, which takes far fewer comparisons than one sort of them all.
  std::unordered_map<std::int64_t, std::vector<SortKey>> keys;
  for (Summary& summary : summaries) keys[summary.object_id].push_back(sort_key(summary));
  std::unordered_map<std::int64_t, Summaries> by_object;
  by_object.reserve(keys.size());
  for (auto& [object_id, list] : keys) {
    std::sort(list.begin(), list.end(), newer_first);
    Summaries& sorted = by_object[object_id];
    sorted.reserve(list.size());
    for (const SortKey& key : list) sorted.push_back(key.summary);
  }

  bool any_periodic = false;
  for (const Row& o : objects) any_periodic = any_periodic || o.text("object_type") == PERIODIC;
  std::unordered_map<std::int64_t, PeriodContext> contexts;
  std::unordered_map<std::int64_t, Membership> memberships;
  if (any_periodic) {
    const auto [from, to] = accounting_period_dates(db);
    const std::string period_filter = only ? " WHERE object_id = ?" : "";
    const std::string sql_periods =
        "SELECT * FROM object_periods" + period_filter + " ORDER BY date_from DESC, id DESC";
    for (const Row& p : only ? db.query(sql_periods, *only) : db.query(sql_periods)) {
      contexts[p.integer("object_id")].periods.push_back(p);
    }
    const std::string history_filter = only ? " WHERE p.object_id = ?" : "";
    const std::string sql_history =
        "SELECT h.*, p.object_id FROM object_period_history h JOIN object_periods p ON p.id = h.period_id" +
        history_filter + " ORDER BY h.id DESC";
    for (const Row& h : only ? db.query(sql_history, *only) : db.query(sql_history)) {
      contexts[h.integer("object_id")].history.push_back(h);
    }
    const std::string sql_members =
        "SELECT m.document_id, m.period_id, p.state, p.object_id FROM object_period_documents m "
        "JOIN object_periods p ON p.id = m.period_id WHERE p.state IN ('READY', 'SUBMITTED')" +
        std::string(only ? " AND p.object_id = ?" : "");
    store::Statement members(db, sql_members);
    const int document = members.column("document_id"), period = members.column("period_id"),
              state = members.column("state"), owner = members.column("object_id");
    memberships.reserve(summaries.size());
    auto add_member = [&](const store::RowCursor& m) {
      memberships.emplace(m.integer(document), Membership{m.integer(owner), m.integer(period), m.text(state)});
    };
    if (only) {
      members.each(add_member, *only);
    } else {
      members.each(add_member);
    }
    for (const Row& o : objects) {
      PeriodContext& c = contexts[o.integer("id")];
      c.settings_from = from;
      c.settings_to = to;
    }
  }

  out.parts.reserve(objects.size());
  for (const Row& object : objects) {
    const std::int64_t id = object.integer("id");
    RecordParts parts;
    parts.periodic = object.text("object_type") == PERIODIC;
    Json& record = parts.record;
    record = record_skeleton(object, parts.periodic);
    record["invoice_selected"] = period_id.has_value();
    std::optional<Json> shown;
    if (parts.periodic) shown = periodic_object_data(record, period_id, contexts[id]);
    resolve_manifest(record, id, parts.periodic);

    Summaries documents;
    if (auto it = by_object.find(id); it != by_object.end()) documents = std::move(it->second);
    if (parts.periodic) {
      std::int64_t unbilled_approved = 0;
      for (Summary* d : documents) {
        auto m = memberships.find(d->id);
        const bool billed = m != memberships.end() && m->second.object_id == id;
        // The query admits only these two states.
        d->billing_state = !billed ? UNBILLED : m->second.state == "READY" ? "READY" : "SUBMITTED";
        if (!billed) {
          parts.unbilled.push_back(d);
          if (d->approved) ++unbilled_approved;
        }
      }
      record["unbilled_approved_count"] = unbilled_approved;
      const bool closed = shown && (*shown)["state"] != "OPEN";
      const std::int64_t shown_id = shown ? (*shown)["id"].get<std::int64_t>() : 0;
      const std::string from = record["period_start"].is_string() ? record["period_start"].get<std::string>() : "";
      const std::string to = record["period_end"].is_string() ? record["period_end"].get<std::string>() : "";
      Summaries kept;
      for (Summary* d : documents) {
        bool keep;
        if (closed) {
          auto m = memberships.find(d->id);
          keep = m != memberships.end() && m->second.period_id == shown_id;
        } else {
          const std::string_view date = d->dated ? std::string_view(d->work_date) : std::string_view();
          keep = from <= date && date <= to;
        }
        if (keep) kept.push_back(d);
      }
      documents = std::move(kept);
    }
    add_totals(record, documents);
    parts.documents = std::move(documents);
    out.parts.push_back(std::move(parts));
  }
}

}  // namespace

namespace {

// Copies for a list that shares its summaries with a later one, moved out for the last.
Json summaries_json(std::vector<Json>& json, const Summaries& list, bool take) {
  Json array = Json::array();
  array.get_ref<Json::array_t&>().reserve(list.size());
  for (Summary* s : list) {
    Json summary = take ? std::move(json[s->json]) : json[s->json];
    if (s->billing_state != nullptr) summary.get_ref<Json::object_t&>().emplace_back("billing_state", s->billing_state);
    array.push_back(std::move(summary));
  }
  return array;
}

void append_summaries(std::string& out, const std::string& text, const Summaries& list) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Summary& s = *list[i];
    if (i > 0) out += ',';
    out.append(text, s.text_begin, s.text_end - s.text_begin);
    if (s.billing_state != nullptr) {
      out += ",\"billing_state\":";
      append_json_string(out, s.billing_state);
    }
    out += '}';
  }
  out += ']';
}

}  // namespace

std::vector<Json> object_records(Db& db, std::optional<std::int64_t> only, std::optional<std::int64_t> period_id) {
  Records read;
  read_records(db, only, period_id, read);
  std::vector<Json> records;
  records.reserve(read.parts.size());
  for (RecordParts& parts : read.parts) {
    // The unbilled copies first: the shown list then takes the summaries over.
    if (parts.periodic) parts.record["unbilled_documents"] = summaries_json(read.json, parts.unbilled, false);
    parts.record["documents"] = summaries_json(read.json, parts.documents, true);
    records.push_back(std::move(parts.record));
  }
  return records;
}

void append_object_records_text(Db& db, std::string& out) {
  Records read;
  read.as_text = true;
  read_records(db, std::nullopt, std::nullopt, read);
  // A periodic object's unbilled summaries are written twice; growing a multi-megabyte text step by step would
  // copy it several times over.
  std::size_t size = out.size() + 2;
  for (const RecordParts& parts : read.parts) {
    size += 2048;
    for (const Summaries* list : {&parts.documents, &parts.unbilled}) {
      for (const Summary* s : *list) size += s->text_end - s->text_begin + 32;
    }
  }
  out.reserve(size);
  out += '[';
  for (std::size_t i = 0; i < read.parts.size(); ++i) {
    const RecordParts& parts = read.parts[i];
    if (i > 0) out += ',';
    out += '{';
    bool first = true;
    for (const auto& [key, value] : parts.record.get_ref<const Json::object_t&>()) {
      if (!first) out += ',';
      first = false;
      append_json_string(out, key);
      out += ':';
      if (key == "documents") {
        append_summaries(out, read.text, parts.documents);
      } else if (parts.periodic && key == "unbilled_documents") {
        append_summaries(out, read.text, parts.unbilled);
      } else {
        append_json(out, value);
      }
    }
    out += '}';
  }
  out += ']';
}

}  // namespace oske::objects
