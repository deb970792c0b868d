#include "server/common/money.h"

#include "common_core/core/money.h"

namespace oske::server {

Decimal dec(const Json& value, std::string_view label) {
  return core::dec_with(value, label, core::DecRules{.null_is_zero = false, .strip_euro = false});
}

Decimal money_round(const Json& value) { return dec(value).quantize_half_up(2); }

Decimal percent_up(const Json& value) { return dec(value).quantize_ceiling(2); }

}  // namespace oske::server
