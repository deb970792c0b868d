#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "server/http/message.h"

namespace oske::http {

// Largest accepted request body (25 MiB); a Content-Length above it is refused before any of the body is read.
inline constexpr std::uint64_t MAX_BODY_BYTES = 26214400;
// Largest accepted request head (request line and header fields together).
inline constexpr std::uint32_t MAX_HEAD_BYTES = 65536;

enum class ReadStatus {
  kOk,         // a request head was parsed; `request.body_state` tells how the body went
  kClosed,     // nothing (or only part of a head) arrived before the peer closed or went quiet: no reply is due
  kMalformed,  // the head is not HTTP: answered with the plain 400 page
};

struct ReadResult {
  ReadStatus status = ReadStatus::kClosed;
  Request request;  // for kOk the whole request; for kMalformed whatever of the request line was understood
};

// Reads one request from `raw` as if those bytes were everything a client sent before closing the connection.
// The same reader runs on sockets; this form exists for tests and the fuzz target. Never throws for any input.
// The body is read only when the request carries a Content-Length within MAX_BODY_BYTES (chunked bodies are
// not read: a body is whatever Content-Length announces, and nothing when it is absent).
ReadResult read_request_bytes(std::string_view raw);

}  // namespace oske::http
