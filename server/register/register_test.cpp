/*
 * Checks how a period bound given as text becomes a zero-padded date, no bound at all, or a
 * ValidationError whose message names the bound.
 */
#include "server/register/register.h"

#include <gtest/gtest.h>

#include "common_core/core/errors.h"
#include "server/register/register_messages.h"

namespace oske::registry {
namespace {

TEST(PeriodBound, AcceptsYearMonthDayWithShortPartsAndRefusesTheRest) {
  const std::string label(PERIOD_START_LABEL);
  EXPECT_EQ(period_bound(std::nullopt, label), std::nullopt);
  // Blank text counts as no bound, just like an absent value, and isn't refused.
  EXPECT_EQ(period_bound("  ", label), std::nullopt);
  EXPECT_EQ(period_bound(" 2025-1-5 ", label), "2025-01-05");
  EXPECT_EQ(period_bound("2024-02-29", label), "2024-02-29");
  // 29 February passes above for leap year 2024 and fails here for 2023; "001" shows that a month
  // may be shorter than two digits but not longer.
  for (const char* bad : {"2025-02-30", "2023-02-29", "01.05.2025", "25-01-01", "2025-13-01", "2025-001-01",
                          "2025-01-00", "2025/01/01", "2025-01-01x"}) {
    try {
      period_bound(std::string(bad), label);
      // Reached only when nothing was thrown; it doesn't end the test, so the remaining inputs are
      // still tried.
      ADD_FAILURE() << bad;
    } catch (const ValidationError& e) {
      EXPECT_STREQ(e.what(), "Nederīgs perioda sākuma datums. Izmantojiet YYYY-MM-DD.") << bad;
    }
  }
}

}  // namespace
}  // namespace oske::registry
