#include "desktop/startup.h"

#include <arpa/inet.h>
#include <cxxabi.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <typeinfo>

#include "desktop/app_id.h"
#include "server/app/upgrades.h"
#include "server/backup/payload.h"
#include "server/http/settings.h"
#include "server/register/register.h"
#include "server/store/init_db.h"
#include "server/store/paths.h"

namespace oske::desktop {
namespace {

namespace fs = std::filesystem;

std::string type_name(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? name.get() : type.name();
}

// The failure as the start-up log keeps it: the message, then where in the start-up it happened and what kind of
// failure it was (C++ has no portable call trace to add).
std::string describe_failure(const std::string& step, const std::exception* e) {
  std::string text = e != nullptr ? e->what() : "unknown failure";
  text += "\n\nstep: " + step;
  text += "\nfailure: " + (e != nullptr ? type_name(typeid(*e)) : std::string("unknown exception"));
  text += "\n";
  return text;
}

}  // namespace

std::uint16_t choose_free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    int error = errno;
    ::close(fd);
    throw std::runtime_error(std::string("no free port on 127.0.0.1: ") + std::strerror(error));
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

void write_startup_log(const fs::path& app_folder, const std::string& description) {
  std::ofstream out(app_folder / STARTUP_LOG, std::ios::binary | std::ios::trunc);
  out << description;
}

DesktopServer::DesktopServer(http::ServerOptions options) : server_(http::default_routes(), options) {}

std::unique_ptr<DesktopServer> DesktopServer::start(const fs::path& program_folder, const ProbeOptions& probes) {
  ::setenv("OSKE_DESKTOP", "1", 1);
  ::setenv("OSKE_TROMBEL_PORT", std::to_string(choose_free_port()).c_str(), 1);
  const http::ServerSettings settings = http::read_server_settings();
  store::set_app_paths(http::app_paths_for(program_folder, settings));

  backup::remove_stale_restore_files();
  app::add_upgrade_steps();
  store::init_db();
  registry::prepare_register_in_background();

  http::ServerOptions options;
  options.port = settings.port;
  options.access_log = false;  // a windowed process has no console to write to
  std::unique_ptr<DesktopServer> desktop(new DesktopServer(options));
  desktop->server_.start();
  desktop->serving_ = std::thread([server = &desktop->server_] { server->serve(); });

  ProbeOutcome outcome = probe_server(desktop->port(), probes);
  desktop->probe_attempts_ = outcome.attempts;
  if (!outcome.ready) throw std::runtime_error(probe_failure_message(outcome));  // the destructor stops it
  return desktop;
}

DesktopServer::~DesktopServer() { stop(); }

std::string DesktopServer::url() const {
  return "http://" + std::string(http::HOST) + ":" + std::to_string(port()) + "/";
}

bool DesktopServer::stop(std::chrono::milliseconds grace) {
  if (stopped_) return true;
  stopped_ = true;
  server_.stop();
  if (serving_.joinable()) serving_.join();
  const bool idle = server_.wait_idle(grace);
  // The next server of the process (a test's) sets other roots, and the process's exit destroys the globals.
  registry::stop_register_in_background();
  return idle;
}

int run_desktop(int argc, const char* const* argv, const fs::path& program_folder, const WindowRun& window,
                const ProbeOptions& probes) {
  bool smoke = false;
  for (int i = 1; i < argc; ++i) smoke = smoke || std::string_view(argv[i]) == "--smoke";

  // Without the app folder there is nowhere to write the start-up log: standard error is all there is.
  const fs::path app_folder = http::desktop_data_root();
  try {
    fs::create_directories(app_folder);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "OSKE TROMBEL: %s\n", e.what());
    return 1;
  }

  std::string step = "server start-up";
  try {
    std::unique_ptr<DesktopServer> server = DesktopServer::start(program_folder, probes);
    if (!smoke) {
      step = "window";
      declare_app_user_model_id();
      window(server->url());
      step = "server stop";
    }
    // A request still running after the grace time is cut off: leaving without static destructors keeps it from
    // touching torn-down globals in its last moments.
    if (!server->stop()) {
      std::fflush(nullptr);
      std::_Exit(0);
    }
    return 0;
  } catch (const std::exception& e) {
    std::string description = describe_failure(step, &e);
    write_startup_log(app_folder, description);
    std::fprintf(stderr, "OSKE TROMBEL: %s", description.c_str());
    return 1;
  } catch (...) {
    std::string description = describe_failure(step, nullptr);
    write_startup_log(app_folder, description);
    std::fprintf(stderr, "OSKE TROMBEL: %s", description.c_str());
    return 1;
  }
}

}  // namespace oske::desktop
