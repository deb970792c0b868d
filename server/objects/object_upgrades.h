#pragma once

namespace oske::objects {

// Adds the objects' data upgrades to init_db's steps (store/upgrade_steps.h), in this order:
//   "approved-work-objects"       approved works stored before they carried an object take one from their
//                                 worksheets' assignments;
//   "object-periods-v1"           periodic objects billed under the single-period model get billing periods
//                                 (period_migration.h);
//   "archived-object-worksheets"  the approved worksheets of an archived object are shown archived.
void add_upgrade_steps();

}  // namespace oske::objects
