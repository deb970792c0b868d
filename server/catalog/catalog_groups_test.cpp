/*
 * Runs the group operations against a test database and checks the records, their order and the
 * refusals. Items are inserted straight into the table, since the group code only counts them.
 * refusal() turns the expected exception types into text, so one comparison covers both the kind
 * of refusal and its message. Groups are addressed by the ids 1, 2 and so on that they get in
 * order of creation.
 */
#include "server/catalog/catalog_groups.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common_core/core/errors.h"
#include "server/catalog/catalog_messages.h"
#include "server/store/errors.h"
#include "server/store/store_test_support.h"

namespace oske::catalog {
namespace {

using store::testing::local_time;
using store::testing::PinnedClock;

class CatalogGroupsTest : public store::testing::AppTest {
 protected:
  static Json group(const char* name, const char* prefix) { return {{"name", name}, {"prefix", prefix}}; }

  // Bypasses the item validation, so the code need not fit the group. Passing 0 for `active`
  // stores a paused item.
  void add_item(std::int64_t group_id, const std::string& code, int active = 1) {
    with([&](store::Db& db) {
      db.run(
          "INSERT INTO catalog (code, group_id, name, unit, active, created_at, updated_at) "
          "VALUES (?, ?, 'n', 'h', ?, 'x', 'x')",
          code, group_id, active);
    });
  }

  // A ValidationError carries no label, so its text compares directly with the message constants.
  // The result of an accepted call is discarded, and exception types not listed here escape and
  // fail the test.
  static std::string refusal(const std::function<void()>& fn) {
    try {
      fn();
    } catch (const RefusalError& e) {
      return std::string("refused: ") + e.what();
    } catch (const ValidationError& e) {
      return e.what();
    } catch (const NotFoundError& e) {
      return std::string("not found: ") + e.what();
    } catch (const store::ConstraintError& e) {
      return std::string("constraint: ") + e.what();
    }
    return "accepted";
  }
};

TEST_F(CatalogGroupsTest, CreationNormalisesAndListsByNameWithItemCounts) {
  // Both stamps appear in the expected text below, so the clock must stand still.
  PinnedClock clock(local_time(2025, 5, 6, 9, 10, 11));
  Json created = create_catalog_group(group("  Jumta   darbi ", " mn4.7 "));
  // Comparing the serialised text also fixes the order of the keys and shows that a created record
  // has no item_count.
  EXPECT_EQ(created.dump(), R"({"id":1,"name":"Jumta darbi","prefix":"MN4","created_at":"2025-05-06T09:10:11",)"
                            R"("updated_at":"2025-05-06T09:10:11"})");
  create_catalog_group(group("ārzemju darbi", "AR"));
  create_catalog_group(group("Bēniņi", "B"));
  add_item(1, "MN4.1");
  add_item(1, "MN4.2", 0);

  Json list = list_catalog_groups();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["name"], "Bēniņi");
  EXPECT_EQ(list[1]["name"], "Jumta darbi");
  EXPECT_EQ(list[1]["item_count"], 2);
  EXPECT_EQ(list[2]["name"], "ārzemju darbi");  // only A-Z letters fold; ā sorts after them
  EXPECT_EQ(list[0]["item_count"], 0);
  EXPECT_FALSE(get_catalog_group(1)->contains("item_count"));
  EXPECT_FALSE(get_catalog_group(9).has_value());
}

TEST_F(CatalogGroupsTest, DuplicatesAreRefusedByTheStoreWithACaseRuleOnAToZOnly) {
  create_catalog_group(group("Jumti", "MN4"));
  create_catalog_group(group("Ēkas", "EK"));
  EXPECT_EQ(refusal([] { create_catalog_group(group("JUMTI", "X1")); }),
            "constraint: UNIQUE constraint failed: catalog_groups.name");
  // "mn4" is normalised to "MN4" before it reaches the store, so the clash here is between
  // identical prefixes.
  EXPECT_EQ(refusal([] { create_catalog_group(group("Cits", "mn4")); }),
            "constraint: UNIQUE constraint failed: catalog_groups.prefix");
  // "ēkas" and "Ēkas" differ in a letter outside A-Z, so the store sees two names.
  EXPECT_EQ(refusal([] { create_catalog_group(group("ēkas", "EK2")); }), "accepted");
  EXPECT_EQ(refusal([] { create_catalog_group(group(" ", "Z")); }), GROUP_NAME_REQUIRED);
  // An array has no name field, so it is refused like an object without one.
  EXPECT_EQ(refusal([] { create_catalog_group(Json::array()); }), GROUP_NAME_REQUIRED);
  EXPECT_EQ(refusal([] { create_catalog_group(group("Z", "")); }), PREFIX_REQUIRED);
  // The two groups from the start plus "ēkas"; the refused requests stored nothing.
  EXPECT_EQ(list_catalog_groups().size(), 3u);
}

TEST_F(CatalogGroupsTest, APrefixChangesOnlyWhileTheGroupIsEmpty) {
  create_catalog_group(group("Jumti", "MN4"));
  create_catalog_group(group("Tukša", "T"));
  // A paused item is enough to lock the prefix.
  add_item(1, "MN4.1", 0);

  // Validation comes before the lookup.
  EXPECT_EQ(refusal([] { update_catalog_group(99, group("", "X")); }), GROUP_NAME_REQUIRED);
  EXPECT_EQ(refusal([] { update_catalog_group(99, group("X", "X")); }), "not found: " + std::string(GROUP_MISSING_404));

  // The prefix normalises to the stored "MN4", so the group can be renamed although it holds an
  // item.
  Json renamed = update_catalog_group(1, group("Jumta  darbi", "mn4"));
  EXPECT_EQ(renamed["name"], "Jumta darbi");
  EXPECT_EQ(renamed["prefix"], "MN4");
  EXPECT_EQ(refusal([] { update_catalog_group(1, group("Jumti", "MN5")); }),
            "refused: " + std::string(GROUP_PREFIX_LOCKED));
  // The refused request also carried the new name "Jumti"; the old name shows that no part of it
  // was stored.
  EXPECT_EQ(get_catalog_group(1).value()["name"], "Jumta darbi");
  EXPECT_EQ(update_catalog_group(2, group("Tukša", "t2"))["prefix"], "T2");
  // Keeping its own prefix "T2" is no clash for group 2, so only the name is refused.
  EXPECT_EQ(refusal([] { update_catalog_group(2, group("Jumta darbi", "T2")); }),
            "constraint: UNIQUE constraint failed: catalog_groups.name");
}

TEST_F(CatalogGroupsTest, AGroupWithItemsIsNotDeleted) {
  create_catalog_group(group("Jumti", "MN4"));
  create_catalog_group(group("Tukša", "T"));
  add_item(1, "MN4.1", 0);
  EXPECT_EQ(refusal([] { delete_catalog_group(1); }), "refused: " + std::string(GROUP_NOT_EMPTY));
  EXPECT_TRUE(get_catalog_group(1).has_value());
  EXPECT_EQ(refusal([] { delete_catalog_group(2); }), "accepted");
  // The second deletion finds no row, which is told apart from a refusal.
  EXPECT_EQ(refusal([] { delete_catalog_group(2); }), "not found: " + std::string(GROUP_MISSING_404));
}

}  // namespace
}  // namespace oske::catalog
