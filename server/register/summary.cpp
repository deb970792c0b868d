#include "server/register/summary.h"

#include <algorithm>
#include <initializer_list>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common_core/core/decimal.h"
#include "common_core/core/errors.h"
#include "common_core/core/json_values.h"
#include "common_core/core/money.h"
#include "common_core/core/rounding.h"
#include "common_core/core/text.h"
#include "server/register/register.h"
#include "server/store/connection.h"
#include "server/store/paths.h"

namespace oske::registry {
namespace {

constexpr const char* FINANCIAL_KEYS[] = {"service_base",      "expense_total", "mechanism_amount",
                                          "work_coefficient_amount", "transport_amount", "subtotal",
                                          "vat_amount",        "total"};
constexpr std::size_t FINANCIAL_COUNT = std::size(FINANCIAL_KEYS);

double money2(double value) { return core::round_half_even(value, 2); }

// An object with `keys` in order, all null. Filling such a record never grows it: ordered_json keeps its members
// in a vector of pairs with a const key, which a growing vector copies rather than moves, so appending a key
// after a large member would copy that member whole.
Json record_with(std::initializer_list<const char*> keys) {
  Json out = Json::object();
  for (const char* key : keys) out[key] = nullptr;
  return out;
}

// Snapshots are only looked into, never written back, so they are read without keeping their key order: the
// ordered form copies every member each time an object grows while being parsed.
using Snap = nlohmann::json;

// A scalar of a snapshot in the reply's JSON type; containers come out as null.
Json scalar(const Snap& value) {
  switch (value.type()) {
    case Snap::value_t::boolean: return Json(value.get<bool>());
    case Snap::value_t::number_integer: return Json(value.get<std::int64_t>());
    case Snap::value_t::number_unsigned: return Json(value.get<std::uint64_t>());
    case Snap::value_t::number_float: return Json(value.get<double>());
    case Snap::value_t::string: return Json(value.get<std::string>());
    default: return Json();
  }
}

// A stored number as a double; anything else (a damaged or hand-edited value) as 0.
double number(const Snap& record, const char* key) {
  if (!record.is_object()) return 0;
  auto it = record.find(key);
  if (it == record.end() || !it->is_number()) return 0;
  return it->get<double>();
}

const Snap* member(const Snap& record, const char* key) {
  if (!record.is_object()) return nullptr;
  auto it = record.find(key);
  return it == record.end() ? nullptr : &*it;
}

std::string text_member(const Snap& record, const char* key) {
  const Snap* value = member(record, key);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// The names of one work: collapsed, blanks dropped, exact duplicates merged, in case-folded order.
struct Names {
  std::vector<std::string> names;
  std::vector<std::string> keys;  // fold_case of each name, same order
};

// Case folding and upper-casing through ICU cost far more than a lookup, and a summary sees the same few names
// and codes tens of thousands of times.
class Memo {
 public:
  const std::string& folded(const std::string& text) { return get(fold_, text, core::fold_case); }
  const std::string& upper(const std::string& text) { return get(upper_, text, core::upper_case); }

 private:
  using Map = std::unordered_map<std::string, std::string>;
  static const std::string& get(Map& map, const std::string& text, std::string (*convert)(std::string_view)) {
    auto it = map.find(text);
    if (it == map.end()) it = map.emplace(text, convert(text)).first;
    return it->second;
  }
  Map fold_;
  Map upper_;
};

Names work_names(std::vector<std::string> raw, Memo& memo) {
  Names out;
  for (std::string& entry : raw) {
    std::string name = core::collapse_whitespace(entry);
    if (name.empty() || std::find(out.names.begin(), out.names.end(), name) != out.names.end()) continue;
    out.names.push_back(std::move(name));
  }
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(out.names.size());
  for (std::string& name : out.names) keyed.emplace_back(memo.folded(name), std::move(name));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  out.names.clear();
  for (auto& [key, name] : keyed) {
    out.keys.push_back(std::move(key));
    out.names.push_back(std::move(name));
  }
  return out;
}

core::Decimal decimal_or_zero(const Snap& calculations, const char* key) {
  const Snap* value = member(calculations, key);
  if (value == nullptr) return core::Decimal(0);
  try {
    return core::dec(scalar(*value));
  } catch (const ValidationError&) {
    return core::Decimal(0);
  }
}

// The payroll split an approval would have fixed at the office's default 45 %, for works stored without one.
// The office subsystem owns the general form (any percentage, validated); this is its fixed-percentage case.
Snap default_payroll(const Snap& calculations, const Names& names) {
  const core::Decimal percent(45);
  const core::Decimal base = core::money_round(decimal_or_zero(calculations, "service_base") +
                                               decimal_or_zero(calculations, "work_coefficient_amount"));
  const core::Decimal office_amount = core::money_round((base * percent).divided_by_100());
  const std::int64_t fund_cents =
      std::stoll(((base - office_amount) * core::Decimal(100)).quantize_half_up(0).to_string());
  Snap shares = Snap::array();
  if (!names.names.empty()) {
    const auto n = static_cast<std::int64_t>(names.names.size());
    std::int64_t each = fund_cents / n;
    if (fund_cents % n != 0 && fund_cents < 0) --each;
    const std::int64_t remainder = fund_cents - each * n;
    for (std::int64_t i = 0; i < n; ++i) {
      Snap share = Snap::object();
      share["name"] = names.names[static_cast<std::size_t>(i)];
      share["gross_cents"] = each + (i < remainder ? 1 : 0);
      shares.push_back(std::move(share));
    }
  }
  Snap out = Snap::object();
  out["version"] = 1;
  out["office_percent"] = 45;
  out["base"] = core::fnum(base);
  out["office_amount"] = core::fnum(office_amount);
  out["fund_cents"] = fund_cents;
  out["shares"] = std::move(shares);
  out["unallocated_cents"] = names.names.empty() ? fund_cents : 0;
  return out;
}

struct PayrollEntry {
  std::string name;
  std::int64_t gross_cents = 0;
  std::int64_t work_count = 0;
  Json works = Json::array();
};

struct WorkerEntry {
  std::string name;
  std::int64_t individual_count = 0;
  double individual_total = 0;
  std::int64_t team_count = 0;
};

struct TeamEntry {
  std::vector<std::string> workers;
  std::string name;
  std::int64_t work_count = 0;
  double total = 0;
};

struct ObjectEntry {
  Json object_id;
  Json object_code;
  std::string name;
  std::int64_t work_count = 0;
  double total = 0;
};

struct ServiceEntry {
  std::string code;
  std::string name;
  std::int64_t line_count = 0;
  double quantity = 0;
  double amount = 0;
};

// Entries keyed by text, kept in the order of creation (which decides ties when sorting).
template <typename Entry>
class Buckets {
 public:
  Entry* find(const std::string& key) {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second];
  }
  Entry& add(const std::string& key, Entry entry) {
    index_.emplace(key, entries_.size());
    entries_.push_back(std::move(entry));
    return entries_.back();
  }
  std::vector<Entry>& entries() { return entries_; }

 private:
  std::unordered_map<std::string, std::size_t> index_;
  std::vector<Entry> entries_;
};

// Everything read from one approved work that the steps need, snapshot fields or the stored worksheet's.
struct Work {
  std::int64_t dbid = 0;
  bool snapshot = false;
  Snap data;
};

class SummaryBuilder {
 public:
  explicit SummaryBuilder(store::Db& db) : db_(db) {}

  void prepare_employees() {
    for (const store::Row& row :
         db_.query("SELECT full_name FROM employees ORDER BY normalized_name, full_name")) {
      std::string name = row.text("full_name");
      std::string key = core::fold_case(core::collapse_whitespace(name));
      if (payroll_.find(key) == nullptr) payroll_.add(key, PayrollEntry{name});
      if (workers_.find(key) == nullptr) workers_.add(key, WorkerEntry{name});
    }
  }

  void load_catalog() {
    for (const store::Row& row : db_.query("SELECT code, name FROM catalog ORDER BY id")) {
      catalog_.emplace(ascii_lower(row.text("code")), row.text("name"));
    }
  }

  void run(const std::optional<std::string>& from, const std::optional<std::string>& to) {
    store::Statement works = db_.prepare(
        "SELECT aw.id, aw.data_json, aw.object_id, d.id AS dbid, d.document_id AS text_id, d.work_date, d.address, "
        "o.object_code, o.name AS object_name FROM approved_works aw "
        "JOIN documents d ON d.id = aw.canonical_document_id LEFT JOIN objects o ON o.id = aw.object_id "
        "WHERE aw.status = 'ACTIVE' ORDER BY aw.id");
    for (const store::Row& row : works.query()) {
      Snap data = Snap::parse(row.text("data_json"), nullptr, false);
      const bool snapshot = data.is_object();
      if (!snapshot) data = Snap();
      std::string work_date = text_member(data, "work_date");
      if (work_date.empty()) work_date = row.opt_text("work_date").value_or("");
      if (from && work_date < *from) continue;
      if (to && work_date > *to) continue;
      count_work(row, data, snapshot, work_date);
    }
  }

  Json reply(const std::optional<std::string>& from, const std::optional<std::string>& to, Json control) {
    Json out = record_with({"period", "control", "approved_work_count", "financials", "expense_count", "objects",
                            "payroll_workers", "payroll_unallocated", "workers", "teams", "services", "vat_rule"});
    Json period = Json::object();
    period["from"] = from ? Json(*from) : Json();
    period["to"] = to ? Json(*to) : Json();
    out["period"] = std::move(period);
    out["control"] = std::move(control);
    out["approved_work_count"] = approved_count_;
    Json financials = Json::object();
    for (std::size_t i = 0; i < FINANCIAL_COUNT; ++i) financials[FINANCIAL_KEYS[i]] = money2(financials_[i]);
    out["financials"] = std::move(financials);
    out["expense_count"] = expense_count_;

    auto folded = [this](const std::string& text) -> const std::string& { return memo_.folded(text); };

    std::vector<ObjectEntry>& objects = objects_.entries();
    for (ObjectEntry& entry : objects) entry.total = money2(entry.total);
    sort_by(objects, [&](const ObjectEntry& a, const ObjectEntry& b) {
      if (a.total != b.total) return a.total > b.total;
      return folded(a.name) < folded(b.name);
    });
    Json object_list = Json::array();
    for (ObjectEntry& entry : objects) {
      Json item = Json::object();
      item["object_id"] = entry.object_id;
      item["object_code"] = entry.object_code;
      item["name"] = entry.name;
      item["work_count"] = entry.work_count;
      item["total"] = entry.total;
      object_list.push_back(std::move(item));
    }
    out["objects"] = std::move(object_list);

    std::vector<PayrollEntry>& payroll = payroll_.entries();
    sort_by(payroll, [&](const PayrollEntry& a, const PayrollEntry& b) { return folded(a.name) < folded(b.name); });
    Json payroll_list = Json::array();
    for (PayrollEntry& entry : payroll) {
      Json item = record_with({"name", "gross_cents", "work_count", "works", "gross"});
      item["name"] = entry.name;
      item["gross_cents"] = entry.gross_cents;
      item["work_count"] = entry.work_count;
      item["works"] = std::move(entry.works);
      item["gross"] = static_cast<double>(entry.gross_cents) / 100.0;
      payroll_list.push_back(std::move(item));
    }
    out["payroll_workers"] = std::move(payroll_list);
    out["payroll_unallocated"] = static_cast<double>(unallocated_cents_) / 100.0;

    std::vector<WorkerEntry>& workers = workers_.entries();
    sort_by(workers, [&](const WorkerEntry& a, const WorkerEntry& b) {
      if (a.individual_count != b.individual_count) return a.individual_count > b.individual_count;
      if (a.team_count != b.team_count) return a.team_count > b.team_count;
      return folded(a.name) < folded(b.name);
    });
    Json worker_list = Json::array();
    for (const WorkerEntry& entry : workers) {
      const double total = money2(entry.individual_total);
      Json item = Json::object();
      item["name"] = entry.name;
      item["individual_count"] = entry.individual_count;
      item["individual_total"] = total;
      item["team_count"] = entry.team_count;
      item["work_count"] = entry.individual_count + entry.team_count;
      item["total"] = total;
      worker_list.push_back(std::move(item));
    }
    out["workers"] = std::move(worker_list);

    std::vector<TeamEntry>& teams = teams_.entries();
    sort_by(teams, [&](const TeamEntry& a, const TeamEntry& b) {
      if (a.work_count != b.work_count) return a.work_count > b.work_count;
      return folded(a.name) < folded(b.name);
    });
    Json team_list = Json::array();
    for (const TeamEntry& entry : teams) {
      Json item = Json::object();
      item["workers"] = entry.workers;
      item["name"] = entry.name;
      item["work_count"] = entry.work_count;
      item["total"] = money2(entry.total);
      team_list.push_back(std::move(item));
    }
    out["teams"] = std::move(team_list);

    std::vector<ServiceEntry>& services = services_.entries();
    sort_by(services, [](const ServiceEntry& a, const ServiceEntry& b) {
      if (a.line_count != b.line_count) return a.line_count > b.line_count;
      return a.code < b.code;
    });
    Json service_list = Json::array();
    for (const ServiceEntry& entry : services) {
      Json item = Json::object();
      item["code"] = entry.code;
      item["name"] = entry.name;
      item["line_count"] = entry.line_count;
      item["quantity"] = money2(entry.quantity);
      item["amount"] = money2(entry.amount);
      service_list.push_back(std::move(item));
    }
    out["services"] = std::move(service_list);
    out["vat_rule"] = SUMMARY_VAT_RULE;
    return out;
  }

 private:
  template <typename Entry, typename Less>
  static void sort_by(std::vector<Entry>& entries, Less less) {
    std::stable_sort(entries.begin(), entries.end(), less);
  }

  static std::string ascii_lower(std::string text) {
    for (char& c : text) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
  }

  void count_work(const store::Row& row, const Snap& data, bool snapshot, const std::string& work_date) {
    const std::int64_t dbid = row.integer("dbid");
    ++approved_count_;

    // Expense lines.
    if (snapshot) {
      const Snap* expenses = member(data, "expenses");
      if (expenses != nullptr && expenses->is_array()) expense_count_ += static_cast<std::int64_t>(expenses->size());
    } else {
      expense_count_ += db_.prepare("SELECT COUNT(*) AS n FROM document_expenses WHERE document_id = ?")
                            .query_one(dbid)
                            ->integer("n");
    }

    // Amounts.
    const Snap* calculations = member(data, "calculations");
    const Snap no_calculations;
    const Snap& calc = calculations != nullptr ? *calculations : no_calculations;
    for (std::size_t i = 0; i < FINANCIAL_COUNT; ++i) financials_[i] += number(calc, FINANCIAL_KEYS[i]);
    const double work_total = number(calc, "total");

    // Workers.
    std::vector<std::string> raw;
    if (const Snap* listed = member(data, "workers"); listed != nullptr && listed->is_array()) {
      for (const Snap& entry : *listed) raw.push_back(core::value_text(scalar(entry)));
    }
    if (raw.empty()) {
      for (const store::Row& employee :
           db_.prepare("SELECT e.full_name FROM document_employees de JOIN employees e ON e.id = de.employee_id "
                       "WHERE de.document_id = ? ORDER BY e.normalized_name, e.full_name")
               .query(dbid)) {
        raw.push_back(employee.text("full_name"));
      }
    }
    const Names names = work_names(std::move(raw), memo_);

    // Pay.
    const Snap* stored = member(data, "payroll");
    const Snap payroll = stored != nullptr && stored->is_object() ? *stored : default_payroll(calc, names);
    if (const Snap* cents = member(payroll, "unallocated_cents"); cents != nullptr && cents->is_number()) {
      unallocated_cents_ += cents->get<std::int64_t>();
    }
    std::string address = text_member(data, "address");
    if (address.empty()) address = row.opt_text("address").value_or("");
    const Snap* shares = member(payroll, "shares");
    if (shares != nullptr && shares->is_array()) {
      const auto participants = static_cast<std::int64_t>(shares->size());
      for (const Snap& share : *shares) {
        const std::string name = core::collapse_whitespace(text_member(share, "name"));
        const Snap* cents_value = member(share, "gross_cents");
        const std::int64_t cents =
            cents_value != nullptr && cents_value->is_number() ? cents_value->get<std::int64_t>() : 0;
        const std::string& key = memo_.folded(name);
        PayrollEntry* entry = payroll_.find(key);
        if (entry == nullptr) entry = &payroll_.add(key, PayrollEntry{name});
        entry->gross_cents += cents;
        entry->work_count += 1;
        Json work = record_with({"document_id", "date", "address", "base", "office_percent", "participants", "gross"});
        work["document_id"] = row.text("text_id");
        work["date"] = work_date;
        work["address"] = address;
        work["base"] = payroll.contains("base") ? scalar(payroll.at("base")) : Json(0);
        work["office_percent"] = payroll.contains("office_percent") ? scalar(payroll.at("office_percent")) : Json();
        work["participants"] = participants;
        work["gross"] = static_cast<double>(cents) / 100.0;
        entry->works.push_back(std::move(work));
      }
    }

    // Individual and team work.
    if (names.names.size() == 1) {
      WorkerEntry& entry = worker(names.names[0], names.keys[0]);
      entry.individual_count += 1;
      entry.individual_total += work_total;
    } else if (names.names.size() > 1) {
      std::string team_key;
      std::string team_name;
      for (std::size_t i = 0; i < names.names.size(); ++i) {
        worker(names.names[i], names.keys[i]).team_count += 1;
        team_key += (i == 0 ? "" : "|") + names.keys[i];
        team_name += (i == 0 ? "" : " + ") + names.names[i];
      }
      TeamEntry* team = teams_.find(team_key);
      if (team == nullptr) team = &teams_.add(team_key, TeamEntry{names.names, team_name});
      team->work_count += 1;
      team->total += work_total;
    }

    // Object.
    {
      const bool linked = !row.is_null("object_id");
      const std::string key = linked ? row.text("object_id") : std::string();
      ObjectEntry* entry = objects_.find(key);
      if (entry == nullptr) {
        ObjectEntry made;
        if (linked) {
          made.object_id = row.integer("object_id");
          made.object_code = row.opt_text("object_code") ? Json(*row.opt_text("object_code")) : Json();
          made.name = row.opt_text("object_name").value_or("");
          if (made.name.empty()) made.name = "Objekts";
        } else {
          made.name = "Bez objekta piesaistes";
        }
        entry = &objects_.add(key, std::move(made));
      }
      entry->work_count += 1;
      entry->total += work_total;
    }

    // Services.
    const Snap* items = member(data, "items");
    if (items != nullptr && !items->is_null()) {
      if (items->is_array()) {
        for (const Snap& item : *items) {
          std::string code = text_member(item, "service_code");
          if (core::trim_whitespace(code).empty()) code = text_member(item, "code");
          count_service(code, number(item, "quantity"), number(item, "unit_price"), number(item, "line_total"));
        }
      }
    } else {
      for (const store::Row& item :
           db_.prepare("SELECT service_code, quantity, unit_price, line_total FROM work_items WHERE document_id = ? "
                       "ORDER BY position, id")
               .query(dbid)) {
        count_service(item.text("service_code"), item.opt_real("quantity").value_or(0),
                      item.opt_real("unit_price").value_or(0), item.opt_real("line_total").value_or(0));
      }
    }
  }

  WorkerEntry& worker(const std::string& name, const std::string& key) {
    WorkerEntry* entry = workers_.find(key);
    return entry != nullptr ? *entry : workers_.add(key, WorkerEntry{name});
  }

  void count_service(const std::string& raw_code, double quantity, double unit_price, double line_total) {
    std::string code = memo_.upper(core::trim_whitespace(raw_code));
    if (code.empty()) code = "—";
    ServiceEntry* entry = services_.find(code);
    if (entry == nullptr) {
      auto known = catalog_.find(ascii_lower(code));
      entry = &services_.add(code, ServiceEntry{code, known != catalog_.end() ? known->second : code});
    }
    entry->line_count += 1;
    entry->quantity += quantity;
    entry->amount += line_total != 0 ? line_total : quantity * unit_price;
  }

  store::Db& db_;
  Memo memo_;
  std::int64_t approved_count_ = 0;
  std::int64_t expense_count_ = 0;
  std::int64_t unallocated_cents_ = 0;
  double financials_[FINANCIAL_COUNT] = {};
  Buckets<PayrollEntry> payroll_;
  Buckets<WorkerEntry> workers_;
  Buckets<TeamEntry> teams_;
  Buckets<ObjectEntry> objects_;
  Buckets<ServiceEntry> services_;
  std::unordered_map<std::string, std::string> catalog_;
};

}  // namespace

std::optional<std::string> summary_date(const std::optional<std::string>& value, const std::string& label) {
  return period_bound(value, label);
}

Json local_summary(const std::optional<std::string>& start, const std::optional<std::string>& end) {
  const auto from = summary_date(start, "perioda sākuma datums");
  const auto to = summary_date(end, "perioda beigu datums");
  if (from && to && *from > *to) throw ValidationError("Perioda sākuma datums nevar būt pēc beigu datuma.");
  Json control = list_document_counts(start, end);
  return store::with_db([&](store::Db& db) {
    SummaryBuilder builder(db);
    builder.prepare_employees();
    builder.load_catalog();
    builder.run(from, to);
    return builder.reply(from, to, std::move(control));
  });
}

}  // namespace oske::registry
