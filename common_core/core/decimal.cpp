/*
 * Keeps numbers exact as a big integer times a power of ten. Text is parsed into that pair, sums
 * and comparisons first bring both operands to the smaller exponent, and products add the
 * exponents; digits are dropped only in quantize and in the conversion to double. An integer has
 * no negative zero, so operations also pass a sign to the constructor, and it counts only when the
 * resulting coefficient is zero.
 */
#include "common_core/core/decimal.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>
#include <utility>

namespace oske::core {
namespace {

using Coefficient = Decimal::Coefficient;

// Compares with ASCII directly, so neither the locale nor digits of other scripts can change what
// parse accepts.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// 10^n; the calculation only ever needs small powers, so those come from a table built once.
Coefficient pow10(int n) {
  // Holds 10^0 to 10^63, built on the first call.
  static const std::array<Coefficient, 64> table = [] {
    std::array<Coefficient, 64> t;
    t[0] = 1;
    for (size_t i = 1; i < t.size(); ++i) t[i] = t[i - 1] * 10;
    return t;
  }();
  // `n` must not be negative, since it would turn into a huge index. Callers meet this by
  // subtracting the smaller exponent from the larger.
  if (n < static_cast<int>(table.size())) return table[static_cast<size_t>(n)];
  return boost::multiprecision::pow(Coefficient(10), static_cast<unsigned>(n));
}

// Both coefficients brought to the smaller exponent.
std::pair<Coefficient, Coefficient> aligned(const Decimal& a, const Decimal& b, int& exponent) {
  // Scaling toward the smaller exponent only multiplies, so nothing is lost: 1.5 and 0.25 become
  // 150 and 25 with exponent -2.
  exponent = std::min(a.exponent(), b.exponent());
  Coefficient ca = a.coefficient();
  Coefficient cb = b.coefficient();
  if (a.exponent() > exponent) ca *= pow10(a.exponent() - exponent);
  if (b.exponent() > exponent) cb *= pow10(b.exponent() - exponent);
  return {std::move(ca), std::move(cb)};
}

// The digits of |c|.
std::string magnitude_digits(const Coefficient& c) {
  // Up to 18 digits fit a long long, and negating such a value cannot overflow; longer ones take
  // the slower big-integer route.
  if (c >= -999999999999999999LL && c <= 999999999999999999LL) {
    const long long v = c.convert_to<long long>();
    return std::to_string(v < 0 ? -v : v);
  }
  return Coefficient(boost::multiprecision::abs(c)).str();
}

enum class Rounding { kHalfUp, kCeiling };

Decimal quantize(const Decimal& d, int places, Rounding rounding) {
  const int target = -places;
  // No digits need dropping, so the coefficient only gains zeros: 1e2 at two places becomes 10000
  // with exponent -2, which is 100.00.
  if (d.exponent() >= target) {
    return Decimal(d.coefficient() * pow10(d.exponent() - target), target, d.sign_bit());
  }
  const Coefficient divisor = pow10(target - d.exponent());
  Coefficient q = d.coefficient() / divisor;  // truncates toward zero
  // The remainder has the sign of the dividend, and both rounding modes rely on that.
  const Coefficient r = d.coefficient() - q * divisor;
  if (!r.is_zero()) {
    if (rounding == Rounding::kHalfUp) {
      // Doubling the remainder avoids a fraction. For -0.125 at two places, q is -12 and r is -5;
      // 10 >= 10, so q moves away from zero to -13.
      if (2 * boost::multiprecision::abs(r) >= divisor) q += r.sign();
    } else if (r.sign() > 0) {
      // Only a positive remainder needs a step up; for a negative value truncation has already
      // gone toward plus infinity, so -0.125 gives -0.12.
      q += 1;
    }
  }
  // Passing the old sign makes -0.001 end as -0.00 when q is zero.
  return Decimal(std::move(q), target, d.sign_bit());
}

}  // namespace

Decimal::Decimal(long long value) : coefficient_(value) {}

Decimal::Decimal(Coefficient coefficient, int exponent, bool negative_zero)
    : coefficient_(std::move(coefficient)), exponent_(exponent), negative_zero_(negative_zero) {}

// A single cursor moves through sign, digits, fraction and exponent, and the text is accepted only
// if it ends up at the very end.
std::optional<Decimal> Decimal::parse(std::string_view s) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  const size_t int_begin = i;
  while (i < s.size() && is_digit(s[i])) ++i;
  const std::string_view int_digits = s.substr(int_begin, i - int_begin);
  std::string_view frac_digits;
  if (i < s.size() && s[i] == '.') {
    const size_t frac_begin = ++i;
    while (i < s.size() && is_digit(s[i])) ++i;
    frac_digits = s.substr(frac_begin, i - frac_begin);
  }
  if (int_digits.empty() && frac_digits.empty()) return std::nullopt;

  std::int64_t written_exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
    const size_t exp_begin = i;
    while (i < s.size() && is_digit(s[i])) {
      // Saturate: anything this large is refused below anyway.
      if (written_exponent < 100000000) written_exponent = written_exponent * 10 + (s[i] - '0');
      ++i;
    }
    if (i == exp_begin) return std::nullopt;
    if (exp_negative) written_exponent = -written_exponent;
  }
  if (i != s.size()) return std::nullopt;

  std::string digits;
  digits.reserve(int_digits.size() + frac_digits.size());
  digits.append(int_digits);
  digits.append(frac_digits);
  // Leading zeros do not count toward MAX_DIGITS, but trailing ones do. A text of zeros alone
  // leaves nothing here and gives the coefficient 0.
  const size_t first_significant = digits.find_first_not_of('0');
  const std::string_view significant =
      first_significant == std::string::npos ? std::string_view() : std::string_view(digits).substr(first_significant);
  if (significant.size() > static_cast<size_t>(MAX_DIGITS)) return std::nullopt;
  // Each fraction digit lowers the exponent by one: "1.5E-3" becomes 15 with exponent -4. The
  // limit applies to this final exponent, and to zeros as well.
  const std::int64_t exponent = written_exponent - static_cast<std::int64_t>(frac_digits.size());
  if (exponent > MAX_EXPONENT || exponent < -MAX_EXPONENT) return std::nullopt;

  Coefficient coefficient = 0;
  if (significant.size() <= 18) {  // the usual case; the generic text constructor is much slower
    std::uint64_t small = 0;
    for (char c : significant) small = small * 10 + static_cast<std::uint64_t>(c - '0');
    coefficient = small;
  } else {
    coefficient = Coefficient(std::string(significant));
  }
  // Negating zero changes nothing, so for "-0" the minus survives only through the flag passed
  // below.
  if (negative) coefficient = -coefficient;
  return Decimal(std::move(coefficient), static_cast<int>(exponent), negative);
}

Decimal Decimal::operator-() const {
  Coefficient negated = coefficient_;
  negated.backend().negate();  // in place; the expression-template form trips a false uninitialized warning
  return Decimal(std::move(negated), exponent_, !sign_bit());
}

// A zero sum is negative only when both operands are; 1.5 - 1.50 gives a plain 0.00.
Decimal operator+(const Decimal& a, const Decimal& b) {
  int exponent = 0;
  auto [ca, cb] = aligned(a, b, exponent);
  return Decimal(ca + cb, exponent, a.sign_bit() && b.sign_bit());
}

Decimal operator*(const Decimal& a, const Decimal& b) {
  return Decimal(a.coefficient_ * b.coefficient_, a.exponent_ + b.exponent_, a.sign_bit() != b.sign_bit());
}

// Signs are settled first, which spares the scaling and makes zeros equal whatever their exponent
// or sign flag.
int Decimal::compare(const Decimal& a, const Decimal& b) {
  if (a.sign() != b.sign()) return a.sign() < b.sign() ? -1 : 1;
  if (a.sign() == 0) return 0;
  int exponent = 0;
  auto [ca, cb] = aligned(a, b, exponent);
  return ca.compare(cb) < 0 ? -1 : (ca == cb ? 0 : 1);
}

Decimal Decimal::quantize_half_up(int places) const { return quantize(*this, places, Rounding::kHalfUp); }

Decimal Decimal::quantize_ceiling(int places) const { return quantize(*this, places, Rounding::kCeiling); }

std::string Decimal::to_string() const {
  std::string digits = magnitude_digits(coefficient_);
  std::string out = sign_bit() ? "-" : "";
  if (exponent_ >= 0) {
    out += digits;
    // Zero gets no extra zeros, so 0e5 prints as "0".
    if (!is_zero()) out.append(static_cast<size_t>(exponent_), '0');
    return out;
  }
  const size_t places = static_cast<size_t>(-exponent_);
  // Pads until one digit stands before the point: 15 with exponent -4 becomes "00015", then
  // "0.0015".
  if (digits.size() <= places) digits.insert(0, places + 1 - digits.size(), '0');
  out += digits.substr(0, digits.size() - places);
  out += '.';
  out += digits.substr(digits.size() - places);
  return out;
}

double Decimal::to_double() const {
  const bool negative = sign_bit();
  if (is_zero()) return negative ? -0.0 : 0.0;
  const std::string digits = magnitude_digits(coefficient_);
  // Going through text lets from_chars round once, to the nearest double; scaling by a power of
  // ten in floating point could round more than once.
  const std::string text = digits + "e" + std::to_string(exponent_);
  double value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // from_chars reports overflow and underflow with the same error and leaves `value` unchanged.
    // The exponent of the leading digit tells them apart: 400 for 1e400, -400 for 1e-400.
    const long long adjusted = static_cast<long long>(exponent_) + static_cast<long long>(digits.size()) - 1;
    value = adjusted > 0 ? HUGE_VAL : 0.0;
  }
  return negative ? -value : value;
}

}  // namespace oske::core
