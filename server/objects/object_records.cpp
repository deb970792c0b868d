#include "server/objects/object_records.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <utility>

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

// Built straight into the object's storage, with room for the billing state a periodic object adds: the list
// route makes tens of thousands of these, and the generic initializer-list form costs a temporary array per key.
Json summary(const store::RowCursor& row, const SummaryColumns& c) {
  const bool office = row.integer(c.has_office) != 0;
  std::string state = row.text(c.effective_state);
  Json status =
      office ? row.json(c.office_state) : Json(intake::shown_status(state, row.opt_text(c.status).value_or("")));
  Json record(Json::value_t::object);
  auto& fields = record.get_ref<Json::object_t&>();
  fields.reserve(11);
  fields.emplace_back("id", row.integer(c.id));
  fields.emplace_back("document_id", row.json(c.document_id));
  fields.emplace_back("revision", row.json(c.revision));
  fields.emplace_back("lifecycle_state", std::move(state));
  fields.emplace_back("work_date", office ? row.json(c.office_date) : row.json(c.imported_date));
  fields.emplace_back("address", office ? row.json(c.office_address) : row.json(c.imported_address));
  fields.emplace_back("total", office ? row.json(c.office_total) : row.json(c.imported_total));
  fields.emplace_back("status", std::move(status));
  fields.emplace_back("billing_type", row.json(c.billing_type));
  fields.emplace_back("billing_recipient", row.json(c.billing_recipient));
  return record;
}

// Where summary() puts the members read again per document: the totals and the billing split look them up for
// every worksheet, and ordered_json's operator[] makes a key string and searches the members linearly each time.
enum SummarySlot : std::size_t { kId = 0, kLifecycleState = 3, kWorkDate = 4, kTotal = 6 };

const Json& member(const Json& summary, SummarySlot slot, std::string_view key) {
  const auto& fields = summary.get_ref<const Json::object_t&>();
  if (slot < fields.size()) {
    const auto& hinted = *(fields.begin() + static_cast<std::ptrdiff_t>(slot));
    if (hinted.first == key) return hinted.second;
  }
  for (const auto& field : fields) {
    if (field.first == key) return field.second;
  }
  static const Json none;
  return none;
}

bool is_text(const Json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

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

void add_totals(Json& record) {
  const Json& documents = record["documents"];
  const std::string* start = nullptr;
  const std::string* end = nullptr;
  double total = 0;
  std::int64_t approved = 0;
  for (const Json& d : documents) {
    const Json& date = member(d, kWorkDate, "work_date");
    if (date.is_string()) {
      const std::string& text = date.get_ref<const std::string&>();
      if (start == nullptr || text < *start) start = &text;
      if (end == nullptr || text > *end) end = &text;
    }
    const Json& amount = member(d, kTotal, "total");
    if (amount.is_number()) total += amount.get<double>();
    if (is_text(member(d, kLifecycleState, "lifecycle_state"), "APPROVED")) ++approved;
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

std::vector<Json> object_records(Db& db, std::optional<std::int64_t> only, std::optional<std::int64_t> period_id) {
  std::vector<Row> objects = only ? db.query("SELECT * FROM objects WHERE id = ?", *only)
                                  : db.query("SELECT * FROM objects ORDER BY created_at DESC, id DESC");
  std::vector<Json> records;
  if (objects.empty()) return records;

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
  // Sorted here rather than by SQLite: walking the date index and looking every row up costs three times the
  // plain scan, while sorting the keys in memory is cheap. Order: imported work date, then id, both descending.
  struct Keyed {
    std::string date;
    std::int64_t id;
    std::int64_t object_id;
    Json summary;
  };
  std::vector<Keyed> keyed;
  const SummaryColumns columns(summaries_query);
  auto add = [&](const store::RowCursor& row) {
    keyed.push_back({row.text(columns.imported_date), row.integer(columns.id), row.integer(columns.object_id),
                     summary(row, columns)});
  };
  if (only) {
    summaries_query.each(add, *only);
  } else {
    summaries_query.each(add);
  }
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.date != b.date) return a.date > b.date;
    return a.id > b.id;
  });
  std::unordered_map<std::int64_t, Json> summaries;
  for (Keyed& k : keyed) {
    Json& list = summaries[k.object_id];
    if (list.is_null()) list = Json::array();
    list.push_back(std::move(k.summary));
  }
  keyed.clear();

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

  records.reserve(objects.size());
  for (const Row& object : objects) {
    const std::int64_t id = object.integer("id");
    const bool periodic = object.text("object_type") == PERIODIC;
    Json record = record_skeleton(object, periodic);
    record["invoice_selected"] = period_id.has_value();
    std::optional<Json> shown;
    if (periodic) shown = periodic_object_data(record, period_id, contexts[id]);
    resolve_manifest(record, id, periodic);

    Json documents = Json::array();
    if (auto it = summaries.find(id); it != summaries.end()) documents = std::move(it->second);
    if (periodic) {
      Json unbilled = Json::array();
      std::int64_t unbilled_approved = 0;
      for (Json& d : documents) {
        auto m = memberships.find(member(d, kId, "id").get<std::int64_t>());
        const bool billed = m != memberships.end() && m->second.object_id == id;
        d.get_ref<Json::object_t&>().emplace_back("billing_state", billed ? m->second.state : "UNBILLED");
        if (!billed || m->second.state == "UNBILLED") {
          unbilled.push_back(d);
          if (is_text(member(d, kLifecycleState, "lifecycle_state"), "APPROVED")) ++unbilled_approved;
        }
      }
      record["unbilled_documents"] = std::move(unbilled);
      record["unbilled_approved_count"] = unbilled_approved;
      const bool closed = shown && (*shown)["state"] != "OPEN";
      const std::int64_t shown_id = shown ? (*shown)["id"].get<std::int64_t>() : 0;
      const std::string from = record["period_start"].is_string() ? record["period_start"].get<std::string>() : "";
      const std::string to = record["period_end"].is_string() ? record["period_end"].get<std::string>() : "";
      Json kept = Json::array();
      for (Json& d : documents) {
        bool keep;
        if (closed) {
          auto m = memberships.find(member(d, kId, "id").get<std::int64_t>());
          keep = m != memberships.end() && m->second.period_id == shown_id;
        } else {
          const Json& date = member(d, kWorkDate, "work_date");
          const std::string_view text =
              date.is_string() ? std::string_view(date.get_ref<const std::string&>()) : std::string_view();
          keep = from <= text && text <= to;
        }
        if (keep) kept.push_back(std::move(d));
      }
      documents = std::move(kept);
    }
    record["documents"] = std::move(documents);
    add_totals(record);
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace oske::objects
