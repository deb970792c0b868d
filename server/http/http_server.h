#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/socket.h"
#include "server/http/connection.h"
#include "server/http/handler.h"
#include "server/http/route_table.h"

namespace oske::http {

inline constexpr const char* HOST = "127.0.0.1";

struct ServerOptions {
  std::uint16_t port = 8766;  // 0: a free port chosen by the system (see HttpServer::port())
  bool access_log = true;     // standalone: one line per reply on standard output; the desktop turns it off
  IoLimits limits;
  // At most this many connections are open at once (0: from the descriptor limit, less a reserve for the
  // database and files, at most 2,048). Beyond it the oldest connection still waiting for its request is shut;
  // when none is waiting, the new one gets 503 at once.
  std::size_t max_connections = 0;
};

// The threaded HTTP server on 127.0.0.1: one detached thread (1 MiB stack) per connection, each serving one
// request, with a bound on open connections (ServerOptions::max_connections). start() raises the soft limit on
// open descriptors to the hard limit, binds and listens; serve() accepts until stop(), backing off for a moment
// when accept() fails for want of descriptors or memory. The routes and the handler live as long as
// the last request thread that uses them, so destroying the server never pulls them from under a request.
class HttpServer {
 public:
  explicit HttpServer(RouteTable routes, ServerOptions options = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds 127.0.0.1:port and listens. Throws std::system_error (e.g. the port is in use).
  void start();
  // The bound port (the chosen one when the options asked for 0). Valid after start().
  std::uint16_t port() const { return port_; }
  // Accepts connections until stop() is called, then closes the listening socket and returns.
  void serve();
  // Makes serve() return. Safe from any thread and from a signal handler; idempotent.
  void stop();
  // Waits until no request thread is running, at most `timeout`; true when none is.
  bool wait_idle(std::chrono::milliseconds timeout);

  struct Shared;

 private:
  std::shared_ptr<const RouteTable> routes_;
  ServerOptions options_;
  std::shared_ptr<Shared> shared_;
  platform::Socket listen_fd_ = platform::NO_SOCKET;
  std::unique_ptr<platform::Wakeup> wakeup_;
  std::uint16_t port_ = 0;
  std::size_t max_connections_ = 0;
};

}  // namespace oske::http
