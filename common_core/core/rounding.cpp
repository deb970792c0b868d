#include "common_core/core/rounding.h"

#include <charconv>
#include <cmath>

namespace oske::core {

double round_half_even(double value, int places) {
  // From 2^52 on every double is a whole number, so there is nothing to round (and the fixed text would be long).
  if (!std::isfinite(value) || std::fabs(value) >= 4503599627370496.0) return value;
  // to_chars with a precision prints the exact binary value correctly rounded, ties to even (as printf does).
  char text[64];
  const auto printed = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, places);
  double rounded = value;
  std::from_chars(text, printed.ptr, rounded);
  return rounded;
}

}  // namespace oske::core
