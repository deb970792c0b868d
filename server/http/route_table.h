#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common_core/core/json_text.h"
#include "server/http/message.h"
#include "server/http/request_parsing.h"

namespace oske::http {

// What a route handler gets for one request.
struct RouteCall {
  const Request& request;
  // The pattern's captures in order: "([^/]+)" percent-decoded as UTF-8, "(\d+)" as sent (ASCII digits).
  const std::vector<std::string>& captures;
  const Json& body;    // POST: the parsed body; GET and DELETE: null
  const Query& query;  // GET: the parsed query; POST and DELETE: empty

  // Capture `i` read as a whole number; throws std::out_of_range when it does not fit in 64 bits.
  std::int64_t id(std::size_t i = 0) const;
  // Capture `i` as text.
  const std::string& segment(std::size_t i = 0) const { return captures.at(i); }
};

// A route's operation. Failures are thrown (ValidationError, store::ConstraintError, anything else) and
// mapped to statuses by the method's rules; a missing record is answered by the handler itself.
using RouteHandler = std::function<Response(const RouteCall&)>;

enum class PathMatch {
  kExact,    // the whole path equals `path`
  kPrefix,   // the path starts with `path`
  kPattern,  // `path` is "/"-separated literals and whole-segment captures "(\d+)" / "([^/]+)"
};

struct Route {
  Route() = default;
  Route(PathMatch match_kind, std::string route_path, RouteHandler route_handler = {},
        int delete_validation_status = 409, std::string delete_constraint_message = {})
      : match(match_kind),
        path(std::move(route_path)),
        handler(std::move(route_handler)),
        validation_status(delete_validation_status),
        constraint_message(std::move(delete_constraint_message)) {}

  PathMatch match = PathMatch::kExact;
  std::string path;
  RouteHandler handler;  // empty: the operation is not wired, and the row is skipped as if absent
  // DELETE rows only: the status of a ValidationError, and (when not empty) the 409 message of a
  // store::ConstraintError; other DELETE failures become 500.
  int validation_status = 409;
  std::string constraint_message;
};

// The routes of the three methods, each tried in order; the first row that matches wins.
// Paths are matched as they arrive, without percent-decoding.
struct RouteTable {
  std::vector<Route> get;
  std::vector<Route> post;
  std::vector<Route> del;

  // The first row of `method` ("GET", "POST", "DELETE") matching `path`, its captures in `captures`.
  const Route* find(std::string_view method, std::string_view path, std::vector<std::string>& captures) const;
  // The row of `method` written exactly as `path` (to wire a handler into an existing row); throws
  // std::out_of_range when there is none.
  Route& row(std::string_view method, std::string_view path);
  // Throws std::logic_error naming the first row without a handler: such a row would answer 404 as if it were
  // missing, so a table is checked whole before it serves.
  void check_wired() const;
};

// Whether `route` matches `path`; on a match the captures are appended to `captures`.
bool match_route(const Route& route, std::string_view path, std::vector<std::string>& captures);

// The application's complete route table, every row wired to its operation (checked).
RouteTable default_routes();

}  // namespace oske::http
