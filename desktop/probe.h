#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace oske::desktop {

// How patiently the shell waits for its own server to answer before it shows the window.
struct ProbeOptions {
  int attempts = 100;
  std::chrono::milliseconds delay{100};     // after an attempt that failed
  std::chrono::milliseconds timeout{1000};  // per request: connect, send and read together
};

struct ProbeOutcome {
  bool ready = false;
  int attempts = 0;        // attempts made, the successful one included
  bool health_ok = false;  // the last reply of GET /api/health had status 200
  bool ui_ok = false;      // the last reply of GET / had status 200
  std::string last_error;  // the description of the last failed attempt; "None" when none failed
};

// The status of `GET <target>` on 127.0.0.1:port over HTTP/1.0. Throws std::runtime_error with a description
// (no connection, a time-out, a malformed reply, or "HTTP Error <status>" for a status of 400 or more).
int probe_get(std::uint16_t port, const std::string& target, std::chrono::milliseconds timeout);

// Requests /api/health and then / until both answer 200 or the attempts are used up. A failed attempt (see
// probe_get) is followed by the delay; one that got other statuses without failing is repeated at once.
ProbeOutcome probe_server(std::uint16_t port, const ProbeOptions& options = {});

// "OSKE TROMBEL startup probe failed: health=…, ui=…, last_error=…" for an outcome that is not ready.
std::string probe_failure_message(const ProbeOutcome& outcome);

}  // namespace oske::desktop
