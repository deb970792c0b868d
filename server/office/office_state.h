#pragma once

#include <cstdint>
#include <optional>

#include "common_core/core/json_text.h"

namespace oske::office {

// The edited copy of a worksheet and its edit log (document_office_state, document_edit_log). Every operation
// here opens its own scoped connections, one after another, so none may be called while the calling thread
// holds uncommitted writes.

// The office state record: document_id, state, work_date, address, total, updated_at, approved_at, data (the
// stored office data with its catalog fields refreshed from the current catalog; the stored text is not
// changed) and history (the 20 newest edit log entries, newest first: id, action, created_at). Null when the
// worksheet has no office copy.
std::optional<Json> get_office_state(std::int64_t dbid);

// The preview of a correction: the office data record of `data` (validate_office_data); NotFoundError, before the
// data are looked at, when the worksheet does not exist. Nothing is stored and no period or state is looked at.
Json preview_office_data(std::int64_t dbid, const Json& data);

// Saves a correction (`approve` false): validates `data` (validate_office_data), runs the period guard for the
// worksheet as it is and for the new work date, then in one transaction writes the copy as "Labots", appends the
// "Labots" log entry and sets the worksheet to REVIEW_REQUIRED / "Jāpārbauda", whatever its state was. Returns the
// office state record. Refusals (ValidationError: "Darba lapa nav atrasta.", a validation or a period-guard
// message) change nothing.
//
// With `approve` true this is the approval path (called by approve_office_state, approval.h): the approval
// blockers are checked again after the existence test, the copy is written as "Apstiprināts" with approved_at,
// the worksheet becomes APPROVED / "Apstiprināts", and the approved work is created with the correction reason of
// the latest reopening, all in the one write transaction that tests existence, blockers and period again.
Json save_office_state(std::int64_t dbid, const Json& data, bool approve = false);

// Removes the office copy after the period guard: logs "Atjaunots no oriģināla" (before: the office data,
// after: the editable form of the imported worksheet) and sets the worksheet to REVIEW_REQUIRED / "Jāpārbauda"
// while it has an open duplicate question, else READY_FOR_APPROVAL / "Pārskatīts". False, with nothing
// changed, when there was no office copy.
bool reset_office_state(std::int64_t dbid);

}  // namespace oske::office
