#pragma once

#include <cstdint>
#include <functional>
#include <limits>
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

  // Capture `i`, a "(\d+)" capture, as a row id (row_id).
  std::int64_t id(std::size_t i = 0) const;
  // The POST body as a JSON object. A body that is another JSON value is a request no page sends: routes that
  // read fields fail on it as an internal failure (500).
  const Json& object_body() const;
  // Capture `i` as text.
  const std::string& segment(std::size_t i = 0) const { return captures.at(i); }
};

// The id a path names with `digits` (ASCII digits only). A number too long for 64 bits is NO_ROW_ID, which names
// no row: such an id is answered as any unknown id is, by the operation it is handed to.
std::int64_t row_id(std::string_view digits);
// SQLite never gives out a negative row id and paths capture digits only, so no request names this one.
inline constexpr std::int64_t NO_ROW_ID = std::numeric_limits<std::int64_t>::min();

// A route's operation. Failures are thrown (NotFoundError, RefusalError, ValidationError, store::ConstraintError,
// anything else) and the request handler answers them with the statuses of the route's row.
using RouteHandler = std::function<Response(const RouteCall&)>;

// How a route answers the failures of its operation. Each row of the table carries its own, so that a route's
// statuses are read in one place and changed in one place.
struct FailureStatuses {
  int validation = 400;  // ValidationError: {"error": message} with this status
  int refusal = 400;     // RefusalError: the same
  int not_found = 404;   // NotFoundError: the same, or the plain error page when not_found_page
  bool not_found_page = false;
  // store::ConstraintError: 500 is an internal failure (SQLite's text goes to the log, never to the page);
  // another status is sent with `constraint_message`, or, when that is empty, with the text that the handler
  // chooses by the constraint's name.
  int constraint = 409;
  std::string_view constraint_message = {};
};

enum class PathMatch {
  kExact,    // the whole path equals `path`
  kPrefix,   // the path starts with `path`
  kPattern,  // `path` is "/"-separated literals and whole-segment captures "(\d+)" / "([^/]+)"
};

struct Route {
  Route() = default;
  Route(PathMatch match_kind, std::string route_path, RouteHandler route_handler, FailureStatuses route_failures)
      : match(match_kind), path(std::move(route_path)), handler(std::move(route_handler)), failures(route_failures) {}

  PathMatch match = PathMatch::kExact;
  std::string path;
  RouteHandler handler;  // empty: the operation is not wired yet (check_wired refuses such a table)
  FailureStatuses failures;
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
