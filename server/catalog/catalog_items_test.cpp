/*
 * Exercises the catalog's item operations against a real test store: checking request fields,
 * numbering codes, updating, searching, counting uses and deleting. The fixtures create the same
 * two groups before each test, so expected ids and codes follow from the order of calls inside a
 * test. Most states are built through the catalog functions themselves; direct SQL supplies the
 * rows the tests need from elsewhere, such as old items without a group and stored documents.
 * Refusals are compared as text that also shows which kind of exception was thrown.
 */
#include "server/catalog/catalog_items.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common_core/core/core_messages.h"
#include "common_core/core/errors.h"
#include "server/catalog/catalog_groups.h"
#include "server/catalog/catalog_messages.h"
#include "server/store/errors.h"
#include "server/store/store_test_support.h"

namespace oske::catalog {
namespace {

// Turns the outcome of a call into one comparable string. The prefix tells the exception types
// apart, with the bare message standing for a ValidationError. An exception of another type is not
// caught and fails the test.
std::string refusal(const std::function<void()>& fn) {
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

class CatalogItemsTest : public store::testing::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // The order matters: the tests pass 1 and 2 as group ids and expect codes under MN4 and SN for
    // them.
    create_catalog_group({{"name", "Jumti"}, {"prefix", "MN4"}});  // 1
    create_catalog_group({{"name", "Sniegs"}, {"prefix", "SN"}});  // 2
  }

  // Builds a valid request body in which `extra` replaces defaults or adds keys. A key given as
  // null stays present, which matters for "code": an absent code and a null code are handled
  // differently on update.
  static Json item(std::int64_t group, const char* name, const Json& extra = Json::object()) {
    Json data = {{"group_id", group}, {"name", name}, {"unit", "h"}, {"price", "10"}};
    data.update(extra);
    return data;
  }

  // Keeps the order of the list, so comparing the result checks the sorting as well as the
  // selection.
  static std::vector<std::string> codes(const Json& list) {
    std::vector<std::string> out;
    for (const Json& entry : list) out.push_back(entry["code"]);
    return out;
  }
};

TEST_F(CatalogItemsTest, ValuesAreCheckedInOrder) {
  const std::string bad_number = core::number_invalid("vērtība");
  // Many refused rows carry a second mistake in a later field, which fixes the order group, name,
  // unit, price: a blank unit with price -1 must report the unit. An absent price becomes 0.00,
  // but an explicit null is refused. Prices round half away from zero, so 0.125 gives 0.13, and
  // "-0.001" passes as -0.00 while "-0.01" is refused. For "active", 0, "" and null mean paused,
  // whereas the non-empty text "0" and an absent key mean active.
  const struct {
    Json data;
    std::string outcome;  // the refusal, or "price/active" of the accepted values
  } cases[] = {
      {Json::object(), std::string(ITEM_GROUP_REQUIRED)},
      {{{"group_id", "x"}, {"name", ""}}, std::string(ITEM_GROUP_REQUIRED)},
      {{{"group_id", true}}, std::string(ITEM_GROUP_REQUIRED)},
      {{{"group_id", "1.5"}}, std::string(ITEM_GROUP_REQUIRED)},
      {{{"group_id", " 2 "}}, std::string(ITEM_NAME_REQUIRED)},
      {{{"group_id", 1}, {"name", "  "}, {"unit", ""}}, std::string(ITEM_NAME_REQUIRED)},
      {{{"group_id", 1}, {"name", "a"}, {"unit", " \t"}, {"price", -1}}, std::string(ITEM_UNIT_REQUIRED)},
      {{{"group_id", 1}, {"name", "a"}, {"unit", "h"}, {"price", -1}}, std::string(PRICE_NEGATIVE)},
      {{{"group_id", 1}, {"name", "a"}, {"unit", "h"}, {"price", "-0.01"}}, std::string(PRICE_NEGATIVE)},
      {{{"group_id", 1}, {"name", "a"}, {"unit", "h"}, {"price", true}}, bad_number},
      {{{"group_id", 1}, {"name", "a"}, {"unit", "h"}, {"price", nullptr}}, bad_number},
      {{{"group_id", 1}, {"name", "a"}, {"unit", "h"}, {"price", "12,50 €"}}, bad_number},
      {{{"group_id", 1}, {"name", "a"}, {"unit", "h"}, {"price", "NaN"}}, bad_number},
      {{{"group_id", 1}, {"name", "a"}, {"unit", "h"}}, "0.00/1"},
      {{{"group_id", 1}, {"name", "a"}, {"unit", "h"}, {"price", 0.125}, {"active", 0}}, "0.13/0"},
      {{{"group_id", 1}, {"name", "a"}, {"unit", "h"}, {"price", "0.124"}, {"active", ""}}, "0.12/0"},
      {{{"group_id", 1}, {"name", "a"}, {"unit", "h"}, {"price", " 1,5 "}, {"active", "0"}}, "1.50/1"},
      {{{"group_id", 1}, {"name", "a"}, {"unit", "h"}, {"price", "-0.001"}, {"active", nullptr}}, "-0.00/0"},
  };
  for (const auto& c : cases) {
    std::string got;
    try {
      CatalogData values = validate_catalog_data(c.data);
      // The price is compared as text so that its two decimals are checked too: "0.00" and "0"
      // would be equal as numbers.
      got = values.price.to_string() + "/" + (values.active ? "1" : "0");
    } catch (const ValidationError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.outcome) << c.data;
  }
  // Runs of white space inside the name, the line break included, shrink to one space. Group 7
  // does not exist here, which shows that validation only reads the id and leaves the lookup to
  // the operation that saves the item.
  CatalogData values = validate_catalog_data({{"group_id", "7"}, {"name", " Jumta \n tīrīšana "}, {"unit", " m² "}});
  EXPECT_EQ(values.group_id, 7);
  EXPECT_EQ(values.name, "Jumta tīrīšana");
  EXPECT_EQ(values.unit, "m²");
}

TEST_F(CatalogItemsTest, CreationNumbersOrTakesTheTypedCode) {
  Json first = create_catalog_item(item(1, "Jumta tīrīšana", {{"price", "2,5"}}));
  // Compares the start of the dumped text, so the order of the keys is checked together with their
  // values.
  const std::string head =
      R"({"id":1,"code":"MN4.1","group_id":1,"name":"Jumta tīrīšana","unit":"h","price":2.5,"active":true,)";
  EXPECT_EQ(first.dump().substr(0, head.size()), head);
  EXPECT_EQ(first["group_name"], "Jumti");
  EXPECT_EQ(first["group_prefix"], "MN4");
  // A typed code is trimmed and put in upper case but keeps its leading zero. It still counts as
  // number 7, so the blank code on the next call is numbered 8, one above the highest number in
  // use, not 3 for the third item.
  EXPECT_EQ(create_catalog_item(item(1, "b", {{"code", " mn4.07 "}}))["code"], "MN4.07");
  EXPECT_EQ(create_catalog_item(item(1, "c", {{"code", "  "}}))["code"], "MN4.8");
  // A typed duplicate is stopped by the database's UNIQUE constraint, so it arrives as a
  // ConstraintError and not as a validation message.
  EXPECT_EQ(refusal([] {
              create_catalog_item(item(1, "d", {{"code", "MN4.8"}}));
            }),
            "constraint: UNIQUE constraint failed: catalog.code");
  EXPECT_EQ(refusal([] { create_catalog_item(item(1, "d", {{"code", "SN.1"}})); }), code_outside_prefix("MN4"));
  EXPECT_EQ(refusal([] { create_catalog_item(item(9, "d")); }), GROUP_NOT_FOUND);
  // A code produced by the numbering may collide with an old item that has no group.
  with([](store::Db& db) {
    // This row has no group_id, so numbering group 2 does not take it into account and produces
    // SN.1. The insert then fails although the stored code is in lower case, because the
    // uniqueness of codes ignores letter case.
    db.run("INSERT INTO catalog (code, name, unit, created_at, updated_at) VALUES ('sn.1', 'vecs', 'h', 'x', 'x')");
  });
  EXPECT_EQ(refusal([] { create_catalog_item(item(2, "e")); }), "constraint: UNIQUE constraint failed: catalog.code");
  // The item without a group comes first although its code sorts after MN4. Within a group codes
  // compare as text, which puts MN4.07 before MN4.1.
  EXPECT_EQ(codes(list_catalog()), (std::vector<std::string>{"sn.1", "MN4.07", "MN4.1", "MN4.8"}));
}

TEST_F(CatalogItemsTest, ChangesKeepOrRenumberTheCode) {
  create_catalog_item(item(1, "a"));
  create_catalog_item(item(1, "b"));
  std::int64_t third = create_catalog_item(item(1, "c"))["id"];  // MN4.3

  // The fields are checked before the item is looked up: the same missing id 99 reports the blank
  // name first, and "not found" only once the body is valid.
  EXPECT_EQ(refusal([] { update_catalog_item(99, item(1, "")); }), ITEM_NAME_REQUIRED);
  EXPECT_EQ(refusal([] { update_catalog_item(99, item(1, "x")); }), "not found: " + std::string(ITEM_MISSING_404));

  // A body without a "code" key keeps the stored code while the other fields change.
  Json kept = update_catalog_item(third, item(1, "c2", {{"price", 3}, {"active", false}}));
  EXPECT_EQ(kept["code"], "MN4.3");
  EXPECT_EQ(kept["price"], 3.0);
  EXPECT_EQ(kept["active"], false);
  // An empty code asks for a new number. The item's own MN4.3 is still the highest in the group,
  // so the next one is MN4.4.
  EXPECT_EQ(update_catalog_item(third, item(1, "c2", {{"code", ""}}))["code"], "MN4.4");
  // Without a "code" key the old MN4.4 is kept, and it does not fit the prefix of the new group.
  // Moving an item therefore needs a new code or a blank one.
  EXPECT_EQ(refusal([&] { update_catalog_item(third, item(2, "c2")); }), code_outside_prefix("SN"));
  EXPECT_EQ(refusal([&] { update_catalog_item(third, item(9, "c2")); }), GROUP_NOT_FOUND);
  // The two refused updates above must leave the stored item as it was.
  EXPECT_EQ(get_catalog_item(third).value()["code"], "MN4.4");
  // Null works like an empty code: the item is numbered afresh in its new group, where it is the
  // first.
  Json moved = update_catalog_item(third, item(2, "c2", {{"code", nullptr}}));
  EXPECT_EQ(moved["code"], "SN.1");
  EXPECT_EQ(moved["group_name"], "Sniegs");
  EXPECT_EQ(refusal([&] {
              update_catalog_item(third, item(2, "c2", {{"code", "mn4.1"}}));
            }),
            code_outside_prefix("SN"));

  EXPECT_EQ(set_catalog_active(third, false)["active"], false);
  EXPECT_EQ(set_catalog_active(third, true)["active"], true);
  EXPECT_EQ(refusal([] { set_catalog_active(99, true); }), "not found: " + std::string(ITEM_MISSING_404));
}

TEST_F(CatalogItemsTest, SearchMatchesCodeNameUnitAndGroupAndPutsPausedItemsLast) {
  create_catalog_item(item(2, "Sniega tīrīšana", {{"active", false}}));             // SN.1
  create_catalog_item(item(1, "Jumta remonts", {{"unit", "m2"}}));                  // MN4.1
  create_catalog_item(item(1, "Notekas 10%", {{"code", "MN4.10"}}));                // MN4.10
  create_catalog_item(item(1, "Tīrīšana", {{"code", "MN4.9"}, {"unit", "gab."}}));  // MN4.9

  // Blank queries list everything, and text order puts MN4.10 before MN4.9. "sniegs" matches only
  // through the group name, and its one item is paused, so the list without paused items is empty.
  // The doubled space in "jumta  remonts" still finds the name written with one. In "M_4" the
  // underscore stands for one arbitrary character, so it matches MN4.
  const struct {
    std::string query;
    bool include_inactive;
    std::vector<std::string> codes;
  } cases[] = {
      {"", true, {"MN4.1", "MN4.10", "MN4.9", "SN.1"}},
      {"   ", true, {"MN4.1", "MN4.10", "MN4.9", "SN.1"}},
      {"", false, {"MN4.1", "MN4.10", "MN4.9"}},
      {"jumti", true, {"MN4.1", "MN4.10", "MN4.9"}},
      {"sniegs", false, {}},
      {"tīrīšana", true, {"MN4.9", "SN.1"}},
      {"M2", true, {"MN4.1"}},
      {"mn4.1", true, {"MN4.1", "MN4.10"}},
      {"jumta  remonts", true, {"MN4.1"}},
      {"10%", true, {"MN4.10"}},
      {"M_4", true, {"MN4.1", "MN4.10", "MN4.9"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(codes(list_catalog(c.query, c.include_inactive)), c.codes) << c.query << " " << c.include_inactive;
  }
}

class CatalogUsageTest : public CatalogItemsTest {
 protected:
  // Stores the text exactly as given, without parsing it, so a test can also plant office data
  // that is not JSON.
  void office(const std::string& data_json) {
    with([&](store::Db& db) {
      std::int64_t doc = add_document(db, "TN-A-2025-" + std::to_string(++documents_));
      db.run(
          "INSERT INTO document_office_state (document_id, data_json, work_date, address, total, updated_at) "
          "VALUES (?, ?, '2025-05-06', 'Rīga', 0, 'x')",
          doc, data_json);
    });
  }
  // Each call makes its own document, so the fixed version 1 does not repeat within one document.
  void approved(const std::string& data_json, const std::string& status) {
    with([&](store::Db& db) {
      std::int64_t doc = add_document(db, "TN-B-2025-" + std::to_string(++documents_));
      db.run(
          "INSERT INTO approved_works (canonical_document_id, version, data_json, total, status, approved_at) "
          "VALUES (?, 1, ?, 0, ?, 'x')",
          doc, data_json, status);
    });
  }
  // Shared by both helpers and raised before use, so document numbers keep growing across them:
  // four office rows take 1 to 4 and the next approved row gets 5.
  int documents_ = 0;
};

TEST_F(CatalogUsageTest, UsesAreFoundInLinesOfficeDataAndEveryApprovedVersion) {
  with([](store::Db& db) {
    std::int64_t doc = add_document(db, "TN-W-2025-1");
    db.run(
        "INSERT INTO work_items (document_id, position, service_code, quantity, unit_price, line_total) VALUES (?, 1, "
        "'mn4.1', 1, 0, 0)",
        doc);
    db.run(
        "INSERT INTO work_items (document_id, position, service_code, quantity, unit_price, line_total) VALUES (?, 2, "
        "'MN4.1', 2, 0, 0)",
        doc);
    db.run(
        "INSERT INTO work_items (document_id, position, service_code, quantity, unit_price, line_total) VALUES (?, 3, "
        "' MN4.2', 2, 0, 0)",
        doc);
  });
  // In office data the white space around a code is ignored, unlike in the worksheet lines above,
  // and the code is found inside nested arrays.
  office(R"({"groups": [{"lines": [[{"service_code": "  mn4.2\t"}]]}]})");
  // Text that cannot be parsed must be passed over without failing the count for the other rows.
  office("not json");
  office(R"({"items": [{"code": "MN4.2"}, {"code": "MN4.2"}], "code": "MN4.2"})");
  office(R"({"note": "MN4.3", "items": [{"code": ["MN4.3"]}, {"title": "MN4.3"}]})");
  // The code sits several levels deep, and "STRASSE.1" has to match "Straße.1", because case
  // folding turns "ß" into "ss".
  approved(R"([{"deep": {"deeper": [{"code": "STRASSE.1"}]}}])", "SUPERSEDED");
  approved(R"({"items": [{"code": "MN4.4"}]})", "ACTIVE");

  const struct {
    const char* code;
    std::int64_t uses;
  } cases[] = {
      {"MN4.1", 2},     // worksheet lines, A-Z case ignored; office data is not read then
      {"MN4.2", 2},     // a line " MN4.2" is not trimmed; two office rows, each counted once
      {"MN4.3", 0},     // neither plain texts nor lists under "code" are uses
      {"Straße.1", 1},  // full case folding, a superseded version counts
      {"mn4.4", 1},    {"MN4.5", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(catalog_usage_count(c.code), c.uses) << c.code;
}

TEST_F(CatalogUsageTest, OnlyUnusedItemsAreDeleted) {
  std::int64_t used = create_catalog_item(item(1, "a"))["id"];
  std::int64_t unused = create_catalog_item(item(1, "b"))["id"];
  // The first item of group 1 got MN4.1, which this code matches once case is ignored. A
  // superseded version is enough to block deletion.
  approved(R"({"items": [{"code": "mn4.1"}]})", "SUPERSEDED");
  EXPECT_EQ(refusal([&] { delete_catalog_item(used); }), "refused: " + std::string(ITEM_IN_USE));
  EXPECT_TRUE(get_catalog_item(used).has_value());
  EXPECT_EQ(refusal([&] { delete_catalog_item(unused); }), "accepted");
  // A second deletion reports a missing item, so deleting is not silently repeatable.
  EXPECT_EQ(refusal([&] { delete_catalog_item(unused); }), "not found: " + std::string(ITEM_MISSING_404));
  EXPECT_FALSE(get_catalog_item(unused).has_value());
}

}  // namespace
}  // namespace oske::catalog
