/*
 * Lists, creates, changes, pauses and deletes catalog items, and counts how often stored work uses
 * a code. Creation and update turn the request into CatalogData first; then, on one connection,
 * they look up the group, settle the code, write the row and read it back joined with its group.
 * The code is handled apart from the other values because checking it needs the group's prefix
 * from the database. Deletion depends on the usage count, so a code found in stored work keeps its
 * item.
 */
#include "server/catalog/catalog_items.h"

#include <charconv>
#include <vector>

#include "common_core/core/errors.h"
#include "common_core/core/json_values.h"
#include "common_core/core/text.h"
#include "server/catalog/catalog_codes.h"
#include "server/catalog/catalog_messages.h"
#include "server/catalog/request_fields.h"
#include "server/common/money.h"
#include "server/store/clock.h"
#include "server/store/connection.h"

namespace oske::catalog {
namespace {

// The LEFT JOIN keeps items without a group. The text ends in a space because callers append their
// WHERE clause to it.
constexpr std::string_view ITEM_SELECT =
    "SELECT c.id, c.code, c.group_id, c.name, c.unit, c.price, c.active, c.created_at, c.updated_at, "
    "g.name AS group_name, g.prefix AS group_prefix FROM catalog c LEFT JOIN catalog_groups g ON g.id = c.group_id ";

Json item_record(const store::Row& row) {
  Json item = Json::object();
  item["id"] = row.integer("id");
  item["code"] = row.text("code");
  // This column and the two group columns below are NULL for an item without a group, so they are
  // read as JSON values instead of as a number or text.
  item["group_id"] = row.json("group_id");
  item["name"] = row.text("name");
  item["unit"] = row.text("unit");
  item["price"] = row.real("price");
  item["active"] = row.boolean("active");
  item["created_at"] = row.text("created_at");
  item["updated_at"] = row.text("updated_at");
  item["group_name"] = row.json("group_name");
  item["group_prefix"] = row.json("group_prefix");
  return item;
}

std::optional<Json> read_item(store::Db& db, std::int64_t id) {
  std::optional<store::Row> row = db.query_one(std::string(ITEM_SELECT) + "WHERE c.id = ?", id);
  if (!row) return std::nullopt;
  return item_record(*row);
}

// A number, or text holding an integer (white space around it allowed); booleans are not numbers here.
std::optional<std::int64_t> integer_value(const Json& value) {
  if (value.is_number_integer()) {
    // Unsigned values above INT64_MAX would turn negative in the conversion below.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      return std::nullopt;
    }
    return value.get<std::int64_t>();
  }
  if (value.is_number_float()) {
    double d = value.get<double>();
    // The bounds lie just inside the 64-bit range of about 9.22e18, because converting a double
    // outside it is undefined. The negated form also rejects NaN, for which both comparisons are
    // false.
    if (!(d > -9.2e18 && d < 9.2e18)) return std::nullopt;
    return static_cast<std::int64_t>(d);  // truncated toward zero, as int() of a number
  }
  if (!value.is_string()) return std::nullopt;
  std::string text = core::trim_whitespace(value.get<std::string>());
  std::string_view digits = text;
  // from_chars accepts a minus sign but no plus, so " +7 " becomes 7 only after this step.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::int64_t out = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  // The whole text must be consumed: "7.5" stops at the dot and is refused instead of being read
  // as 7.
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return out;
}

// The store holds a price as a double; a rounded -0.00 is stored as 0.
double stored_price(const core::Decimal& price) { return price.is_zero() ? 0.0 : server::fnum(price); }

// The code of a catalog group to number the item in, or its refusal.
std::string group_prefix(store::Db& db, std::int64_t group_id) {
  std::optional<store::Row> group = db.query_one("SELECT prefix FROM catalog_groups WHERE id = ?", group_id);
  // A ValidationError and not a NotFoundError, because the missing group is a value of the request
  // and not the item being addressed.
  if (!group) throw ValidationError(std::string(GROUP_NOT_FOUND));
  return group->text("prefix");
}

// Whether `value` carries `folded_code` under "code" or "service_code" at any depth. Walks with its own stack,
// since stored data may nest deeper than the call stack should.
bool uses_code(const Json& value, const std::string& folded_code) {
  // Holds pointers into `value`, which stays unchanged during the walk. The order of visits does
  // not matter, since one match settles the answer.
  std::vector<const Json*> pending{&value};
  while (!pending.empty()) {
    const Json* node = pending.back();
    pending.pop_back();
    if (node->is_object()) {
      for (const auto& [key, child] : node->items()) {
        // Only the stored text is trimmed and folded here; the caller must pass `folded_code`
        // already folded. With "mn4.1" given, a stored " MN4.1 " matches.
        if ((key == "code" || key == "service_code") && child.is_string() &&
            core::fold_case(core::trim_whitespace(child.get_ref<const std::string&>())) == folded_code) {
          return true;
        }
        // Only objects and arrays can hold further keys, so plain values are dropped. An object
        // stored under "code" itself is still searched.
        if (child.is_structured()) pending.push_back(&child);
      }
    } else if (node->is_array()) {
      for (const Json& child : *node) {
        if (child.is_structured()) pending.push_back(&child);
      }
    }
  }
  return false;
}

}  // namespace

Json list_catalog(std::string_view query, bool include_inactive) {
  const std::string text = core::collapse_whitespace(query);
  const std::string pattern = "%" + text + "%";
  return store::with_db([&](store::Db& db) {
    Json items = Json::array();
    // The numbered parameters let one bound pattern serve four columns. An empty query passes
    // through ?1 = '', whatever the columns hold. In the ordering, c.active = 0 is 0 for active
    // items and 1 for paused ones, which puts the active ones first.
    for (const store::Row& row :
         db.query(std::string(ITEM_SELECT) +
                      "WHERE (?1 = '' OR c.code LIKE ?2 OR c.name LIKE ?2 OR c.unit LIKE ?2 OR g.name LIKE ?2) "
                      "AND (?3 OR c.active = 1) "
                      "ORDER BY c.active = 0, COALESCE(g.name, '') COLLATE NOCASE, c.code COLLATE NOCASE",
                  text, pattern, include_inactive)) {
      items.push_back(item_record(row));
    }
    return items;
  });
}

std::optional<Json> get_catalog_item(std::int64_t id) {
  return store::with_db([&](store::Db& db) { return read_item(db, id); });
}

CatalogData validate_catalog_data(const Json& data) {
  // The order of the checks decides which message a request with several faults gets: group, name,
  // unit, then price. Whether the group exists is not checked here, since that needs the database.
  CatalogData out;
  std::optional<std::int64_t> group_id = integer_value(field(data, "group_id"));
  if (!group_id) throw ValidationError(std::string(ITEM_GROUP_REQUIRED));
  out.group_id = *group_id;
  out.name = core::collapse_whitespace(core::value_text(field(data, "name")));
  if (out.name.empty()) throw ValidationError(std::string(ITEM_NAME_REQUIRED));
  out.unit = core::collapse_whitespace(core::value_text(field(data, "unit")));
  if (out.unit.empty()) throw ValidationError(std::string(ITEM_UNIT_REQUIRED));
  // A missing price counts as 0. The sign is tested on the rounded value, the one that gets
  // stored.
  out.price = server::strict_money_round(has_field(data, "price") ? field(data, "price") : Json(0));
  if (out.price.sign() < 0) throw ValidationError(std::string(PRICE_NEGATIVE));
  out.active = has_field(data, "active") ? core::truthy(field(data, "active")) : true;
  return out;
}

Json create_catalog_item(const Json& data) {
  CatalogData values = validate_catalog_data(data);
  return store::with_db([&](store::Db& db) {
    std::string code = validate_catalog_code(field(data, "code"), group_prefix(db, values.group_id));
    // An empty code means that the request gave none. If the highest number in group "MN4" is 7,
    // the new item becomes "MN4.8".
    if (code.empty()) code = next_catalog_code(db, values.group_id);
    const std::string stamp = store::now();
    db.run(
        "INSERT INTO catalog (code, group_id, name, unit, price, mechanism, active, created_at, updated_at) "
        "VALUES (?, ?, ?, ?, ?, 0, ?, ?, ?)",
        code, values.group_id, values.name, values.unit, stored_price(values.price), values.active, stamp, stamp);
    return *read_item(db, db.last_insert_rowid());
  });
}

Json update_catalog_item(std::int64_t id, const Json& data) {
  // Validation fills in defaults and the update writes all of them: without "price" the stored
  // price becomes 0, and without "active" the item becomes active. Only a missing code falls back
  // to the stored one.
  CatalogData values = validate_catalog_data(data);
  return store::with_db([&](store::Db& db) {
    // Looked up before the group, so an unknown item id is reported even when the group is unknown
    // too.
    std::optional<store::Row> current = db.query_one("SELECT code FROM catalog WHERE id = ?", id);
    if (!current) throw NotFoundError(std::string(ITEM_MISSING_404));
    const std::string prefix = group_prefix(db, values.group_id);
    // Moving "MN4.3" to a group with prefix "SN" without sending a code is refused, since the old
    // code does not fit; sending an empty code gives it the next "SN" number.
    std::string code =
        validate_catalog_code(has_field(data, "code") ? field(data, "code") : Json(current->text("code")), prefix);
    // The item's own row is not updated yet and still counts: if "MN4.7" is the highest in its
    // group and is sent with a blank code, it becomes "MN4.8".
    if (code.empty()) code = next_catalog_code(db, values.group_id);
    db.run(
        "UPDATE catalog SET code = ?, group_id = ?, name = ?, unit = ?, price = ?, mechanism = 0, active = ?, "
        "updated_at = ? WHERE id = ?",
        code, values.group_id, values.name, values.unit, stored_price(values.price), values.active, store::now(), id);
    return *read_item(db, id);
  });
}

Json set_catalog_active(std::int64_t id, bool active) {
  return store::with_db([&](store::Db& db) {
    // The store counts matched rows, not altered values, so setting the state an item already has
    // is not mistaken for a missing item.
    if (db.run("UPDATE catalog SET active = ?, updated_at = ? WHERE id = ?", active, store::now(), id) == 0) {
      throw NotFoundError(std::string(ITEM_MISSING_404));
    }
    return *read_item(db, id);
  });
}

std::int64_t catalog_usage_count(std::string_view code) {
  return store::with_db([&](store::Db& db) -> std::int64_t {
    std::int64_t lines =
        db.query_one("SELECT COUNT(*) AS n FROM work_items WHERE service_code = ? COLLATE NOCASE", code)->integer("n");
    // Worksheet lines settle the answer without parsing any stored JSON. The result is therefore
    // no grand total: with three lines and two documents using the code it is 3.
    if (lines > 0) return lines;
    const std::string folded = core::fold_case(code);
    std::int64_t uses = 0;
    for (std::string_view sql :
         {"SELECT data_json FROM document_office_state", "SELECT data_json FROM approved_works"}) {
      for (const store::Row& row : db.query(sql)) {
        // With exceptions off, text that does not parse gives a discarded value; that row adds
        // nothing to the count and the scan goes on.
        Json data = Json::parse(row.text("data_json"), nullptr, /*allow_exceptions=*/false);
        if (!data.is_discarded() && uses_code(data, folded)) ++uses;
      }
    }
    return uses;
  });
}

void delete_catalog_item(std::int64_t id) {
  // The code is copied out because the usage count takes a code, not an id, and opens its own
  // connection.
  const std::string code = store::with_db([&](store::Db& db) {
    std::optional<store::Row> row = db.query_one("SELECT code FROM catalog WHERE id = ?", id);
    if (!row) throw NotFoundError(std::string(ITEM_MISSING_404));
    return row->text("code");
  });
  if (catalog_usage_count(code) > 0) throw RefusalError(std::string(ITEM_IN_USE));
  store::with_db([&](store::Db& db) {
    // The item was found on an earlier connection and may be gone by now, so the number of deleted
    // rows is checked as well.
    if (db.run("DELETE FROM catalog WHERE id = ?", id) == 0) throw NotFoundError(std::string(ITEM_MISSING_404));
  });
}

}  // namespace oske::catalog
