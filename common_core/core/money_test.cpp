/*
 * Checks which JSON values are read as decimals, which are refused and with what message, and how
 * the two roundings treat halves and negative values. Accepted values are compared through
 * to_string, so trailing zeros count too: 25.0 must give "25.0", not "25". Refusals are compared
 * through error_of, which turns the exception into its text.
 */
#include "common_core/core/money.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <nlohmann/json.hpp>

#include "common_core/core/errors.h"

namespace oske::core {
namespace {

// Returns empty text when nothing is thrown, so a value wrongly accepted shows up as a mismatch
// with the expected message. Other exception types pass through and fail the test.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const ValidationError& e) {
    return e.what();
  }
  return "";
}

TEST(DecTest, ReadsEveryAcceptedForm) {
  const struct {
    Json value;
    const char* plain;
  } cases[] = {
      {nullptr, "0"},      {12, "12"},
      {-3, "-3"},          {Json(std::uint64_t{18446744073709551615u}), "18446744073709551615"},
      {0.1, "0.1"},  // the double's shortest text, not its binary value
      {2.675, "2.675"},    {25.0, "25.0"},
      {1e-05, "0.00001"},  {1e22, "10000000000000000000000"},
      {"2,5", "2.5"},      {"12,50 €", "12.50"},
      {"€12.50", "12.50"}, {"\u00a0 7.25\t\n", "7.25"},  // no-break space is white space
      {"-1e2", "-100"},    {"+.5", "0.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(dec(c.value).to_string(), c.plain) << c.value.dump();
}

TEST(DecTest, RefusesWithTheLabel) {
  // "1 000" fails because trimming touches only the ends, and "12 € 50" because removing the sign
  // still leaves white space between the digits.
  const Json bad[] = {true,
                      false,
                      Json::array(),
                      Json::object(),
                      "",
                      "  ",
                      "abc",
                      "1 000",
                      "1.000,50",
                      "1,2,3",
                      "12 € 50",
                      "1e",
                      std::numeric_limits<double>::infinity(),
                      "Infinity",
                      "nan"};
  for (const Json& value : bad) {
    EXPECT_EQ(error_of([&] { dec(value); }), "Nederīga skaitliska vērtība.") << value.dump();
  }
  EXPECT_EQ(error_of([] { dec(true, "daudzums 3"); }), "Nederīga skaitliska daudzums 3.");
  EXPECT_EQ(error_of([] { money_round(Json("x")); }), "Nederīga skaitliska vērtība.");
  EXPECT_EQ(error_of([] { percent_up(Json(false)); }), "Nederīga skaitliska vērtība.");
}

TEST(DecTest, ServerRulesDifferOnlyInNullAndEuro) {
  // With both switches off, null goes to the refusal, and the euro sign stays in the text for the
  // parser to reject. Commas and outer white space are handled without regard to the switches, as
  // the last check shows.
  const DecRules server{.null_is_zero = false, .strip_euro = false};
  EXPECT_EQ(error_of([&] { dec_with(nullptr, "cena", server); }), "Nederīga skaitliska cena.");
  EXPECT_EQ(error_of([&] { dec_with("12,50 €", "cena", server); }), "Nederīga skaitliska cena.");
  EXPECT_EQ(dec_with(" 12,50 ", "cena", server).to_string(), "12.50");
}

TEST(RoundingTest, MoneyRoundHalvesAwayFromZeroPercentUpGoesUp) {
  // The doubles 2.675 and 1.005 lie just below the half in binary, yet round up here because dec
  // reads their shortest text.
  const struct {
    Json value;
    const char* money;
    const char* up;
  } cases[] = {
      {"0.125", "0.13", "0.13"},    {"-0.125", "-0.13", "-0.12"},  {"0.121", "0.12", "0.13"},
      {2.675, "2.68", "2.68"},      {1.005, "1.01", "1.01"},       {nullptr, "0.00", "0.00"},
      {"10,004", "10.00", "10.01"}, {-10.001, "-10.00", "-10.00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(money_round(c.value).to_string(), c.money) << c.value.dump();
    EXPECT_EQ(percent_up(c.value).to_string(), c.up) << c.value.dump();
  }
  EXPECT_EQ(fnum(money_round(Json(2.675))), 2.68);
}

}  // namespace
}  // namespace oske::core
