#include "server/common/money.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common_core/core/errors.h"
#include "common_core/core/money.h"
#include "common_core/core/tn1.h"
#include "server/common/worksheet.h"

namespace oske::server {
namespace {

// Runs f and returns its result as text, or the refusal message prefixed with "!".
template <typename F>
std::string outcome(F f) {
  try {
    return f().to_string();
  } catch (const ValidationError& e) {
    return std::string("!") + e.what();
  }
}

TEST(ServerMoneyTest, StricterThanTheCoreOnlyForNullAndEuro) {
  const struct {
    Json value;
    const char* core;
    const char* server;
  } cases[] = {
      {nullptr, "0", "!Nederīga skaitliska cena."},
      {"12,50 €", "12.50", "!Nederīga skaitliska cena."},
      {"€5", "5", "!Nederīga skaitliska cena."},
      {" 2,5 ", "2.5", "2.5"},
      {2.675, "2.675", "2.675"},
      {7, "7", "7"},
      {true, "!Nederīga skaitliska cena.", "!Nederīga skaitliska cena."},
      {"1 000", "!Nederīga skaitliska cena.", "!Nederīga skaitliska cena."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome([&] { return core::dec(c.value, "cena"); }), c.core) << c.value.dump();
    EXPECT_EQ(outcome([&] { return strict_dec(c.value, "cena"); }), c.server) << c.value.dump();
  }
  EXPECT_EQ(outcome([] { return strict_money_round(Json(nullptr)); }), "!Nederīga skaitliska vērtība.");
  EXPECT_EQ(outcome([] { return strict_money_round(Json("1 €")); }), "!Nederīga skaitliska vērtība.");
  EXPECT_EQ(outcome([] { return strict_money_round(Json("-0,125")); }), "-0.13");
  EXPECT_EQ(fnum(strict_money_round(Json(2.675))), 2.68);
  // Within the server's namespace an unqualified rounding of a Decimal is the core's: nothing here shadows it.
  const Decimal half = *Decimal::parse("0.125");
  EXPECT_EQ(money_round(half).to_string(), "0.13");
  EXPECT_EQ(percent_up(-half).to_string(), "-0.12");
}

TEST(ServerWorksheetTest, DelegatesToTheCore) {
  // The server's calculation keeps the core number rules: the euro text and null quantity pass there.
  const Json items = Json::parse(R"([["A1", "2", "10,005 €", 1], ["B2", null, 3, 0]])");
  const auto r = calculate_document(items, Json::array(), 1.2, 1, 15, 6, 21);
  EXPECT_EQ(r.items[0].line_total, 20.01);
  EXPECT_EQ(r.calculations.subtotal, 40.47);  // 20.01 + 1.21 + 4.25 + 15.00

  const std::string code = core::encode_tn1("TN-A-2025-1", 1, "2025-01-02", "Rīga", Json::array({"Jānis"}), items,
                                            Json::array(), Json::array({1.2, 1, 15, 6, 21}));
  EXPECT_EQ(parse_tn1(code), core::decode_tn1(code));
  EXPECT_EQ(parse_tn1(Json(code)), core::decode_tn1(code));
  try {
    parse_tn1(Json(5));
    ADD_FAILURE();
  } catch (const ValidationError& e) {
    EXPECT_STREQ(e.what(), "Skenējums nav teksts.");
  }
}

}  // namespace
}  // namespace oske::server
