#pragma once

#include <string>

#include "server/store/connection.h"

namespace oske::store {

// The data upgrades of the subsystems that own the data: the store knows tables and columns, not what a worksheet
// or an object period means, so a subsystem whose rows need converting or repairing on an older database adds a
// step here and init_db runs it.
//
// The app adds every subsystem's steps once at start, before the first init_db (server/app/upgrade_steps.h); so
// do the test, benchmark and fuzz programs, through the same function. init_db refuses to run before that, so that
// no program brings a database up to date with part of the steps.
using UpgradeStep = void (*)(Db&);

// Appends `step` under `name`; steps run in the order they were added. A name added again keeps its first place
// and step, so that adding the same steps twice is harmless.
void add_upgrade_step(const std::string& name, UpgradeStep step);

// Whether any step has been added.
bool upgrade_steps_added();

// Runs every step in order on `db`, in its transaction: each after the schema is complete (every table, column and
// seed row), so a step may read and write any of them.
void run_upgrade_steps(Db& db);

}  // namespace oske::store
