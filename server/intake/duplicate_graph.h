#pragma once

#include <cstdint>

#include "server/store/connection.h"

namespace oske::intake {

// The duplicate root of worksheet `id`: follow duplicate_of_document_id until a worksheet without a link or a row
// id that no longer exists. Meeting a worksheet twice throws ValidationError("Dublikātu saitēs atrasts cikls.").
std::int64_t duplicate_root(store::Db& db, std::int64_t id);

// The graph repair, in the caller's connection and transaction: flattens every link to point at its root, removes
// the object links of rejected duplicates, carries pending matches to the chain roots and re-derives the review
// states. On an already repaired database it only reads (a few indexed queries), however many worksheets it holds.
// Also init_db's upgrade step "duplicate-graph" (see upgrade_steps.h).
void repair_duplicate_graph_conn(store::Db& db);

}  // namespace oske::intake
