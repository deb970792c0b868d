/*
 * Reads, validates and stores two settings, the office percentage and the accounting period, and
 * computes the pay split of a worksheet. Input is validated before a connection is opened for
 * writing, so a refused value leaves the stored one alone. Both save functions write the row with
 * id 1 and then return what the matching read function finds. The percentage check is shared by
 * saving, reading and the pay split, so all three accept the same values.
 */
#include "server/office/settings.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>
#include <regex>
#include <vector>

#include "common_core/core/errors.h"
#include "common_core/core/json_values.h"
#include "common_core/core/money.h"
#include "common_core/core/text.h"
#include "server/common/payroll_split.h"
#include "server/objects/periods.h"
#include "server/office/office_messages.h"
#include "server/store/connection.h"

namespace oske::office {
namespace {

using core::Decimal;

// Texts such as "NaN" or "-Infinity" are numbers, only not finite ones: they get the range message.
bool names_non_finite(std::string text) {
  // Only one sign is removed: "-Infinity" matches below, while "--inf" does not and is left to the
  // decimal parser.
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.erase(0, 1);
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return text == "inf" || text == "infinity" || text == "nan" || text == "snan";
}

Decimal amount(const Json& calculations, const char* key) {
  if (!calculations.is_object()) return Decimal(0);
  auto it = calculations.find(key);
  if (it == calculations.end()) return Decimal(0);
  return core::dec(*it);
}

// Duplicates are merged on the whitespace-collapsed text before folding, so "Zane  Ozola" and
// "Zane Ozola" become one worker, but "Zane" and "zane" stay two.
std::vector<std::string> worker_names(const Json& data) {
  std::vector<std::string> names;
  if (!data.is_object()) return names;
  auto it = data.find("workers");
  if (it == data.end() || !it->is_array()) return names;
  for (const Json& entry : *it) {
    std::string name = core::collapse_whitespace(core::value_text(entry));
    if (name.empty() || std::find(names.begin(), names.end(), name) != names.end()) continue;
    names.push_back(std::move(name));
  }
  // Equal folded forms keep the order in which the worksheet lists them.
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(names.size());
  // The name is moved only when the pair is built, after fold_case has returned, so the key is
  // made from the intact text.
  for (std::string& name : names) keyed.emplace_back(core::fold_case(name), std::move(name));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  names.clear();
  for (auto& entry : keyed) names.push_back(std::move(entry.second));
  return names;
}

// A value that is not text is turned into text rather than refused here; the number 20250201 then
// fails the date pattern.
std::string period_text(const Json& data, const char* key) {
  if (!data.is_object()) return {};
  auto it = data.find(key);
  if (it == data.end()) return {};
  return core::trim_whitespace(core::value_text(*it));
}

}  // namespace

Decimal payroll_percent(const Json& value) {
  std::optional<Decimal> parsed;
  if (value.is_number_integer() || value.is_number_unsigned()) {
    // Going through the printed digits keeps large integers exact, so they reach the range check
    // unrounded.
    parsed = Decimal::parse(value.dump());
  } else if (value.is_number_float()) {
    double number = value.get<double>();
    if (!std::isfinite(number)) throw ValidationError(std::string(PERCENT_RANGE));
    parsed = Decimal::parse(double_repr(number));
  } else if (value.is_string()) {
    std::string text = core::trim_whitespace(value.get_ref<const std::string&>());
    if (names_non_finite(text)) throw ValidationError(std::string(PERCENT_RANGE));
    parsed = Decimal::parse(text);
  }
  // Null, booleans, arrays and objects match no branch above and arrive here empty, as does text
  // the decimal parser rejects, such as "45,5".
  if (!parsed) throw ValidationError(std::string(PERCENT_MISSING));
  const Decimal& percent = *parsed;
  // Rounding to two places must not change the value: 45.555 becomes 45.56 and is refused, while
  // 45.50 passes and keeps its trailing zero.
  if (percent < Decimal(0) || percent > Decimal(100) || percent.quantize_half_up(2) != percent) {
    throw ValidationError(std::string(PERCENT_RANGE));
  }
  return percent;
}

Json payroll_settings() {
  std::string stored = store::with_db([](store::Db& db) {
    auto row = db.query_one("SELECT office_percent FROM payroll_settings WHERE id = 1");
    // Without a stored row the office share is 45.
    return row ? row->text("office_percent") : std::string("45");
  });
  Decimal percent = payroll_percent(Json(stored));
  Json out = Json::object();
  out["office_percent"] = core::fnum(percent);
  // The subtraction is done in decimals before conversion to a JSON number, so 33.33 gives 66.67
  // exactly.
  out["workers_percent"] = core::fnum(Decimal(100) - percent);
  return out;
}

Json save_payroll_settings(const Json& data) {
  // A missing key or a non-object becomes null, which payroll_percent refuses with
  // PERCENT_MISSING.
  Json value = data.is_object() && data.contains("office_percent") ? data.at("office_percent") : Json();
  Decimal percent = payroll_percent(value);
  store::with_db([&](store::Db& db) {
    db.run(
        "INSERT INTO payroll_settings(id, office_percent) VALUES (1, ?) "
        "ON CONFLICT(id) DO UPDATE SET office_percent = excluded.office_percent",
        percent.to_string());
  });
  return payroll_settings();
}

Json payroll_snapshot(const Json& data, const Json& office_percent) {
  Decimal percent = payroll_percent(office_percent);
  Json calculations = data.is_object() && data.contains("calculations") ? data.at("calculations") : Json();
  std::vector<std::string> names = worker_names(data);
  // For a base of 100.00 + 11.11 at 45 %, the office gets 49.9995 rounded to 50.00 and the fund is
  // 6111 cents, or 2037 for each of three workers.
  const server::PayrollSplit split = server::split_payroll(
      amount(calculations, "service_base"), amount(calculations, "work_coefficient_amount"), percent, names.size());
  Json shares = Json::array();
  for (std::size_t i = 0; i < names.size(); ++i) {
    Json share = Json::object();
    share["name"] = names[i];
    // Shares pair with names by position, so the sorted order decides who receives the remainder
    // cents.
    share["gross_cents"] = split.share_cents[i];
    shares.push_back(std::move(share));
  }

  Json out = Json::object();
  out["version"] = 1;
  out["office_percent"] = core::fnum(percent);
  out["base"] = core::fnum(split.base);
  out["office_amount"] = core::fnum(split.office_amount);
  out["fund_cents"] = split.fund_cents;
  out["shares"] = std::move(shares);
  out["unallocated_cents"] = split.unallocated_cents;
  return out;
}

PeriodDate parse_period_date(const std::string& text, const std::string& field) {
  static const std::regex PATTERN(R"(([0-9]{4})-([0-9]{1,2})-([0-9]{1,2}))");
  std::smatch match;
  // The whole text must match, so surrounding blanks are refused here and callers trim first. The
  // fixed digit counts also keep the conversions below from overflowing.
  if (!std::regex_match(text, match, PATTERN)) throw ValidationError(std::string(PERIOD_INVALID), field);
  PeriodDate date{std::stoi(match[1].str()), static_cast<unsigned>(std::stoul(match[2].str())),
                  static_cast<unsigned>(std::stoul(match[3].str()))};
  std::chrono::year_month_day ymd{std::chrono::year{date.year}, std::chrono::month{date.month},
                                  std::chrono::day{date.day}};
  // The calendar check refuses days such as 2025-02-30 but accepts year 0, hence the separate test
  // of the year.
  if (date.year < 1 || !ymd.ok()) throw ValidationError(std::string(PERIOD_INVALID), field);
  return date;
}

Json accounting_period_settings() {
  return store::with_db([](store::Db& db) {
    auto [from, to] = objects::accounting_period_dates(db);
    Json out = Json::object();
    out["date_from"] = from;
    out["date_to"] = to;
    return out;
  });
}

Json save_accounting_period_settings(const Json& data) {
  std::string date_from = period_text(data, "date_from");
  std::string date_to = period_text(data, "date_to");
  // The start is parsed first, so when both dates are wrong the refusal names date_from.
  PeriodDate from = parse_period_date(date_from, "date_from");
  PeriodDate to = parse_period_date(date_to, "date_to");
  // Compares numbers, not text: as text "2025-10-1" would sort before "2025-9-30", because months
  // may have one digit.
  auto key = [](const PeriodDate& d) { return std::tuple(d.year, d.month, d.day); };
  if (key(from) > key(to)) throw ValidationError(std::string(PERIOD_ORDER), "date_to");
  store::with_db([&](store::Db& db) {
    db.run(
        "INSERT INTO accounting_period_settings(id, date_from, date_to) VALUES (1, ?, ?) "
        "ON CONFLICT(id) DO UPDATE SET date_from = excluded.date_from, date_to = excluded.date_to",
        date_from, date_to);
  });
  return accounting_period_settings();
}

}  // namespace oske::office
