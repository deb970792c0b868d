#include "server/objects/root_files.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <system_error>

#include "server/store/paths.h"

namespace oske::objects {

namespace fs = std::filesystem;

std::optional<fs::path> root_file(std::string_view relative) {
  if (relative.empty() || relative.find('\0') != std::string_view::npos) return std::nullopt;
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(store::app_paths().root, ec);
  if (ec) return std::nullopt;
  const fs::path full = fs::weakly_canonical(root / fs::path(std::string(relative)), ec);
  if (ec) return std::nullopt;
  auto [in_root, in_full] = std::mismatch(root.begin(), root.end(), full.begin(), full.end());
  if (in_root != root.end()) return std::nullopt;
  if (!fs::is_regular_file(full, ec) || ec) return std::nullopt;
  return full;
}

Json parse_manifest(const Json& text) {
  if (!text.is_string()) return Json::array();
  Json list = Json::parse(text.get<std::string>(), nullptr, false);
  if (list.is_discarded() || !list.is_array()) return Json::array();
  return list;
}

}  // namespace oske::objects
