/*
 * Checks the percentage rules, the pay split and the two stored settings, including the exact
 * refusal messages and the fields they name. The percentage and split tests work on plain JSON
 * without a database; those on SettingsStore run against a freshly initialised store in a
 * temporary directory. Small helpers turn a refusal into a string, so that accepted and refused
 * input can be compared in the same way.
 */
#include "server/office/settings.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common_core/core/errors.h"
#include "server/office/office_messages.h"
#include "server/store/init_db.h"
#include "server/store/paths.h"
#include "server/store/store_test_support.h"

namespace oske::office {
namespace {

const std::string MISSING(PERCENT_MISSING);
const std::string RANGE(PERCENT_RANGE);

// Returns the refusal's message. An accepted call yields "(accepted)", which matches no expected
// message and so fails the comparison; an exception other than ValidationError is not caught here.
template <typename F>
std::string failure(F&& fn) {
  try {
    fn();
  } catch (const ValidationError& e) {
    return e.what();
  }
  return "(accepted)";
}

// The field a refusal names, or "(accepted)".
template <typename F>
std::string failed_field(F&& fn) {
  try {
    fn();
  } catch (const ValidationError& e) {
    return e.field();
  }
  return "(accepted)";
}

// Builds the smallest record that payroll_snapshot reads: two amounts and the list of workers.
Json worksheet(double service_base, double coefficient, Json workers) {
  return Json{{"calculations", {{"service_base", service_base}, {"work_coefficient_amount", coefficient}}},
              {"workers", std::move(workers)}};
}

// Keeps the order of the snapshot, because the tests check who comes first as well as how much
// each one gets.
std::vector<std::pair<std::string, std::int64_t>> shares_of(const Json& snapshot) {
  std::vector<std::pair<std::string, std::int64_t>> out;
  for (const Json& share : snapshot.at("shares")) {
    out.emplace_back(share.at("name").get<std::string>(), share.at("gross_cents").get<std::int64_t>());
  }
  return out;
}

TEST(PayrollPercent, AcceptsAndRefusesWithTheRightMessage) {
  struct Case {
    Json value;
    std::string expected;  // the accepted decimal's text, or the refusal's message
  };
  // The expected texts also pin the scale: "45.50" keeps its zero, and the double 0.1 yields "0.1"
  // rather than its longer binary expansion. A decimal comma counts as no number, whereas a third
  // decimal counts as out of range.
  const std::vector<Case> cases = {
      {0, "0"},
      {100, "100"},
      {45.5, "45.5"},
      {"45.50", "45.50"},
      {" 33.33\t", "33.33"},
      {0.1, "0.1"},
      {Json(), MISSING},
      {true, MISSING},
      {false, MISSING},
      {"45,5", MISSING},
      {"", MISSING},
      {"abc", MISSING},
      {Json::array({45}), MISSING},
      {Json::object(), MISSING},
      {45.555, RANGE},
      {"45.555", RANGE},
      {101, RANGE},
      {-1, RANGE},
      {"100.01", RANGE},
      {"NaN", RANGE},
      {"-Infinity", RANGE},
  };
  for (const Case& c : cases) {
    std::string got;
    try {
      got = payroll_percent(c.value).to_string();
    } catch (const ValidationError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.expected) << c.value.dump();
  }
}

TEST(PayrollSnapshot, WorkedExampleWithCaseFoldedOrder) {
  Json snapshot = payroll_snapshot(worksheet(100.00, 11.11, {"Zane", "anna", "Pēteris"}));
  EXPECT_EQ(snapshot.dump(),
            R"({"version":1,"office_percent":45.0,"base":111.11,"office_amount":50.0,"fund_cents":6111,)"
            R"("shares":[{"name":"anna","gross_cents":2037},{"name":"Pēteris","gross_cents":2037},)"
            R"({"name":"Zane","gross_cents":2037}],"unallocated_cents":0})");

  // One cent more goes to the first name in that order.
  Json more = payroll_snapshot(worksheet(100.02, 11.11, {"Zane", "anna", "Pēteris"}));
  // The base is 111.13, of which 45 % is 50.0085, rounded to 50.01. That leaves 6112 cents, which
  // is 3 × 2037 plus one.
  EXPECT_EQ(more.at("fund_cents"), 6112);
  EXPECT_EQ(shares_of(more),
            (std::vector<std::pair<std::string, std::int64_t>>{{"anna", 2038}, {"Pēteris", 2037}, {"Zane", 2037}}));
}

TEST(PayrollSnapshot, RemainderCentsGoToTheFirstNames) {
  // 10.01 at 0 % is a fund of 1001 cents.
  Json snapshot = payroll_snapshot(worksheet(10.01, 0, {"c", "B", "a"}), 0);
  // 1001 is 3 × 333 plus 2, so the first two names get one cent more each. "B" stands between "a"
  // and "c" because the order ignores case.
  EXPECT_EQ(shares_of(snapshot),
            (std::vector<std::pair<std::string, std::int64_t>>{{"a", 334}, {"B", 334}, {"c", 333}}));
  EXPECT_EQ(snapshot.at("office_amount"), 0.0);
  EXPECT_EQ(snapshot.at("fund_cents"), 1001);
}

TEST(PayrollSnapshot, UnicodeNamesAreFoldedNotJustLowerCased) {
  // Full folding turns "ß" into "ss" (so "Straße" sorts with "Strasse" before "Strat"), and "Ā" sorts after
  // every ASCII letter; white space is collapsed, blanks dropped and exact duplicates merged.
  Json snapshot = payroll_snapshot(
      worksheet(1.00, 0, {"  Ādams ", "Strat", "Straße", "zane", "Zane  Ozola", "Zane Ozola", "", "  ", nullptr}), 0);
  std::vector<std::string> names;
  for (const auto& share : shares_of(snapshot)) names.push_back(share.first);
  // Nine entries leave five names: the second "Zane Ozola", the two blank texts and the null
  // disappear.
  EXPECT_EQ(names, (std::vector<std::string>{"Straße", "Strat", "zane", "Zane Ozola", "Ādams"}));
  // The fund of 100 cents is divided by the five remaining names, not by the nine entries.
  EXPECT_EQ(shares_of(snapshot).front().second, 20);
}

TEST(PayrollSnapshot, EdgesOfTheFund) {
  Json none = payroll_snapshot(worksheet(20, 0.5, Json::array()));
  // With no workers there is nobody to pay, so the whole fund is reported as unallocated.
  EXPECT_EQ(none.at("shares"), Json::array());
  EXPECT_EQ(none.at("fund_cents"), 1127);  // 20.50 - 9.23 (9.225 half away from zero)
  EXPECT_EQ(none.at("unallocated_cents"), 1127);

  Json all_office = payroll_snapshot(worksheet(10, 0, {"a", "b"}), "100");
  EXPECT_EQ(all_office.at("fund_cents"), 0);
  // Workers are still listed when the office takes everything, each with 0 cents.
  EXPECT_EQ(shares_of(all_office), (std::vector<std::pair<std::string, std::int64_t>>{{"a", 0}, {"b", 0}}));

  // 0.1 + 0.2 is read as three tenths, not as the double sum; missing amounts count as 0.
  Json tenths = payroll_snapshot(worksheet(0.1, 0.2, {"a"}), 0);
  EXPECT_EQ(tenths.at("base"), 0.3);
  // This record has no calculations at all, and the default percentage applies.
  EXPECT_EQ(payroll_snapshot(Json{{"workers", {"a"}}}).at("base"), 0.0);

  EXPECT_EQ(failure([] { payroll_snapshot(worksheet(1, 0, {}), "45.555"); }), RANGE);
}

// Gives each test its own directory and database, so a setting saved in one test is not visible in
// another.
class SettingsStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // The paths must be set before init_db, which creates the store there.
    store::set_app_paths({dir_.path(), dir_.path()});
    store::init_db();
  }
  store::testing::TempDir dir_;
};

TEST_F(SettingsStore, PayrollShareIsStoredAsTheAcceptedText) {
  // Nothing has been saved yet, so this is the initial 45 / 55 split.
  EXPECT_EQ(payroll_settings().dump(), R"({"office_percent":45.0,"workers_percent":55.0})");
  EXPECT_EQ(save_payroll_settings(Json{{"office_percent", "33.33"}}).dump(),
            R"({"office_percent":33.33,"workers_percent":66.67})");
  store::with_db([](store::Db& db) {
    // Reads the column directly, since payroll_settings would show only the converted number and
    // not the stored text.
    EXPECT_EQ(db.query_one("SELECT office_percent FROM payroll_settings")->text("office_percent"), "33.33");
  });
  EXPECT_EQ(failure([] { save_payroll_settings(Json{{"office_percent", "45,5"}}); }), MISSING);
  EXPECT_EQ(failure([] { save_payroll_settings(Json::object()); }), MISSING);
  EXPECT_EQ(payroll_settings().at("office_percent"), 33.33);  // a refused save changes nothing
}

TEST_F(SettingsStore, AccountingPeriodChecksDatesThenOrder) {
  Json saved = save_accounting_period_settings(Json{{"date_from", " 2025-02-01 "}, {"date_to", "2025-02-28"}});
  EXPECT_EQ(saved.dump(), R"({"date_from":"2025-02-01","date_to":"2025-02-28"})");
  // One-digit months and days come back unpadded, and a period of a single day is allowed because
  // only a start after the end is refused.
  EXPECT_EQ(save_accounting_period_settings(Json{{"date_from", "2025-3-1"}, {"date_to", "2025-3-1"}}).dump(),
            R"({"date_from":"2025-3-1","date_to":"2025-3-1"})");

  struct Case {
    Json from, to;
    std::string_view message;
    std::string field;  // the form field the page marks
  };
  // 2024-02-29 is a real leap day, so that case fails on its end date. With "x" and "y" both are
  // wrong and the start is named. The October case would pass if the dates were compared as text.
  const std::vector<Case> cases = {
      {"2025-02-01", "2025-02-30", PERIOD_INVALID, "date_to"},
      {"2025-02-01", Json(), PERIOD_INVALID, "date_to"},
      {"25-02-01", "2025-02-28", PERIOD_INVALID, "date_from"},
      {"01.02.2025", "2025-02-28", PERIOD_INVALID, "date_from"},
      {20250201, "2025-02-28", PERIOD_INVALID, "date_from"},
      {"2024-02-29", "2023-02-29", PERIOD_INVALID, "date_to"},
      {"2025-03-01", "2025-02-28", PERIOD_ORDER, "date_to"},
      {"2025-10-1", "2025-9-30", PERIOD_ORDER, "date_to"},
      {"x", "y", PERIOD_INVALID, "date_from"},
  };
  for (const Case& c : cases) {
    // Runs twice for each case, once for the message and once for the field; both runs must be
    // refused.
    auto save = [&] { save_accounting_period_settings(Json{{"date_from", c.from}, {"date_to", c.to}}); };
    EXPECT_EQ(failure(save), c.message) << c.from.dump() << " " << c.to.dump();
    EXPECT_EQ(failed_field(save), c.field) << c.from.dump() << " " << c.to.dump();
  }
  // The last accepted pair is still stored, so none of the refused saves wrote anything.
  EXPECT_EQ(accounting_period_settings().dump(), R"({"date_from":"2025-3-1","date_to":"2025-3-1"})");
}

}  // namespace
}  // namespace oske::office
