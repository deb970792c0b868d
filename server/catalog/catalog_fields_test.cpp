#include "server/catalog/catalog_fields.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "server/store/store_test_support.h"

namespace oske::catalog {
namespace {

class CatalogFieldsTest : public store::testing::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    with([](store::Db& db) {
      db.run(
          "INSERT INTO catalog (code, name, unit, price, active, created_at, updated_at) VALUES "
          "('MN4.1', 'Jumta tīrīšana', 'm²', 2.5, 1, 'x', 'x'), ('MN4.2', 'Sniega novākšana', 'h', 18, 0, 'x', 'x')");
    });
  }
};

TEST_F(CatalogFieldsTest, LinesGetCurrentCatalogValuesUnlessTheyCarrySnapshots) {
  Json doc = Json::parse(R"({"items": [
      {"code": "mn4.1"},
      {"service_code": "MN4.2", "service_name_snapshot": "Sniega tīrīšana", "unit_snapshot": ""},
      {"code": "XX9", "service_name_snapshot": "Vecs darbs", "unit_snapshot": "gab."},
      {"code": " MN4.1"},
      {"code": "MN4.1", "catalog_price": 99}]})");
  enrich_document_catalog(doc);
  const Json& items = doc["items"];

  // Letter case is ignored; a current item fills everything.
  EXPECT_EQ(items[0]["catalog_name"], "Jumta tīrīšana");
  EXPECT_EQ(items[0]["catalog_unit"], "m²");
  EXPECT_EQ(items[0]["catalog_price"], 2.5);
  EXPECT_EQ(items[0]["catalog_active"], true);
  // A non-empty snapshot wins for the name; an empty one falls back to the current unit; paused items count.
  EXPECT_EQ(items[1]["catalog_name"], "Sniega tīrīšana");
  EXPECT_EQ(items[1]["catalog_current_name"], "Sniega novākšana");
  EXPECT_EQ(items[1]["catalog_unit"], "h");
  EXPECT_EQ(items[1]["catalog_active"], false);
  // Unknown code: snapshots only, every current field null.
  EXPECT_EQ(items[2]["catalog_name"], "Vecs darbs");
  EXPECT_EQ(items[2]["catalog_unit"], "gab.");
  EXPECT_TRUE(items[2]["catalog_current_name"].is_null());
  EXPECT_TRUE(items[2]["catalog_price"].is_null());
  EXPECT_TRUE(items[2]["catalog_active"].is_null());
  // Codes are not trimmed.
  EXPECT_TRUE(items[3]["catalog_name"].is_null());
  // Earlier values are overwritten.
  EXPECT_EQ(items[4]["catalog_price"], 2.5);
}

TEST_F(CatalogFieldsTest, DocumentsWithoutLinesStayAsTheyAre) {
  for (const char* text : {"null", "{}", R"({"items": []})", R"({"items": null})"}) {
    Json doc = Json::parse(text);
    const Json before = doc;
    with([&](store::Db& db) { enrich_document_catalog(db, doc); });
    EXPECT_EQ(doc, before) << text;
  }
}

}  // namespace
}  // namespace oske::catalog
