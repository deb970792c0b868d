// The standalone server: the database beside the program (or in the per-user folder with OSKE_DESKTOP=1),
// 127.0.0.1 on port 8766 or OSKE_TROMBEL_PORT, served until Ctrl+C or SIGTERM (on Windows also Ctrl+Break or
// the console window closing).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>

#include "platform/console_stop.h"
#include "platform/program.h"
#include "platform/utf8.h"
#include "server/app/upgrades.h"
#include "server/backup/payload.h"
#include "server/http/http_server.h"
#include "server/http/settings.h"
#include "server/register/register.h"
#include "server/store/init_db.h"
#include "server/store/paths.h"

namespace {

std::atomic<oske::http::HttpServer*> running_server{nullptr};

void stop_running_server() {
  if (auto* server = running_server.load()) server->stop();
}

int run() {
  oske::http::ServerSettings settings = oske::http::read_server_settings();
  oske::store::set_app_paths(oske::http::app_paths_for(oske::platform::executable_folder(), settings));
  oske::backup::remove_stale_restore_files();
  oske::app::add_upgrade_steps();
  oske::store::init_db();
  oske::registry::prepare_register_in_background();

  oske::http::ServerOptions options;
  options.port = settings.port;
  oske::http::HttpServer server(oske::http::default_routes(), options);
  server.start();

  running_server.store(&server);
  oske::platform::on_console_stop(stop_running_server);

  std::printf("OSKE TROMBEL LOCAL v1 RC\nAdrese: http://%s:%u\nApturēšana: Ctrl+C\n", oske::http::HOST,
              static_cast<unsigned>(server.port()));
  std::fflush(stdout);

  server.serve();
  running_server.store(nullptr);

  // Let replies in flight finish. A request still running after that is cut off: leaving without static
  // destructors keeps it from touching torn-down globals in its last moments.
  if (!server.wait_idle(std::chrono::seconds(5))) {
    std::fflush(stdout);
    std::_Exit(0);
  }
  // Its threads read the roots and the globals that the static destructors are about to destroy.
  oske::registry::stop_register_in_background();
  return 0;
}

}  // namespace

int main() {
  tzset();
  oske::platform::ignore_broken_pipes();
  oske::platform::use_utf8_console();
  try {
    return run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "OSKE TROMBEL: %s\n", e.what());
    return 1;
  }
}
