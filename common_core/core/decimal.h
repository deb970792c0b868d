#pragma once

#include <boost/multiprecision/cpp_int.hpp>
#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace oske::core {

// An exact decimal number: coefficient × 10^exponent, with unlimited precision. Arithmetic never rounds; only
// the two quantize operations do. Like the decimal arithmetic the worksheet formulas were written for, a zero keeps
// a sign (so a line of -0.001 rounds to -0.00 and leaves the system as the double -0.0); zeros compare equal.
class Decimal {
 public:
  using Coefficient = boost::multiprecision::cpp_int;

  // Refuse texts that would build absurd numbers (a code can carry megabytes of digits, or "1e999999999"):
  // more significant digits or a larger exponent than this makes the text "not a number".
  static constexpr int MAX_DIGITS = 500;
  static constexpr int MAX_EXPONENT = 500;

  Decimal() = default;
  Decimal(long long value);  // NOLINT(google-explicit-constructor): integers are decimals
  Decimal(Coefficient coefficient, int exponent, bool negative_zero = false);

  // Parses [sign] digits [. digits] [(e|E) [sign] digits], with digits on at least one side of the point and
  // nothing else (no white space, no separators, no infinity or NaN). The exponent is kept as written
  // ("0.10" has two decimals). std::nullopt when the text is not such a number or exceeds the limits above.
  static std::optional<Decimal> parse(std::string_view s);

  const Coefficient& coefficient() const { return coefficient_; }
  int exponent() const { return exponent_; }

  bool is_zero() const { return coefficient_.is_zero(); }
  int sign() const { return coefficient_.sign(); }
  bool sign_bit() const { return coefficient_.sign() < 0 || (is_zero() && negative_zero_); }

  Decimal operator-() const;
  friend Decimal operator+(const Decimal& a, const Decimal& b);
  friend Decimal operator-(const Decimal& a, const Decimal& b) { return a + (-b); }
  friend Decimal operator*(const Decimal& a, const Decimal& b);
  Decimal& operator+=(const Decimal& b) { return *this = *this + b; }

  friend bool operator==(const Decimal& a, const Decimal& b) { return compare(a, b) == 0; }
  friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) { return compare(a, b) <=> 0; }

  // value ÷ 100, exact (only the exponent moves).
  Decimal divided_by_100() const { return Decimal(coefficient_, exponent_ - 2, negative_zero_); }

  // The value with exactly `places` decimals: halves away from zero, or toward plus infinity.
  Decimal quantize_half_up(int places) const;
  Decimal quantize_ceiling(int places) const;

  // Plain decimal text with the exponent kept as digits: "45", "45.5", "0.10", "-0.00", "4500" for 45e2.
  std::string to_string() const;

  // The IEEE double nearest to the exact value (±inf beyond the double range, ±0 below it).
  double to_double() const;

 private:
  static int compare(const Decimal& a, const Decimal& b);

  Coefficient coefficient_ = 0;
  int exponent_ = 0;
  bool negative_zero_ = false;  // meaningful only while the coefficient is zero
};

}  // namespace oske::core
