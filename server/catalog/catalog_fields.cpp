/*
 * Looks up catalog items by code and copies their values onto the lines of a document. The
 * overload without a connection opens a scoped one and hands over to the other, which prepares the
 * lookup once and runs it for each line that is an object.
 */
#include "server/catalog/catalog_fields.h"

#include <string>

#include <nlohmann/json.hpp>

namespace oske::catalog {
namespace {

constexpr std::string_view LOOKUP_SQL =
    "SELECT id, code, name, unit, price, active FROM catalog WHERE code = ? COLLATE NOCASE LIMIT 1";

// "code" goes before "service_code". A null moves on to the next key, but an empty string is taken
// as the code and ends the search. A value that is not text is serialised, so 12 becomes "12";
// with neither key the result is empty.
std::string line_code(const Json& line) {
  for (const char* key : {"code", "service_code"}) {
    auto it = line.find(key);
    if (it != line.end() && !it->is_null()) return it->is_string() ? it->get<std::string>() : it->dump();
  }
  return {};
}

// A snapshot counts only when it is non-empty text.
const Json* snapshot(const Json& line, const char* key) {
  auto it = line.find(key);
  if (it == line.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return nullptr;
  return &*it;
}

}  // namespace

std::optional<store::Row> catalog_item_by_code(store::Db& db, std::string_view code) {
  return db.query_one(LOOKUP_SQL, code);
}

Json& enrich_document_catalog(store::Db& db, Json& document) {
  if (!document.is_object()) return document;
  auto items = document.find("items");
  if (items == document.end() || !items->is_array() || items->empty()) return document;
  store::Statement lookup = db.prepare(LOOKUP_SQL);
  for (Json& line : *items) {
    // Assigning by key would throw on a number or an array and would turn a null line into an
    // object.
    if (!line.is_object()) continue;
    std::optional<store::Row> item = lookup.query_one(line_code(line));
    const Json* name_snapshot = snapshot(line, "service_name_snapshot");
    const Json* unit_snapshot = snapshot(line, "unit_snapshot");
    if (item) {
      line["catalog_name"] = name_snapshot ? *name_snapshot : Json(item->text("name"));
      line["catalog_unit"] = unit_snapshot ? *unit_snapshot : Json(item->text("unit"));
      line["catalog_current_name"] = item->text("name");
      line["catalog_current_unit"] = item->text("unit");
      line["catalog_price"] = item->real("price");
      line["catalog_active"] = item->boolean("active");
    } else {
      // The same six keys are written for an unknown code, so values left from an earlier run do
      // not survive.
      line["catalog_name"] = name_snapshot ? *name_snapshot : Json();
      line["catalog_unit"] = unit_snapshot ? *unit_snapshot : Json();
      line["catalog_current_name"] = nullptr;
      line["catalog_current_unit"] = nullptr;
      line["catalog_price"] = nullptr;
      line["catalog_active"] = nullptr;
    }
  }
  return document;
}

Json& enrich_document_catalog(Json& document) {
  // Checked here as well so that a null document does not open a connection.
  if (!document.is_object()) return document;
  store::with_db([&](store::Db& db) { enrich_document_catalog(db, document); });
  return document;
}

}  // namespace oske::catalog
