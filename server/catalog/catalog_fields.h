#pragma once

#include <optional>
#include <string_view>

#include "common_core/core/json_text.h"
#include "server/store/connection.h"

namespace oske::catalog {

// The catalog item whose code equals `code`, letter case A-Z ignored and nothing trimmed, active or paused:
// the lookup every part of the system uses to name a worksheet line. Columns: id, code, name, unit, price,
// active. Runs on the caller's connection.
std::optional<store::Row> catalog_item_by_code(store::Db& db, std::string_view code);

// Adds the catalog fields to every line of `document["items"]` (catalog_name, catalog_unit,
// catalog_current_name, catalog_current_unit, catalog_price, catalog_active), overwriting earlier values; the
// snapshots a line carries (service_name_snapshot, unit_snapshot) take precedence for the name and unit. A null
// document is left as it is. All lookups run on one connection of its own, so the caller must not hold
// uncommitted writes it wants the lookup to see. Returns `document`.
Json& enrich_document_catalog(Json& document);

// The same on the caller's connection.
Json& enrich_document_catalog(store::Db& db, Json& document);

}  // namespace oske::catalog
