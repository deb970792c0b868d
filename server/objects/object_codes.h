#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/store/connection.h"

namespace oske::objects {

// "OBJ-<year>-": the prefix of every object code created in that year.
std::string object_code_prefix(int year);

// The sequence a stored code carries: the part after its last hyphen when that is a whole number of ASCII
// digits (that fits in 63 bits); absent otherwise.
std::optional<std::int64_t> object_code_sequence(std::string_view code);

// The code after `codes` (the stored codes that begin with `prefix`): the greatest sequence among them, taken as
// a number, plus one, written with at least four digits; 0001 when none carries a sequence. Taking the number
// rather than the text order matters once a year passes 9999: OBJ-2025-10001 follows OBJ-2025-10000.
std::string next_code_after(const std::string& prefix, const std::vector<std::string>& codes);

// The next object code of the current local year, on the caller's connection.
std::string next_object_code(store::Db& db);

}  // namespace oske::objects
