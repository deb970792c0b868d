#pragma once

#include <cstdint>
#include <optional>

#include "common_core/core/json_text.h"
#include "server/store/connection.h"

namespace oske::office {

// The imported worksheet in the shape the office screen edits: work_date, address, workers (names), items
// (service_code, quantity, unit_price, mechanism true/false), expenses (description, amount) and the five
// parameters, all from the worksheet detail record; null when the worksheet does not exist.
std::optional<Json> original_editable_document(std::int64_t dbid);

// The office data record: the office's corrected worksheet, validated and recalculated. Keys in order:
// work_date, address, workers, items, expenses, work_coefficient, transport_coefficient, transport_price,
// mechanism_rate, vat_rate, calculations (an approved work adds payroll). Items carry position, code, quantity,
// unit_price, mechanism, line_total and the catalog fields service_code, catalog_name, catalog_unit,
// catalog_price, catalog_active; expenses position, description, amount.
//
// Validates the edited record `data` (the editable form's shape) check by check and builds the office data
// record. The first refused value ends it with a ValidationError carrying the user's message. Reads the catalog
// on a connection of its own; writes nothing.
Json validate_office_data(const Json& data);

// Sets each item's service_code to its code (`code`, or `service_code` when there is no code) and its four
// catalog fields from the current catalog (null when the code is not there; case of A-Z ignored, paused items
// count). Other keys keep their places; new keys are appended. A record without an items list is left as it is.
// The first form opens a connection of its own.
Json& enrich_office_catalog(Json& data);
Json& enrich_office_catalog(store::Db& db, Json& data);

// The office data record as stored: compact UTF-8 JSON in the record's key order.
std::string office_json(const Json& data);

}  // namespace oske::office
