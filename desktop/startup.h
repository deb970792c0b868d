#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "desktop/probe.h"
#include "server/http/http_server.h"

namespace oske::desktop {

inline constexpr const char* STARTUP_LOG = "desktop-startup.log";

// A free TCP port on 127.0.0.1, chosen by the system: bind port 0, read the port, close the socket.
std::uint16_t choose_free_port();

// Replaces the start-up log in `app_folder` with `description` (UTF-8). Used only when start-up failed.
void write_startup_log(const std::filesystem::path& app_folder, const std::string& description);

// The local server of a desktop run, serving on a background thread from start until stop().
class DesktopServer {
 public:
  // Sets OSKE_DESKTOP and OSKE_TROMBEL_PORT (a free port), reads the server settings from them, points the
  // application root at `program_folder` (its static/ beside it) and the data root at the app folder, prepares
  // the database, starts serving without an access log and waits until /api/health and / answer. Throws when
  // any of that fails (the probes with probe_failure_message); whatever started is stopped again.
  static std::unique_ptr<DesktopServer> start(const std::filesystem::path& program_folder,
                                              const ProbeOptions& probes = {});
  ~DesktopServer();
  DesktopServer(const DesktopServer&) = delete;
  DesktopServer& operator=(const DesktopServer&) = delete;

  std::uint16_t port() const { return server_.port(); }
  std::string url() const;  // the start page: http://127.0.0.1:<port>/
  int probe_attempts() const { return probe_attempts_; }

  // Ends the serving loop, waits for the serving thread and closes the socket; then gives replies in flight up
  // to `grace` to finish. False when some were still running. Idempotent.
  bool stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

 private:
  explicit DesktopServer(http::ServerOptions options);

  http::HttpServer server_;
  std::thread serving_;
  int probe_attempts_ = 0;
  bool stopped_ = false;
};

// What a desktop run does once the server answers: runs the window on the start page at `url` until it is
// closed. Throws when the window cannot be shown.
using WindowRun = std::function<void(const std::string& url)>;

// The whole desktop run: app folder, server, probes, then the window, then the server stopped. With "--smoke"
// among the arguments it ends after the probes without calling `window`. Returns the exit status: 0, or 1 after
// a failure, which is written to the start-up log (from the environment step on) and to standard error.
int run_desktop(int argc, const char* const* argv, const std::filesystem::path& program_folder, const WindowRun& window,
                const ProbeOptions& probes = {});

}  // namespace oske::desktop
