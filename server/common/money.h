#pragma once

#include <string_view>

#include "common_core/core/core_messages.h"
#include "common_core/core/decimal.h"
#include "common_core/core/json_text.h"
#include "common_core/core/money.h"

namespace oske::server {

using core::Decimal;

// The server's stricter number reading, for values the office types in (office edits, catalog prices). As
// core::dec, except that null is refused and "€" is not removed (so "12,50 €" is refused); commas still read as
// points and white space around the number is ignored. Refusal: ValidationError(core::number_invalid(label)).
// Named apart from the core's reading so that a call says which of the two rules it follows.
Decimal strict_dec(const Json& value, std::string_view label = core::NUMBER_LABEL);

// strict_dec(value) rounded to cents, halves away from zero. A Decimal is rounded with core::money_round.
Decimal strict_money_round(const Json& value);

// The IEEE double nearest to `value`: the core's own function.
using core::fnum;

}  // namespace oske::server
