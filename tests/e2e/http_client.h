#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace oske::e2e {

// A reply as it came off the wire.
struct RawReply {
  std::string status_line;  // "HTTP/1.0 200 OK"
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string raw;

  // The first header of `name` (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
};

// How many times longer a reply may take in this build. The sanitizers check the server's memory accesses and slow
// the largest requests (25 MiB bodies, 50 MiB backups, thousands of connections), ThreadSanitizer by far the most,
// past timeouts that are generous elsewhere; the timeouts only bound a hang, so stretching them loses nothing.
#if defined(__SANITIZE_THREAD__)
inline constexpr int REPLY_TIME_FACTOR = 10;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr int REPLY_TIME_FACTOR = 3;
#else
inline constexpr int REPLY_TIME_FACTOR = 1;
#endif

// Sends `request` as is to 127.0.0.1:port and reads until the server closes the connection. Throws
// std::runtime_error on a connection failure or when no complete reply arrives within `timeout` (generous:
// instrumented builds need seconds to parse a 25 MiB body) times REPLY_TIME_FACTOR.
RawReply send_raw(std::uint16_t port, std::string_view request,
                  std::chrono::milliseconds timeout = std::chrono::seconds(60));

// A request with the given method, target, extra header lines ("Name: value") and body; Host is this port's
// loopback address and Content-Length is set when `body` is given.
std::string make_request(std::string_view method, std::string_view target, std::uint16_t port,
                         std::optional<std::string_view> body = std::nullopt,
                         const std::vector<std::string>& extra_headers = {});

}  // namespace oske::e2e
