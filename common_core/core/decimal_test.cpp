/*
 * Checks exact decimals from parsing through arithmetic and rounding to the final double. Most
 * results are compared as text, because to_string shows the kept decimals and the sign of zero,
 * which == ignores.
 */
#include "common_core/core/decimal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace oske::core {
namespace {

// A text that does not parse is reported as a failure and replaced by zero, so the remaining
// checks still run.
Decimal d(const std::string& text) {
  auto v = Decimal::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(Decimal());
}

TEST(DecimalTest, ParsesTheGrammarAndKeepsTheExponent) {
  const struct {
    const char* text;
    const char* plain;
  } cases[] = {
      {"45", "45"},
      {"45.5", "45.5"},
      {"0.10", "0.10"},
      {"-0.125", "-0.125"},
      {"+7", "7"},
      {".5", "0.5"},
      {"5.", "5"},
      {"1e3", "1000"},
      {"1.5E-3", "0.0015"},
      {"12e+0", "12"},
      {"-0", "-0"},
      {"-0.00", "-0.00"},
      {"007.50", "7.50"},
      {"0e5", "0"},
      {"123456789012345678901234567890.12", "123456789012345678901234567890.12"},
  };
  for (const auto& c : cases) EXPECT_EQ(d(c.text).to_string(), c.plain) << c.text;
}

TEST(DecimalTest, RefusesEverythingElse) {
  // The last two entries lie one step beyond the exponent limit; a zero coefficient does not
  // excuse "0e501".
  const char* bad[] = {"",      ".",   "-",       "+.", "1.2.3",       "1,5",    "1 000",
                       " 1",    "1e",  "1e+",     "e5", "0x10",        "inf",    "NaN",
                       "1_000", "--1", "1.5e3.0", "١٢", "1e999999999", "1e-501", "0e501"};
  for (const char* text : bad) EXPECT_FALSE(Decimal::parse(text).has_value()) << text;
  EXPECT_FALSE(Decimal::parse(std::string(Decimal::MAX_DIGITS + 1, '7')).has_value());
  std::string leading_zeros(10000, '0');
  leading_zeros.push_back('1');
  EXPECT_TRUE(Decimal::parse(leading_zeros).has_value());  // leading zeros are not significant digits
}

TEST(DecimalTest, ArithmeticIsExact) {
  EXPECT_EQ((d("0.1") + d("0.2")).to_string(), "0.3");
  // Equality goes by value, although the two print differently.
  EXPECT_EQ(d("0.3"), d("0.30"));
  EXPECT_EQ((d("2") * d("10.005")).to_string(), "20.010");
  // The result keeps the finer exponent of the two operands, and its zero has no minus.
  EXPECT_EQ((d("1.5") - d("1.50")).to_string(), "0.00");
  EXPECT_EQ(d("20.01").divided_by_100().to_string(), "0.2001");
  EXPECT_LT(d("-0.5"), d("0.1"));
  EXPECT_GT(d("1.0001"), d("1"));
  EXPECT_EQ(d("-0"), d("0"));
  EXPECT_EQ(d("1e2").sign(), 1);
  EXPECT_TRUE(d("0.000").is_zero());
}

TEST(DecimalTest, QuantizeHalfUpAndCeiling) {
  // The columns part on negative halves and on small remainders: -0.125 goes to -0.13 or -0.12,
  // and 0.121 to 0.12 or 0.13.
  const struct {
    const char* value;
    const char* half_up;
    const char* ceiling;
  } cases[] = {
      {"0.125", "0.13", "0.13"},    {"-0.125", "-0.13", "-0.12"},  {"0.121", "0.12", "0.13"},
      {"-0.121", "-0.12", "-0.12"}, {"2.675", "2.68", "2.68"},     {"4.9995", "5.00", "5.00"},
      {"7", "7.00", "7.00"},        {"1e2", "100.00", "100.00"},   {"-0.001", "-0.00", "-0.00"},
      {"0.005", "0.01", "0.01"},    {"0.0049999", "0.00", "0.01"}, {"12.3", "12.30", "12.30"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(d(c.value).quantize_half_up(2).to_string(), c.half_up) << c.value;
    EXPECT_EQ(d(c.value).quantize_ceiling(2).to_string(), c.ceiling) << c.value;
  }
}

TEST(DecimalTest, ToDoubleIsTheNearestDouble) {
  EXPECT_EQ(d("0.1").to_double(), 0.1);
  EXPECT_EQ(d("2.675").to_double(), 2.675);
  EXPECT_EQ(d("61.68").to_double(), 61.68);
  // This is 2^53 + 1, halfway between two neighbouring doubles.
  EXPECT_EQ(d("9007199254740993").to_double(), 9007199254740992.0);  // tie to even
  EXPECT_EQ(d("1e400").to_double(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(d("-1e400").to_double(), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(d("1e-400").to_double(), 0.0);
  // signbit is needed because -0.0 == 0.0 holds, so EXPECT_EQ could not see a lost sign. Adding a
  // positive zero must clear it.
  EXPECT_TRUE(std::signbit(d("-0.00").to_double()));
  EXPECT_TRUE(std::signbit(d("-0.001").quantize_half_up(2).to_double()));
  EXPECT_FALSE(std::signbit((d("-0.00") + d("0")).to_double()));
}

}  // namespace
}  // namespace oske::core
