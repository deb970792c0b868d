#pragma once

// Physical deletion of a worksheet with everything that hangs on it, and the policy the user interface asks first.

#include <cstdint>
#include <optional>

#include "common_core/core/json_text.h"
#include "server/store/connection.h"

namespace oske::registry {

// {"mode", "message"}: NORMAL, CRITICAL (approved, used in accounting: the stronger question) or BLOCKED (it has
// reached a closed object: refused, with its text). NotFoundError when the worksheet does not exist. Reads in one
// connection.
Json document_delete_policy(std::int64_t dbid);
// The same on the caller's connection; nothing when the worksheet does not exist.
std::optional<Json> document_delete_policy(store::Db& db, std::int64_t dbid);

// Deletes the worksheet after the period guard and the policy, all in one transaction: its source rows, the approved
// works it is canonical for, the duplicate links pointing at it, the row itself (its lines, matches, office copy,
// edit log and object link go by cascade) and the employees no worksheet names any more. NotFoundError when it
// does not exist. Refusals: RefusalError with the period-guard or the BLOCKED message; store::ConstraintError when
// a billing period still lists it. A refusal changes nothing.
void delete_document(std::int64_t dbid);

}  // namespace oske::registry
