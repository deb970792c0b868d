// Linked as an object file into the test, benchmark and fuzz programs: adds the upgrade steps before main, so that
// every init_db there upgrades a database as the app does.
#include "server/app/upgrades.h"

namespace {

[[maybe_unused]] const bool added = (oske::app::add_upgrade_steps(), true);

}  // namespace
