#include "server/objects/object_records.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>

#include "common_core/core/rounding.h"
#include "server/intake/lifecycle.h"
#include "server/objects/objects.h"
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
  Json json;                            // single record
  const char* billing_state = nullptr;  // periodic objects only
};

// A column's value as JSON text, as json_dumps writes row.json(i).
void append_column(std::string& out, const store::RowCursor& row, int i) {
  if (row.is_text(i)) {
    append_json_string(out, row.text_view(i));
    return;
  }
  const Row::Value value = row.value(i);
  if (const auto* n = std::get_if<std::int64_t>(&value)) {
    append_integer(out, *n);
  } else if (const auto* d = std::get_if<double>(&value)) {
    append_double(out, *d);
  } else {
    out += "null";
  }
}

// The summary's keys in their order; a periodic object's billing_state follows last.
void append_summary_text(std::string& out, const store::RowCursor& row, const SummaryColumns& c, bool office,
                         const std::string& state, const std::string* status) {
  out += "{\"id\":";
  append_integer(out, row.integer(c.id));
  out += ",\"document_id\":";
  append_column(out, row, c.document_id);
  out += ",\"revision\":";
  append_column(out, row, c.revision);
  out += ",\"lifecycle_state\":";
  append_json_string(out, state);
  out += ",\"work_date\":";
  append_column(out, row, office ? c.office_date : c.imported_date);
  out += ",\"address\":";
  append_column(out, row, office ? c.office_address : c.imported_address);
  out += ",\"total\":";
  append_column(out, row, office ? c.office_total : c.imported_total);
  out += ",\"status\":";
  if (status != nullptr) {
    append_json_string(out, *status);
  } else {
    append_column(out, row, c.office_state);
  }
  out += ",\"billing_type\":";
  append_column(out, row, c.billing_type);
  out += ",\"billing_recipient\":";
  append_column(out, row, c.billing_recipient);
}

// Built straight into the object's storage, with room for the billing state a periodic object adds: the generic
// initializer-list form costs a temporary array per key.
Json summary_json(const store::RowCursor& row, const SummaryColumns& c, bool office, const std::string& state,
                  const std::string* status) {
  Json record(Json::value_t::object);
  auto& fields = record.get_ref<Json::object_t&>();
  fields.reserve(11);
  fields.emplace_back("id", row.integer(c.id));
  fields.emplace_back("document_id", row.json(c.document_id));
  fields.emplace_back("revision", row.json(c.revision));
  fields.emplace_back("lifecycle_state", state);
  fields.emplace_back("work_date", office ? row.json(c.office_date) : row.json(c.imported_date));
  fields.emplace_back("address", office ? row.json(c.office_address) : row.json(c.imported_address));
  fields.emplace_back("total", office ? row.json(c.office_total) : row.json(c.imported_total));
  fields.emplace_back("status", status != nullptr ? Json(*status) : row.json(c.office_state));
  fields.emplace_back("billing_type", row.json(c.billing_type));
  fields.emplace_back("billing_recipient", row.json(c.billing_recipient));
  return record;
}

// `text`: where the list writes the summary's text; null for a single record, which builds it as Json.
Summary read_summary(const store::RowCursor& row, const SummaryColumns& c, std::string* text) {
  const bool office = row.integer(c.has_office) != 0;
  Summary s;
  s.object_id = row.integer(c.object_id);
  s.id = row.integer(c.id);
  s.imported_date = row.text(c.imported_date);
  const int date = office ? c.office_date : c.imported_date;
  s.dated = row.is_text(date);
  if (s.dated) s.work_date = row.text_view(date);
  if (!row.is_text(office ? c.office_total : c.imported_total)) {
    s.total = row.opt_real(office ? c.office_total : c.imported_total).value_or(0);
  }
  const std::string state = row.text(c.effective_state);
  s.approved = state == "APPROVED";
  std::optional<std::string> status;
  if (!office) status = intake::shown_status(state, row.opt_text(c.status).value_or(""));
  const std::string* shown = status ? &*status : nullptr;
  if (text != nullptr) {
    s.text_begin = text->size();
    append_summary_text(*text, row, c, office, state, shown);
    s.text_end = text->size();
  } else {
    s.json = summary_json(row, c, office, state, shown);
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
                        {"label", "Iepriekš ģenerēts PDF"},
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

// The record's keys in their order, before any is filled.
Json record_skeleton(const Row& object, bool periodic) {
  Json r = Json::object();
  for (const char* key : {"id", "object_code", "name", "address", "location", "object_type", "status", "created_at",
                          "period_start", "period_end", "accounting_status", "accounting_pdf", "accounting_pdfs",
                          "accounting_generated_at", "accounting_submitted_at"}) {
    r[key] = object.json(key);
  }
  for (const char* key :
       {"accounting_pdf_ready", "invoice_selected", "documents", "document_count", "actual_work_start",
        "actual_work_end", "total_sum", "approved_count", "pending_count", "period_days_left", "period_warning"}) {
    r[key] = nullptr;
  }
  if (periodic) {
    for (const char* key : {"period_id", "period_state", "can_prepare", "period_history", "invoice_history",
                            "unbilled_documents", "unbilled_approved_count"}) {
      r[key] = nullptr;
    }
  }
  return r;
}

}  // namespace

namespace {

// An object's record with everything but its worksheet lists filled in; those stay null in `record` and are
// given as summaries, to be written either as Json or as text.
struct RecordParts {
  Json record;
  bool periodic = false;
  Summaries documents;
  Summaries unbilled;
};

// Everything the records are made of: the summaries (and for the list their text) are owned here and pointed to
// by the parts.
struct Records {
  bool as_text = false;
  std::string text;
  std::vector<Summary> summaries;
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
  auto add = [&](const store::RowCursor& row) { summaries.push_back(read_summary(row, columns, text)); };
  if (only) {
    summaries_query.each(add, *only);
  } else {
    summaries_query.each(add);
  }
  // Sorted here rather than by SQLite: walking the date index and looking every row up costs three times the
  // plain scan, while sorting in memory is cheap. Order: imported work date, then id, both descending.
  Summaries sorted;
  sorted.reserve(summaries.size());
  for (Summary& summary : summaries) sorted.push_back(&summary);
  std::sort(sorted.begin(), sorted.end(), [](const Summary* a, const Summary* b) {
    if (a->imported_date != b->imported_date) return a->imported_date > b->imported_date;
    return a->id > b->id;
  });
  std::unordered_map<std::int64_t, Summaries> by_object;
  for (Summary* summary : sorted) by_object[summary->object_id].push_back(summary);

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
    for (const Row& m : only ? db.query(sql_members, *only) : db.query(sql_members)) {
      memberships.emplace(m.integer("document_id"),
                          Membership{m.integer("object_id"), m.integer("period_id"), m.text("state")});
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
Json summaries_json(const Summaries& list, bool take) {
  Json array = Json::array();
  array.get_ref<Json::array_t&>().reserve(list.size());
  for (Summary* s : list) {
    Json summary = take ? std::move(s->json) : s->json;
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
    if (parts.periodic) parts.record["unbilled_documents"] = summaries_json(parts.unbilled, false);
    parts.record["documents"] = summaries_json(parts.documents, true);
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
  std::size_t unbilled = 0;
  for (const RecordParts& parts : read.parts) unbilled += parts.unbilled.size();
  out.reserve(out.size() + read.text.size() + unbilled * 256 + read.parts.size() * 1024);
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
