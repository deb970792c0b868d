/*
 * Turns the approved works of one object into billing groups and marks an object as handed over to
 * accounting. Both lists run through group_list, which loads the object record, refuses while
 * worksheets are pending, reads the approved rows in date order, skips those outside the period,
 * files the rest under their billing key and adds up their amounts. The lists differ in the entry
 * written per worksheet and in the refusal text. The hand-over sends periodic objects to the
 * period action; for others it checks the row and updates it inside one with_db call, then loads
 * the record again.
 */
#include "server/objects/accounting.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common_core/core/errors.h"
#include "common_core/core/rounding.h"
#include "common_core/core/text.h"
#include "server/catalog/catalog_fields.h"
#include "server/objects/objects.h"
#include "server/objects/objects_messages.h"
#include "server/objects/periods.h"
#include "server/objects/root_files.h"
#include "server/store/clock.h"
#include "server/store/connection.h"

namespace oske::objects {

using store::Db;
using store::Row;

namespace {

// A stored amount as a double: numbers as they are, a numeric text read as its number, anything else 0.
double amount(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    try {
      std::size_t used = 0;
      const std::string text = value.get<std::string>();
      const double parsed = std::stod(text, &used);
      // The whole text must be a number: "3.5" gives 3.5, while "12 m" stops after two characters
      // and counts as 0. Empty or out-of-range text throws and ends at 0 as well.
      if (used == text.size()) return parsed;
    } catch (const std::exception&) {
    }
  }
  return 0;
}

double rounded(double value) { return core::round_half_even(value, 2); }

// Returns a reference into `map` or to a shared null, so `map` must outlive the result. A missing
// level reads as null, which lets calls be nested without checks in between.
const Json& key_of(const Json& map, const char* key) {
  static const Json null_value;
  if (!map.is_object()) return null_value;
  auto it = map.find(key);
  return it == map.end() ? null_value : *it;
}

// Only null and empty text count as unset; 0, false and a lone space are set.
bool is_set(const Json& value) { return !value.is_null() && !(value.is_string() && value.get<std::string>().empty()); }

// An approved work of the object whose worksheet is stored as approved, with the worksheet's identity.
struct ApprovedRow {
  std::int64_t dbid;
  Json document_id;
  Json revision;
  Json work_date;
  std::string billing_type;
  std::string billing_recipient;
  Json data;
};

std::vector<ApprovedRow> approved_rows(Db& db, std::int64_t object_id) {
  std::vector<ApprovedRow> rows;
  // An office work date replaces the imported one when it exists. ORDER BY 4 means the fourth
  // selected column, that effective date, so a column added before it would change the order. This
  // order also decides the order of documents in a group and which group is created first.
  for (const Row& r :
       db.query("SELECT d.id AS dbid, d.document_id, d.revision, "
                "CASE WHEN o.document_id IS NOT NULL AND o.work_date IS NOT NULL THEN o.work_date ELSE d.work_date END "
                "AS work_date, w.billing_type, w.billing_recipient, w.data_json "
                "FROM approved_works w JOIN documents d ON d.id = w.canonical_document_id "
                "LEFT JOIN document_office_state o ON o.document_id = d.id "
                "WHERE w.object_id = ? AND w.status = 'ACTIVE' AND d.lifecycle_state = 'APPROVED' "
                "ORDER BY 4, d.id",
                object_id)) {
    Json data = Json::parse(r.opt_text("data_json").value_or(""), nullptr, false);
    // Unreadable data becomes an empty object: the worksheet stays in the list and its amounts
    // count as 0.
    if (data.is_discarded() || !data.is_object()) data = Json::object();
    rows.push_back({r.integer("dbid"), r.json("document_id"), r.json("revision"), r.json("work_date"),
                    r.opt_text("billing_type").value_or(""), r.opt_text("billing_recipient").value_or(""),
                    std::move(data)});
  }
  return rows;
}

// The group of a billing choice: anything but INDIVIDUAL bills the house, whose recipient is always empty.
std::pair<std::string, std::string> billing_of(const ApprovedRow& row) {
  std::string type = core::upper_case(core::trim_whitespace(row.billing_type));
  if (type.empty()) type = "HOUSE";
  if (type != "INDIVIDUAL") return {"HOUSE", ""};
  // White space is unified but case is kept, so "dz.   12 " joins "dz. 12", while "ābele" and
  // "Ābele" remain two groups.
  return {type, core::collapse_whitespace(row.billing_recipient)};
}

Json new_group(const std::string& type, const std::string& recipient) {
  Json group = Json::object();
  group["billing_type"] = type;
  group["billing_recipient"] = recipient;
  group["label"] = type == "HOUSE" ? std::string(HOUSE_GROUP_LABEL)
                                   : std::string(INDIVIDUAL_GROUP_LABEL) +
                                         (recipient.empty() ? std::string(NO_RECIPIENT) : recipient);
  group["documents"] = Json::array();
  Json sums = Json::object();
  for (const char* key : SUM_KEYS) sums[key] = 0.0;
  group["sums"] = std::move(sums);
  return group;
}

// Step 6 of the work-detail list: the lines with their catalog name and unit, the catalog consulted only for
// codes of lines that carry no name of their own.
Json completed_items(Db& db, const Json& items) {
  Json lines = items.is_array() ? items : Json::array();
  // A set service_code wins over code. Trimming and upper-casing make " mn4.1 " and "MN4.1" one
  // lookup key; a code that is not text is taken by its JSON text.
  auto code_of = [](const Json& line) {
    const Json& service = key_of(line, "service_code");
    const Json& code = is_set(service) ? service : key_of(line, "code");
    return is_set(code)
               ? core::upper_case(core::trim_whitespace(code.is_string() ? code.get<std::string>() : code.dump()))
               : std::string();
  };
  std::map<std::string, std::optional<Row>> catalog;
  for (const Json& line : lines) {
    if (is_set(key_of(line, "catalog_name"))) continue;
    const std::string code = code_of(line);
    // An unknown code is stored as an empty optional, so it is queried once however many lines
    // carry it.
    if (!code.empty() && !catalog.count(code)) catalog.emplace(code, catalog::catalog_item_by_code(db, code));
  }
  for (Json& line : lines) {
    // Indexing a line by key works on objects, so entries of other kinds are passed through as
    // they are.
    if (!line.is_object()) continue;
    auto found = catalog.find(code_of(line));
    const Row* item = found != catalog.end() && found->second ? &*found->second : nullptr;
    // Indexing inserts a null when the key is absent, so every object line ends up with the key.
    // It also happens before the snapshot reference is taken, so the assignment below adds no
    // member while that reference is in use.
    if (!is_set(line["catalog_name"])) {
      const Json& snapshot = key_of(line, "service_name_snapshot");
      line["catalog_name"] = is_set(snapshot) ? snapshot : item ? item->json("name") : Json();
    }
    if (!is_set(line["catalog_unit"])) {
      const Json& snapshot = key_of(line, "unit_snapshot");
      // The order is own unit, snapshot, catalog, null. A line that already had a name did not
      // cause a lookup, so its unit comes from the catalog only if another line asked for the same
      // code.
      line["catalog_unit"] = is_set(snapshot) ? snapshot : item ? item->json("unit") : Json();
    }
  }
  return lines;
}

// With `zero_is_missing` a 0, or text that reads as 0, gives the fallback: a coefficient of 0
// becomes 1, whereas a price or rate of 0 stays 0.
double number_or(const Json& value, double fallback, bool zero_is_missing) {
  if (!value.is_number() && !value.is_string()) return fallback;
  const double n = amount(value);
  return zero_is_missing && n == 0 ? fallback : n;
}

Json detail_entry(Db& db, const ApprovedRow& row, const Json& object) {
  const Json& data = row.data;
  Json entry = Json::object();
  entry["document_id"] = row.document_id;
  entry["revision"] = row.revision;
  // The date inside the approved data is preferred here; the row's date is the fallback and is
  // also what group_list tests against the period.
  entry["work_date"] = is_set(key_of(data, "work_date")) ? key_of(data, "work_date") : row.work_date;
  const Json& address = key_of(data, "address");
  const Json& object_address = key_of(object, "address");
  entry["address"] = is_set(address) ? address : is_set(object_address) ? object_address : Json("");
  entry["workers"] = key_of(data, "workers").is_array() ? key_of(data, "workers") : Json::array();
  entry["items"] = completed_items(db, key_of(data, "items"));
  entry["expenses"] = key_of(data, "expenses").is_array() ? key_of(data, "expenses") : Json::array();
  entry["work_coefficient"] = number_or(key_of(data, "work_coefficient"), 1, true);
  entry["transport_coefficient"] = number_or(key_of(data, "transport_coefficient"), 1, true);
  entry["transport_price"] = number_or(key_of(data, "transport_price"), 0, false);
  entry["mechanism_rate"] = number_or(key_of(data, "mechanism_rate"), 0, false);
  entry["vat_rate"] = number_or(key_of(data, "vat_rate"), 0, false);
  Json calculations = Json::object();
  // Each amount is rounded for display alone. The group sums are built from the unrounded values,
  // so three amounts of 0.004 show as 0.0 each but sum to 0.01.
  for (const char* key : SUM_KEYS) calculations[key] = rounded(amount(key_of(key_of(data, "calculations"), key)));
  entry["calculations"] = std::move(calculations);
  return entry;
}

Json accounting_entry(const ApprovedRow& row) {
  Json entry = Json::object();
  entry["document_id"] = row.document_id;
  entry["revision"] = row.revision;
  entry["work_date"] = row.work_date;
  entry["total"] = rounded(amount(key_of(key_of(row.data, "calculations"), "total")));
  return entry;
}

// Steps 1 to 8 of both lists; `details` chooses the worksheet entry and the lead of the pending refusal.
std::pair<Json, Json> group_list(std::int64_t object_id, std::optional<std::int64_t> period_id, bool details) {
  return store::with_db([&](Db& db) {
    std::optional<Json> object = get_object(db, object_id, period_id);
    if (!object) throw ValidationError(std::string(OBJECT_NOT_FOUND));
    const std::int64_t pending = (*object)["pending_count"].get<std::int64_t>();
    if (pending != 0) {
      throw ValidationError(std::string(details ? DETAILS_PENDING : SUMMARY_PENDING) + std::to_string(pending) +
                            std::string(NOT_APPROVED_TAIL));
    }
    struct Group {
      Json record;
      std::vector<double> sums;
    };
    std::vector<Group> groups;
    std::map<std::pair<std::string, std::string>, std::size_t> by_key;
    for (const ApprovedRow& row : approved_rows(db, object_id)) {
      if (!period_contains_document(*object, row.dbid, row.work_date)) continue;
      const auto key = billing_of(row);
      // The map holds an index rather than a pointer because push_back may move the groups. The
      // index is groups.size() before the insertion, which is the place a new group then takes.
      auto [it, created] = by_key.emplace(key, groups.size());
      if (created) groups.push_back({new_group(key.first, key.second), std::vector<double>(SUM_KEYS.size(), 0.0)});
      Group& group = groups[it->second];
      const Json& calculations = key_of(row.data, "calculations");
      for (std::size_t i = 0; i < SUM_KEYS.size(); ++i) group.sums[i] += amount(key_of(calculations, SUM_KEYS[i]));
      group.record["documents"].push_back(details ? detail_entry(db, row, *object) : accounting_entry(row));
    }
    for (Group& group : groups) {
      // Rounding once, after the last row, keeps rounding errors from adding up.
      for (std::size_t i = 0; i < SUM_KEYS.size(); ++i) group.record["sums"][SUM_KEYS[i]] = rounded(group.sums[i]);
    }
    std::vector<std::pair<std::string, Json>> ordered;  // (sort key, group); the house sorts before any recipient
    Json house;
    for (Group& group : groups) {
      if (group.record["billing_type"] == "HOUSE") {
        house = std::move(group.record);
      } else {
        // The sort key is computed before emplace_back moves the record it is read from.
        ordered.emplace_back(core::lower_case(group.record["billing_recipient"].get<std::string>()),
                             std::move(group.record));
      }
    }
    // Stability keeps recipients that differ only in case in creation order. An empty recipient
    // has the smallest key and comes first.
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Json list = Json::array();
    // Without a house worksheet `house` is still null and no empty house group is listed.
    if (!house.is_null()) list.push_back(std::move(house));
    for (auto& [key, group] : ordered) list.push_back(std::move(group));
    // The object can be moved out here because detail_entry, which reads its address, has run for
    // every row.
    return std::pair<Json, Json>(std::move(*object), std::move(list));
  });
}

}  // namespace

std::pair<Json, Json> object_accounting_groups(std::int64_t object_id, std::optional<std::int64_t> period_id) {
  return group_list(object_id, period_id, false);
}

std::pair<Json, Json> object_work_details_groups(std::int64_t object_id, std::optional<std::int64_t> period_id) {
  return group_list(object_id, period_id, true);
}

Json submit_object_accounting(std::int64_t object_id, std::optional<std::int64_t> period_id) {
  std::optional<Json> object = get_object(object_id, period_id);
  // A missing object is not refused here; it falls through to the row check below, which raises
  // the refusal.
  if (object && (*object)["object_type"] == PERIODIC) return period_action(object_id, "submit", period_id);
  store::with_db([&](Db& db) {
    auto row = db.query_one("SELECT status, accounting_pdf, accounting_pdfs FROM objects WHERE id = ?", object_id);
    if (!row) throw ValidationError(std::string(OBJECT_NOT_FOUND));
    if (row->opt_text("status").value_or("") != STATUS_FINISHED) {
      throw ValidationError(std::string(SUBMIT_NOT_FINISHED));
    }
    // Either the single stored path or a manifest with at least one usable entry is enough.
    if (row->opt_text("accounting_pdf").value_or("").empty() && parse_manifest(row->json("accounting_pdfs")).empty()) {
      throw ValidationError(std::string(SUBMIT_NO_PDFS));
    }
    // The current accounting status is not checked, so a second hand-over succeeds and replaces
    // the time.
    db.run("UPDATE objects SET accounting_status = ?, accounting_submitted_at = ? WHERE id = ?", ACCOUNTING_SUBMITTED,
           store::now(), object_id);
  });
  // Read after the update block has ended, so the returned record carries the new status and time.
  return get_object(object_id).value_or(Json());
}

}  // namespace oske::objects
