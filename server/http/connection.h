#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "platform/socket.h"
#include "server/http/message.h"

namespace oske::http {

class Handler;

// Time a connection may take: a client that sends nothing for `idle`, or has not finished its request after
// `total`, is dropped, so a slow or half-open peer cannot keep a thread forever.
struct IoLimits {
  std::chrono::milliseconds idle{30000};
  std::chrono::milliseconds total{120000};
};

// Serves exactly one request on the connected socket `fd` (HTTP/1.0: one request per connection): reads the
// head, lets `handler` screen it, reads the body, writes the reply. Never throws; does not close `fd`.
// `head_read` is called once the request head has arrived (or was found malformed), before anything is handled.
void serve_connection(platform::Socket fd, const Handler& handler, const IoLimits& limits,
                      const std::function<void()>& head_read = {});

// The reply as it goes on the wire: HTTP/1.0 status line, `Server` and `Date`, the reply's own headers, and
// the body unless `with_body` is false (a HEAD request keeps the headers, Content-Length included).
std::string serialize_response(const Response& response, bool with_body);

}  // namespace oske::http
