// Arbitrary bytes as everything a client sends on one connection: the request reader, then the whole dispatch
// (body reading, query and segment decoding, route matching, failure mapping) on a table whose every row
// echoes what it was given, so that no file or database is touched.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "common_core/core/errors.h"
#include "server/http/handler.h"
#include "server/http/replies.h"
#include "server/http/request_parsing.h"
#include "server/http/request_reader.h"

namespace {

std::shared_ptr<const oske::http::RouteTable> echo_routes() {
  auto table = oske::http::default_routes();
  for (auto* rows : {&table.get, &table.post, &table.del}) {
    for (auto& route : *rows) {
      route.handler = [](const oske::http::RouteCall& call) {
        oske::Json reply = oske::Json::object();
        reply["captures"] = call.captures;
        reply["body"] = call.body;
        reply["query"] = call.query.pairs();
        if (!call.captures.empty() && call.captures.front().find_first_not_of("0123456789") == std::string::npos) {
          reply["id"] = call.id(0);
        }
        return oske::http::send_json(reply);
      };
    }
  }
  return std::make_shared<const oske::http::RouteTable>(std::move(table));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const oske::http::Handler handler(echo_routes(), oske::http::HandlerOptions{8766, {}});
  auto result = oske::http::read_request_bytes(std::string_view(reinterpret_cast<const char*>(data), size));
  if (result.status != oske::http::ReadStatus::kOk) {
    if (result.status == oske::http::ReadStatus::kMalformed) handler.refuse_malformed(result.request);
    return 0;
  }
  if (!handler.screen(result.request)) {
    oske::http::Response response = handler.handle(result.request);
    if (response.status == 200 && response.body.empty()) __builtin_trap();
  }
  return 0;
}
