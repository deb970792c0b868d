/*
 * Checks how port texts are parsed and how the environment decides the mode, the port and the data
 * folder. The port cases run from a table; the settings test changes the process environment step
 * by step, so each step builds on the variables left by the one before.
 */
#include "server/http/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/utf8.h"

namespace oske::http {
namespace {

namespace fs = std::filesystem;

TEST(ParsePort, AcceptsOnlyWholeNumbersInRange) {
  // An empty optional marks a text that must be refused. The cases sit on both sides of the upper
  // limit, and the twenty-digit one would overflow a plain 64-bit sum.
  const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
      {"8766", 8766},
      {" 8766\n", 8766},
      {"+80", 80},
      {"0", 0},
      {"65535", 65535},
      {"65536", std::nullopt},
      {"-1", std::nullopt},
      {"80a", std::nullopt},
      {"", std::nullopt},
      {"8 766", std::nullopt},
      {"0x50", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& [text, port] : cases) {
    // Adds the text under test to a failure's message, since the cases share the same two checks.
    SCOPED_TRACE(text);
    if (port) {
      EXPECT_EQ(parse_port(text), *port);
    } else {
      EXPECT_THROW(parse_port(text), std::invalid_argument);
    }
  }
}

using platform::path_from_utf8;
using platform::set_env_utf8;

TEST(ServerSettings, DesktopModeMovesOnlyTheDataRoot) {
  // HOME is replaced further down, so its value is kept here and put back at the end; the other
  // three variables are simply removed.
  const std::optional<std::string> saved_home = platform::env_utf8("HOME");
  set_env_utf8("OSKE_DESKTOP", "1");
  set_env_utf8("OSKE_TROMBEL_PORT", std::nullopt);
  set_env_utf8("LOCALAPPDATA", "/tmp/local-app-data");
  ServerSettings desktop = read_server_settings();
  EXPECT_TRUE(desktop.desktop);
  EXPECT_EQ(desktop.port, DEFAULT_PORT);
  store::AppPaths paths = app_paths_for("/opt/oske", desktop);
  EXPECT_EQ(paths.root, "/opt/oske");
  EXPECT_EQ(paths.db(),
            fs::path("/tmp/local-app-data") / "OSKE Product Family" / "OSKE TROMBEL" / "data" / "oske-trombel.db");

  // A user name with Latvian letters names the user's own folder (the ANSI reading of it names another).
  const std::string latvian = "/Users/J\xC4\x81nis B\xC4\x93rzi\xC5\x86\xC5\xA1/AppData/Local";
  set_env_utf8("LOCALAPPDATA", latvian);
  EXPECT_EQ(desktop_data_root(), path_from_utf8(latvian) / "OSKE Product Family" / "OSKE TROMBEL");

  // Empty counts as unset (on Windows setting it empty removes it).
  set_env_utf8("LOCALAPPDATA", "");
  set_env_utf8("HOME", "/home/someone");
  EXPECT_EQ(desktop_data_root(), fs::path("/home/someone") / "OSKE Product Family" / "OSKE TROMBEL");

  // Only the exact text "1" turns desktop mode on, so "true" gives standalone, where the data lies
  // under the installation root.
  set_env_utf8("OSKE_DESKTOP", "true");
  set_env_utf8("OSKE_TROMBEL_PORT", "9001");
  ServerSettings standalone = read_server_settings();
  EXPECT_FALSE(standalone.desktop);
  EXPECT_EQ(standalone.port, 9001);
  EXPECT_EQ(app_paths_for("/opt/oske", standalone).db(), fs::path("/opt/oske") / "data" / "oske-trombel.db");

#ifndef _WIN32
  // (Windows keeps no empty variables.)
  set_env_utf8("OSKE_TROMBEL_PORT", "");
  EXPECT_THROW(read_server_settings(), std::invalid_argument);
#endif
  set_env_utf8("OSKE_TROMBEL_PORT", std::nullopt);
  set_env_utf8("OSKE_DESKTOP", std::nullopt);
  set_env_utf8("LOCALAPPDATA", std::nullopt);
  set_env_utf8("HOME", saved_home);
}

}  // namespace
}  // namespace oske::http
