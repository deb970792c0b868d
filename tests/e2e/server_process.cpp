/*
 * Runs a private copy of the built app as a child process and follows it by its PID. The
 * constructor makes a temporary folder with the copy, spawn() forks and executes the program with
 * its output going to files beside that copy, and wait_exit() collects its end for start(),
 * run_to_exit(), stop() and kill(). start() polls the health route, so requests may be sent once
 * it returns. The PID is the state the methods share: a positive value means a child still to be
 * reaped, so a further start belongs after the previous run has ended.
 */
#include "tests/e2e/server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/e2e/http_client.h"

namespace oske::e2e {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// An ordinary exit keeps its status; an end by signal is shifted by 128, so SIGKILL (9) gives 137.
int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

ServerProcess::ServerProcess(const fs::path& app_dir) {
  std::string pattern = (fs::temp_directory_path() / "oske-e2e-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = fs::path(pattern) / "app";
  fs::copy(app_dir, root_, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  fs::remove_all(root_ / "data");  // a database left in the build folder must not leak into the copy
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // The parent folder holds the copy and both output files. The error_code overload keeps a failed
  // removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(root_.parent_path(), ec);
}

std::uint16_t ServerProcess::free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port field is still 0 here, which makes the kernel pick an unused loopback port;
  // getsockname() reads it back.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("no free port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

void ServerProcess::spawn(const std::map<std::string, std::string>& env) {
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    // The two OSKE variables of the calling shell are dropped so they cannot steer the server, and
    // names given in `env` are dropped so that none appears twice.
    if (name != "OSKE_TROMBEL_PORT" && name != "OSKE_DESKTOP" && !env.contains(name)) entries.push_back(entry);
  }
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  // These pointers lead into the strings of `entries`, so that vector must be complete before the
  // loop and stay alive until the fork.
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = (root_ / "oske-trombel").string();
  std::string out = (root_.parent_path() / "stdout.txt").string();
  std::string err = (root_.parent_path() / "stderr.txt").string();

  const int descriptors = descriptor_limit_;
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    if (descriptors > 0) {
      const rlimit limit{static_cast<rlim_t>(descriptors), static_cast<rlim_t>(descriptors)};
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out_fd, STDOUT_FILENO);
    ::dup2(err_fd, STDERR_FILENO);
    char* argv[] = {program.data(), nullptr};
    ::execve(program.c_str(), argv, envp.data());
    ::_exit(127);
  }
}

// Polls every 20 ms; a time-out of 0 looks once and returns without sleeping. Resetting pid_ after
// the child is reaped keeps later calls from signalling a number the system may have given to
// another process.
std::optional<int> ServerProcess::wait_exit(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      return exit_code(status);
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void ServerProcess::start(std::optional<std::uint16_t> port, const std::map<std::string, std::string>& env) {
  port_ = port ? *port : free_port();
  auto full_env = env;
  full_env["OSKE_TROMBEL_PORT"] = std::to_string(port_);
  spawn(full_env);
  // Sanitizer builds start slowly; a minute is far more than any healthy start needs.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    // Checked before each request, so a server that dies during start-up is reported at once with
    // its error output instead of after the full minute.
    if (auto status = wait_exit(0)) {
      throw std::runtime_error("server exited with " + std::to_string(*status) + ": " + stderr_text());
    }
    try {
      if (send_raw(port_, make_request("GET", "/api/health", port_), std::chrono::seconds(2)).status == 200) return;
    } catch (const std::runtime_error&) {
      // not listening yet
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw std::runtime_error("server did not answer /api/health");
}

int ServerProcess::run_to_exit(const std::map<std::string, std::string>& env) {
  spawn(env);
  if (auto status = wait_exit(30000)) return *status;
  ::kill(pid_, SIGKILL);
  wait_exit(5000);
  return -1;
}

int ServerProcess::stop() {
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  // A server that ignores SIGTERM for 15 seconds is killed and comes back as 137, so a test
  // expecting 0 still fails.
  if (auto status = wait_exit(15000)) return *status;
  ::kill(pid_, SIGKILL);
  auto status = wait_exit(5000);
  return status ? *status : -1;
}

void ServerProcess::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  wait_exit(10000);
}

std::string ServerProcess::stdout_text() const { return read_file(root_.parent_path() / "stdout.txt"); }
std::string ServerProcess::stderr_text() const { return read_file(root_.parent_path() / "stderr.txt"); }

}  // namespace oske::e2e
