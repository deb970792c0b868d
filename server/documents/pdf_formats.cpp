/*
 * Turns stored JSON values into printable numbers, prices and dates, and shortens long texts. The
 * number formats first reduce a value to a double in number_or_zero, then print it with printf,
 * and trim zeros or swap the decimal separator on the resulting text. Those text steps search for
 * '.', so they depend on a numeric locale whose decimal separator is a point. Units are added
 * last, after the swap.
 */
#include "server/documents/pdf_formats.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "common_core/core/json_values.h"
#include "platform/local_time.h"

namespace oske::documents {
namespace {

// `pattern` must hold exactly one conversion, for a double. Even the largest double with two
// decimals takes 312 characters, so the fixed buffer normally suffices; otherwise the length
// snprintf returned sizes a second pass.
std::string printf_double(const char* pattern, double value) {
  char buffer[512];
  int n = std::snprintf(buffer, sizeof buffer, pattern, value);
  if (n < 0) return {};
  if (static_cast<std::size_t>(n) < sizeof buffer) return std::string(buffer, static_cast<std::size_t>(n));
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), pattern, value);
  big.resize(static_cast<std::size_t>(n));
  return big;
}

std::string with_separator(std::string text, char separator) {
  std::replace(text.begin(), text.end(), '.', separator);
  return text;
}

// Digits only, since from_chars alone would also take a minus sign; a number too large for int is
// refused through ec.
bool parse_int(std::string_view text, int& out) {
  if (text.empty()) return false;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && ptr == text.data() + text.size();
}

// The lower bounds come before the casts, which would turn a negative into a huge unsigned value;
// ok() then settles month lengths and leap years.
bool valid_date(int year, int month, int day) {
  if (year < 1 || month < 1 || month > 12 || day < 1) return false;
  std::chrono::year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                  std::chrono::day{static_cast<unsigned>(day)}};
  return ymd.ok();
}

}  // namespace

double number_or_zero(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    std::size_t begin = text.find_first_not_of(" \t\r\n");
    std::size_t end = text.find_last_not_of(" \t\r\n");
    // A blank text leaves both positions at npos, so it has to return before they are used as
    // offsets.
    if (begin == std::string::npos) return 0.0;
    const char* first = text.data() + begin;
    const char* last = text.data() + end + 1;
    if (*first == '+') ++first;
    double out = 0.0;
    auto [ptr, ec] = std::from_chars(first, last, out);
    // The whole trimmed text must be a number: "3.5 kg" and "2,5" give 0. from_chars also reads
    // "inf" and "nan", which isfinite turns away.
    if (ec == std::errc() && ptr == last && std::isfinite(out)) return out;
  }
  return 0.0;
}

std::string general_number(double value, char separator) {
  return with_separator(printf_double("%g", value), separator);
}

std::string invoice_money(double value) { return with_separator(printf_double("%.2f", value), ',') + " €"; }
std::string invoice_money(const Json& value) { return invoice_money(number_or_zero(value)); }

std::string report_money(double value) { return printf_double("%.2f", value) + " EUR"; }
std::string report_money(const Json& value) { return report_money(number_or_zero(value)); }

namespace {

// `value` with `places` decimals (nearest from the double), then trailing zeros dropped down to `keep` decimals.
std::string trimmed_fixed(double value, int places, int keep) {
  char pattern[16];
  std::snprintf(pattern, sizeof pattern, "%%.%df", places);
  std::string text = printf_double(pattern, value);
  const std::size_t point = text.find('.');
  if (point == std::string::npos) return text;
  std::size_t end = text.size();
  while (end > point + 1 + static_cast<std::size_t>(keep) && text[end - 1] == '0') --end;
  // Reached with keep 0: "2.000000" shrinks to "2." and then to "2". With keep 2, "2.5000" stops
  // at "2.50".
  if (end == point + 1) --end;
  text.resize(end);
  return text;
}

}  // namespace

std::string quantity_text(const Json& value) {
  double q = number_or_zero(value);
  // The comparison replaces negative zero, which would print as "-0".
  if (std::isfinite(q) && std::floor(q) == q) return printf_double("%.0f", q == 0.0 ? 0.0 : q);
  // The general format's six significant digits would print 1234.567 as 1234,57, and the row's product would not
  // check; the exponent form stays only for values no worksheet has.
  if (!std::isfinite(q) || std::abs(q) >= 1e15 || std::abs(q) < 5e-7) return general_number(q, ',');
  return with_separator(trimmed_fixed(q, 6, 0), ',');
}

std::string invoice_unit_price(const Json& value) {
  return with_separator(trimmed_fixed(number_or_zero(value), 4, 2), ',') + " €";
}

std::string report_unit_price(const Json& value) { return trimmed_fixed(number_or_zero(value), 4, 2) + " EUR"; }

std::string label_number(const Json& value) {
  std::string text = printf_double("%.4f", number_or_zero(value));
  // Only decimals may lose zeros: 100 prints as "100.0000" and trimming stops at the point,
  // leaving "100" once that is gone.
  if (text.find('.') != std::string::npos) {
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
  }
  return with_separator(text, ',');
}

std::string report_label_number(const Json& value) { return general_number(number_or_zero(value), '.'); }

std::string pdf_date(const Json& value) {
  if (value.is_null()) return {};
  std::string text = core::value_text(value);
  std::string_view head = std::string_view(text).substr(0, 10);
  std::size_t dash1 = head.find('-');
  std::size_t dash2 = dash1 == std::string_view::npos ? dash1 : head.find('-', dash1 + 1);
  int year = 0, month = 0, day = 0;
  if (dash2 != std::string_view::npos && dash1 == 4) {
    std::string_view m = head.substr(dash1 + 1, dash2 - dash1 - 1);
    std::string_view d = head.substr(dash2 + 1);
    // One-digit months and days pass, but a time right after a short date does not: "2025-5-3T10"
    // leaves "3T1" as the day and prints as stored.
    if (m.size() <= 2 && d.size() <= 2 && parse_int(head.substr(0, 4), year) && parse_int(m, month) &&
        parse_int(d, day) && valid_date(year, month, day)) {
      char out[40];
      std::snprintf(out, sizeof out, "%02d.%02d.%04d", day, month, year);
      return out;
    }
  }
  return text;
}

std::string report_date(const Json& value) {
  std::string text = pdf_date(value);
  return text.empty() ? "—" : text;
}

std::string generation_stamp(std::chrono::system_clock::time_point at) {
  std::time_t t = std::chrono::system_clock::to_time_t(at);
  const std::tm tm = platform::local_time(t);
  char buffer[32];
  std::size_t n = std::strftime(buffer, sizeof buffer, "%d.%m.%Y %H:%M:%S", &tm);
  return "PDF ģenerēts: " + std::string(buffer, n);
}

std::string cut_chars(std::string_view text, std::size_t limit) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  std::size_t count = 0;
  for (; count < limit && i < length; ++count) U8_FWD_1(s, i, length);
  // The end was reached within the limit, so nothing is cut; this also covers an empty text with
  // limit 0.
  if (i == length) return std::string(text);
  if (limit == 0) return {};
  // One character gives way to the ellipsis, so the cut text keeps the limit.
  int32_t keep = i;
  // Steps back over one whole code point. For "abcd" with limit 1, i is 1 and keep becomes 0,
  // leaving only the ellipsis. A limit of 0 has to return earlier, as there is nothing to step
  // back over.
  U8_BACK_1(s, 0, keep);
  std::string out(text.substr(0, static_cast<std::size_t>(keep)));
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out + "…";
}

}  // namespace oske::documents
