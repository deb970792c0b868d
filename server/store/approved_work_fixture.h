#pragma once

// Approved works written straight into a database, shaped as the approval writes them: the worksheet row with
// its employees, work rows and expenses, the optional object link, the office copy and the approved work with
// its CANONICAL source. Until the approval itself exists this is how the readers of approved works (summary,
// worker report, object accounting) get their data in tests; the approval's own tests can compare against it.
//
// Money is given in whole cents so that a test can compute every expected figure exactly from its seed. The
// payroll snapshot is computed here as the approval does (base = service base + work coefficient amount, the
// office part rounded half away from zero, the fund split in whole cents over the names in case-folded order,
// remainder cents to the first) unless the seed asks for a work without one.

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common_core/core/json_text.h"
#include "common_core/core/text.h"
#include "server/store/connection.h"

namespace oske::store::testing {

struct SeedItem {
  SeedItem(std::string item_code, double item_quantity, std::int64_t price_cents,
           std::optional<std::int64_t> total_cents = std::nullopt)
      : code(std::move(item_code)),
        quantity(item_quantity),
        unit_price_cents(price_cents),
        line_total_cents(total_cents) {}
  std::string code;
  double quantity;
  std::int64_t unit_price_cents;
  std::optional<std::int64_t> line_total_cents;  // absent: quantity × unit price
};

struct ApprovedWorkSeed {
  std::string document_id;  // the worksheet's text id, e.g. "TN-A-2025-0001"
  std::string work_date = "2025-05-06";
  std::string address = "Brīvības iela 1, Rīga";
  std::vector<std::string> workers;
  std::vector<SeedItem> items;
  std::vector<std::int64_t> expense_cents;
  // The calculation in cents; total is taken as given (the fixture does not recalculate).
  std::int64_t service_base_cents = 0;
  std::int64_t work_coefficient_amount_cents = 0;
  std::int64_t mechanism_amount_cents = 0;
  std::int64_t transport_amount_cents = 0;
  std::int64_t vat_amount_cents = 0;
  std::optional<std::int64_t> object_id;  // links the worksheet and the approved work
  std::int64_t office_percent = 45;
  bool with_payroll = true;  // false: an older approved work stored without its payroll snapshot
  std::string approved_at = "2025-05-07T10:00:00";
};

struct SeedPayroll {
  std::int64_t base_cents = 0;
  std::int64_t fund_cents = 0;
  std::vector<std::pair<std::string, std::int64_t>> shares;  // in the snapshot's order
  std::int64_t unallocated_cents = 0;
};

inline std::int64_t seed_expense_total(const ApprovedWorkSeed& seed) {
  std::int64_t sum = 0;
  for (std::int64_t cents : seed.expense_cents) sum += cents;
  return sum;
}
inline std::int64_t seed_subtotal_cents(const ApprovedWorkSeed& seed) {
  return seed.service_base_cents + seed_expense_total(seed) + seed.mechanism_amount_cents +
         seed.work_coefficient_amount_cents + seed.transport_amount_cents;
}
inline std::int64_t seed_total_cents(const ApprovedWorkSeed& seed) {
  return seed_subtotal_cents(seed) + seed.vat_amount_cents;
}

// The distinct collapsed names in the order of their case-folded form.
inline std::vector<std::string> seed_names(const std::vector<std::string>& workers) {
  std::vector<std::string> names;
  for (const std::string& raw : workers) {
    std::string name = core::collapse_whitespace(raw);
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return core::fold_case(a) < core::fold_case(b); });
  return names;
}

// The split the approval fixes for `seed` (positive amounts; percent in whole units).
inline SeedPayroll seed_payroll(const ApprovedWorkSeed& seed) {
  SeedPayroll out;
  out.base_cents = seed.service_base_cents + seed.work_coefficient_amount_cents;
  const std::int64_t office_cents = (out.base_cents * seed.office_percent + 50) / 100;
  out.fund_cents = out.base_cents - office_cents;
  std::vector<std::string> names = seed_names(seed.workers);
  if (names.empty()) {
    out.unallocated_cents = out.fund_cents;
    return out;
  }
  const auto n = static_cast<std::int64_t>(names.size());
  const std::int64_t each = out.fund_cents / n;
  const std::int64_t remainder = out.fund_cents - each * n;
  for (std::int64_t i = 0; i < n; ++i)
    out.shares.emplace_back(names[static_cast<std::size_t>(i)], each + (i < remainder));
  return out;
}

inline double seed_euro(std::int64_t cents) { return static_cast<double>(cents) / 100.0; }

// The office data record of the seed, with `payroll` last when the seed has one.
inline nlohmann::ordered_json seed_office_data(const ApprovedWorkSeed& seed) {
  using J = nlohmann::ordered_json;
  J data = J::object();
  data["work_date"] = seed.work_date;
  data["address"] = seed.address;
  data["workers"] = seed.workers;
  J items = J::array();
  int position = 0;
  for (const SeedItem& item : seed.items) {
    J record = J::object();
    record["position"] = ++position;
    record["code"] = core::upper_case(core::trim_whitespace(item.code));
    record["quantity"] = item.quantity;
    record["unit_price"] = seed_euro(item.unit_price_cents);
    record["mechanism"] = false;
    record["line_total"] =
        item.line_total_cents ? seed_euro(*item.line_total_cents) : item.quantity * seed_euro(item.unit_price_cents);
    record["service_code"] = item.code;  // as written, so readers must trim and upper-case it themselves
    record["catalog_name"] = nullptr;
    record["catalog_unit"] = nullptr;
    record["catalog_price"] = nullptr;
    record["catalog_active"] = false;
    items.push_back(std::move(record));
  }
  data["items"] = std::move(items);
  J expenses = J::array();
  position = 0;
  for (std::int64_t cents : seed.expense_cents) {
    J record = J::object();
    record["position"] = ++position;
    record["description"] = "Materiāli";
    record["amount"] = seed_euro(cents);
    expenses.push_back(std::move(record));
  }
  data["expenses"] = std::move(expenses);
  data["work_coefficient"] = 1.0;
  data["transport_coefficient"] = 1.0;
  data["transport_price"] = 0.0;
  data["mechanism_rate"] = 0.0;
  data["vat_rate"] = 21.0;
  J calc = J::object();
  calc["service_base"] = seed_euro(seed.service_base_cents);
  calc["expense_total"] = seed_euro(seed_expense_total(seed));
  calc["mechanism_amount"] = seed_euro(seed.mechanism_amount_cents);
  calc["work_coefficient_amount"] = seed_euro(seed.work_coefficient_amount_cents);
  calc["transport_amount"] = seed_euro(seed.transport_amount_cents);
  calc["subtotal"] = seed_euro(seed_subtotal_cents(seed));
  calc["vat_amount"] = seed_euro(seed.vat_amount_cents);
  calc["total"] = seed_euro(seed_total_cents(seed));
  data["calculations"] = std::move(calc);
  if (seed.with_payroll) {
    SeedPayroll payroll = seed_payroll(seed);
    J snapshot = J::object();
    snapshot["version"] = 1;
    snapshot["office_percent"] = seed.office_percent;
    snapshot["base"] = seed_euro(payroll.base_cents);
    snapshot["office_amount"] = seed_euro(payroll.base_cents - payroll.fund_cents);
    snapshot["fund_cents"] = payroll.fund_cents;
    J shares = J::array();
    for (const auto& [name, cents] : payroll.shares) shares.push_back(J{{"name", name}, {"gross_cents", cents}});
    snapshot["shares"] = std::move(shares);
    snapshot["unallocated_cents"] = payroll.unallocated_cents;
    data["payroll"] = std::move(snapshot);
  }
  return data;
}

// An employee row (found by its name ignoring A–Z case, or made); its row id.
inline std::int64_t seed_employee(Db& db, const std::string& name) {
  if (auto row = db.query_one("SELECT id FROM employees WHERE full_name = ?", name)) return row->integer("id");
  db.run("INSERT INTO employees (full_name, normalized_name) VALUES (?, ?)", name,
         core::fold_case(core::collapse_whitespace(name)));
  return db.last_insert_rowid();
}

// Writes the worksheet of `seed` as APPROVED with its rows, office copy and version 1 of its approved work;
// returns the worksheet's row id.
inline std::int64_t seed_approved_work(Db& db, const ApprovedWorkSeed& seed) {
  const double total = seed_euro(seed_total_cents(seed));
  db.run(
      "INSERT INTO documents (document_id, revision, work_date, address, work_coefficient, transport_coefficient, "
      "transport_price, mechanism_rate, vat_rate, service_base, expense_total, mechanism_amount, "
      "work_coefficient_amount, transport_amount, subtotal, vat_amount, total, received_at, source_payload, status, "
      "lifecycle_state) VALUES (?, 1, ?, ?, 1, 1, 0, 0, 21, ?, ?, ?, ?, ?, ?, ?, ?, '2025-05-06T10:00:00', 'TN1:x', "
      "'Apstiprināts', 'APPROVED')",
      seed.document_id, seed.work_date, seed.address, seed_euro(seed.service_base_cents),
      seed_euro(seed_expense_total(seed)), seed_euro(seed.mechanism_amount_cents),
      seed_euro(seed.work_coefficient_amount_cents), seed_euro(seed.transport_amount_cents),
      seed_euro(seed_subtotal_cents(seed)), seed_euro(seed.vat_amount_cents), total);
  const std::int64_t dbid = db.last_insert_rowid();
  for (const std::string& name : seed.workers) {
    std::string collapsed = core::collapse_whitespace(name);
    if (collapsed.empty()) continue;
    db.run("INSERT OR IGNORE INTO document_employees (document_id, employee_id) VALUES (?, ?)", dbid,
           seed_employee(db, collapsed));
  }
  int position = 0;
  for (const SeedItem& item : seed.items) {
    const double line =
        item.line_total_cents ? seed_euro(*item.line_total_cents) : item.quantity * seed_euro(item.unit_price_cents);
    db.run(
        "INSERT INTO work_items (document_id, position, service_code, quantity, unit_price, line_total) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        dbid, ++position, item.code, item.quantity, seed_euro(item.unit_price_cents), line);
  }
  position = 0;
  for (std::int64_t cents : seed.expense_cents) {
    db.run("INSERT INTO document_expenses (document_id, position, description, amount) VALUES (?, ?, 'Materiāli', ?)",
           dbid, ++position, seed_euro(cents));
  }
  if (seed.object_id) {
    db.run("INSERT INTO object_documents (object_id, document_id) VALUES (?, ?)", *seed.object_id, dbid);
  }
  const std::string data = json_dumps(seed_office_data(seed));
  db.run(
      "INSERT INTO document_office_state (document_id, state, data_json, work_date, address, total, updated_at, "
      "approved_at) VALUES (?, 'Apstiprināts', ?, ?, ?, ?, ?, ?)",
      dbid, data, seed.work_date, seed.address, total, seed.approved_at, seed.approved_at);
  db.run(
      "INSERT INTO approved_works (canonical_document_id, object_id, billing_type, billing_recipient, version, "
      "data_json, total, status, correction_reason, approved_at) VALUES (?, ?, 'HOUSE', '', 1, ?, ?, 'ACTIVE', NULL, "
      "?)",
      dbid, seed.object_id, data, total, seed.approved_at);
  db.run("INSERT INTO approved_work_sources (approved_work_id, document_id, relation) VALUES (?, ?, 'CANONICAL')",
         db.last_insert_rowid(), dbid);
  return dbid;
}

// A reopening with `reason` followed by a new approval of worksheet `dbid` with the data of `seed` (its
// document_id is not used): the previous ACTIVE version becomes SUPERSEDED and the next version is ACTIVE.
inline void seed_reapproval(Db& db, std::int64_t dbid, const ApprovedWorkSeed& seed,
                            const std::string& reason = "Nepareizs daudzums") {
  auto active = db.query_one(
      "SELECT id, version FROM approved_works WHERE canonical_document_id = ? AND status = 'ACTIVE' "
      "ORDER BY version DESC LIMIT 1",
      dbid);
  const std::int64_t version = active ? active->integer("version") + 1 : 1;
  if (active) {
    db.run("UPDATE approved_works SET status = 'SUPERSEDED', superseded_at = ? WHERE id = ?", seed.approved_at,
           active->integer("id"));
  }
  const std::string data = json_dumps(seed_office_data(seed));
  const double total = seed_euro(seed_total_cents(seed));
  db.run(
      "UPDATE document_office_state SET data_json = ?, work_date = ?, address = ?, total = ?, updated_at = ?, "
      "approved_at = ? WHERE document_id = ?",
      data, seed.work_date, seed.address, total, seed.approved_at, seed.approved_at, dbid);
  db.run(
      "INSERT INTO document_edit_log (document_id, action, before_json, after_json, created_at) "
      "VALUES (?, ?, NULL, ?, ?)",
      dbid, "Atvērts labošanai: " + reason, data, seed.approved_at);
  db.run(
      "INSERT INTO approved_works (canonical_document_id, object_id, billing_type, billing_recipient, version, "
      "data_json, total, status, correction_reason, approved_at) VALUES (?, ?, 'HOUSE', '', ?, ?, ?, 'ACTIVE', ?, ?)",
      dbid, seed.object_id, version, data, total, reason, seed.approved_at);
  db.run("INSERT INTO approved_work_sources (approved_work_id, document_id, relation) VALUES (?, ?, 'CANONICAL')",
         db.last_insert_rowid(), dbid);
}

// An object row; its id.
inline std::int64_t seed_object(Db& db, const std::string& code, const std::string& name) {
  db.run("INSERT INTO objects (object_code, name, address, created_at) VALUES (?, ?, 'Rīga', '2025-01-01T00:00:00')",
         code, name);
  return db.last_insert_rowid();
}

}  // namespace oske::store::testing
