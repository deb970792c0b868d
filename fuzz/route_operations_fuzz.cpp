// Arbitrary bytes as requests to the real routes on a database of their own: the first bytes choose a route of
// the table and the row ids in its path, the rest is the POST body or the GET query. Every operation runs for
// real (store, checks, writes); refusals and 404s are expected. A fault is what the sanitizers catch, a reply the
// handler failed to produce, or an internal failure leaking through as "bad optional access".
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common_core/core/tn1.h"
#include "fuzz/fuzz_root.h"
#include "server/http/handler.h"
#include "server/http/message.h"
#include "server/http/route_table.h"

namespace {

std::filesystem::path root;

// Paths with "#" where a row id goes; the table keeps to the operations on stored data (file downloads and the
// PDF writers are left to their own tests: each call would draw a document).
const std::vector<std::pair<const char*, const char*>> ROUTES = {
    {"GET", "/api/documents"},
    {"GET", "/api/documents/#"},
    {"GET", "/api/documents/#/office"},
    {"GET", "/api/documents/#/delete-policy"},
    {"GET", "/api/summary"},
    {"GET", "/api/matches"},
    {"GET", "/api/objects"},
    {"GET", "/api/objects/#"},
    {"GET", "/api/catalog"},
    {"GET", "/api/catalog_groups"},
    {"GET", "/api/objects/#/period-history/#/#"},
    {"POST", "/api/parse"},
    {"POST", "/api/import"},
    {"POST", "/api/payroll-settings"},
    {"POST", "/api/accounting-period-settings"},
    {"POST", "/api/catalog"},
    {"POST", "/api/catalog/#"},
    {"POST", "/api/catalog/#/active"},
    {"POST", "/api/catalog_groups"},
    {"POST", "/api/catalog_groups/#"},
    {"POST", "/api/objects"},
    {"POST", "/api/objects/#/edit"},
    {"POST", "/api/objects/#/status"},
    {"POST", "/api/objects/#/documents/#/detach"},
    {"POST", "/api/objects/#/prepare-invoice"},
    {"POST", "/api/objects/#/period-action"},
    {"POST", "/api/objects/#/accounting-submit"},
    {"POST", "/api/documents/#/office-preview"},
    {"POST", "/api/documents/#/office"},
    {"POST", "/api/documents/#/review"},
    {"POST", "/api/documents/#/approve"},
    {"POST", "/api/documents/#/reopen"},
    {"POST", "/api/documents/#/office-reset"},
    {"POST", "/api/documents/#/object"},
    {"POST", "/api/matches/#/resolve-same"},
    {"POST", "/api/matches/#/decision"},
    {"POST", "/api/restore"},
    {"DELETE", "/api/documents/#"},
    {"DELETE", "/api/objects/#"},
    {"DELETE", "/api/catalog/#"},
    {"DELETE", "/api/catalog_groups/#"},
};

const oske::http::Handler& handler() {
  static const oske::http::Handler instance(
      std::make_shared<const oske::http::RouteTable>(oske::http::default_routes()),
      oske::http::HandlerOptions{8766, {}});
  return instance;
}

oske::http::Response send(const std::string& method, const std::string& path, const std::string& rest) {
  oske::http::Request request;
  request.method = method;
  request.version = "HTTP/1.1";
  request.path = path;
  if (method == "GET") {
    request.query = rest;
  } else if (method == "POST") {
    request.body = rest;
    request.headers.add("Content-Length", std::to_string(rest.size()));
  }
  request.target = request.query.empty() ? path : path + "?" + request.query;
  request.headers.add("Host", "127.0.0.1:8766");
  return handler().handle(request);
}

// Some of everything, so the ids 1 to 3 mostly name rows: worksheets (two alike, so a question arises), an
// object with one of them assigned, a catalog group and item.
void seed() {
  const oske::Json items =
      oske::Json::array({{{"code", "MN4.1"}, {"quantity", 2}, {"unit_price", 12.5}, {"mechanism", false}}});
  for (int n = 1; n <= 3; ++n) {
    const std::string code = oske::core::encode_tn1(
        "TN-F-2025-" + std::to_string(n), 1, n < 3 ? "2025-05-06" : "2025-06-01", "Brīvības iela 12, Rīga",
        oske::Json::array({"Jānis Bērziņš"}), items, oske::Json::array(), oske::Json::array({1, 1, 0, 0, 21}));
    send("POST", "/api/import", oske::Json{{"payload", code}}.dump());
  }
  send("POST", "/api/objects", R"({"name":"Māja","address":"Iela 1","object_type":"Gabaldarbs"})");
  send("POST", "/api/objects", R"({"name":"Sēta","address":"Iela 2","object_type":"Periodisks"})");
  send("POST", "/api/documents/3/object", R"({"object_id":1})");
  send("POST", "/api/catalog_groups", R"({"name":"Krāsošana","prefix":"KR"})");
  send("POST", "/api/catalog", R"({"code":"MN4.1","name":"Krāsošana","unit":"m2","price":12.5})");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  root = oske::fuzz::fresh_installation();
  seed();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const auto& [method, pattern] = ROUTES[data[0] % ROUTES.size()];
  std::string path;
  std::size_t next_id = 1;
  for (const char* c = pattern; *c != '\0'; ++c) {
    if (*c == '#') {
      path += std::to_string(data[next_id < 4 ? next_id++ : 3] % 5);  // 0 to 4: present and missing rows
    } else {
      path += *c;
    }
  }
  const oske::http::Response reply = send(method, path, std::string(reinterpret_cast<const char*>(data) + 4, size - 4));
  if (reply.status == 0 || (reply.status == 500 && reply.body.find("optional") != std::string::npos)) __builtin_trap();
  static unsigned calls = 0;
  if (++calls % 512 == 0) {
    // Restores leave safety backups; the folder is emptied now and then so a long run does not fill the disk.
    std::error_code ignored;
    std::filesystem::remove_all(root / "backups", ignored);
  }
  return 0;
}
