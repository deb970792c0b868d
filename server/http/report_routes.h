#pragma once

// Handlers of the period summary and the worker pay report.

#include "server/http/route_table.h"

namespace oske::http {

Response summary_route(const RouteCall& call);                // GET /api/summary
Response worker_accounting_pdf_route(const RouteCall& call);  // GET /api/workers/accounting-pdf

}  // namespace oske::http
