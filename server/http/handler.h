#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "server/http/message.h"
#include "server/http/route_table.h"

namespace oske::http {

// Receives each access-log line without its line end. Called from request threads, so it must be
// thread-safe. An empty sink logs nothing.
using LogSink = std::function<void(std::string_view line)>;

// Writes each line to standard output under one process-wide lock, so lines never interleave; a failed
// write is ignored.
LogSink stdout_log_sink();

struct HandlerOptions {
  std::uint16_t port = 0;  // the server's own port: the only one accepted in Host and Origin
  LogSink log;             // access log; empty = off
};

// Turns requests into replies: screening, dispatch by method and path, failure mapping, access log. Shared by
// all request threads; holds no mutable state.
class Handler {
 public:
  Handler(std::shared_ptr<const RouteTable> routes, HandlerOptions options);

  // Checked on the head, before the body is read: 403 with an error object for a Host that is not this
  // server's own loopback address, and for a POST or DELETE whose Origin is not this server's own origin.
  std::optional<Response> screen(const Request& request) const;
  // The reply to a complete request; never throws (apart from allocation failure).
  Response handle(const Request& request) const;
  // The plain 400 page for a request head that is not HTTP.
  Response refuse_malformed(const Request& request) const;

  Response do_GET(const Request& request) const;
  Response do_POST(const Request& request) const;
  Response do_DELETE(const Request& request) const;

  // One access-log line, "[DD/Mon/YYYY HH:MM:SS] " + message, in local time.
  void log_message(std::string_view message) const;

 private:
  // Runs the route's operation and answers what it throws with the statuses of the route's row.
  Response call_route(const Route& route, const RouteCall& call) const;
  Response logged(const Request& request, Response response) const;

  std::shared_ptr<const RouteTable> routes_;
  HandlerOptions options_;
};

// The 409 message for a store constraint failure, chosen by the constraint named in SQLite's message.
std::string_view constraint_message(std::string_view store_message);

}  // namespace oske::http
