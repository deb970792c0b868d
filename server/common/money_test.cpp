/*
 * Compares the server's number reading with the core's and checks that the worksheet functions
 * give the core's results. One helper turns both values and refusals into text, so a single table
 * can hold the two outcomes side by side.
 */
#include "server/common/money.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common_core/core/core_messages.h"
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
  // The first three rows are where the readings differ; the others must agree, refusals included.
  // A space inside the number is refused by both, while spaces around it are ignored.
  const struct {
    Json value;
    std::string core;
    std::string server;
  } cases[] = {
      {nullptr, "0", "!" + core::number_invalid("cena")},
      {"12,50 €", "12.50", "!" + core::number_invalid("cena")},
      {"€5", "5", "!" + core::number_invalid("cena")},
      {" 2,5 ", "2.5", "2.5"},
      {2.675, "2.675", "2.675"},
      {7, "7", "7"},
      {true, "!" + core::number_invalid("cena"), "!" + core::number_invalid("cena")},
      {"1 000", "!" + core::number_invalid("cena"), "!" + core::number_invalid("cena")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome([&] { return core::dec(c.value, "cena"); }), c.core) << c.value.dump();
    EXPECT_EQ(outcome([&] { return strict_dec(c.value, "cena"); }), c.server) << c.value.dump();
  }
  // Called without a label, so the message carries the default one.
  EXPECT_EQ(outcome([] { return strict_money_round(Json(nullptr)); }), "!" + core::number_invalid("vērtība"));
  EXPECT_EQ(outcome([] { return strict_money_round(Json("1 €")); }), "!" + core::number_invalid("vērtība"));
  EXPECT_EQ(outcome([] { return strict_money_round(Json("-0,125")); }), "-0.13");
  // As a binary double 2.675 lies slightly below its written value. Reading it as the decimal
  // 2.675 first is what makes it round to 2.68 and not 2.67.
  EXPECT_EQ(fnum(strict_money_round(Json(2.675))), 2.68);
  // Within the server's namespace an unqualified rounding of a Decimal is the core's: nothing here shadows it.
  const Decimal half = *Decimal::parse("0.125");
  EXPECT_EQ(money_round(half).to_string(), "0.13");
  // Unlike money_round, this rounds the negative half cent upwards, to -0.12 and not -0.13.
  EXPECT_EQ(percent_up(-half).to_string(), "-0.12");
}

TEST(ServerWorksheetTest, DelegatesToTheCore) {
  // The server's calculation keeps the core number rules: the euro text and null quantity pass there.
  const Json items = Json::parse(R"([["A1", "2", "10,005 €", 1], ["B2", null, 3, 0]])");
  const auto r = calculate_document(items, Json::array(), 1.2, 1, 15, 6, 21);
  EXPECT_EQ(r.items[0].line_total, 20.01);
  // The null quantity reads as zero, so B2 adds nothing and 20.01 comes from A1 alone, as 2 ×
  // 10.005.
  EXPECT_EQ(r.calculations.subtotal, 40.47);  // 20.01 + 1.21 + 4.25 + 15.00

  const std::string code = core::encode_tn1("TN-A-2025-1", 1, "2025-01-02", "Rīga", Json::array({"Jānis"}), items,
                                            Json::array(), Json::array({1.2, 1, 15, 6, 21}));
  EXPECT_EQ(parse_tn1(code), core::decode_tn1(code));
  EXPECT_EQ(parse_tn1(Json(code)), core::decode_tn1(code));
  try {
    // A JSON value that is not text must be refused; ADD_FAILURE is reached only when nothing is
    // thrown.
    parse_tn1(Json(5));
    ADD_FAILURE();
  } catch (const ValidationError& e) {
    EXPECT_EQ(e.what(), core::SCAN_NOT_TEXT);
  }
}

}  // namespace
}  // namespace oske::server
