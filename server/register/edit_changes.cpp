/*
 * Compares two versions of a worksheet record and lists what differs. Lookups go through one
 * null-tolerant reader, small helpers bring each work line and expense to a common shape, and a
 * collector appends an entry only where the two values differ. The order of the calls in the
 * public function is the order of the resulting list.
 */
#include "server/register/edit_changes.h"

#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

namespace oske::registry {
namespace {

// Returns a reference into the record, or to one shared null when the key or the object is
// missing, so calls can be nested. The record must outlive the result.
const Json& field(const Json& record, const char* key) {
  static const Json absent;
  if (!record.is_object()) return absent;
  const auto it = record.find(key);
  return it == record.end() ? absent : *it;
}

// 2 and 2.0 are one value; a stored record writes doubles where the imported row may hold integers.
bool same(const Json& a, const Json& b) {
  if (a.is_number() && b.is_number()) return a.get<double>() == b.get<double>();
  return a == b;
}

// A null code counts as missing and also falls back to service_code.
Json line_code(const Json& item) {
  const Json& code = field(item, "code");
  return code.is_null() ? field(item, "service_code") : code;
}

// Mechanism becomes a boolean: 1 gives true, while null, 0 or a missing key gives false, so absent
// and false compare equal.
Json item_line(const Json& item) {
  return Json{{"code", line_code(item)},
              {"quantity", field(item, "quantity")},
              {"unit_price", field(item, "unit_price")},
              {"mechanism", field(item, "mechanism").is_boolean() ? field(item, "mechanism")
                                                                  : Json(field(item, "mechanism") == Json(1))}};
}

Json expense_line(const Json& expense) {
  return Json{{"description", field(expense, "description")}, {"amount", field(expense, "amount")}};
}

Json total_of(const Json& record) {
  const Json& total = field(field(record, "calculations"), "total");
  return total.is_null() ? field(record, "total") : total;
}

class Changes {
 public:
  void add(const char* name, const Json& before, const Json& after, Json position = nullptr) {
    if (same(before, after)) return;
    list_.push_back(Json{{"field", name}, {"position", std::move(position)}, {"before", before}, {"after", after}});
  }

  // Lines are compared by their position: a line present on both sides changes field by field.
  void lines(const Json& before, const Json& after, const char* whole, Json (*line)(const Json&)) {
    // A side that is not an array counts as having no lines. No lines are matched by content:
    // going from [A, B] to [B] reports A's differing fields at position 1 and B as removed at
    // position 2.
    const std::size_t count = std::max(before.is_array() ? before.size() : 0, after.is_array() ? after.size() : 0);
    for (std::size_t i = 0; i < count; ++i) {
      const bool has_before = before.is_array() && i < before.size();
      const bool has_after = after.is_array() && i < after.size();
      const Json position = static_cast<std::int64_t>(i + 1);
      if (has_before != has_after) {
        add(whole, has_before ? line(before[i]) : Json(), has_after ? line(after[i]) : Json(), position);
        continue;
      }
      const Json a = line(before[i]);
      const Json b = line(after[i]);
      // Both sides come from the same line function, so b has every key of a and at() finds it.
      for (const auto& [key, value] : a.items()) add(key.c_str(), value, b.at(key), position);
    }
  }

  // Moves the list out, so call it last.
  Json take() { return std::move(list_); }

 private:
  Json list_ = Json::array();
};

}  // namespace

Json edit_changes(const Json& before, const Json& after) {
  Changes changes;
  if (!before.is_object() || !after.is_object()) return changes.take();
  changes.add("work_date", field(before, "work_date"), field(after, "work_date"));
  changes.add("address", field(before, "address"), field(after, "address"));
  changes.add("workers", field(before, "workers"), field(after, "workers"));
  changes.lines(field(before, "items"), field(after, "items"), "item", item_line);
  changes.lines(field(before, "expenses"), field(after, "expenses"), "expense", expense_line);
  for (const char* key :
       {"work_coefficient", "transport_coefficient", "transport_price", "mechanism_rate", "vat_rate"}) {
    changes.add(key, field(before, key), field(after, key));
  }
  // The imported worksheet's editable form (after a reset) carries no total: nothing to compare then.
  if (!total_of(before).is_null() && !total_of(after).is_null()) {
    changes.add("total", total_of(before), total_of(after));
  }
  return changes.take();
}

}  // namespace oske::registry
