/*
 * Turns stored relative paths into files under the application root and reads the PDF manifests
 * that hold such paths. root_file builds on inside_root, and both answer bad input with an absent
 * value instead of an exception. Manifest entries are addressed by a URL that carries their
 * position.
 */
#include "server/objects/root_files.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <system_error>

#include "platform/utf8.h"
#include "server/store/paths.h"

namespace oske::objects {

namespace fs = std::filesystem;

std::optional<fs::path> inside_root(std::string_view relative) {
  if (relative.empty() || relative.find('\0') != std::string_view::npos) return std::nullopt;
  std::error_code ec;
  // The root is resolved as well; if it were reached through a link, the resolved file path would
  // not begin with it.
  const fs::path root = fs::weakly_canonical(store::app_paths().root, ec);
  if (ec) return std::nullopt;
  const fs::path full = fs::weakly_canonical(root / platform::path_from_utf8(relative), ec);
  if (ec) return std::nullopt;
  // Compares whole components, so /srv/app2 does not pass as lying inside /srv/app.
  auto [in_root, in_full] = std::mismatch(root.begin(), root.end(), full.begin(), full.end());
  // The root itself is not inside it; a trailing empty component ("root/") is the root too.
  if (in_root != root.end() || in_full == full.end() || in_full->empty()) return std::nullopt;
  return full;
}

std::optional<fs::path> root_file(std::string_view relative) {
  auto full = inside_root(relative);
  std::error_code ec;
  if (!full || !fs::is_regular_file(*full, ec) || ec) return std::nullopt;
  return full;
}

Json parse_manifest(const Json& text) {
  if (!text.is_string()) return Json::array();
  // With exceptions switched off, a parse error gives a discarded value, tested next.
  Json list = Json::parse(text.get<std::string>(), nullptr, false);
  if (list.is_discarded() || !list.is_array()) return Json::array();
  return list;
}

}  // namespace oske::objects

namespace oske::objects {

std::string manifest_entry_url(std::int64_t object_id, std::size_t position, const Json& period_id) {
  std::string url = "/api/objects/" + std::to_string(object_id) + "/accounting-pdfs/" + std::to_string(position);
  if (period_id.is_number_integer()) url += "?period_id=" + std::to_string(period_id.get<std::int64_t>());
  return url;
}

std::optional<Json> manifest_entry_at(const Json& record, std::int64_t position) {
  if (position < 0 || !record.is_object() || !record.contains("accounting_pdfs")) return std::nullopt;
  const Json period = record.contains("period_id") ? record["period_id"] : Json();
  const std::string url =
      manifest_entry_url(record["id"].get<std::int64_t>(), static_cast<std::size_t>(position), period);
  // Compared by URL because the list index may differ from the manifest position.
  for (const Json& entry : record["accounting_pdfs"]) {
    if (entry.is_object() && entry.contains("url") && entry["url"] == url) return entry;
  }
  return std::nullopt;
}

}  // namespace oske::objects
