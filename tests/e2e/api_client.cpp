/*
 * Sends one request over HTTP, parsing the body only when the server labels it JSON, and packs a
 * worksheet's fields into its TN1 code.
 */
#include "tests/e2e/api_client.h"

#include <stdexcept>

#include "common_core/core/json_text.h"
#include "common_core/core/tn1.h"

namespace oske::e2e {

ApiReply api(std::uint16_t port, std::string_view method, std::string_view target, const std::optional<Json>& body) {
  std::optional<std::string> text;
  if (method == "POST") text = json_dumps(body.value_or(Json::object()));
  ApiReply reply;
  reply.raw =
      send_raw(port, make_request(method, target, port, text ? std::optional<std::string_view>(*text) : std::nullopt));
  reply.status = reply.raw.status;
  // A prefix test, so a charset after the type still matches. Other replies keep a null body;
  // malformed JSON throws.
  if (reply.raw.header("Content-Type").value_or("").starts_with("application/json")) {
    reply.body = Json::parse(reply.raw.body);
  }
  return reply;
}

std::string Worksheet::code() const {
  return core::encode_tn1(document_id, revision, work_date, address, workers, items, expenses, parameters);
}

}  // namespace oske::e2e
