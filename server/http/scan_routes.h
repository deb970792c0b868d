#pragma once

// Handler of the picture-reading route of the import area.

#include "server/http/route_table.h"

namespace oske::http {

// POST /api/scan: {"image": base64 of a PNG or JPEG file, optionally as a data: URL} → {"codes": [...], "other": n}.
Response scan_route(const RouteCall& call);

}  // namespace oske::http
