#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "common_core/core/json_text.h"

namespace oske::objects {

// `relative` resolved against the application root (symbolic links followed), when the result lies inside the
// root and is an existing regular file; absent on anything else, errors included. Stored PDF paths go through
// this before they are reported as present or served.
std::optional<std::filesystem::path> root_file(std::string_view relative);

// A stored PDF manifest text as its list: a missing, unreadable or non-list text gives an empty list.
Json parse_manifest(const Json& text);

}  // namespace oske::objects
