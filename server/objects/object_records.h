#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "common_core/core/json_text.h"
#include "server/store/connection.h"

namespace oske::objects {

// The object records of one object (`only`) or of every object (newest first), on the caller's connection. The
// reads are set-based: the objects, all their worksheet summaries, and for periodic objects their periods,
// memberships and history, one query each, so a list costs the same few queries as a single record.
// `period_id` applies to a single record only.
std::vector<Json> object_records(store::Db& db, std::optional<std::int64_t> only,
                                 std::optional<std::int64_t> period_id);

}  // namespace oske::objects
