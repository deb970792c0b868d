#pragma once

// Recording and answering duplicate questions (document_matches). The comparison itself is duplicate_scoring.h.
//
// Only worksheets with the same imported work_date can be match candidates, so the stored side of every
// comparison is narrowed to that date through idx_documents_date before anything is loaded; the result is the one
// a comparison with the whole register gives.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common_core/core/json_text.h"
#include "server/intake/duplicate_scoring.h"
#include "server/store/connection.h"

namespace oske::intake {

// A stored worksheet as duplicate detection sees it: its imported values only (never office corrections).
struct StoredWorksheet {
  std::int64_t id = 0;
  std::string document_id;
  std::int64_t revision = 0;
  std::string lifecycle_state;  // stored
  ComparedDoc compared;
};

// Every stored worksheet of `work_date` that is the highest revision of its document_id, in row id order, loaded
// with three set-based queries on the caller's connection.
std::vector<StoredWorksheet> latest_revisions_on(store::Db& db, const std::string& work_date);

// The compared form of one stored worksheet, or nothing when the row does not exist.
std::optional<StoredWorksheet> stored_worksheet(store::Db& db, std::int64_t dbid);

// Records the pending matches of a stored worksheet with every other latest revision and moves the states;
// returns the number of its active pending matches (0 for a rejected duplicate or superseded revision). The first
// form works on the caller's connection (the import's transaction), the second in a block of its own.
std::int64_t create_matches_for_document(store::Db& db, std::int64_t dbid);
std::int64_t create_matches_for_document(std::int64_t dbid);

// The active pending matches ("pending") or every row with another decision, by score descending, then id
// descending. Columns of document_matches.
std::vector<store::Row> match_rows(std::string_view decision);

// The different-work answer. Refuses other decisions with their messages (ValidationError); NotFoundError when
// `match_id` is not an active pending match.
void set_match_decision(std::int64_t match_id, const std::string& decision);

}  // namespace oske::intake
