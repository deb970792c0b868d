#pragma once

// The intake operations whose reply is built from worksheet detail records: import, preview analysis, the open
// questions and marking reviewed. The storing and matching steps they run are in server/intake/.

#include <cstdint>
#include <string>
#include <string_view>

#include "common_core/core/json_text.h"

namespace oske::registry {

// Decodes, stores (one transaction), settles revisions, records matches; returns the new worksheet's detail record.
// Refusals: the decoding messages and the already-imported message, with nothing stored.
Json import_document(const Json& payload);

// The import analysis of a decoded worksheet: {"exact_duplicate", "revision", "matches"}. Reads only.
Json analyze_incoming(const Json& doc);

// The matches with `decision` ("pending": the active pending ones) with the parsed reasons and both worksheets'
// detail records as `a` and `b`.
Json list_matches(std::string_view decision);

// Marks a worksheet reviewed (an approved one keeps its state) and returns its detail record; refuses with
// "Nevar apstiprināt: " and the blockers.
Json mark_reviewed(std::int64_t dbid);

}  // namespace oske::registry
