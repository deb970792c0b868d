#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tests/e2e/http_client.h"

namespace oske::e2e {

using Json = nlohmann::ordered_json;

// A JSON API reply: the status, the parsed body (null when the body is not JSON) and the raw reply.
struct ApiReply {
  int status = 0;
  Json body;
  RawReply raw;
};

// One request to the API of the server on `port`: POST sends `body` (an empty object when absent) as JSON.
ApiReply api(std::uint16_t port, std::string_view method, std::string_view target,
             const std::optional<Json>& body = std::nullopt);

// A worksheet as the field application hands it over, for building codes in tests. Defaults make a valid
// one-item worksheet; change what a test needs and call code().
struct Worksheet {
  std::string document_id = "TN-A7-2025-1";
  int revision = 1;
  std::string work_date = "2025-05-06";
  std::string address = "Brīvības iela 12, Rīga";
  Json workers = Json::array({"Jānis Bērziņš"});
  Json items = Json::array({Json{{"code", "MN4.1"}, {"quantity", 2}, {"unit_price", 12.5}, {"mechanism", false}}});
  Json expenses = Json::array();
  // work coefficient, transport coefficient, transport price, mechanism rate (%), VAT rate (%)
  Json parameters = Json::array({1, 0, 0, 0, 21});

  // The worksheet code "TN1:…" of this worksheet.
  std::string code() const;
};

}  // namespace oske::e2e
