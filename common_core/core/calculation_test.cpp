/*
 * Pins the worksheet calculation to exact cents, exact JSON text and exact error messages. Most
 * tests go through calc(), which supplies a default set of parameters, and error_of(), which turns
 * a ValidationError into its text. The two rule tests are tables in which a row gives the input
 * and the expected amount or message, so a new rule usually needs just a new row. No test changes
 * shared data; the example lists are constants.
 */
#include "common_core/core/calculation.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common_core/core/core_messages.h"
#include "common_core/core/errors.h"

namespace oske::core {
namespace {

// The tables fill this by position: work coefficient, transport coefficient, transport price,
// mechanism rate, VAT rate. Reordering the members would silently change the meaning of those
// rows. The members are Json so that a row can also pass null, texts, booleans or lists.
struct Params {
  Json work = 1.2, transport_coefficient = 1, transport_price = 15, mechanism_rate = 6, vat_rate = 21;
};

CalculationResult calc(const Json& items, const Json& expenses, const Params& p = {}) {
  return calculate_document(items, expenses, p.work, p.transport_coefficient, p.transport_price, p.mechanism_rate,
                            p.vat_rate);
}

// Parsed from text because a braced Json list made of pairs that start with a string would become
// an object instead of an array of arrays. The data also covers a comma as decimal sign and 1 or 0
// as the mechanism flag.
const Json EXAMPLE_ITEMS = Json::parse(R"([["A1", 2, 10.005, 1], ["B2", 1.5, 3.333, 0]])");
const Json EXAMPLE_EXPENSES = Json::parse(R"([["Materiāli", "4,50"]])");

// An empty result means that nothing was thrown. Other exception types are not caught here and
// make the test fail.
std::string error_of(const Json& items, const Json& expenses, const Params& p = {}) {
  try {
    calc(items, expenses, p);
  } catch (const ValidationError& e) {
    return e.what();
  }
  return "";
}

// Follows one worksheet through every amount, so a changed rounding step shows at the first amount
// it affects.
TEST(CalculationTest, WorkedExample) {
  const CalculationResult r = calc(EXAMPLE_ITEMS, EXAMPLE_EXPENSES);
  ASSERT_EQ(r.items.size(), 2u);
  EXPECT_EQ(r.items[0].to_json().dump(),
            R"({"position":1,"code":"A1","quantity":2.0,"unit_price":10.005,"mechanism":true,"line_total":20.01})");
  EXPECT_EQ(r.items[1].line_total, 5.00);
  EXPECT_FALSE(r.items[1].mechanism);
  ASSERT_EQ(r.expenses.size(), 1u);
  EXPECT_EQ(r.expenses[0].to_json().dump(), R"({"position":1,"description":"Materiāli","amount":4.5})");
  const Calculation& c = r.calculations;
  // Exact comparison of doubles is valid here because the amounts are rounded as decimals before
  // conversion. The chain is 20.01 + 5.00 = 25.01; 20.01 × 6 % = 1.2006, up to 1.21; (25.01 +
  // 1.21) × 0.2 = 5.244, up to 5.25; with expenses 4.50 and transport 15.00 the subtotal is 50.97;
  // 21 % of it is 10.7037, up to 10.71.
  EXPECT_EQ(c.service_base, 25.01);
  EXPECT_EQ(c.expense_total, 4.50);
  EXPECT_EQ(c.mechanism_amount, 1.21);
  EXPECT_EQ(c.work_coefficient_amount, 5.25);
  EXPECT_EQ(c.transport_amount, 15.00);
  EXPECT_EQ(c.subtotal, 50.97);
  EXPECT_EQ(c.vat_amount, 10.71);
  EXPECT_EQ(c.total, 61.68);
  EXPECT_EQ(json_dumps(c.to_json()),
            R"({"service_base":25.01,"expense_total":4.5,"mechanism_amount":1.21,"work_coefficient_amount":5.25,)"
            R"("transport_amount":15.0,"subtotal":50.97,"vat_amount":10.71,"total":61.68})");

  Params p;
  p.transport_price = 10.01;
  p.transport_coefficient = 1.1;
  EXPECT_EQ(calc(EXAMPLE_ITEMS, EXAMPLE_EXPENSES, p).calculations.transport_amount, 11.02);  // half-up would be 11.01
  EXPECT_EQ(calculate_work(EXAMPLE_ITEMS, EXAMPLE_EXPENSES, 1.2, 1, 15, 6, 21).total, 61.68);
}

// Mixes both entry forms in one list. The given position 9 and the unknown key are ignored, since
// positions are counted from the place in the list.
TEST(CalculationTest, RecordsAndArraysReadAlike) {
  const Json items = Json::parse(R"([{"position": 9, "code": " A1 ", "quantity": "2", "unit_price": "10,005",
                                      "mechanism": "0", "extra": true},
                                     {"code": 17, "quantity": null, "unit_price": 3}])");
  const Json expenses = Json::parse(R"([{"description": null, "amount": 2.675}, {"amount": "-1"}, [" x ", null]])");
  const CalculationResult r = calc(items, expenses);
  EXPECT_EQ(r.items[0].position, 1);
  EXPECT_EQ(r.items[0].code, "A1");
  EXPECT_TRUE(r.items[0].mechanism);  // the text "0" is truthy
  EXPECT_EQ(r.items[1].position, 2);
  EXPECT_EQ(r.items[1].code, "17");
  // The null quantity counts as 0, so the line stays in the result with a zero total.
  EXPECT_EQ(r.items[1].line_total, 0.0);
  EXPECT_FALSE(r.items[1].mechanism);
  EXPECT_EQ(r.expenses[0].description, "");
  EXPECT_EQ(r.expenses[0].amount, 2.68);
  EXPECT_EQ(r.expenses[1].amount, -1.0);
  EXPECT_EQ(r.expenses[2].description, "x");
  // 2.68 − 1.00 + 0: the amount 2.675 is rounded before summing, a negative expense is allowed and
  // a null one counts as 0.
  EXPECT_EQ(r.calculations.expense_total, 1.68);
}

// One line of 100.00 with the mechanism on; each row changes one thing.
TEST(CalculationTest, ParameterRules) {
  // Both lines cost 100.00, so a percentage rate reads directly as the expected amount; they
  // differ only in the mechanism flag.
  const Json line = Json::parse(R"([["X", 1, 100, true]])");
  const Json plain = Json::parse(R"([["X", 1, 100, false]])");
  // The field text selects which amount is compared. Rates given as "x" prove that the rate is not
  // read in that case, since reading it would throw.
  const struct {
    const char* what;
    Json items;
    Params p;
    const char* field;
    double expected;
  } cases[] = {
      {"coefficient 1", plain, {1, 1, 0, 0, 0}, "work", 0},
      {"coefficient 0.8", plain, {0.8, 1, 0, 0, 0}, "work", 0},
      {"coefficient absent", plain, {nullptr, 1, 0, 0, 0}, "work", 0},
      {"coefficient 1.5", plain, {1.5, 1, 0, 0, 0}, "work", 50},
      {"coefficient text 1,5", plain, {"1,5", 1, 0, 0, 0}, "work", 50},
      {"coefficient on base + mechanism", line, {1.5, 1, 0, 10, 0}, "work", 55},
      {"transport absent", plain, {1, nullptr, 10.01, 0, 0}, "transport", 10.01},
      {"transport number 0", plain, {1, 0, 10.01, 0, 0}, "transport", 10.01},
      {"transport false", plain, {1, false, 10.01, 0, 0}, "transport", 10.01},
      {"transport empty text", plain, {1, "", 10.01, 0, 0}, "transport", 10.01},
      {"transport text 0", plain, {1, "0", 10.01, 0, 0}, "transport", 0},
      {"transport 1.00", plain, {1, "1.00", 10.005, 0, 0}, "transport", 10.01},
      {"transport 1.1", plain, {1, 1.1, 10.01, 0, 0}, "transport", 11.02},
      {"transport 0.5 rounds up", plain, {1, 0.5, 10.01, 0, 0}, "transport", 5.01},
      {"mechanism 6 %", line, {1, 1, 0, 6, 0}, "mechanism", 6},
      {"mechanism rate null", line, {1, 1, 0, nullptr, 0}, "mechanism", 0},
      {"mechanism rate ignored without mechanism", plain, {1, 1, 0, "x", 0}, "mechanism", 0},
      {"VAT on negative subtotal", Json::parse(R"([["X", 1, -10, 0]])"), {1, 1, 0, 0, 21}, "vat", -2.10},
      {"VAT rate ignored on zero subtotal", Json::array(), {1, 1, 0, "x", "x"}, "vat", 0},
      {"negative line lowers subtotal",
       Json::parse(R"([["X", 1, 100, 0], ["Y", 1, -30, 0]])"),
       {1, 1, 0, 0, 0},
       "subtotal",
       70},
  };
  for (const auto& c : cases) {
    const Calculation r = calc(c.items, Json::array(), c.p).calculations;
    const std::string f = c.field;
    // A name that matches none of the four falls through to the subtotal, so a misspelt field
    // would compare the wrong amount.
    const double got = f == "work"        ? r.work_coefficient_amount
                       : f == "transport" ? r.transport_amount
                       : f == "mechanism" ? r.mechanism_amount
                       : f == "vat"       ? r.vat_amount
                                          : r.subtotal;
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

// A null list and an empty one must give the same result. The unreadable rates stay unread because
// the mechanism sum and the subtotal are zero, and the dumped text also shows that zeros are
// written as 0.0.
TEST(CalculationTest, EmptyWorksheetIsAllZero) {
  for (const Json& list : {Json(nullptr), Json::array()}) {
    const Calculation c = calc(list, list, {nullptr, nullptr, 0, "x", "x"}).calculations;
    EXPECT_EQ(json_dumps(c.to_json()),
              R"({"service_base":0.0,"expense_total":0.0,"mechanism_amount":0.0,"work_coefficient_amount":0.0,)"
              R"("transport_amount":0.0,"subtotal":0.0,"vat_amount":0.0,"total":0.0})");
  }
}

// Several rows hold more than one fault or a fault behind valid data, which fixes the order of
// checks: the line " " with quantity "x" reports the quantity, not the missing code. The quantity
// "12,50 €" is accepted, so that row fails on the price "1 000".
TEST(CalculationTest, FirstFailureWins) {
  // The mechanism is on and the subtotal is above zero, so both rates are read and a bad one is
  // reported.
  const Json ok = Json::parse(R"([["X", 1, 1, 1]])");
  const struct {
    Json items;
    Json expenses;
    Params p;
    std::string message;
  } cases[] = {
      {Json::parse(R"([["X", 1, 1, 0], ["X", 1, 1]])"),
       Json::array(),
       {},
       "Darba ierakstam #2 jābūt [code, quantity, unit_price, mechanism]."},
      {Json::parse(R"(["X"])"), Json::array(), {}, "Darba ierakstam #1 jābūt [code, quantity, unit_price, mechanism]."},
      {Json::parse(R"([5])"), Json::array(), {}, "Darba ierakstam #1 jābūt [code, quantity, unit_price, mechanism]."},
      {Json("X"), Json::array(), {}, "Darba ierakstam #1 jābūt [code, quantity, unit_price, mechanism]."},
      {Json::parse(R"([["", 1, 1, 0]])"), Json::array(), {}, "Darba ierakstam #1 trūkst koda."},
      {Json::parse(R"([[null, 1, 1, 0]])"), Json::array(), {}, "Darba ierakstam #1 trūkst koda."},
      {Json::parse(R"([{"quantity": 1}])"), Json::array(), {}, "Darba ierakstam #1 trūkst koda."},
      {Json::parse(R"([["X", 1, 1, 0], [" ", "x", 1, 0]])"), Json::array(), {}, number_invalid("daudzums 2")},
      {Json::parse(R"([["", 1, true, 0]])"), Json::array(), {}, number_invalid("cena 1")},
      {Json::parse(R"([["X", false, 1, 0]])"), Json::array(), {}, number_invalid("daudzums 1")},
      {Json::parse(R"([["X", "12,50 €", "1 000", 0]])"), Json::array(), {}, number_invalid("cena 1")},
      {ok, Json::parse(R"([["a"]])"), {}, "Citu izdevumu ierakstam #1 jābūt [description, amount]."},
      {ok, Json::parse(R"([["a", 1], "b"])"), {}, "Citu izdevumu ierakstam #2 jābūt [description, amount]."},
      {ok, Json::parse(R"([["a", true]])"), {}, number_invalid("vērtība")},
      {ok, Json::array(), {1, 1, 0, "x", 0}, number_invalid("vērtība")},
      {ok, Json::array(), {1, 1, 0, true, 0}, number_invalid("vērtība")},
      {ok, Json::array(), {true, 1, 0, 0, 0}, number_invalid("vērtība")},
      {ok, Json::array(), {Json::array(), 1, 0, 0, 0}, number_invalid("vērtība")},
      {ok, Json::array(), {1, " ", 0, 0, 0}, number_invalid("vērtība")},
      {ok, Json::array(), {1, 1, false, 0, 0}, number_invalid("vērtība")},
      {ok, Json::array(), {1, 1, 0, 0, "21 %"}, number_invalid("vērtība")},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.items, c.expenses, c.p), c.message) << c.items.dump();
}

// Codes and descriptions that are not texts are kept rather than refused: lists and objects appear
// as compact JSON with "ā" unescaped.
TEST(CalculationTest, ExoticCodesAndDescriptionsUseTheirJsonText) {
  const Json items = Json::parse(R"([[2.5, 1, 1, 0], [true, 1, 1, 0], [["a", 1], 1, 1, 0], [{"k": "ā"}, 1, 1, 0]])");
  const CalculationResult r = calc(items, Json::parse(R"([[12, 1], [false, 1]])"));
  EXPECT_EQ(r.items[0].code, "2.5");
  EXPECT_EQ(r.items[1].code, "true");
  EXPECT_EQ(r.items[2].code, R"(["a",1])");
  EXPECT_EQ(r.items[3].code, R"({"k":"ā"})");
  EXPECT_EQ(r.expenses[0].description, "12");
  EXPECT_EQ(r.expenses[1].description, "false");
}

}  // namespace
}  // namespace oske::core
