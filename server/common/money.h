#pragma once

#include <concepts>
#include <string_view>

#include "common_core/core/decimal.h"
#include "common_core/core/json_text.h"
#include "common_core/core/money.h"

namespace oske::server {

using core::Decimal;

// The server's stricter number reading, for values the office types in (office edits, catalog prices). As the
// core's dec, except that null is refused and "€" is not removed (so "12,50 €" is refused); commas still read as
// points and white space around the number is ignored. Refusal: ValidationError("Nederīga skaitliska " + label + ".").
Decimal dec(const Json& value, std::string_view label = "vērtība");

// dec(value) rounded to cents, halves away from zero; and toward plus infinity.
Decimal money_round(const Json& value);
Decimal percent_up(const Json& value);

// A decimal is rounded exactly as the core rounds it. These are templates so that an unqualified call with a
// Decimal, which also finds the core's overloads through the argument's namespace, picks the core's rather than
// being ambiguous; a qualified server:: call finds these.
template <std::same_as<Decimal> D>
Decimal money_round(const D& value) {
  return value.quantize_half_up(2);
}
template <std::same_as<Decimal> D>
Decimal percent_up(const D& value) {
  return value.quantize_ceiling(2);
}

// The IEEE double nearest to `value`: the core's own function.
using core::fnum;

}  // namespace oske::server
