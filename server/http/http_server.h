#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "server/http/connection.h"
#include "server/http/handler.h"
#include "server/http/route_table.h"

namespace oske::http {

inline constexpr const char* HOST = "127.0.0.1";

struct ServerOptions {
  std::uint16_t port = 8766;  // 0: a free port chosen by the system (see HttpServer::port())
  bool access_log = true;     // standalone: one line per reply on standard output; the desktop turns it off
  IoLimits limits;
};

// The threaded HTTP server on 127.0.0.1: one detached thread (1 MiB stack) per connection, each serving one
// request. start() binds and listens; serve() accepts until stop(). The routes and the handler live as long as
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
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace oske::http
