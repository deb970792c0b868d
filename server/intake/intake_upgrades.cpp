#include "server/intake/intake_upgrades.h"

#include "server/intake/duplicate_graph.h"
#include "server/store/upgrade_steps.h"

namespace oske::intake {

void add_upgrade_steps() { store::add_upgrade_step("duplicate-graph", repair_duplicate_graph_conn); }

}  // namespace oske::intake
