/*
 * Turns a JSON value into a Decimal, then rounds it or converts it to a double. Null and signed
 * integers are settled at once. Larger unsigned integers, doubles and texts are brought to one
 * text form that Decimal::parse accepts or rejects. The Json overloads of the rounding functions
 * read through dec, so they refuse the same values with the same message.
 */
#include "common_core/core/money.h"

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "common_core/core/core_messages.h"
#include "common_core/core/errors.h"
#include "common_core/core/text.h"

namespace oske::core {
namespace {

[[noreturn]] void refuse(std::string_view label) { throw ValidationError(number_invalid(label)); }

// One pass: erasing in place would make a text of many signs quadratic.
void remove_all(std::string& text, std::string_view what) {
  // `what` must not be empty: find would match at `from` each time and the loop would never
  // advance.
  std::string kept;
  kept.reserve(text.size());
  for (size_t from = 0;;) {
    const size_t at = text.find(what, from);
    kept.append(text, from, at == std::string::npos ? std::string::npos : at - from);
    if (at == std::string::npos) break;
    from = at + what.size();
  }
  text = std::move(kept);
}

}  // namespace

Decimal dec_with(const Json& value, std::string_view label, DecRules rules) {
  std::string text;
  switch (value.type()) {
    case Json::value_t::null:
      if (rules.null_is_zero) return Decimal(0);
      refuse(label);
    case Json::value_t::number_integer:
      return Decimal(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      // An unsigned value can exceed the int64 range, so it goes through its digits.
      text = std::to_string(value.get<std::uint64_t>());
      break;
    case Json::value_t::number_float:
      text = double_repr(value.get<double>());  // non-finite values come out as words and are refused below
      break;
    case Json::value_t::string:
      text = value.get<std::string>();
      break;
    default:  // booleans, arrays, objects
      refuse(label);
  }
  // Points already present stay, so "1.000,50" becomes "1.000.50" and is refused rather than read
  // as a thousand.
  for (char& c : text) {
    if (c == ',') c = '.';
  }
  // Removal comes before trimming: "12,50 €" leaves "12.50 ", whose last space the trim then takes
  // off.
  if (rules.strip_euro) remove_all(text, "€");
  const std::optional<Decimal> parsed = Decimal::parse(trim_whitespace(text));
  if (!parsed) refuse(label);
  return *parsed;
}

Decimal dec(const Json& value, std::string_view label) { return dec_with(value, label, DecRules{}); }

Decimal money_round(const Json& value) { return dec(value).quantize_half_up(2); }
Decimal money_round(const Decimal& value) { return value.quantize_half_up(2); }

Decimal percent_up(const Json& value) { return dec(value).quantize_ceiling(2); }
Decimal percent_up(const Decimal& value) { return value.quantize_ceiling(2); }

double fnum(const Decimal& value) { return value.to_double(); }

}  // namespace oske::core
