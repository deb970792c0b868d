/*
 * Counts the approved works of a period into the flat totals that the reply is written from.
 * WorkReader hands over rows from its own thread; run parses each snapshot, settles its date and
 * passes it to count_work, which adds it to the amounts, pay, workers, teams, objects and
 * services. Names, objects and codes become entry indexes on first sight. What a snapshot cannot
 * give comes from the stored rows or counts as zero. Employees and the catalog are loaded before
 * the works, because an entry keeps the name it was made with.
 */
#include "server/register/summary_totals.h"

#include <simdjson.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "common_core/core/decimal.h"
#include "common_core/core/errors.h"
#include "common_core/core/json_text.h"
#include "common_core/core/json_values.h"
#include "common_core/core/money.h"
#include "common_core/core/text.h"
#include "server/common/payroll_split.h"
#include "server/register/summary_reader.h"
#include "server/register/summary_snapshot.h"
#include "server/store/connection.h"
#include "server/store/paths.h"

namespace oske::registry::summary {

const std::string& FoldCache::operator()(const std::string& value) {
  auto it = folded_.find(value);
  if (it == folded_.end()) it = folded_.emplace(value, core::fold_case(value)).first;
  return it->second;
}

namespace {

// count_work reads the work's total from the last slot, so that amount has to stay last in
// FINANCIAL_KEYS.
constexpr std::size_t TOTAL = FINANCIAL_COUNT - 1;

// The snapshot members the summary uses.
constexpr std::string_view SNAPSHOT_KEYS[] = {"work_date", "address",      "workers", "items",
                                              "expenses",  "calculations", "payroll"};
// The enumerators index the slots filled from SNAPSHOT_KEYS, so both lists keep one order, and the
// last enumerator is their count.
enum SnapshotKey { kWorkDate, kAddress, kWorkers, kItems, kExpenses, kCalculations, kPayroll, kSnapshotKeys };
constexpr std::string_view ITEM_KEYS[] = {"service_code", "code", "quantity", "unit_price", "line_total"};
enum ItemKey { kServiceCode, kCode, kQuantity, kUnitPrice, kLineTotal, kItemKeys };

// A worker name as the summary meets it: white space collapsed (this is what identifies the name within one
// work) and case-folded (what identifies the worker). The entries it counts for are looked up once per name.
struct Name {
  std::string name;  // collapsed
  std::string key;   // fold_case(name)
  int worker = -1;   // index into the worker entries, once used
  int payroll = -1;  // index into the payroll entries, once used
};

// A missing amount, or one that dec refuses with a ValidationError, becomes zero, so a damaged
// snapshot still gets a pay split.
core::Decimal decimal_or_zero(const SnapshotView& value) {
  if (!value.present()) return core::Decimal(0);
  try {
    return core::dec(value.scalar());
  } catch (const ValidationError&) {
    return core::Decimal(0);
  }
}

// Changes only A to Z and leaves other UTF-8 letters alone. Catalog codes and counted codes both
// pass through it, so "AB-1" finds a catalog "ab-1".
std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Walks the works once, counting into flat entries: names, service codes and objects are resolved to their
// entries once per distinct text, and each worker's `works` are written as reply text as they are met.
class Counter {
 public:
  Counter(store::Db& db, Totals& totals) : db_(db), totals_(totals) {}

  // Gives employees their entries before any work is counted, so a work that spells a name in
  // another case counts under the stored name. When two employees fold to one key, the first in
  // the query's order keeps the entry.
  void prepare_employees() {
    for (const store::Row& row : db_.query("SELECT full_name FROM employees ORDER BY normalized_name, full_name")) {
      std::string name = row.text("full_name");
      std::string key = core::fold_case(core::collapse_whitespace(name));
      if (totals_.payroll.find(key) < 0) totals_.payroll.add(key, PayrollEntry{name});
      if (totals_.workers.find(key) < 0) totals_.workers.add(key, WorkerEntry{name});
    }
  }

  void load_catalog() {
    for (const store::Row& row : db_.query("SELECT code, name FROM catalog ORDER BY id")) {
      catalog_.emplace(ascii_lower(row.text("code")), row.text("name"));
    }
  }

  void run(const std::optional<std::string>& from, const std::optional<std::string>& to) {
    simdjson::dom::parser parser;
    auto outside = [&](std::string_view date) { return (from && date < *from) || (to && date > *to); };
    // The reader uses its own connection while db_ serves the fallback queries. Leaving this
    // scope, by an exception too, stops and joins its thread.
    WorkReader reader(store::app_paths().db(), from, to);
    std::vector<WorkRow> batch;
    while (reader.get(batch)) {
      for (const WorkRow& row : batch) {
        simdjson::dom::element element;
        SnapshotView data;
        if (row.has_data) {
          const std::string_view text = row.data_json;
          // A text that does not parse to an object leaves data absent, and count_work turns to
          // the stored rows. The next parse reuses the parser's document, so each work is counted
          // in full before the loop moves on.
          if (parser.parse(text.data(), text.size()).get(element) == simdjson::SUCCESS && element.is_object()) {
            data = SnapshotView(element);
          }
        }
        SnapshotView fields[kSnapshotKeys];
        data.members(SNAPSHOT_KEYS, fields);
        std::string_view work_date = fields[kWorkDate].text();
        // The snapshot's date wins over the stored one. For May 2025, a work stored under
        // 2025-05-11 whose snapshot says 2025-04-30 is handed over by the reader, since one of its
        // dates is inside, and is dropped by the check below.
        if (work_date.empty()) work_date = row.work_date;
        if (outside(work_date)) continue;
        count_work(row, data.present(), fields, work_date);
      }
    }
  }

 private:
  // The name met as `raw`, registered on first sight.
  int name_id(std::string_view raw) {
    // Looks for the exact spelling first, then for the collapsed one. "Rizi  Kalns" and "Rizi
    // Kalns" share an id, while "rizi kalns" gets its own id with the same key, which leads to the
    // same worker entry.
    auto it = name_by_raw_.find(raw);
    if (it != name_by_raw_.end()) return it->second;
    std::string collapsed = core::collapse_whitespace(raw);
    int id;
    auto same = name_by_collapsed_.find(collapsed);
    if (same != name_by_collapsed_.end()) {
      id = same->second;
    } else {
      id = static_cast<int>(names_.size());
      names_.push_back(Name{collapsed, totals_.fold(collapsed)});
      name_by_collapsed_.emplace(std::move(collapsed), id);
    }
    name_by_raw_.emplace(std::string(raw), id);
    return id;
  }

  // The entry is looked up when the name first counts as a worker, so a name met only in pay
  // shares adds no worker entry.
  int worker_of(int id) {
    Name& name = names_[static_cast<std::size_t>(id)];
    if (name.worker < 0) {
      name.worker = totals_.workers.find(name.key);
      if (name.worker < 0) name.worker = totals_.workers.add(name.key, WorkerEntry{name.name});
    }
    return name.worker;
  }

  int payroll_of(int id) {
    Name& name = names_[static_cast<std::size_t>(id)];
    if (name.payroll < 0) {
      name.payroll = totals_.payroll.find(name.key);
      if (name.payroll < 0) name.payroll = totals_.payroll.add(name.key, PayrollEntry{name.name});
    }
    return name.payroll;
  }

  // The names of one work: collapsed, blanks dropped, exact duplicates merged, in case-folded order.
  void work_names(const SnapshotView& workers, const WorkRow& row) {
    raw_ids_.clear();
    workers.each([&](const SnapshotView& entry) {
      if (entry.is_string()) {
        raw_ids_.push_back(name_id(entry.text()));
      } else {
        raw_ids_.push_back(name_id(core::value_text(entry.scalar())));
      }
    });
    // Covers a missing or empty list and an unparsed snapshot. A list of blank names has already
    // put ids in raw_ids_, so it does not fall back and the work ends with no names.
    if (raw_ids_.empty()) {
      for (const store::Row& employee :
           db_.prepare("SELECT e.full_name FROM document_employees de JOIN employees e ON e.id = de.employee_id "
                       "WHERE de.document_id = ? ORDER BY e.normalized_name, e.full_name")
               .query(row.dbid)) {
        raw_ids_.push_back(name_id(employee.text("full_name")));
      }
    }
    ids_.clear();
    for (int id : raw_ids_) {
      if (names_[static_cast<std::size_t>(id)].name.empty()) continue;
      if (std::find(ids_.begin(), ids_.end(), id) == ids_.end()) ids_.push_back(id);
    }
    // The order decides the team key, the team name and which name gets which share of a computed
    // split; stable sorting keeps names with equal keys in the order listed.
    std::stable_sort(ids_.begin(), ids_.end(), [this](int a, int b) {
      return names_[static_cast<std::size_t>(a)].key < names_[static_cast<std::size_t>(b)].key;
    });
  }

  // The team of the names in ids_ (two or more). Teams are identified by the folded names joined by "|", and
  // two different sets of names may join to the same text, so the text decides.
  int team_of() {
    // A list of ids seen before skips building the text. {"a|b", "c"} and {"a", "b|c"} have
    // different ids, yet both join to "a|b|c", so the lookup by text gives the second the team of
    // the first, named "a|b + c".
    auto known = team_by_ids_.find(ids_);
    if (known != team_by_ids_.end()) return known->second;
    std::string team_key;
    std::string team_name;
    std::vector<std::string> members;
    for (std::size_t i = 0; i < ids_.size(); ++i) {
      const Name& name = names_[static_cast<std::size_t>(ids_[i])];
      team_key += (i == 0 ? "" : "|") + name.key;
      team_name += (i == 0 ? "" : " + ") + name.name;
      members.push_back(name.name);
    }
    int team = totals_.teams.find(team_key);
    if (team < 0) team = totals_.teams.add(std::move(team_key), TeamEntry{std::move(members), std::move(team_name)});
    team_by_ids_.emplace(ids_, team);
    return team;
  }

  // Adds one accepted work to the totals. work_names has to run before the pay, worker and team
  // steps, which read ids_. The views may point into the parser's document, so nothing here keeps
  // them.
  void count_work(const WorkRow& row, bool snapshot, const SnapshotView (&fields)[kSnapshotKeys],
                  std::string_view work_date) {
    ++totals_.approved_count;

    // Expense lines.
    if (snapshot) {
      totals_.expense_count += static_cast<std::int64_t>(fields[kExpenses].size());
    } else {
      totals_.expense_count += db_.prepare("SELECT COUNT(*) AS n FROM document_expenses WHERE document_id = ?")
                                   .query_one(row.dbid)
                                   ->integer("n");
    }

    // Amounts.
    const SnapshotView& calc = fields[kCalculations];
    SnapshotView amounts[FINANCIAL_COUNT];
    // The first member of a name wins: {"total":3,"service_base":10,"total":99} gives a total of
    // 3. A missing or non-numeric amount adds 0.
    calc.members(FINANCIAL_KEYS, amounts);
    for (std::size_t i = 0; i < FINANCIAL_COUNT; ++i) totals_.financials[i] += amounts[i].number();
    const double work_total = amounts[TOTAL].number();

    // Workers.
    work_names(fields[kWorkers], row);

    // Pay: the shares as (name, cents), and the base and office percent as the reply writes them.
    shares_.clear();
    std::int64_t unallocated = 0;
    const SnapshotView& stored = fields[kPayroll];
    // The text common to this work's shares is stored once in prefixes and found by offset, which
    // stays right when the string grows and moves.
    const std::size_t prefix_at = totals_.prefixes.size();
    // A stored payroll object is taken as it is, with no recomputing: a missing base is written as
    // 0 and a missing office percent as null.
    if (stored.is_object()) {
      constexpr std::string_view PAYROLL_KEYS[] = {"base", "office_percent", "shares", "unallocated_cents"};
      SnapshotView pay[std::size(PAYROLL_KEYS)];
      stored.members(PAYROLL_KEYS, pay);
      pay[2].each([&](const SnapshotView& share) {
        constexpr std::string_view SHARE_KEYS[] = {"name", "gross_cents"};
        SnapshotView parts[2];
        share.members(SHARE_KEYS, parts);
        shares_.emplace_back(name_id(parts[0].text()), parts[1].whole());
      });
      unallocated = pay[3].is_number() ? pay[3].whole() : 0;
      works_prefix(row, fields, work_date);
      if (pay[0].present()) {
        pay[0].append_scalar(totals_.prefixes);
      } else {
        totals_.prefixes += '0';
      }
      totals_.prefixes += ",\"office_percent\":";
      pay[1].append_scalar(totals_.prefixes);
    } else {
      // The split an approval would have fixed at the office's default 45 %, for works stored without one. The
      // office subsystem owns the general form (any percentage, validated); this is its fixed-percentage case.
      const server::PayrollSplit split = server::split_payroll(decimal_or_zero(amounts[0]), decimal_or_zero(amounts[3]),
                                                               core::Decimal(45), ids_.size());
      for (std::size_t i = 0; i < split.share_cents.size(); ++i) shares_.emplace_back(ids_[i], split.share_cents[i]);
      unallocated = split.unallocated_cents;
      works_prefix(row, fields, work_date);
      append_double(totals_.prefixes, core::fnum(split.base));
      totals_.prefixes += ",\"office_percent\":45";
    }
    totals_.unallocated_cents += unallocated;
    totals_.prefixes += ",\"participants\":";
    append_integer(totals_.prefixes, static_cast<std::int64_t>(shares_.size()));
    totals_.prefixes += ",\"gross\":";
    const std::size_t prefix_size = totals_.prefixes.size() - prefix_at;
    if (shares_.empty()) totals_.prefixes.resize(prefix_at);
    // work_count grows once per share, so two shares that lead to the same entry count the work
    // twice.
    for (const auto& [id, cents] : shares_) {
      PayrollEntry& entry = totals_.payroll[payroll_of(id)];
      entry.gross_cents += cents;
      entry.work_count += 1;
      entry.works.push_back(ShareRef{prefix_at, prefix_size, cents});
    }

    // Individual and team work.
    if (ids_.size() == 1) {
      WorkerEntry& entry = totals_.workers[worker_of(ids_[0])];
      entry.individual_count += 1;
      entry.individual_total += work_total;
    } else if (ids_.size() > 1) {
      // Members get only the count; the money goes to the team. "Rizi Kalns" and "rizi kalns" in
      // one work raise the same entry twice. A work without names still counts for its object and
      // services.
      for (int id : ids_) totals_.workers[worker_of(id)].team_count += 1;
      TeamEntry& team = totals_.teams[team_of()];
      team.work_count += 1;
      team.total += work_total;
    }

    // Object.
    {
      ObjectEntry& entry = totals_.objects[object_of(row)];
      entry.work_count += 1;
      entry.total += work_total;
    }

    // Services.
    const SnapshotView& items = fields[kItems];
    // An empty items list counts no services; only a missing or null one falls back to the stored
    // rows.
    if (items.present() && !items.is_null()) {
      items.each([&](const SnapshotView& item) {
        SnapshotView parts[kItemKeys];
        item.members(ITEM_KEYS, parts);
        // Tries service_code, then code, then the "—" entry. With "  " and "ab-1 " the first is
        // blank and the second gives "AB-1".
        int service = service_of(parts[kServiceCode].text());
        if (service < 0) service = service_of(parts[kCode].text());
        if (service < 0) service = service_of_code("");
        count_service(service, parts[kQuantity].number(), parts[kUnitPrice].number(), parts[kLineTotal].number());
      });
    } else {
      for (const store::Row& item :
           db_.prepare("SELECT service_code, quantity, unit_price, line_total FROM work_items WHERE document_id = ? "
                       "ORDER BY position, id")
               .query(row.dbid)) {
        const std::string code = item.text("service_code");
        int service = service_of(code);
        if (service < 0) service = service_of_code("");
        count_service(service, item.opt_real("quantity").value_or(0), item.opt_real("unit_price").value_or(0),
                      item.opt_real("line_total").value_or(0));
      }
    }
  }

  // Appends to totals_.prefixes the members of a `works` element that all shares of this work have in common, up to the
  // base's value.
  void works_prefix(const WorkRow& row, const SnapshotView (&fields)[kSnapshotKeys], std::string_view work_date) {
    totals_.prefixes += "{\"document_id\":";
    append_json_string(totals_.prefixes, row.text_id);
    totals_.prefixes += ",\"date\":";
    append_json_string(totals_.prefixes, work_date);
    totals_.prefixes += ",\"address\":";
    std::string_view address = fields[kAddress].text();
    // A snapshot address that is missing, empty or not a string gives way to the stored one.
    if (address.empty()) address = row.address;
    append_json_string(totals_.prefixes, address);
    totals_.prefixes += ",\"base\":";
  }

  int object_of(const WorkRow& row) {
    if (!row.object_id) {
      // Works without an object share one entry under the empty key, which no id written as digits
      // can equal.
      if (unlinked_ < 0) unlinked_ = totals_.objects.add(std::string(), ObjectEntry{{}, {}, "Bez objekta piesaistes"});
      return unlinked_;
    }
    const std::int64_t id = *row.object_id;
    auto it = object_by_id_.find(id);
    if (it != object_by_id_.end()) return it->second;
    ObjectEntry made;
    made.object_id = id;
    made.object_code = row.object_code;
    made.name = row.object_name.value_or("");
    if (made.name.empty()) made.name = "Objekts";
    const int at = totals_.objects.add(std::to_string(id), std::move(made));
    object_by_id_.emplace(id, at);
    return at;
  }

  // The service entry of an item whose code field reads `raw`; -1 when `raw` is blank (the caller tries the next
  // field).
  int service_of(std::string_view raw) {
    // The result is kept for each raw text, -1 for blank ones included, so trimming and
    // upper-casing run once per spelling.
    auto it = service_by_raw_.find(raw);
    if (it == service_by_raw_.end()) {
      const bool blank = core::trim_whitespace(raw).empty();
      it = service_by_raw_
               .emplace(std::string(raw), blank ? -1 : service_of_code(core::upper_case(core::trim_whitespace(raw))))
               .first;
    }
    return it->second;
  }

  // The entry of a counted code (trimmed and upper-cased; empty counts as "—").
  int service_of_code(std::string code) {
    if (code.empty()) code = "—";
    // Different spellings meet here: " ab-1" and "ab-1 " both arrive as "AB-1" and share an entry.
    // A code the catalog lacks is shown as its own name.
    int at = totals_.services.find(code);
    if (at < 0) {
      auto known = catalog_.find(ascii_lower(code));
      at = totals_.services.add(code, ServiceEntry{code, known != catalog_.end() ? known->second : code});
    }
    return at;
  }

  void count_service(int service, double quantity, double unit_price, double line_total) {
    ServiceEntry& entry = totals_.services[service];
    entry.line_count += 1;
    entry.quantity += quantity;
    // A line total of zero is worked out from quantity and price: 2 at 1.25 adds 2.5.
    entry.amount += line_total != 0 ? line_total : quantity * unit_price;
  }

  store::Db& db_;
  Totals& totals_;
  std::unordered_map<std::string, std::string> catalog_;

  // A name's id is its position here; names are only appended, so ids stay valid.
  std::vector<Name> names_;
  TextMap<int> name_by_raw_;
  TextMap<int> name_by_collapsed_;
  std::map<std::vector<int>, int> team_by_ids_;
  std::unordered_map<std::int64_t, int> object_by_id_;
  int unlinked_ = -1;
  TextMap<int> service_by_raw_;

  // Per work, reused.
  std::vector<int> raw_ids_;
  std::vector<int> ids_;
  std::vector<std::pair<int, std::int64_t>> shares_;
};

}  // namespace

Totals count_works(store::Db& db, const std::optional<std::string>& from, const std::optional<std::string>& to) {
  Totals totals;
  Counter counter(db, totals);
  counter.prepare_employees();
  counter.load_catalog();
  counter.run(from, to);
  return totals;
}

}  // namespace oske::registry::summary
