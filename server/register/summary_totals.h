#pragma once

// The counting side of the period summary: one walk over the active approved works adds up the money, the pay
// shares, the workers' individual and team work, the objects and the services, into flat entries that the
// summary's writer sorts and writes.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace oske::store {
class Db;
}  // namespace oske::store

namespace oske::registry::summary {

// The members of a work's `calculations` that the summary adds up, in the reply's order; the last is the total.
inline constexpr std::string_view FINANCIAL_KEYS[] = {
    "service_base",     "expense_total", "mechanism_amount", "work_coefficient_amount",
    "transport_amount", "subtotal",      "vat_amount",       "total"};
inline constexpr std::size_t FINANCIAL_COUNT = std::size(FINANCIAL_KEYS);

// Lookups by a string_view into maps keyed by std::string, without making a string of the view.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};
template <typename Value>
using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

// One element of a payroll entry's `works`: the text its work's shares have in common (a slice of
// Totals::prefixes, up to the value of "gross") and this share's cents.
struct ShareRef {
  std::size_t prefix_at;
  std::size_t prefix_size;
  std::int64_t cents;
};

struct PayrollEntry {
  std::string name;
  std::int64_t gross_cents = 0;
  std::int64_t work_count = 0;
  std::vector<ShareRef> works = {};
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
  std::optional<std::int64_t> object_id;
  std::optional<std::string> object_code;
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
  int find(std::string_view key) const {
    auto it = index_.find(key);
    return it == index_.end() ? -1 : it->second;
  }
  int add(std::string key, Entry entry) {
    const int at = static_cast<int>(entries_.size());
    index_.emplace(std::move(key), at);
    entries_.push_back(std::move(entry));
    return at;
  }
  Entry& operator[](int at) { return entries_[static_cast<std::size_t>(at)]; }
  std::vector<Entry>& entries() { return entries_; }

 private:
  TextMap<int> index_;
  std::vector<Entry> entries_;
};

// core::fold_case, remembered: case folding through ICU costs far more than a lookup, and a summary folds the
// same few names tens of thousands of times (counting, then sorting).
class FoldCache {
 public:
  const std::string& operator()(const std::string& value);

 private:
  std::unordered_map<std::string, std::string> folded_;
};

// What the walk adds up. Amounts are the plain sums of the stored doubles (the writer rounds them); the entries
// are in the order they were first met (employees first, in the register's name order).
struct Totals {
  std::int64_t approved_count = 0;
  std::int64_t expense_count = 0;
  std::int64_t unallocated_cents = 0;
  double financials[FINANCIAL_COUNT] = {};
  Buckets<PayrollEntry> payroll;
  Buckets<WorkerEntry> workers;
  Buckets<TeamEntry> teams;
  Buckets<ObjectEntry> objects;
  Buckets<ServiceEntry> services;
  // Every work's common text of its `works` elements, one after the other, as reply text: a summary holds one
  // element per pay share, over a hundred thousand of them, and building them as JSON records cost more than all
  // the reading.
  std::string prefixes;
  FoldCache fold;
};

// Counts the active approved works whose work date lies in [from, to] (either bound may be absent). `db` is the
// caller's connection (under the store's lock) for the employees, the catalog and the rows of works stored
// without a usable snapshot; the works themselves are read on a connection of their own (see WorkReader). A
// snapshot that does not parse counts with zero amounts and its stored expenses, workers and work rows.
Totals count_works(store::Db& db, const std::optional<std::string>& from, const std::optional<std::string>& to);

}  // namespace oske::registry::summary
