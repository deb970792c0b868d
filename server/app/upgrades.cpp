#include "server/app/upgrades.h"

#include "server/intake/intake_upgrades.h"
#include "server/objects/object_upgrades.h"

namespace oske::app {

void add_upgrade_steps() {
  // The objects' steps and the duplicate repair read and write disjoint rows (the repair leaves approved
  // worksheets alone and unlinks only rejected duplicates, which the objects' steps skip), so their order is free;
  // this one is fixed so that every database is upgraded alike.
  objects::add_upgrade_steps();
  intake::add_upgrade_steps();
}

}  // namespace oske::app
