#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "server/store/paths.h"

namespace oske::http {

inline constexpr std::uint16_t DEFAULT_PORT = 8766;

// The server's settings, read once from the environment at start-up.
struct ServerSettings {
  bool desktop = false;               // OSKE_DESKTOP is exactly "1"
  std::uint16_t port = DEFAULT_PORT;  // OSKE_TROMBEL_PORT
};

// Reads OSKE_DESKTOP and OSKE_TROMBEL_PORT. Throws std::invalid_argument when the port is not a whole number
// in 0..65535.
ServerSettings read_server_settings();

// A port setting: optional surrounding blanks, an optional "+", decimal digits, at most 65535. Throws
// std::invalid_argument with a message naming the value otherwise.
std::uint16_t parse_port(std::string_view text);

// The desktop data root: <LOCALAPPDATA, or the home folder when that is absent or empty>/OSKE Product Family/
// OSKE TROMBEL.
std::filesystem::path desktop_data_root();

// The two roots for an installation whose files lie in `root`: the data root is `root` itself standalone and
// desktop_data_root() in desktop mode.
store::AppPaths app_paths_for(const std::filesystem::path& root, const ServerSettings& settings);

}  // namespace oske::http
