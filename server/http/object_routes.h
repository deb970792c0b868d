#pragma once

#include "server/http/route_table.h"

namespace oske::http {

// Wires the operations of objects, billing periods and worksheet assignment into their rows of `table`.
void wire_object_routes(RouteTable& table);

}  // namespace oske::http
