#pragma once

namespace oske::core {

// `value` correctly rounded to `places` decimal places: the decimal nearest to the exact binary value, an exact
// tie going to the even last digit, read back as the nearest double. 0.125 (exact in binary) → 0.12, 0.375 → 0.38,
// 2.675 (just below in binary) → 2.67. Not std::round(x * 100) / 100, which rounds the product, not the value.
// Non-finite values and values too large to have a fraction come back unchanged; `places` is 0..17.
double round_half_even(double value, int places);

}  // namespace oske::core
