/*
 * Turns a work date written in one of two forms into a zero-padded ISO date. The value is made
 * into trimmed text, then each form is tried by reading three digit groups, and a match counts
 * only if the calendar has that day. Refusals are thrown as ValidationError, with one message for
 * absent dates and another for unusable ones.
 */
#include "common_core/core/work_date.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "common_core/core/core_messages.h"
#include "common_core/core/errors.h"
#include "common_core/core/json_values.h"
#include "common_core/core/text.h"

namespace oske::core {
namespace {

struct Date {
  int year, month, day;
};

// Reads 1..max_len ASCII digits at `pos` that end at a separator or at the end.
std::optional<int> number(std::string_view s, size_t& pos, size_t min_len, size_t max_len) {
  const size_t begin = pos;
  int value = 0;
  // The limit keeps the value within four digits, so it cannot overflow. A longer run leaves a
  // digit behind that fails the caller's separator or end check: "02025-" stops at "0202" and then
  // meets "5".
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && pos - begin < max_len)
    value = value * 10 + (s[pos++] - '0');
  if (pos - begin < min_len) return std::nullopt;
  return value;
}

// Three numbers separated by `sep`, with the given digit counts, and nothing else.
std::optional<Date> three_fields(std::string_view s, char sep, bool year_first) {
  size_t pos = 0;
  const auto first = year_first ? number(s, pos, 4, 4) : number(s, pos, 1, 2);
  // The bounds test must come before s[pos++], which also steps over the separator.
  if (!first || pos >= s.size() || s[pos++] != sep) return std::nullopt;
  const auto month = number(s, pos, 1, 2);
  if (!month || pos >= s.size() || s[pos++] != sep) return std::nullopt;
  const auto last = year_first ? number(s, pos, 1, 2) : number(s, pos, 4, 4);
  if (!last || pos != s.size()) return std::nullopt;
  return year_first ? Date{*first, *month, *last} : Date{*last, *month, *first};
}

bool exists(const Date& d) { return is_calendar_date(d.year, d.month, d.day); }

}  // namespace

bool is_calendar_date(int year, int month, int day) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be checked before it is used as an index into days.
  if (year < 1 || month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= days[month - 1] + (month == 2 && leap ? 1 : 0);
}

std::string normalize_work_date(const Json& value) {
  const std::string text = truthy(value) ? trim_whitespace(value_text(value)) : std::string();
  if (text.empty()) throw ValidationError(std::string(WORK_DATE_MISSING));
  // The separator and the field order are tied together, so "2025.01.05" matches neither form.
  for (const bool year_first : {true, false}) {
    const auto date = three_fields(text, year_first ? '-' : '.', year_first);
    if (date && exists(*date)) {
      char out[48];
      std::snprintf(out, sizeof out, "%04d-%02d-%02d", date->year, date->month, date->day);
      return out;
    }
  }
  throw ValidationError(std::string(WORK_DATE_FORM));
}

}  // namespace oske::core
