/*
 * Speaks just enough HTTP over a loopback socket to test a server with exact bytes. The text built
 * by make_request, or any other bytes, goes through send_raw, which opens a new connection per
 * call, reads until the peer closes and hands everything to parse. The resulting RawReply keeps
 * the body exactly as it followed the blank line, with no length or transfer encoding applied. No
 * state is shared between calls.
 */
#include "tests/e2e/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace oske::e2e {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // tolower is undefined for negative values, which a plain char above 127 can be, hence the
    // casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

RawReply parse(std::string raw) {
  RawReply reply;
  std::size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) throw std::runtime_error("incomplete reply: " + raw);
  std::string_view head(raw.data(), end);
  std::size_t line_end = head.find("\r\n");
  reply.status_line = std::string(head.substr(0, line_end));
  if (reply.status_line.size() < 12) throw std::runtime_error("bad status line: " + reply.status_line);
  // In "HTTP/1.0 200 OK" the code occupies offsets 9 to 11, so the length check above keeps this
  // substr in range.
  reply.status = std::stoi(reply.status_line.substr(9, 3));
  // line_end is relative to the shrinking head; on the last header it becomes npos, so substr
  // takes the rest and the loop ends.
  while (line_end != std::string_view::npos) {
    head.remove_prefix(line_end + 2);
    line_end = head.find("\r\n");
    std::string_view line = head.substr(0, line_end);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    reply.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  reply.body = raw.substr(end + 4);
  // Moved last, because head is a view into raw and the body is copied from it.
  reply.raw = std::move(raw);
  return reply;
}

}  // namespace

std::optional<std::string> RawReply::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

RawReply send_raw(std::uint16_t port, std::string_view request, std::chrono::milliseconds timeout) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    throw std::runtime_error(std::string("connect failed: ") + std::strerror(errno));
  }
  // One deadline covers sending and receiving together, so a slow trickle of bytes cannot extend
  // it.
  auto deadline = std::chrono::steady_clock::now() + timeout * REPLY_TIME_FACTOR;
  auto wait = [&](short events) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, events, 0};
    // The check on left matters: a negative timeout would make poll wait forever.
    return left.count() > 0 && ::poll(&p, 1, static_cast<int>(left.count())) > 0;
  };
  std::string raw;
  bool failed = false;
  while (!request.empty() && !failed) {
    if (!wait(POLLOUT)) break;
    // Without MSG_NOSIGNAL, writing to a closed connection would raise SIGPIPE and end the test
    // process.
    ssize_t n = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may refuse early and close; its reply is still read below
    request.remove_prefix(static_cast<std::size_t>(n));
  }
  for (;;) {
    if (!wait(POLLIN)) {
      failed = true;
      break;
    }
    char buffer[65536];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    raw.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (failed) throw std::runtime_error("no complete reply in time; got: " + raw.substr(0, 200));
  return parse(std::move(raw));
}

std::string make_request(std::string_view method, std::string_view target, std::uint16_t port,
                         std::optional<std::string_view> body, const std::vector<std::string>& extra_headers) {
  std::string request =
      std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const auto& line : extra_headers) request += line + "\r\n";
  // An empty body still sends "Content-Length: 0"; only nullopt omits the header.
  if (body) request += "Content-Length: " + std::to_string(body->size()) + "\r\n";
  request += "\r\n";
  if (body) request += *body;
  return request;
}

}  // namespace oske::e2e
