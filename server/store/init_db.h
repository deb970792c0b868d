#pragma once

#include <filesystem>

namespace oske::store {

// Creates the database at `db` (with its folders) or upgrades it in place to the current schema. Idempotent and
// cheap on an up-to-date database. Throws ValidationError ("Norēķinu datu saites nav derīgas.",
// "Dublikātu saitēs atrasts cikls.") or a store failure; a failed run leaves what it had not committed undone.
void init_db(const std::filesystem::path& db);
void init_db();  // on app_paths().db()

}  // namespace oske::store
