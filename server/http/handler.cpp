#include "server/http/handler.h"

#include <array>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <nlohmann/json.hpp>

#include "common_core/core/errors.h"
#include "platform/local_time.h"
#include "server/http/replies.h"
#include "server/http/request_parsing.h"
#include "server/store/errors.h"

namespace oske::http {
namespace {

constexpr std::string_view FOREIGN_HOST_MESSAGE = "Pieprasījums ar svešu adresi ir atteikts.";
constexpr std::string_view FOREIGN_ORIGIN_MESSAGE = "Pieprasījums no citas vietnes ir atteikts.";
constexpr std::string_view UNKNOWN_FAILURE_MESSAGE = "Nezināma kļūda.";

struct ConstraintText {
  std::string_view needle;
  std::string_view message;
};

constexpr std::array<ConstraintText, 4> CONSTRAINT_TEXTS{{
    {"catalog_groups.prefix", "Grupa ar šādu prefiksu jau eksistē."},
    {"catalog_groups.name", "Grupa ar šādu nosaukumu jau eksistē."},
    {"catalog.code", "Pakalpojums ar šādu kodu jau eksistē."},
    {"documents.document_id", "Šī dokumenta ID un revīzija jau ir importēta."},
}};
constexpr std::string_view OTHER_CONSTRAINT_MESSAGE = "Ierakstu nevar saglabāt, jo tāda unikālā vērtība jau eksistē.";

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

}  // namespace

std::string_view constraint_message(std::string_view store_message) {
  for (const auto& text : CONSTRAINT_TEXTS) {
    if (store_message.find(text.needle) != std::string_view::npos) return text.message;
  }
  return OTHER_CONSTRAINT_MESSAGE;
}

LogSink stdout_log_sink() {
  return [](std::string_view line) {
    // Never destroyed, so request threads still running at exit cannot meet a dead lock.
    static std::mutex* const lock = new std::mutex;
    std::lock_guard guard(*lock);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  };
}

Handler::Handler(std::shared_ptr<const RouteTable> routes, HandlerOptions options)
    : routes_(std::move(routes)), options_(std::move(options)) {}

void Handler::log_message(std::string_view message) const {
  if (!options_.log) return;
  static constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::tm tm = platform::local_time(std::time(nullptr));
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "[%02d/%s/%04d %02d:%02d:%02d] ", tm.tm_mday, MONTHS[tm.tm_mon], tm.tm_year + 1900,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string line = stamp;
  line += message;
  options_.log(line);
}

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
      return logged(request, send_error_json(403, FOREIGN_HOST_MESSAGE));
    }
  }
  if (request.method == "POST" || request.method == "DELETE") {
    if (auto origin = request.headers.get("Origin")) {
      std::string value = lower_ascii(*origin);
      if (value != "http://127.0.0.1:" + port && value != "http://localhost:" + port) {
        return logged(request, send_error_json(403, FOREIGN_ORIGIN_MESSAGE));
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
    response = send_error_json(500, e.what());
  }
  return logged(request, std::move(response));
}

Response Handler::refuse_malformed(const Request& request) const {
  return logged(request, error_page(400, "Bad request syntax"));
}

Response Handler::do_GET(const Request& request) const {
  try {
    std::vector<std::string> captures;
    const Route* route = routes_->find("GET", request.path, captures);
    if (route == nullptr) return error_page(404);
    const Json no_body;
    const Query query(request.query);
    return route->handler(RouteCall{request, captures, no_body, query});
  } catch (const std::exception& e) {
    return send_error_json(500, e.what());
  } catch (...) {
    return send_error_json(500, UNKNOWN_FAILURE_MESSAGE);
  }
}

Response Handler::do_POST(const Request& request) const {
  try {
    const Json body = read_json(request);
    std::vector<std::string> captures;
    const Route* route = routes_->find("POST", request.path, captures);
    if (route == nullptr) return error_page(404);
    const Query no_query;
    return route->handler(RouteCall{request, captures, body, no_query});
  } catch (const ValidationError& e) {
    return send_error_json(400, e.what());
  } catch (const store::ConstraintError& e) {
    return send_error_json(409, constraint_message(e.what()));
  } catch (const std::exception& e) {
    return send_error_json(500, e.what());
  } catch (...) {
    return send_error_json(500, UNKNOWN_FAILURE_MESSAGE);
  }
}

Response Handler::do_DELETE(const Request& request) const {
  std::vector<std::string> captures;
  const Route* route = routes_->find("DELETE", request.path, captures);
  if (route == nullptr) return error_page(404);
  try {
    const Json no_body;
    const Query no_query;
    return route->handler(RouteCall{request, captures, no_body, no_query});
  } catch (const ValidationError& e) {
    return send_error_json(route->validation_status, e.what());
  } catch (const store::ConstraintError& e) {
    if (!route->constraint_message.empty()) return send_error_json(409, route->constraint_message);
    return send_error_json(500, e.what());
  } catch (const std::exception& e) {
    return send_error_json(500, e.what());
  } catch (...) {
    return send_error_json(500, UNKNOWN_FAILURE_MESSAGE);
  }
}

}  // namespace oske::http
