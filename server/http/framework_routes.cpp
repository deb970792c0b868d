/*
 * Serves the health reply, the start page and the static files. A static path is checked first as
 * text and then as a resolved location, and only a path that passes both is sent.
 */
#include "server/http/framework_routes.h"

#include <nlohmann/json.hpp>

#include "server/http/replies.h"
#include "server/store/paths.h"

namespace oske::http {

namespace fs = std::filesystem;

Response health(const RouteCall&) {
  Json reply = Json::object();
  reply["ok"] = true;
  reply["app"] = "OSKE TROMBEL";
  reply["version"] = "0.16-local-rc";
  return send_json(reply);
}

Response start_page(const RouteCall&) { return send_file(store::app_paths().root / "index.html"); }

Response static_file(const RouteCall& call) {
  // The route must match the "/static/" prefix: substr throws when the path is shorter than those
  // eight characters.
  std::string_view rest = std::string_view(call.request.path).substr(std::string_view("/static/").size());
  auto file = resolve_static_path(store::app_paths().static_dir(), rest);
  if (!file) return error_page(403);
  return send_file(*file);
}

std::optional<fs::path> resolve_static_path(const fs::path& static_dir, std::string_view rest) {
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = rest.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = rest.size();
    if (rest.substr(start, end - start) == "..") return std::nullopt;
    start = end + 1;
  }
  bool absolute = !rest.empty() && (rest.front() == '/' || rest.front() == '\\');
  bool drive =
      rest.size() >= 2 && rest[1] == ':' && ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'));
  // Joining an absolute path to the base would replace the base, so such a path is refused before
  // the join.
  if (absolute || drive) return std::nullopt;
  fs::path base = fs::weakly_canonical(static_dir);
  fs::path file = fs::weakly_canonical(base / fs::path(rest));
  // With base /s/static, a link leading to /s/other gives "../other", whose first part is ".." and
  // is refused. A file that does not exist still passes, since weakly_canonical accepts missing
  // parts.
  fs::path inside = file.lexically_relative(base);
  if (inside.empty() || *inside.begin() == "..") return std::nullopt;
  return file;
}

}  // namespace oske::http
