#pragma once

#include "server/http/route_table.h"

namespace oske::http {

// The service catalog's routes: groups under /api/catalog_groups, items under /api/catalog.
Response catalog_groups_list(const RouteCall& call);
Response catalog_group_create(const RouteCall& call);
Response catalog_group_update(const RouteCall& call);
Response catalog_group_delete(const RouteCall& call);

Response catalog_list(const RouteCall& call);
Response catalog_item_create(const RouteCall& call);
Response catalog_item_update(const RouteCall& call);
Response catalog_item_active(const RouteCall& call);
Response catalog_item_delete(const RouteCall& call);

}  // namespace oske::http
