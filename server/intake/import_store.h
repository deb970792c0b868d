#pragma once

// The storing steps of a worksheet import. Each step is its own connection (and transaction); the import
// operation that runs them in order and replies with the detail record is register's import_document.

#include <cstdint>
#include <string>

#include "common_core/core/json_text.h"

namespace oske::intake {

// The already-imported message: "TN-A7-2025-15 · Rev. 2 jau ir importēts.".
std::string already_imported_message(const std::string& document_id, std::int64_t revision);

// Stores a decoded worksheet (parse_tn1's record) in one transaction: the documents row, its employees (matched by
// full_name, A-Z case-insensitive; the first stored form is kept) with one link per distinct employee, the work
// items with their catalog snapshots and the expenses. Refuses a stored document_id + revision with the
// already-imported message; any failure leaves nothing behind. Returns the new row id.
std::int64_t store_worksheet(const Json& decoded);

// Settles the revisions of `document_id` in its own transaction: with more than one row, the highest revision
// becomes INCOMING / "Aktuālā revīzija" and every other SUPERSEDED_REVISION / "Iepriekšējā revīzija".
void settle_revisions(const std::string& document_id);

}  // namespace oske::intake
