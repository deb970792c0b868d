/*
 * Stores catalog groups and returns them as JSON records. Creation and update validate the request
 * before opening a connection, then write and read the row back on that connection, so the caller
 * gets what the store holds. Item codes are built on the group's prefix, which is why the item
 * count guards both a prefix change and a deletion.
 */
#include "server/catalog/catalog_groups.h"

#include <string>

#include "common_core/core/errors.h"
#include "common_core/core/json_values.h"
#include "common_core/core/text.h"
#include "server/catalog/catalog_codes.h"
#include "server/catalog/catalog_messages.h"
#include "server/catalog/request_fields.h"
#include "server/store/clock.h"
#include "server/store/connection.h"

namespace oske::catalog {
namespace {

constexpr std::string_view GROUP_SQL =
    "SELECT id, name, prefix, created_at, updated_at FROM catalog_groups WHERE id = ?";

struct GroupData {
  std::string name;
  std::string prefix;
};

// The name is checked first, so a request with both values missing is refused for its name. A name
// of white space alone collapses to empty and counts as missing.
GroupData validate_group_data(const Json& data) {
  GroupData out;
  out.name = core::collapse_whitespace(core::value_text(field(data, "name")));
  if (out.name.empty()) throw ValidationError(std::string(GROUP_NAME_REQUIRED));
  out.prefix = normalize_catalog_prefix(field(data, "prefix"));
  return out;
}

Json group_record(const store::Row& row) {
  Json group = Json::object();
  group["id"] = row.integer("id");
  group["name"] = row.text("name");
  group["prefix"] = row.text("prefix");
  group["created_at"] = row.text("created_at");
  group["updated_at"] = row.text("updated_at");
  return group;
}

std::optional<Json> read_group(store::Db& db, std::int64_t id) {
  std::optional<store::Row> row = db.query_one(GROUP_SQL, id);
  if (!row) return std::nullopt;
  return group_record(*row);
}

std::int64_t item_count(store::Db& db, std::int64_t group_id) {
  // COUNT(*) without GROUP BY yields one row even when nothing matches, so the result can be
  // dereferenced without a check. Paused items count too.
  return db.query_one("SELECT COUNT(*) AS n FROM catalog WHERE group_id = ?", group_id)->integer("n");
}

// Folds only A-Z, by the distance of 32 between 'A' (65) and 'a' (97). Other bytes, such as those
// of "ā" in UTF-8, must match exactly, as under the store's NOCASE.
bool same_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

Json list_catalog_groups() {
  return store::with_db([](store::Db& db) {
    Json groups = Json::array();
    for (const store::Row& row : db.query("SELECT g.id, g.name, g.prefix, g.created_at, g.updated_at, "
                                          "(SELECT COUNT(*) FROM catalog c WHERE c.group_id = g.id) AS item_count "
                                          "FROM catalog_groups g ORDER BY g.name COLLATE NOCASE, g.id")) {
      Json group = group_record(row);
      group["item_count"] = row.integer("item_count");
      groups.push_back(std::move(group));
    }
    return groups;
  });
}

std::optional<Json> get_catalog_group(std::int64_t id) {
  return store::with_db([&](store::Db& db) { return read_group(db, id); });
}

Json create_catalog_group(const Json& data) {
  GroupData values = validate_group_data(data);
  return store::with_db([&](store::Db& db) {
    // One stamp serves both columns, so created_at and updated_at of a new group are equal even if
    // the clock ticks in between.
    const std::string stamp = store::now();
    db.run("INSERT INTO catalog_groups (name, prefix, created_at, updated_at) VALUES (?, ?, ?, ?)", values.name,
           values.prefix, stamp, stamp);
    // The row id belongs to the connection, so it has to be read here, straight after the
    // insertion.
    return *read_group(db, db.last_insert_rowid());
  });
}

Json update_catalog_group(std::int64_t id, const Json& data) {
  GroupData values = validate_group_data(data);
  return store::with_db([&](store::Db& db) {
    std::optional<Json> group = read_group(db, id);
    if (!group) throw NotFoundError(std::string(GROUP_MISSING_404));
    // Items are counted only when the prefix really differs. With items in group "MN4", a request
    // for "mn4.7" is normalised to "MN4" and passes, while "MN5" is refused.
    if (!same_ascii_nocase((*group)["prefix"].get<std::string>(), values.prefix) && item_count(db, id) > 0) {
      throw RefusalError(std::string(GROUP_PREFIX_LOCKED));
    }
    db.run("UPDATE catalog_groups SET name = ?, prefix = ?, updated_at = ? WHERE id = ?", values.name, values.prefix,
           store::now(), id);
    return *read_group(db, id);
  });
}

void delete_catalog_group(std::int64_t id) {
  store::with_db([&](store::Db& db) {
    // An unknown id that no item refers to passes this check and is reported by the DELETE, which
    // then removes zero rows.
    if (item_count(db, id) > 0) throw RefusalError(std::string(GROUP_NOT_EMPTY));
    if (db.run("DELETE FROM catalog_groups WHERE id = ?", id) == 0) throw NotFoundError(std::string(GROUP_MISSING_404));
  });
}

}  // namespace oske::catalog
