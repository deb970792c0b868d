#pragma once

// The same-work answer to a duplicate question: one worksheet of the pair is kept, the other becomes a rejected
// duplicate linked to it, and an active approved work behind either of them is confirmed for the kept one or
// handed over to it as a new version. It lives beside approval rather than in the intake because handing an
// approved work over builds the kept worksheet's office data record.

#include <cstdint>

#include "common_core/core/json_text.h"

namespace oske::office {

// Resolves match `match_id` as the same work, keeping worksheet `keep_document_id` (a number, whose fraction is
// cut, or a text holding a whole number). NotFoundError when the match is not an active pending match. Refusals are
// ValidationErrors with the user's message, in the order: the kept id ("Nederīga saglabājamā darba lapa."), the
// kept worksheet not in the pair, the period guard for document_a then document_b, then the approved-work checks
// (two active approved works, an approved work of another canonical worksheet, an object handed over or archived,
// the kept worksheet linked to another object, the kept worksheet's data not passing the office validation). A
// refusal changes nothing. The duplicate graph is repaired inside the resolution's transaction.
void resolve_same_work(std::int64_t match_id, const Json& keep_document_id);

}  // namespace oske::office
