#pragma once

#include <string_view>

#include "common_core/core/core_messages.h"
#include "common_core/core/decimal.h"
#include "common_core/core/json_text.h"

namespace oske::core {

// Reads a worksheet value as a decimal. Booleans, arrays and objects are refused; null reads as 0; an integer by
// its digits; a double by its shortest round-trip text (0.1 is one tenth, 2.675 is 2.675); a text after turning
// commas into points, removing every "€" and trimming white space. The text must then be a plain decimal number
// (see Decimal::parse). Refusal: ValidationError(number_invalid(label)).
Decimal dec(const Json& value, std::string_view label = NUMBER_LABEL);

// dec(value) rounded to cents, halves away from zero (0.125 → 0.13, −0.125 → −0.13).
Decimal money_round(const Json& value);
Decimal money_round(const Decimal& value);

// dec(value) rounded to cents toward plus infinity (0.121 → 0.13, −0.125 → −0.12).
Decimal percent_up(const Json& value);
Decimal percent_up(const Decimal& value);

// The IEEE double nearest to `value`: how calculated amounts leave the core.
double fnum(const Decimal& value);

// The shared parser behind the core's and the server's dec: the two differ only in these two switches.
struct DecRules {
  bool null_is_zero = true;
  bool strip_euro = true;
};
Decimal dec_with(const Json& value, std::string_view label, DecRules rules);

}  // namespace oske::core
