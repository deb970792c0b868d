#pragma once

#include <cstdint>
#include <optional>
#include <string>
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

// Every object's record (the list, read without a period) as compact JSON text appended to `out`: byte for byte
// what json_dumps writes for object_records(db, {}, {}) as a list. The worksheet summaries, nearly all of a large
// list, are written straight from their rows instead of being built as Json values and freed again.
void append_object_records_text(store::Db& db, std::string& out);

}  // namespace oske::objects
