#pragma once

#include <filesystem>

namespace oske::store {

// Creates the database at `db` (with its folders) or upgrades it in place to the current schema, then runs the
// subsystems' upgrade steps (upgrade_steps.h), which must have been added. Idempotent and cheap on an up-to-date
// database. Throws ValidationError ("Norēķinu datu saites nav derīgas.", or the duplicate repair's "Dublikātu
// saitēs atrasts cikls.") or a store failure; a failed run leaves what it had not committed undone. Without the
// upgrade steps it throws std::logic_error and touches nothing.
void init_db(const std::filesystem::path& path);
void init_db();  // on app_paths().db()

}  // namespace oske::store
