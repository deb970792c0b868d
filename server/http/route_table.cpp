/*
 * Finds the row that answers a request, by method and path, and reads numbers out of the path. A
 * lookup picks one method's rows and tries them in order; each row compares the whole path, its
 * start, or its "/"-separated segments. Segments taken from the path go into a vector the caller
 * owns, which RouteCall later reads by index as text or as a row id.
 */
#include "server/http/route_table.h"

#include <charconv>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "server/http/http_messages.h"

namespace oske::http {
namespace {

constexpr std::string_view DIGITS_CAPTURE = "(\\d+)";
constexpr std::string_view SEGMENT_CAPTURE = "([^/]+)";
constexpr char DIGITS_MARK = '\x01';
constexpr char SEGMENT_MARK = '\x02';

// Splits off the next "/"-separated segment of `rest` (which then starts after the "/", or is empty).
std::string_view next_segment(std::string_view& rest, bool& more) {
  std::size_t slash = rest.find('/');
  std::string_view segment = rest.substr(0, slash);
  // A trailing "/" leaves one more, empty segment: "/a/" splits into "", "a" and "", so it does
  // not match "/a".
  more = slash != std::string_view::npos;
  rest = more ? rest.substr(slash + 1) : std::string_view();
  return segment;
}

// The pattern with each capture written as one marker character, so that it splits at "/" like a path
// ("([^/]+)" holds a "/" of its own).
std::string compact_pattern(std::string_view pattern) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size();) {
    if (pattern.substr(i).starts_with(DIGITS_CAPTURE)) {
      out += DIGITS_MARK;
      i += DIGITS_CAPTURE.size();
    } else if (pattern.substr(i).starts_with(SEGMENT_CAPTURE)) {
      out += SEGMENT_MARK;
      i += SEGMENT_CAPTURE.size();
    } else {
      out += pattern[i++];
    }
  }
  return out;
}

bool match_pattern(std::string_view route_pattern, std::string_view path, std::vector<std::string>& captures) {
  const std::string compact = compact_pattern(route_pattern);
  std::string_view pattern = compact;
  // Collected apart, so a path that fails at a later segment leaves `captures` as it was.
  std::vector<std::string> found;
  bool pattern_more = true, path_more = true;
  while (pattern_more) {
    if (!path_more) return false;
    std::string_view want = next_segment(pattern, pattern_more);
    std::string_view have = next_segment(path, path_more);
    if (want == std::string_view(&DIGITS_MARK, 1)) {
      // find_first_not_of finds nothing in an empty segment, so emptiness needs its own test.
      if (have.empty() || have.find_first_not_of("0123456789") != std::string_view::npos) return false;
      found.emplace_back(have);
    } else if (want == std::string_view(&SEGMENT_MARK, 1)) {
      if (have.empty()) return false;
      // Decoded only after the split: "a%2Fb" is one segment here and becomes "a/b".
      found.push_back(percent_decode(have, false));
    } else if (want != have) {
      return false;
    }
  }
  if (path_more) return false;
  captures.insert(captures.end(), found.begin(), found.end());
  return true;
}

}  // namespace

std::int64_t row_id(std::string_view digits) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Overflow sets `ec`, as does an empty text; a stop before the end, as in "12x", is caught by
  // the second test.
  if (ec != std::errc() || end != digits.data() + digits.size()) return NO_ROW_ID;
  return value;
}

std::int64_t RouteCall::id(std::size_t i) const { return row_id(captures.at(i)); }

const Json& RouteCall::object_body() const {
  if (!body.is_object()) throw std::runtime_error(std::string(BODY_NOT_OBJECT));
  return body;
}

bool match_route(const Route& route, std::string_view path, std::vector<std::string>& captures) {
  switch (route.match) {
    case PathMatch::kExact:
      return path == route.path;
    case PathMatch::kPrefix:
      return path.starts_with(route.path);
    case PathMatch::kPattern:
      return match_pattern(route.path, path, captures);
  }
  return false;
}

const Route* RouteTable::find(std::string_view method, std::string_view path,
                              std::vector<std::string>& captures) const {
  const std::vector<Route>* rows = method == "GET"      ? &get
                                   : method == "POST"   ? &post
                                   : method == "DELETE" ? &del
                                                        : nullptr;
  if (rows == nullptr) return nullptr;
  for (const Route& route : *rows) {
    // Matching appends, so old contents would shift the indexes that RouteCall reads.
    captures.clear();
    // The pointer is into the table's vector: adding rows or destroying the table can invalidate
    // it.
    if (match_route(route, path, captures)) return &route;
  }
  captures.clear();
  return nullptr;
}

void RouteTable::check_wired() const {
  for (const auto* rows : {&get, &post, &del}) {
    for (const Route& route : *rows) {
      if (!route.handler) throw std::logic_error("the route " + route.path + " has no handler");
    }
  }
}

Route& RouteTable::row(std::string_view method, std::string_view path) {
  // Tested first, because the choice below takes `del` for whatever is neither GET nor POST.
  if (method != "GET" && method != "POST" && method != "DELETE")
    throw std::out_of_range("no method " + std::string(method));
  std::vector<Route>& rows = method == "GET" ? get : method == "POST" ? post : del;
  for (Route& route : rows) {
    // Compares the written text, so "/api/objects/(\d+)" is found and "/api/objects/5" is not.
    if (route.path == path) return route;
  }
  throw std::out_of_range("no " + std::string(method) + " route " + std::string(path));
}

}  // namespace oske::http
