#include "server/http/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

namespace oske::http {
namespace {

TEST(ParsePort, AcceptsOnlyWholeNumbersInRange) {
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
    SCOPED_TRACE(text);
    if (port) {
      EXPECT_EQ(parse_port(text), *port);
    } else {
      EXPECT_THROW(parse_port(text), std::invalid_argument);
    }
  }
}

TEST(ServerSettings, DesktopModeMovesOnlyTheDataRoot) {
  const char* home = std::getenv("HOME");
  const std::optional<std::string> saved_home = home ? std::optional<std::string>(home) : std::nullopt;
  ::setenv("OSKE_DESKTOP", "1", 1);
  ::unsetenv("OSKE_TROMBEL_PORT");
  ::setenv("LOCALAPPDATA", "/tmp/local-app-data", 1);
  ServerSettings desktop = read_server_settings();
  EXPECT_TRUE(desktop.desktop);
  EXPECT_EQ(desktop.port, DEFAULT_PORT);
  store::AppPaths paths = app_paths_for("/opt/oske", desktop);
  EXPECT_EQ(paths.root, "/opt/oske");
  EXPECT_EQ(paths.db(), "/tmp/local-app-data/OSKE Product Family/OSKE TROMBEL/data/oske-trombel.db");

  ::setenv("LOCALAPPDATA", "", 1);
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(desktop_data_root(), "/home/someone/OSKE Product Family/OSKE TROMBEL");

  ::setenv("OSKE_DESKTOP", "true", 1);
  ::setenv("OSKE_TROMBEL_PORT", "9001", 1);
  ServerSettings standalone = read_server_settings();
  EXPECT_FALSE(standalone.desktop);
  EXPECT_EQ(standalone.port, 9001);
  EXPECT_EQ(app_paths_for("/opt/oske", standalone).db(), "/opt/oske/data/oske-trombel.db");

  ::setenv("OSKE_TROMBEL_PORT", "", 1);
  EXPECT_THROW(read_server_settings(), std::invalid_argument);
  ::unsetenv("OSKE_TROMBEL_PORT");
  ::unsetenv("OSKE_DESKTOP");
  ::unsetenv("LOCALAPPDATA");
  if (saved_home) ::setenv("HOME", saved_home->c_str(), 1);
}

}  // namespace
}  // namespace oske::http
