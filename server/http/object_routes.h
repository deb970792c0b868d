#pragma once

#include <cstdint>
#include <optional>

#include "server/http/route_table.h"

namespace oske::http {

// Wires the operations of objects, billing periods and worksheet assignment into their rows of `table`.
void wire_object_routes(RouteTable& table);

// The billing period a request names (`period_id` of a query or body): absent when not given (null or empty);
// anything but an integer is refused with "Norēķins nav atrasts.".
std::optional<std::int64_t> period_of(const Json& value);

}  // namespace oske::http
