#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common_core/core/json_text.h"
#include "server/store/connection.h"

namespace oske::catalog {

// A group's code prefix from what the user typed: trimmed, upper-cased, inner spaces removed; a whole item code
// pasted in (MN4.7) gives its prefix (MN4). The result is 1-12 characters of A-Z, 0-9, "_" and "-". Refuses an
// empty value and any other shape with ValidationError.
std::string normalize_catalog_prefix(const Json& value);

// An item code from what the user typed: trimmed, upper-cased, spaces removed. Empty text when nothing was typed
// (the caller then numbers the item); otherwise 1-40 characters, the first A-Z or 0-9, the rest also ". _ / -".
// Refuses any other shape with ValidationError.
std::string normalize_catalog_code(const Json& value);

// normalize_catalog_code(code), which must then be `prefix`, a dot and decimal digits. Leading zeros are kept
// (MN4.07 is not MN4.7). Empty text when nothing was typed. Does not touch the store.
std::string validate_catalog_code(const Json& code, std::string_view prefix);

// The group's next free code: its prefix, a dot and one more than the highest item number of the group (active
// and paused items alike; numbers compare as numbers, leading zeros ignored; freed numbers are never reused).
// Runs on the caller's connection so that numbering and the insertion of the item share one transaction; refuses
// an unknown group with ValidationError.
std::string next_catalog_code(store::Db& db, std::int64_t group_id);

}  // namespace oske::catalog
