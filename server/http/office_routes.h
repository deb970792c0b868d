#pragma once

#include "server/http/route_table.h"

namespace oske::http {

// The office copy of a worksheet: GET /api/documents/<id>/office, POST …/office-preview, …/office and
// …/office-reset.
Response office_get(const RouteCall& call);
Response office_preview(const RouteCall& call);
Response office_save(const RouteCall& call);
Response office_reset(const RouteCall& call);

// Approval: POST /api/documents/<id>/approve and …/reopen; what the detail shows about approval (its versions,
// what would refuse it now, whether it may be reopened), GET /api/documents/<id>/approval.
Response approve_route(const RouteCall& call);
Response reopen_route(const RouteCall& call);
Response approval_status_route(const RouteCall& call);

// The same-work answer: POST /api/matches/<id>/resolve-same.
Response resolve_same_route(const RouteCall& call);

}  // namespace oske::http
