#pragma once

// Handlers of the spreadsheet downloads: the register, the period summary and an object's work as XLSX.

#include "server/http/route_table.h"

namespace oske::http {

Response register_xlsx_route(const RouteCall& call);  // GET /api/export/register.xlsx
Response summary_xlsx_route(const RouteCall& call);   // GET /api/export/summary.xlsx
Response object_xlsx_route(const RouteCall& call);    // GET /api/export/objects/<id>.xlsx

}  // namespace oske::http
