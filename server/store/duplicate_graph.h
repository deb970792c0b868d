#pragma once

#include <cstdint>
#include <string_view>

#include "server/store/connection.h"

namespace oske::store {

// The active pending matches as one SELECT with the columns of document_matches (id, document_a, document_b,
// score, reasons_json, decision, created_at): rows with decision 'pending' whose two worksheets are both stored in
// a state other than REJECTED_DUPLICATE and SUPERSEDED_REVISION. Use it as a subquery:
//   "SELECT COUNT(*) AS n FROM (" + std::string(active_pending_matches_sql()) + ") m WHERE m.document_a = ?"
std::string_view active_pending_matches_sql();

// The duplicate root of worksheet `id`: follow duplicate_of_document_id until a worksheet without a link or a row
// id that no longer exists. Meeting a worksheet twice throws ValidationError("Dublikātu saitēs atrasts cikls.").
std::int64_t duplicate_root(Db& db, std::int64_t id);

// The graph repair, in the caller's connection and transaction: flattens every link to point at its root, removes
// the object links of rejected duplicates, carries pending matches to the chain roots and re-derives the review
// states. On an already repaired database it only reads (a few indexed queries), however many worksheets it holds.
void repair_duplicate_graph_conn(Db& db);

}  // namespace oske::store
