/*
 * Wraps finished JSON text in a reply; the text is moved into the body first, so Content-Length is
 * counted from the stored bytes.
 */
#include "server/http/json_text_reply.h"

#include <utility>

namespace oske::http {

Response send_json_text(std::string body, int status) {
  Response response;
  response.status = status;
  response.body = std::move(body);
  response.headers.add("Content-Type", "application/json; charset=utf-8");
  response.headers.add("Content-Length", std::to_string(response.body.size()));
  response.headers.add("Cache-Control", "no-store");
  return response;
}

}  // namespace oske::http
