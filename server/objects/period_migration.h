#pragma once

#include "server/store/connection.h"

namespace oske::objects {

// One-time conversion of periodic objects billed under the single-period model into billing periods, guarded by
// the app_migrations name 'object-periods-v1'. Runs in the caller's transaction; reads the accounting period
// settings, so they must be filled first. Needs the added columns of objects.
void migrate_object_periods(store::Db& db);

}  // namespace oske::objects
