#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "server/http/route_table.h"

namespace oske::http {

// GET /api/health: {"ok":true,"app":"OSKE TROMBEL","version":"0.16-local-rc"}.
Response health(const RouteCall& call);
// GET /: the start page ROOT/index.html, assembled.
Response start_page(const RouteCall& call);
// GET /static/<rest>: the file STATIC/<rest>; plain 403 for a refused path, plain 404 for a missing file.
Response static_file(const RouteCall& call);

// The file that `rest` (the raw path after "/static/") names under `static_dir`, or nothing when it must be
// refused: a ".." segment (segments split at "/" and "\"), an absolute path or drive name, or a path that
// resolves (symbolic links followed) outside `static_dir`.
std::optional<std::filesystem::path> resolve_static_path(const std::filesystem::path& static_dir,
                                                         std::string_view rest);

}  // namespace oske::http
