/*
 * Checks over plain sockets that the local server answers on the loopback address. probe_server
 * repeats a pair of requests through probe_get, which opens a new connection for each one and
 * reports trouble by throwing; the loop turns those exceptions into last_error and a pause. One
 * deadline, fixed when probe_get begins, is passed to each wait_for call, so connecting, sending
 * and reading share a single time budget.
 */
#include "desktop/probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace oske::desktop {
namespace {

using Clock = std::chrono::steady_clock;

// Owns the descriptor, so each throw in probe_get still closes it; copying is deleted because two
// owners would close it twice. Non-blocking mode leaves all waiting to wait_for, where the
// deadline applies.
class Socket {
 public:
  Socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
    if (fd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  }
  ~Socket() { ::close(fd_); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Waits for `events` on `fd` until `deadline`; throws "timed out" when it passes first.
void wait_for(int fd, short events, Clock::time_point deadline, const std::string& what) {
  for (;;) {
    // Recomputed on each pass so that an interrupted poll does not extend the wait. The cast
    // truncates: with 0.9 ms left it gives 0, which counts as timed out. A negative value must not
    // reach poll, which would then wait without limit.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) throw std::runtime_error(what + ": timed out");
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(left));
    if (n > 0) return;
    if (n < 0 && errno != EINTR) throw std::runtime_error(what + ": " + std::strerror(errno));
  }
}

}  // namespace

int probe_get(std::uint16_t port, const std::string& target, std::chrono::milliseconds timeout) {
  const std::string what = "GET " + target;
  const Clock::time_point deadline = Clock::now() + timeout;
  Socket socket;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS) throw std::runtime_error(what + ": " + std::strerror(errno));
    wait_for(socket.fd(), POLLOUT, deadline, what);
    // Writable only means that the connection attempt has ended; SO_ERROR tells whether it
    // succeeded.
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0) throw std::runtime_error(what + ": " + std::strerror(error));
  }

  const std::string request =
      "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
  for (std::size_t sent = 0; sent < request.size();) {
    wait_for(socket.fd(), POLLOUT, deadline, what);
    ssize_t n = ::send(socket.fd(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n < 0) throw std::runtime_error(what + ": " + std::strerror(errno));
    sent += static_cast<std::size_t>(n);
  }

  // The whole reply is read, as a browser would, so the server's side of the exchange completes too.
  std::string reply;
  char buffer[16384];
  for (;;) {
    wait_for(socket.fd(), POLLIN, deadline, what);
    ssize_t n = ::recv(socket.fd(), buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n < 0) throw std::runtime_error(what + ": " + std::strerror(errno));
    if (n == 0) break;
    // Only the start is needed for the status line; later data is read and dropped, so a large
    // page does not pile up in memory.
    if (reply.size() < 64) reply.append(buffer, static_cast<std::size_t>(n));
  }
  // "HTTP/1.x NNN ..."
  if (reply.size() < 12 || !reply.starts_with("HTTP/1.") || reply[8] != ' ') {
    throw std::runtime_error(what + ": no HTTP reply");
  }
  // For "HTTP/1.1 200 OK", positions 9 to 11 take status through 2, 20 and 200.
  int status = 0;
  for (std::size_t i = 9; i < 12; ++i) {
    if (reply[i] < '0' || reply[i] > '9') throw std::runtime_error(what + ": no HTTP reply");
    status = status * 10 + (reply[i] - '0');
  }
  if (status >= 400) throw std::runtime_error(what + ": HTTP Error " + std::to_string(status));
  return status;
}

ProbeOutcome probe_server(std::uint16_t port, const ProbeOptions& options) {
  ProbeOutcome outcome;
  outcome.last_error = "None";
  while (outcome.attempts < options.attempts) {
    ++outcome.attempts;
    try {
      // If a request throws, its flag keeps the value from an earlier attempt, so health_ok can be
      // true while last_error describes a failure of "/".
      outcome.health_ok = probe_get(port, "/api/health", options.timeout) == 200;
      outcome.ui_ok = probe_get(port, "/", options.timeout) == 200;
      if (outcome.health_ok && outcome.ui_ok) {
        outcome.ready = true;
        return outcome;
      }
    } catch (const std::exception& e) {
      outcome.last_error = e.what();
      std::this_thread::sleep_for(options.delay);
    }
  }
  return outcome;
}

std::string probe_failure_message(const ProbeOutcome& outcome) {
  auto text = [](bool value) { return value ? "True" : "False"; };
  return std::string("OSKE TROMBEL startup probe failed: health=") + text(outcome.health_ok) +
         ", ui=" + text(outcome.ui_ok) + ", last_error=" + outcome.last_error;
}

}  // namespace oske::desktop
