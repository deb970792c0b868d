#pragma once

namespace oske::intake {

// Adds the intake's data upgrade to init_db's steps (store/upgrade_steps.h): "duplicate-graph", the repair of the
// duplicate links, open questions and review states that older versions could leave (duplicate_graph.h).
void add_upgrade_steps();

}  // namespace oske::intake
