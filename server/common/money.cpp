/*
 * Reads numbers through the core's parser with null and the euro sign refused, and can round them
 * to cents.
 */
#include "server/common/money.h"

#include "common_core/core/money.h"

namespace oske::server {

Decimal strict_dec(const Json& value, std::string_view label) {
  return core::dec_with(value, label, core::DecRules{.null_is_zero = false, .strip_euro = false});
}

Decimal strict_money_round(const Json& value) { return strict_dec(value).quantize_half_up(2); }

}  // namespace oske::server
