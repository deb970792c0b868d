#pragma once

#include "common_core/core/json_text.h"

namespace oske::registry {

// What one edit log entry changed, for the office to read: a list of {field, position, before, after}, in the
// order work_date, address, workers, the work lines, the expenses, the five parameters, total. `field` is one of
// work_date, address, workers, item, service_code, quantity, unit_price, mechanism, expense, description, amount,
// work_coefficient, transport_coefficient, transport_price, mechanism_rate, vat_rate, total; `position` is the
// line's number (1, 2 …) for line fields, else null. A line present on one side only is one change of field item
// or expense whose other side is null and whose present side is the line ({code, quantity, unit_price,
// mechanism} or {description, amount}). Both records may be office data records or imported detail records
// (code or service_code; calculations.total or total); a side that is not a record changes nothing.
Json edit_changes(const Json& before, const Json& after);

}  // namespace oske::registry
