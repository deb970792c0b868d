#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common_core/core/decimal.h"
#include "common_core/core/json_text.h"

namespace oske::catalog {

// Item records: id, code, group_id, name, unit, price, active (boolean), created_at, updated_at, group_name,
// group_prefix (null without a group). The stored mechanism column is always 0 and never shown. Each operation
// runs in its own scoped connection; a code another item has (A-Z case ignored) is refused by the store with a
// ConstraintError naming catalog.code.

// Items whose code, name, unit or group name contains the query (white space collapsed; the store's LIKE, so
// A-Z case is ignored and "%" / "_" act as wildcards); only active ones unless include_inactive. Active items
// first, then by group name (none counts as empty), then by code, A-Z case ignored.
Json list_catalog(std::string_view query = {}, bool include_inactive = true);

std::optional<Json> get_catalog_item(std::int64_t id);

struct CatalogData {
  std::int64_t group_id = 0;
  std::string name;
  std::string unit;
  core::Decimal price;  // rounded half-up to cents, never negative
  bool active = true;
};

// The request's values in the order they are checked, each refusal a ValidationError with its message.
CatalogData validate_catalog_data(const Json& data);

// Numbers the item in its group when `code` is absent or blank; the numbering and the insertion share one
// transaction, so items created at the same moment get distinct codes.
Json create_catalog_item(const Json& data);

// NotFoundError when there is no such item (after the values are validated). Without `code` the current code must
// fit the (possibly new) group's prefix; a blank code numbers the item in the group anew.
Json update_catalog_item(std::int64_t id, const Json& data);

// NotFoundError when there is no such item.
Json set_catalog_active(std::int64_t id, bool active);

// How often stored work uses `code`: worksheet lines with that service code (A-Z case ignored); when there are
// none, the office copies and approved works (every version) whose data carries it under "code" or
// "service_code" at any depth (trimmed, full Unicode case folding), each row counted once.
std::int64_t catalog_usage_count(std::string_view code);

// NotFoundError when there is no such item; RefusalError while stored work uses its code.
void delete_catalog_item(std::int64_t id);

}  // namespace oske::catalog
