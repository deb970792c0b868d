/*
 * Checks how catalog prefixes and codes are normalised, refused and numbered, mostly through
 * tables of inputs and expected outcomes. The pure functions run through outcome(), which turns a
 * returned string or a ValidationError message into one comparable string, so accepted and refused
 * inputs share a table. Numbering needs a database: the fixture creates two groups, and
 * next_after() replaces the catalog rows before asking for the next code of group 1.
 */
#include "server/catalog/catalog_codes.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common_core/core/errors.h"
#include "server/catalog/catalog_messages.h"
#include "server/store/store_test_support.h"

namespace oske::catalog {
namespace {

// The message of the refusal, or the result prefixed with "=" when there was none.
template <typename F>
std::string outcome(F&& fn) {
  // Only a ValidationError becomes text; another exception type escapes and fails the test.
  try {
    return "=" + fn();
  } catch (const ValidationError& e) {
    return e.what();
  }
}

const std::string PATTERN(PREFIX_PATTERN);
const std::string REQUIRED(PREFIX_REQUIRED);
const std::string CODE(CODE_PATTERN);

TEST(CatalogCodesTest, PrefixesAreNormalisedOrRefused) {
  // The 12 character limit holds after a trailing number is dropped: "ABCDEFGHIJKL.3" passes, 13
  // letters do not. Only one number part is dropped, so "MN4.7.2" is refused. JSON false and 0
  // count as missing, while 12 is read as text.
  const struct {
    Json in;
    std::string out;
  } cases[] = {
      {" mn 4 ", "=MN4"},
      {"mn4.12", "=MN4"},
      {"mn4.7", "=MN4"},
      {"a_b-c", "=A_B-C"},
      {"ABCDEFGHIJKL", "=ABCDEFGHIJKL"},
      {"ABCDEFGHIJKL.3", "=ABCDEFGHIJKL"},
      {"\u00a0mn4\t", "=MN4"},
      {12, "=12"},
      {"ABCDEFGHIJKLM", PATTERN},
      {"MN4.7.2", PATTERN},
      {"MN4.", PATTERN},
      {".7", PATTERN},
      {"MN4/1", PATTERN},
      {"mā", PATTERN},
      {"ß", "=SS"},
      {"", REQUIRED},
      {"   ", REQUIRED},
      {nullptr, REQUIRED},
      {false, REQUIRED},
      {0, REQUIRED},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome([&] { return normalize_catalog_prefix(c.in); }), c.out) << c.in;
  }
}

TEST(CatalogCodesTest, CodesAreNormalisedOrRefused) {
  // Blank and null codes come back empty instead of being refused, which lets callers number the
  // item themselves.
  const struct {
    Json in;
    std::string out;
  } cases[] = {
      {" mn4.3 ", "=MN4.3"},
      {"m n 4 . 3", "=MN4.3"},
      {"a/b_c-d.e", "=A/B_C-D.E"},
      {std::string(40, 'A'), "=" + std::string(40, 'A')},
      {"", "="},
      {"  ", "="},
      {nullptr, "="},
      {std::string(41, 'A'), CODE},
      {".A", CODE},
      {"-A", CODE},
      {"MN4,1", CODE},
      {"Ā1", CODE},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome([&] { return normalize_catalog_code(c.in); }), c.out) << c.in;
  }
}

TEST(CatalogCodesTest, CodesMustCarryTheGroupPrefixAndANumber) {
  const std::string wrong_prefix = code_outside_prefix("MN4");
  const std::string no_number = code_without_number("MN4");
  // "MN4,1" gets the pattern message although it also lacks "MN4.", so the character check comes
  // before the prefix check. "MN41" fails on the prefix because the dot belongs to it.
  const struct {
    Json in;
    std::string out;
  } cases[] = {
      {" mn4.3 ", "=MN4.3"},   {"MN4.07", "=MN4.07"},   {"", "="},
      {"MN4.A", no_number},    {"MN4.", no_number},     {"MN4.1.2", no_number},
      {"MN5.1", wrong_prefix}, {"MN4/1", wrong_prefix}, {"MN41", wrong_prefix},
      {"MN", wrong_prefix},    {"MN4,1", CODE},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome([&] { return validate_catalog_code(c.in, "MN4"); }), c.out) << c.in;
  }
}

class NextCodeTest : public store::testing::StoreTest {
 protected:
  void SetUp() override {
    store::init_db(db_path());
    with([](store::Db& db) {
      db.exec(
          "INSERT INTO catalog_groups (id, name, prefix, created_at, updated_at) VALUES "
          "(1, 'Jumti', 'MN4', 'x', 'x'), (2, 'Sniegs', 'SN', 'x', 'x')");
    });
  }

  std::string next_after(const std::vector<std::string>& codes, std::int64_t group = 1) {
    return with([&](store::Db& db) {
      // Each case starts from an empty catalog. The items are stored paused, so the expected
      // numbers also show that paused items count.
      db.run("DELETE FROM catalog");
      for (const std::string& code : codes) {
        db.run(
            "INSERT INTO catalog (code, group_id, name, unit, active, created_at, updated_at) "
            "VALUES (?, ?, 'n', 'h', 0, 'x', 'x')",
            code, group);
      }
      return next_catalog_code(db, 1);
    });
  }
};

TEST_F(NextCodeTest, NumbersFollowTheHighestNumberOfTheGroup) {
  // Numbers compare by value, not as text: 9 and 010 lead to 11. Gaps stay open, so 1 and 5 give
  // 6. Codes with anything but digits after the prefix are ignored, and the last case exceeds 64
  // bits.
  const struct {
    std::vector<std::string> codes;
    std::string next;
  } cases[] = {
      {{}, "MN4.1"},
      {{"MN4.1", "MN4.2", "MN4.3"}, "MN4.4"},
      {{"MN4.1", "MN4.5"}, "MN4.6"},
      {{"MN4.9", "MN4.10", "MN4.2"}, "MN4.11"},
      {{"MN4.2", "MN4.9", "MN4.010"}, "MN4.11"},
      {{"mn4.7", "MN4.7A", "MN4.X", "XMN4.50", "MN4.3.1"}, "MN4.8"},
      {{"MN4.00"}, "MN4.1"},
      {{"MN4.99999999999999999999999"}, "MN4.100000000000000000000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(next_after(c.codes), c.next) << ::testing::PrintToString(c.codes);
}

TEST_F(NextCodeTest, OnlyItemsOfTheGroupCount) {
  // The code carries group 1's prefix but belongs to group 2, so membership decides and not the
  // text of the code.
  EXPECT_EQ(next_after({"MN4.40"}, 2), "MN4.1");
  with([](store::Db& db) {
    db.run("INSERT INTO catalog (code, name, unit, created_at, updated_at) VALUES ('MN4.77', 'n', 'h', 'x', 'x')");
    EXPECT_EQ(next_catalog_code(db, 1), "MN4.1");
    EXPECT_EQ(outcome([&] { return next_catalog_code(db, 99); }), GROUP_NOT_FOUND);
  });
}

}  // namespace
}  // namespace oske::catalog
