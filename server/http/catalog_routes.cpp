/*
 * Adapts the catalog requests to the group and item operations: the id comes from the path, the
 * fields from the JSON body, and the result goes back under one named key. Creations answer 201,
 * the other successes use the default status of send_json. Nothing is caught here, so a failed
 * operation reaches the caller as an exception.
 */
#include "server/http/catalog_routes.h"

#include <nlohmann/json.hpp>
#include <string>

#include "common_core/core/json_values.h"
#include "server/catalog/catalog_groups.h"
#include "server/catalog/catalog_items.h"
#include "server/catalog/request_fields.h"
#include "server/http/replies.h"

namespace oske::http {
namespace {

// Takes the value by copy and moves it into the reply, so a temporary result is not copied again.
Json wrap(const char* key, Json value) {
  Json reply = Json::object();
  reply[key] = std::move(value);
  return reply;
}

Json ok() { return wrap("ok", true); }

}  // namespace

Response catalog_groups_list(const RouteCall&) { return send_json(wrap("groups", catalog::list_catalog_groups())); }

Response catalog_group_create(const RouteCall& call) {
  return send_json(wrap("group", catalog::create_catalog_group(call.body)), 201);
}

Response catalog_group_update(const RouteCall& call) {
  return send_json(wrap("group", catalog::update_catalog_group(call.id(), call.body)));
}

Response catalog_group_delete(const RouteCall& call) {
  catalog::delete_catalog_group(call.id());
  return send_json(ok());
}

Response catalog_list(const RouteCall& call) {
  std::string query = call.query.get("q").value_or("");
  // Only the exact text "0" hides inactive items; a missing parameter, an empty one or "false"
  // includes them.
  bool include_inactive = call.query.get("include_inactive").value_or("1") != "0";
  return send_json(wrap("catalog", catalog::list_catalog(query, include_inactive)));
}

Response catalog_item_create(const RouteCall& call) {
  return send_json(wrap("item", catalog::create_catalog_item(call.body)), 201);
}

Response catalog_item_update(const RouteCall& call) {
  return send_json(wrap("item", catalog::update_catalog_item(call.id(), call.body)));
}

Response catalog_item_active(const RouteCall& call) {
  // A body without "active" pauses the item.
  bool active = core::truthy(catalog::field(call.body, "active"));
  return send_json(wrap("item", catalog::set_catalog_active(call.id(), active)));
}

Response catalog_item_delete(const RouteCall& call) {
  // A refused or failed deletion throws, so the "ok" reply is reached only when the call has
  // returned.
  catalog::delete_catalog_item(call.id());
  return send_json(ok());
}

}  // namespace oske::http
