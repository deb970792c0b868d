#pragma once

namespace oske::intake {

// Adds the intake's data upgrades to init_db's steps (store/upgrade_steps.h): "duplicate-graph", the repair of the
// duplicate links, open questions and review states that older versions could leave (duplicate_graph.h), and
// "worksheet-workers-text", the workers' text of worksheets stored before the import wrote it.
void add_upgrade_steps();

}  // namespace oske::intake
