#include "common_core/core/rounding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace oske::core {
namespace {

TEST(RoundingTest, RoundsTheBinaryValueWithTiesToEven) {
  const struct {
    double value;
    int places;
    double expected;
  } cases[] = {
      {0.125, 2, 0.12},    // exact tie: even digit
      {0.375, 2, 0.38},    // exact tie: even digit upwards
      {-0.125, 2, -0.12},  // ties to even on either side of zero
      {2.675, 2, 2.67},    // the double is just below the half
      {0.005, 2, 0.01},    // the double is just above the half
      {1.005, 2, 1.0},     // just below
      {123.45675, 4, 123.4567},
      {0.00005, 4, 0.0001},  // above in binary
      {2.5, 0, 2.0},
      {3.5, 0, 4.0},
      {12.3456789, 4, 12.3457},
      {0.1, 2, 0.1},  // reads back as the very double 0.1
      {4503599627370497.0, 2, 4503599627370497.0},
      {-1e300, 2, -1e300},
  };
  for (const auto& c : cases) EXPECT_EQ(round_half_even(c.value, c.places), c.expected) << c.value << " " << c.places;
}

TEST(RoundingTest, KeepsNonFiniteValues) {
  EXPECT_TRUE(std::isnan(round_half_even(std::numeric_limits<double>::quiet_NaN(), 2)));
  EXPECT_EQ(round_half_even(std::numeric_limits<double>::infinity(), 2), std::numeric_limits<double>::infinity());
}

}  // namespace
}  // namespace oske::core
