#pragma once

#include "server/http/route_table.h"

namespace oske::http {

// The office copy of a worksheet: GET /api/documents/<id>/office, POST …/office-preview, …/office and
// …/office-reset.
Response office_get(const RouteCall& call);
Response office_preview(const RouteCall& call);
Response office_save(const RouteCall& call);
Response office_reset(const RouteCall& call);

}  // namespace oske::http
