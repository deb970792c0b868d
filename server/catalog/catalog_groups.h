#pragma once

#include <cstdint>
#include <optional>

#include "common_core/core/json_text.h"

namespace oske::catalog {

// Group records: id, name, prefix, created_at, updated_at (and item_count in the list). Every operation opens its
// own scoped connection, so a refused change stores nothing. A name or prefix that another group has (A-Z case
// ignored) is refused by the store with a ConstraintError naming catalog_groups.name or catalog_groups.prefix.

// Every group with the number of its items (active or paused), ordered by name, A-Z case ignored.
Json list_catalog_groups();

std::optional<Json> get_catalog_group(std::int64_t id);

// `data` holds name (white space collapsed, required) and prefix (normalize_catalog_prefix).
Json create_catalog_group(const Json& data);

// Validates like creation before looking the group up; NotFoundError when there is no such group. The prefix of a
// group that holds items cannot change (A-Z case aside: RefusalError), so no item code is ever rewritten.
Json update_catalog_group(std::int64_t id, const Json& data);

// NotFoundError when there is no such group; RefusalError while the group holds items.
void delete_catalog_group(std::int64_t id);

}  // namespace oske::catalog
