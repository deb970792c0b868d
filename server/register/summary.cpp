#include "server/register/summary.h"

#include <simdjson.h>
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "common_core/core/decimal.h"
#include "common_core/core/errors.h"
#include "common_core/core/json_values.h"
#include "common_core/core/money.h"
#include "common_core/core/rounding.h"
#include "common_core/core/text.h"
#include "server/common/payroll_split.h"
#include "server/register/register.h"
#include "server/store/connection.h"
#include "server/store/paths.h"

namespace oske::registry {
namespace {

constexpr const char* FINANCIAL_KEYS[] = {
    "service_base",     "expense_total", "mechanism_amount", "work_coefficient_amount",
    "transport_amount", "subtotal",      "vat_amount",       "total"};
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

// Snapshots are only looked into, never written back, and a summary reads tens of thousands of them, so they
// are parsed with simdjson (one reusable parser, no tree of our own) rather than into JSON records.
class View {
 public:
  View() = default;
  explicit View(simdjson::dom::element element) : element_(element), valid_(true) {}

  bool is_object() const { return valid_ && element_.is_object(); }
  bool is_array() const { return valid_ && element_.is_array(); }
  bool is_null() const { return valid_ && element_.is_null(); }
  bool is_number() const { return valid_ && element_.is_number(); }
  bool is_string() const { return valid_ && element_.is_string(); }
  bool present() const { return valid_; }

  // The member `key` of an object; an absent view otherwise.
  View operator[](const char* key) const {
    if (!is_object()) return {};
    simdjson::dom::element found;
    if (element_.get_object().at_key(key).get(found) != simdjson::SUCCESS) return {};
    return View(found);
  }
  std::size_t size() const { return is_array() ? element_.get_array().size() : 0; }
  template <typename F>
  void each(F&& fn) const {
    if (!is_array()) return;
    for (simdjson::dom::element entry : element_.get_array()) fn(View(entry));
  }
  double number() const { return is_number() ? static_cast<double>(element_.get_double()) : 0; }
  std::int64_t whole() const {
    if (!valid_) return 0;
    if (element_.is_int64()) return element_.get_int64();
    if (element_.is_uint64()) return static_cast<std::int64_t>(element_.get_uint64().value());
    return is_number() ? static_cast<std::int64_t>(element_.get_double().value()) : 0;
  }
  std::string text() const { return is_string() ? std::string(element_.get_string().value()) : std::string(); }
  // A scalar in the reply's JSON type; containers and absent values come out as null.
  Json scalar() const {
    if (!valid_) return Json();
    switch (element_.type()) {
      case simdjson::dom::element_type::BOOL:
        return Json(element_.get_bool().value());
      case simdjson::dom::element_type::INT64:
        return Json(element_.get_int64().value());
      case simdjson::dom::element_type::UINT64:
        return Json(element_.get_uint64().value());
      case simdjson::dom::element_type::DOUBLE:
        return Json(element_.get_double().value());
      case simdjson::dom::element_type::STRING:
        return Json(std::string(element_.get_string().value()));
      default:
        return Json();
    }
  }

 private:
  simdjson::dom::element element_;
  bool valid_ = false;
};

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
  const std::string& collapsed(const std::string& text) { return get(collapse_, text, core::collapse_whitespace); }
  // A service code as counted: trimmed and upper-cased.
  const std::string& service_code(const std::string& text) {
    auto it = code_.find(text);
    if (it == code_.end()) it = code_.emplace(text, core::upper_case(core::trim_whitespace(text))).first;
    return it->second;
  }

 private:
  using Map = std::unordered_map<std::string, std::string>;
  static const std::string& get(Map& map, const std::string& text, std::string (*convert)(std::string_view)) {
    auto it = map.find(text);
    if (it == map.end()) it = map.emplace(text, convert(text)).first;
    return it->second;
  }
  Map fold_;
  Map upper_;
  Map collapse_;
  Map code_;
};

Names work_names(std::vector<std::string> raw, Memo& memo) {
  Names out;
  for (std::string& entry : raw) {
    std::string name = memo.collapsed(entry);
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

core::Decimal decimal_or_zero(const View& calculations, const char* key) {
  const View value = calculations[key];
  if (!value.present()) return core::Decimal(0);
  try {
    return core::dec(value.scalar());
  } catch (const ValidationError&) {
    return core::Decimal(0);
  }
}

// The payroll part of a work as the summary uses it.
struct Payroll {
  Json base;
  Json office_percent;
  std::vector<std::pair<std::string, std::int64_t>> shares;
  std::int64_t unallocated_cents = 0;
};

Payroll stored_payroll(const View& payroll) {
  Payroll out;
  out.base = payroll["base"].present() ? payroll["base"].scalar() : Json(0);
  out.office_percent = payroll["office_percent"].scalar();
  payroll["shares"].each(
      [&](const View& share) { out.shares.emplace_back(share["name"].text(), share["gross_cents"].whole()); });
  out.unallocated_cents = payroll["unallocated_cents"].is_number() ? payroll["unallocated_cents"].whole() : 0;
  return out;
}

// The payroll split an approval would have fixed at the office's default 45 %, for works stored without one.
// The office subsystem owns the general form (any percentage, validated); this is its fixed-percentage case.
Payroll default_payroll(const View& calculations, const Names& names) {
  const server::PayrollSplit split = server::split_payroll(decimal_or_zero(calculations, "service_base"),
                                                           decimal_or_zero(calculations, "work_coefficient_amount"),
                                                           core::Decimal(45), names.names.size());
  Payroll out;
  out.base = core::fnum(split.base);
  out.office_percent = 45;
  for (std::size_t i = 0; i < split.share_cents.size(); ++i)
    out.shares.emplace_back(names.names[i], split.share_cents[i]);
  out.unallocated_cents = split.unallocated_cents;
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

// The works query's columns, resolved by name once per summary.
struct WorkColumns {
  explicit WorkColumns(const store::Statement& q)
      : data_json(q.column("data_json")),
        object_id(q.column("object_id")),
        dbid(q.column("dbid")),
        text_id(q.column("text_id")),
        work_date(q.column("work_date")),
        address(q.column("address")),
        object_code(q.column("object_code")),
        object_name(q.column("object_name")) {}
  int data_json, object_id, dbid, text_id, work_date, address, object_code, object_name;
};

class SummaryBuilder {
 public:
  explicit SummaryBuilder(store::Db& db) : db_(db) {}

  void prepare_employees() {
    for (const store::Row& row : db_.query("SELECT full_name FROM employees ORDER BY normalized_name, full_name")) {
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
    const WorkColumns columns(works);
    simdjson::dom::parser parser;
    // Walked row by row: the few works without a snapshot read their stored rows on the same connection meanwhile.
    works.each([&](const store::RowCursor& row) {
      simdjson::dom::element element;
      View data;
      if (row.is_text(columns.data_json)) {
        const std::string_view text = row.text_view(columns.data_json);
        if (parser.parse(text.data(), text.size()).get(element) == simdjson::SUCCESS && element.is_object()) {
          data = View(element);
        }
      }
      const bool snapshot = data.present();
      std::string work_date = data["work_date"].text();
      if (work_date.empty()) work_date = row.opt_text(columns.work_date).value_or("");
      if (from && work_date < *from) return;
      if (to && work_date > *to) return;
      count_work(row, columns, data, snapshot, work_date);
    });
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

  void count_work(const store::RowCursor& row, const WorkColumns& columns, const View& data, bool snapshot,
                  const std::string& work_date) {
    const std::int64_t dbid = row.integer(columns.dbid);
    ++approved_count_;

    // Expense lines.
    if (snapshot) {
      expense_count_ += static_cast<std::int64_t>(data["expenses"].size());
    } else {
      expense_count_ += db_.prepare("SELECT COUNT(*) AS n FROM document_expenses WHERE document_id = ?")
                            .query_one(dbid)
                            ->integer("n");
    }

    // Amounts.
    const View calc = data["calculations"];
    for (std::size_t i = 0; i < FINANCIAL_COUNT; ++i) financials_[i] += calc[FINANCIAL_KEYS[i]].number();
    const double work_total = calc["total"].number();

    // Workers.
    std::vector<std::string> raw;
    data["workers"].each([&](const View& entry) { raw.push_back(core::value_text(entry.scalar())); });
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
    const View stored = data["payroll"];
    const Payroll payroll = stored.is_object() ? stored_payroll(stored) : default_payroll(calc, names);
    unallocated_cents_ += payroll.unallocated_cents;
    std::string address = data["address"].text();
    if (address.empty()) address = row.opt_text(columns.address).value_or("");
    const std::string text_id = row.text(columns.text_id);
    const auto participants = static_cast<std::int64_t>(payroll.shares.size());
    for (const auto& [share_name, cents] : payroll.shares) {
      const std::string& name = memo_.collapsed(share_name);
      const std::string& key = memo_.folded(name);
      PayrollEntry* entry = payroll_.find(key);
      if (entry == nullptr) entry = &payroll_.add(key, PayrollEntry{name});
      entry->gross_cents += cents;
      entry->work_count += 1;
      // Members appended in their final order: a summary writes one of these per share, over a hundred thousand.
      Json work(Json::value_t::object);
      auto& fields = work.get_ref<Json::object_t&>();
      fields.reserve(7);
      fields.emplace_back("document_id", text_id);
      fields.emplace_back("date", work_date);
      fields.emplace_back("address", address);
      fields.emplace_back("base", payroll.base);
      fields.emplace_back("office_percent", payroll.office_percent);
      fields.emplace_back("participants", participants);
      fields.emplace_back("gross", static_cast<double>(cents) / 100.0);
      entry->works.get_ref<Json::array_t&>().push_back(std::move(work));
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
      const bool linked = !row.is_null(columns.object_id);
      const std::string key = linked ? row.text(columns.object_id) : std::string();
      ObjectEntry* entry = objects_.find(key);
      if (entry == nullptr) {
        ObjectEntry made;
        if (linked) {
          made.object_id = row.integer(columns.object_id);
          const std::optional<std::string> code = row.opt_text(columns.object_code);
          made.object_code = code ? Json(*code) : Json();
          made.name = row.opt_text(columns.object_name).value_or("");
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
    const View items = data["items"];
    if (items.present() && !items.is_null()) {
      items.each([&](const View& item) {
        std::string code = item["service_code"].text();
        if (core::trim_whitespace(code).empty()) code = item["code"].text();
        count_service(code, item["quantity"].number(), item["unit_price"].number(), item["line_total"].number());
      });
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
    std::string code = memo_.service_code(raw_code);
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
