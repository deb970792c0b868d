#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace oske::e2e {

// The real standalone server, run from a fresh copy of the built app folder on a free port, so every test
// process gets an installation (and database) of its own. Stopped by its PID when the object goes.
class ServerProcess {
 public:
  // Copies `app_dir` (default: the build's app folder) into a new temporary folder; nothing runs yet.
  explicit ServerProcess(const std::filesystem::path& app_dir = OSKE_APP_DIR);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Starts the copy's oske-trombel with OSKE_TROMBEL_PORT set to `port` (a free port when not given) and the
  // given extra environment, then waits until /api/health answers. Throws std::runtime_error when the
  // process ends or does not answer within the time-out.
  void start(std::optional<std::uint16_t> port = std::nullopt, const std::map<std::string, std::string>& env = {});
  // Starts the copy with `env` (e.g. an OSKE_TROMBEL_PORT that cannot work) and waits for it to end by itself;
  // returns its exit status, or -1 when it was still running after the time-out (it is then killed).
  int run_to_exit(const std::map<std::string, std::string>& env);
  // Sends SIGTERM and waits; returns the exit status (128 + signal number if a signal ended it).
  int stop();
  // Sends SIGKILL and waits, as a power cut would end it; start() may then run the same copy again.
  void kill();

  std::uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::filesystem::path& root() const { return root_; }
  std::string stdout_text() const;
  std::string stderr_text() const;

  // Limits the next start to `count` open descriptors (soft and hard), as `ulimit -n` would.
  void limit_descriptors(int count) { descriptor_limit_ = count; }

  static std::uint16_t free_port();

 private:
  void spawn(const std::map<std::string, std::string>& env);
  std::optional<int> wait_exit(int timeout_ms);

  std::filesystem::path root_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
  int descriptor_limit_ = 0;
};

}  // namespace oske::e2e
