#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common_core/core/json_text.h"

namespace oske::objects {

// `relative` resolved against the application root (symbolic links followed, the file need not exist), when the
// result lies strictly inside the root; absent when it climbs out ("..", an absolute path, a link leading
// elsewhere) or cannot be resolved. Nothing is read from the file.
std::optional<std::filesystem::path> inside_root(std::string_view relative);

// `relative` resolved against the application root (symbolic links followed), when the result lies inside the
// root and is an existing regular file; absent on anything else, errors included. Stored PDF paths go through
// this before they are reported as present or served.
std::optional<std::filesystem::path> root_file(std::string_view relative);

// A stored PDF manifest text as its list: a missing, unreadable or non-list text gives an empty list.
Json parse_manifest(const Json& text);

// The entry of an object record's `accounting_pdfs` list whose `url` was made for manifest position `position`.
// Positions count every element of the stored manifest, the skipped unusable ones included, so a URL always
// serves the entry it is listed for; absent when no listed entry has that position.
std::optional<Json> manifest_entry_at(const Json& record, std::int64_t position);

// The URL of manifest position `position` of object `object_id`, with "?period_id=" when a period is named.
std::string manifest_entry_url(std::int64_t object_id, std::size_t position, const Json& period_id);

}  // namespace oske::objects
