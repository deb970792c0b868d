/*
 * Carries a request from its head to a logged reply. The head goes through screen() before the
 * body is read; handle() then picks the method, finds the route and runs it through call_route,
 * which maps exceptions to the statuses in the route's row. Replies from all three public entry
 * points, screen, handle and refuse_malformed, pass through logged(), so a refused request leaves
 * a log line too.
 */
#include "server/http/handler.h"

#include <array>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <nlohmann/json.hpp>

#include "common_core/core/errors.h"
#include "server/http/http_messages.h"
#include "server/http/replies.h"
#include "server/http/request_parsing.h"
#include "server/store/errors.h"

namespace oske::http {
namespace {

struct ConstraintText {
  std::string_view needle;
  std::string_view message;
};

// Searched from the top, and the first needle found wins. A message naming several columns, such
// as "documents.document_id, documents.revision", needs only one of them listed.
constexpr std::array<ConstraintText, 4> CONSTRAINT_TEXTS{{
    {"catalog_groups.prefix", GROUP_PREFIX_TAKEN},
    {"catalog_groups.name", GROUP_NAME_TAKEN},
    {"catalog.code", CATALOG_CODE_TAKEN},
    {"documents.document_id", REVISION_TAKEN},
}};

// Changes only the ASCII letters, independent of the locale: 'A' (65) becomes 'a' (97), and bytes
// of UTF-8 letters stay as they are.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// The 500 reply to a database failure: a Latvian message for the clerk, SQLite's own text for the log.
Response store_failure(std::string_view store_message) {
  Response response = send_error_json(500, STORE_FAILURE);
  // The note goes to the log through logged(); the client sees only the general message.
  response.error_note = "store failure: " + message_excerpt(store_message);
  return response;
}

}  // namespace

std::string_view constraint_message(std::string_view store_message) {
  for (const auto& text : CONSTRAINT_TEXTS) {
    if (store_message.find(text.needle) != std::string_view::npos) return text.message;
  }
  return OTHER_CONSTRAINT;
}

LogSink stdout_log_sink() {
  return [](std::string_view line) {
    // Never destroyed, so request threads still running at exit cannot meet a dead lock.
    static std::mutex* const lock = new std::mutex;
    // Held over the text, the line end and the flush, so another thread's line cannot land between
    // them.
    std::lock_guard guard(*lock);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  };
}

Handler::Handler(std::shared_ptr<const RouteTable> routes, HandlerOptions options)
    : routes_(std::move(routes)), options_(std::move(options)) {}

void Handler::log_message(std::string_view message) const {
  // Calling an empty std::function would throw, so this test must stay ahead of the call below.
  if (!options_.log) return;
  static constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  // Fills a local tm; plain localtime shares one static buffer, which concurrent request threads
  // would overwrite.
  localtime_r(&now, &tm);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "[%02d/%s/%04d %02d:%02d:%02d] ", tm.tm_mday, MONTHS[tm.tm_mon], tm.tm_year + 1900,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string line = stamp;
  line += message;
  options_.log(line);
}

// Writes the reply's error note first, if it has one, and then the request line with the status,
// so the reason stands directly above the request it belongs to. The reply is passed on unchanged.
Response Handler::logged(const Request& request, Response response) const {
  if (!response.error_note.empty()) log_message(response.error_note);
  log_message("\"" + request.request_line() + "\" " + std::to_string(response.status) + " -");
  return response;
}

std::optional<Response> Handler::screen(const Request& request) const {
  std::string port = std::to_string(options_.port);
  if (auto host = request.headers.get("Host")) {
    std::string value = lower_ascii(*host);
    if (value != "127.0.0.1:" + port && value != "localhost:" + port) {
      return logged(request, send_error_json(403, FOREIGN_HOST));
    }
  }
  // Only the methods that change data are held to the Origin rule, and a missing Origin passes.
  if (request.method == "POST" || request.method == "DELETE") {
    if (auto origin = request.headers.get("Origin")) {
      std::string value = lower_ascii(*origin);
      if (value != "http://127.0.0.1:" + port && value != "http://localhost:" + port) {
        return logged(request, send_error_json(403, FOREIGN_ORIGIN));
      }
    }
  }
  return std::nullopt;
}

Response Handler::handle(const Request& request) const {
  Response response;
  try {
    const std::string& method = request.method;
    bool known = method == "GET" || method == "POST" || method == "DELETE";
    // Tested before the body state, so an unknown method gets 501 even when its length is bad.
    if (!known) {
      response = error_page(501, "Unsupported method ('" + method + "')");
    } else if (method != "POST" && request.body_state == BodyState::kBadLength) {
      // Parsing stopped at the bad Content-Length, so the rest of the head is unknown and it is not served. An
      // oversized length leaves the head whole; GET and DELETE never read a body, so they are served as usual.
      response = error_page(400);
    } else if (method == "GET") {
      response = do_GET(request);
    } else if (method == "POST") {
      response = do_POST(request);
    } else {
      response = do_DELETE(request);
    }
  } catch (const std::exception& e) {
    // call_route answers what a route throws; this catches what is thrown outside it, such as an
    // error from read_json other than ValidationError.
    response = send_error_json(500, e.what());
  }
  return logged(request, std::move(response));
}

Response Handler::refuse_malformed(const Request& request) const {
  return logged(request, error_page(400, "Bad request syntax"));
}

Response Handler::call_route(const Route& route, const RouteCall& call) const {
  const FailureStatuses& failures = route.failures;
  // Handlers are tried from top to bottom, so the specific types must stay above std::exception,
  // and ConstraintError above StoreError, or their own statuses would be lost.
  try {
    return route.handler(call);
  } catch (const NotFoundError& e) {
    return failures.not_found_page ? error_page(failures.not_found) : send_error_json(failures.not_found, e.what());
  } catch (const RefusalError& e) {
    return send_error_json(failures.refusal, e.what());
  } catch (const ValidationError& e) {
    // Only a 400 is an answer about the request's form; the other statuses keep the bare error object.
    return send_error_json(failures.validation, e.what(), failures.validation == 400 ? e.field() : std::string());
  } catch (const store::ConstraintError& e) {
    // A row with 500 here treats the broken constraint as an internal failure and keeps the
    // store's text out of the reply. Otherwise the row's own message goes before the one looked up
    // from the text.
    if (failures.constraint == 500) return store_failure(e.what());
    return send_error_json(failures.constraint, failures.constraint_message.empty() ? constraint_message(e.what())
                                                                                    : failures.constraint_message);
  } catch (const store::StoreError& e) {
    return store_failure(e.what());
  } catch (const std::exception& e) {
    return send_error_json(500, e.what());
  } catch (...) {
    return send_error_json(500, UNKNOWN_FAILURE);
  }
}

Response Handler::do_GET(const Request& request) const {
  std::vector<std::string> captures;
  const Route* route = routes_->find("GET", request.path, captures);
  if (route == nullptr) return error_page(404);
  // A default Json is null, so a GET route sees a null body. These locals live until call_route
  // returns.
  const Json no_body;
  const Query query(request.query);
  return call_route(*route, RouteCall{request, captures, no_body, query});
}

Response Handler::do_POST(const Request& request) const {
  Json body;
  // The body is read before the route is looked up, so invalid JSON sent to an unknown path gets
  // 400, not 404.
  try {
    body = read_json(request);
  } catch (const ValidationError& e) {
    return send_error_json(400, e.what());
  }
  std::vector<std::string> captures;
  const Route* route = routes_->find("POST", request.path, captures);
  if (route == nullptr) return error_page(404);
  const Query no_query;
  return call_route(*route, RouteCall{request, captures, body, no_query});
}

Response Handler::do_DELETE(const Request& request) const {
  std::vector<std::string> captures;
  const Route* route = routes_->find("DELETE", request.path, captures);
  if (route == nullptr) return error_page(404);
  const Json no_body;
  // POST and DELETE routes get an empty query even when the target carries one.
  const Query no_query;
  return call_route(*route, RouteCall{request, captures, no_body, no_query});
}

}  // namespace oske::http
