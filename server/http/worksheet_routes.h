#pragma once

// Handlers of the import, register and duplicate-question routes.

#include "server/http/route_table.h"
#include "server/register/register.h"

namespace oske::http {

Response parse_route(const RouteCall& call);      // POST /api/parse
Response import_route(const RouteCall& call);     // POST /api/import
Response documents_route(const RouteCall& call);  // GET /api/documents
// The register filter of a query (q, view, object_id, from, to, limit, offset): the list route's and its
// spreadsheet's.
registry::ListFilter register_filter(const Query& query);
Response document_route(const RouteCall& call);         // GET /api/documents/<id>
Response review_route(const RouteCall& call);           // POST /api/documents/<id>/review
Response matches_route(const RouteCall& call);          // GET /api/matches
Response match_decision_route(const RouteCall& call);   // POST /api/matches/<id>/decision
Response delete_policy_route(const RouteCall& call);    // GET /api/documents/<id>/delete-policy
Response delete_document_route(const RouteCall& call);  // DELETE /api/documents/<id>

}  // namespace oske::http
