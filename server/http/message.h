#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace oske::http {

// Header fields in the order they arrived (requests) or will be written (replies). Lookup ignores the case of
// the name, as HTTP requires; the first field of a name wins.
class Headers {
 public:
  void add(std::string_view name, std::string_view value);
  std::optional<std::string_view> get(std::string_view name) const;
  bool has(std::string_view name) const { return get(name).has_value(); }
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// What became of the request body while it was read. Anything but kComplete makes read_json refuse the body.
enum class BodyState {
  kComplete,    // `body` holds exactly Content-Length bytes (empty when there was no Content-Length)
  kTooLarge,    // Content-Length above the limit; nothing of the body was read
  kBadLength,   // Content-Length not a whole number (or several different ones); nothing was read
  kIncomplete,  // the client closed or went quiet before Content-Length bytes arrived
};

// One parsed request, free of any HTTP library type.
struct Request {
  std::string method;   // as sent: "GET", "POST", ...
  std::string target;   // the raw request target, e.g. "/api/documents?status=x"
  std::string path;     // target up to "?" (or "#"), not percent-decoded; routes match on this
  std::string query;    // text after "?", not decoded
  std::string version;  // "HTTP/1.1" or "HTTP/1.0"
  Headers headers;
  std::string body;
  BodyState body_state = BodyState::kComplete;

  // The request line as the access log shows it: `GET /api/health HTTP/1.1`.
  std::string request_line() const;
};

// A reply body sent from an open file as it is written, for downloads too large to hold whole (a workbook of
// the whole register). The file is no longer named anywhere: closing the descriptor, which the destructor does
// once the last reply holding it is gone, is its whole clean-up.
class FileBody {
 public:
  // Takes ownership of `fd`; its size is read now.
  explicit FileBody(int fd);
  ~FileBody();
  FileBody(const FileBody&) = delete;
  FileBody& operator=(const FileBody&) = delete;

  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }

 private:
  int fd_;
  std::uint64_t size_ = 0;
};

// One reply. `Server` and `Date` are added when it is written; everything else is set by whoever builds it.
struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  // When set, the body is this file's content instead of `body` (Content-Length is then its size).
  std::shared_ptr<const FileBody> file_body;
  // Set on the plain HTML error pages: the extra access-log line ("code 404, message Not Found").
  std::string error_note;
};

// Splits a raw request target into its path and query text (a fragment, should a client send one, is dropped).
void split_target(std::string_view target, std::string& path, std::string& query);

}  // namespace oske::http
