#include "server/common/money.h"

#include <array>
#include <charconv>
#include <cmath>

#include "common_core/core/money.h"

namespace oske::server {

Decimal dec(const Json& value, std::string_view label) {
  return core::dec_with(value, label, core::DecRules{.null_is_zero = false, .strip_euro = false});
}

Decimal money_round(const Json& value) { return dec(value).quantize_half_up(2); }

Decimal percent_up(const Json& value) { return dec(value).quantize_ceiling(2); }

double round_sum_cents(double value) {
  if (!std::isfinite(value)) return value;
  // to_chars with a precision rounds the exact binary value correctly (ties to even), as printf does; reading
  // the two-decimal text back gives the nearest double.
  std::array<char, 400> text{};
  auto written = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, 2);
  double rounded = 0;
  std::from_chars(text.data(), written.ptr, rounded);
  return rounded;
}

}  // namespace oske::server
