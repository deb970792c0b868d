/*
 * Turns environment variables into the server's settings and the folders that follow from them.
 * read_server_settings takes the mode flag and the port text, which parse_port checks.
 * app_paths_for then uses the mode to pick the data root: the installation folder itself, or the
 * one desktop_data_root works out.
 */
#include "server/http/settings.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "server/http/http_messages.h"

namespace oske::http {
namespace {

// Folds unset and empty into one empty view. The view points into the environment's own storage,
// so use it before that variable changes.
std::string_view env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view() : std::string_view(value);
}

}  // namespace

std::uint16_t parse_port(std::string_view text) {
  std::string_view digits = text;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!digits.empty() && blank(digits.front())) digits.remove_prefix(1);
  while (!digits.empty() && blank(digits.back())) digits.remove_suffix(1);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  bool whole = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
  unsigned long value = 0;
  for (char c : whole ? digits : std::string_view()) {
    value = value * 10 + static_cast<unsigned long>(c - '0');
    // Stopping here keeps value from overflowing on long input: twenty nines end after five
    // digits, at 99999.
    if (value > 65535) break;
  }
  if (!whole || value > 65535) {
    throw std::invalid_argument(std::string(PORT_INVALID) + "\"" + std::string(text) + "\"");
  }
  return static_cast<std::uint16_t>(value);
}

ServerSettings read_server_settings() {
  ServerSettings settings;
  settings.desktop = env("OSKE_DESKTOP") == "1";
  // Presence is tested apart from content: an unset port keeps the default, an empty one reaches
  // parse_port and throws.
  if (std::getenv("OSKE_TROMBEL_PORT") != nullptr) settings.port = parse_port(env("OSKE_TROMBEL_PORT"));
  return settings;
}

std::filesystem::path desktop_data_root() {
  std::filesystem::path base(env("LOCALAPPDATA"));
  if (base.empty()) base = std::filesystem::path(env("HOME"));
  if (base.empty()) {
    if (const passwd* user = ::getpwuid(::getuid()); user != nullptr && user->pw_dir != nullptr) base = user->pw_dir;
  }
  return base / "OSKE Product Family" / "OSKE TROMBEL";
}

store::AppPaths app_paths_for(const std::filesystem::path& root, const ServerSettings& settings) {
  return store::AppPaths{root, settings.desktop ? desktop_data_root() : root};
}

}  // namespace oske::http
