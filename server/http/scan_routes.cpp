#include "server/http/scan_routes.h"

#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common_core/core/errors.h"
#include "server/backup/base64.h"
#include "server/http/replies.h"
#include "server/scan/code_reader.h"
#include "server/scan/scan_messages.h"

namespace oske::http {
namespace {

[[noreturn]] void refuse(std::string_view message) { throw ValidationError(std::string(message)); }

// The picture file's bytes from the body's `image` text. A browser hands a read file over as a data: URL, so the
// two picture kinds' prefixes are accepted; line breaks that base64 tools put into long texts are ignored.
std::string picture_bytes(const Json& body) {
  if (!body.is_object()) refuse(scan::IMAGE_REQUIRED);
  const auto it = body.find("image");
  if (it == body.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
    refuse(scan::IMAGE_REQUIRED);
  }
  std::string_view text = it->get_ref<const std::string&>();
  static constexpr std::array<std::string_view, 3> PREFIXES = {"data:image/png;base64,", "data:image/jpeg;base64,",
                                                               "data:image/jpg;base64,"};
  if (text.starts_with("data:")) {
    bool known = false;
    for (std::string_view prefix : PREFIXES) {
      if (text.starts_with(prefix)) {
        text.remove_prefix(prefix.size());
        known = true;
        break;
      }
    }
    if (!known) refuse(scan::IMAGE_NOT_PICTURE);
  }
  std::string compact;
  compact.reserve(text.size());
  for (char c : text) {
    if (c != '\n' && c != '\r') compact += c;
  }
  std::optional<std::string> bytes = backup::base64_decode_strict(compact);
  if (!bytes) refuse(scan::IMAGE_NOT_BASE64);
  return std::move(*bytes);
}

}  // namespace

Response scan_route(const RouteCall& call) {
  const scan::ScanResult result = scan::scan_picture(picture_bytes(call.body));
  Json reply = Json::object();
  reply["codes"] = result.codes;
  reply["other"] = result.other;
  return send_json(reply);
}

}  // namespace oske::http
