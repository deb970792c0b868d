#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "server/store/connection.h"

namespace oske::store {

// Creates every table that is missing (object_periods in its first form, without invoice_batch), the two seed rows
// and the indexes that do not depend on added columns, then commits: these changes stand even when a later
// upgrade step fails.
void run_schema_script(Db& db);

// Rebuilds a first-form object_periods with the invoice_batch column (0 for every existing row) and the unique
// partial index legacy_period_dates. Does nothing when the column exists. Runs with foreign keys off in its own
// immediate transaction; a broken reference afterwards rolls it back and fails with
// ValidationError("Norēķinu datu saites nav derīgas."). Foreign keys are on again on every way out.
void migrate_invoice_batches(Db& db);

// The table's column names in their stored order (empty when the table does not exist).
std::vector<std::string> table_columns(Db& db, std::string_view table);

}  // namespace oske::store
