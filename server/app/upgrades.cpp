#include "server/app/upgrades.h"

#include "server/intake/intake_upgrades.h"
#include "server/objects/object_upgrades.h"

namespace oske::app {

void add_upgrade_steps() {
  // The objects' steps first: an approved work takes its object from its worksheets' links, a rejected duplicate's
  // among them, and the duplicate repair removes the links of rejected duplicates. The repair leaves approved
  // worksheets, the only ones the archiving step changes, alone.
  objects::add_upgrade_steps();
  intake::add_upgrade_steps();
}

}  // namespace oske::app
