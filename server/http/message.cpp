/*
 * Carries the behaviour of the request and reply types: case-blind header lookup, ownership of an
 * open file used as a reply body, and splitting of the request target.
 */
#include "server/http/message.h"

#include <algorithm>

#include "platform/file_io.h"

namespace oske::http {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

void Headers::add(std::string_view name, std::string_view value) { fields_.emplace_back(name, value); }

std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const auto& [key, value] : fields_) {
    if (iequals(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

// A negative descriptor is accepted: the size stays 0 and the destructor closes nothing.
FileBody::FileBody(int fd) : fd_(fd) {
  if (fd_ >= 0) size_ = platform::open_file_size(fd_).value_or(0);
}

FileBody::~FileBody() {
  if (fd_ >= 0) platform::close_file(fd_);
}

std::string Request::request_line() const { return method + " " + target + " " + version; }

// The fragment goes first, so a "?" behind "#" never starts a query: "/a#b?c" gives path "/a" and
// an empty query.
void split_target(std::string_view target, std::string& path, std::string& query) {
  std::size_t end = target.find('#');
  if (end != std::string_view::npos) target = target.substr(0, end);
  std::size_t mark = target.find('?');
  path = std::string(target.substr(0, mark));
  query = mark == std::string_view::npos ? std::string() : std::string(target.substr(mark + 1));
}

}  // namespace oske::http
