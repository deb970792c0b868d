#pragma once

// The storing steps of a worksheet import, each on the caller's connection: the import operation (register's
// import_document) runs them in order in one transaction, so a worksheet is stored with its settled revisions and
// its duplicate questions, or not at all.

#include <cstdint>
#include <string>

#include "common_core/core/json_text.h"
#include "server/store/connection.h"

namespace oske::intake {

// The register's text of a worksheet's workers: the names in their order, joined by commas.
std::string joined_workers(const Json& names);

// Stores a decoded worksheet (parse_tn1's record) on `db`, which must hold DB_LOCK: the documents row, its employees
// (matched by full_name, A-Z case-insensitive; the first stored form is kept) with one link per distinct employee, the
// workers' text (joined_workers), the work items with their catalog snapshots and the expenses. Refuses a stored
// document_id + revision with the already-imported message (already_imported()). Returns the new row id.
std::int64_t store_worksheet(store::Db& db, const Json& decoded);

// Settles the revisions of `document_id` on `db`: with more than one row, the highest revision
// becomes INCOMING / "Aktuālā revīzija" and every other SUPERSEDED_REVISION / "Iepriekšējā revīzija".
void settle_revisions(store::Db& db, const std::string& document_id);

}  // namespace oske::intake
