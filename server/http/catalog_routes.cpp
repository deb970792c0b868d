#include "server/http/catalog_routes.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "common_core/core/json_values.h"
#include "server/catalog/catalog_groups.h"
#include "server/catalog/catalog_items.h"
#include "server/catalog/catalog_messages.h"
#include "server/catalog/request_fields.h"
#include "server/http/replies.h"

namespace oske::http {
namespace {

Json wrap(const char* key, Json value) {
  Json reply = Json::object();
  reply[key] = std::move(value);
  return reply;
}

Json ok() { return wrap("ok", true); }

// An id too large for any row names no row: it gets the route's 404 like any other unknown id.
std::int64_t row_id(const RouteCall& call) {
  try {
    return call.id();
  } catch (const std::out_of_range&) {
    return std::numeric_limits<std::int64_t>::min();
  }
}

Response group_missing() { return send_error_json(404, catalog::GROUP_MISSING_404); }
Response item_missing() { return send_error_json(404, catalog::ITEM_MISSING_404); }

}  // namespace

Response catalog_groups_list(const RouteCall&) { return send_json(wrap("groups", catalog::list_catalog_groups())); }

Response catalog_group_create(const RouteCall& call) {
  return send_json(wrap("group", catalog::create_catalog_group(call.body)), 201);
}

Response catalog_group_update(const RouteCall& call) {
  std::optional<Json> group = catalog::update_catalog_group(row_id(call), call.body);
  if (!group) return group_missing();
  return send_json(wrap("group", std::move(*group)));
}

Response catalog_group_delete(const RouteCall& call) {
  if (!catalog::delete_catalog_group(row_id(call))) return group_missing();
  return send_json(ok());
}

Response catalog_list(const RouteCall& call) {
  std::string query = call.query.get("q").value_or("");
  bool include_inactive = call.query.get("include_inactive").value_or("1") != "0";
  return send_json(wrap("catalog", catalog::list_catalog(query, include_inactive)));
}

Response catalog_item_create(const RouteCall& call) {
  return send_json(wrap("item", catalog::create_catalog_item(call.body)), 201);
}

Response catalog_item_update(const RouteCall& call) {
  std::optional<Json> item = catalog::update_catalog_item(row_id(call), call.body);
  if (!item) return item_missing();
  return send_json(wrap("item", std::move(*item)));
}

Response catalog_item_active(const RouteCall& call) {
  // A body without "active" pauses the item.
  bool active = core::truthy(catalog::field(call.body, "active"));
  std::optional<Json> item = catalog::set_catalog_active(row_id(call), active);
  if (!item) return item_missing();
  return send_json(wrap("item", std::move(*item)));
}

Response catalog_item_delete(const RouteCall& call) {
  if (!catalog::delete_catalog_item(row_id(call))) return item_missing();
  return send_json(ok());
}

}  // namespace oske::http
