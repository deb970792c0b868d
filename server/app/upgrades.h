#pragma once

namespace oske::app {

// Adds every subsystem's data upgrade to init_db's steps, in the order they run. Called once at start, before the
// first init_db, by the server, the desktop window and every test, benchmark and fuzz program (the last through
// upgrades_at_start.cpp); adding them again changes nothing.
void add_upgrade_steps();

}  // namespace oske::app
