// The service catalog over HTTP: groups and items with their statuses and messages, refusals that store
// nothing, and numbering under concurrent creation.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "server/catalog/catalog_messages.h"
#include "server/http/http_messages.h"
#include "server/store/connection.h"
#include "tests/e2e/api_client.h"
#include "tests/e2e/server_process.h"

namespace oske::e2e {
namespace {

// Drives the catalog's group and item routes through real HTTP requests and compares statuses,
// normalised fields and exact error bodies. One server process serves the whole suite, so whatever
// a test creates stays visible to the tests after it, and each test therefore works in groups with
// names and prefixes of its own. Within a test the order matters: the refusal tables need the rows
// created just before them, and later steps rely on the numbers and flags left by earlier ones.
// The item test also writes to the server's database file directly to set up an approved work.
Json error(std::string_view message) { return Json{{"error", message}}; }

class Catalog : public ::testing::Test {
 protected:
  // Runs once before the first test; the port that call() asks for belongs to the server started
  // here.
  static void SetUpTestSuite() {
    server_ = std::make_unique<ServerProcess>();
    server_->start();
  }
  static void TearDownTestSuite() {
    // ADD_FAILURE records a bad exit status without returning, so the reset below still runs.
    if (int status = server_->stop(); status != 0) ADD_FAILURE() << "server exit status " << status;
    server_.reset();
  }

  // The default body is an empty optional, which is different from an optional holding JSON null.
  static ApiReply call(std::string_view method, const std::string& target, const std::optional<Json>& body = {}) {
    return api(server_->port(), method, target, body);
  }
  // The check is EXPECT because ASSERT cannot be used in a function that returns a value.
  static std::int64_t make_group(const std::string& name, const std::string& prefix) {
    ApiReply r = call("POST", "/api/catalog_groups", Json{{"name", name}, {"prefix", prefix}});
    EXPECT_EQ(r.status, 201) << r.body;
    return r.body["group"]["id"];
  }
  // Fields in extra replace the defaults or add to them, so {"price", 0.125} overrides "12,5"
  // while {"active", false} is added. The status is left to the caller to check, which lets the
  // concurrent test record refusals itself.
  static ApiReply make_item(std::int64_t group, const std::string& name, const Json& extra = Json::object()) {
    Json body = {{"group_id", group}, {"name", name}, {"unit", "h"}, {"price", "12,5"}};
    body.update(extra);
    return call("POST", "/api/catalog", body);
  }
  static std::string id_path(const char* base, std::int64_t id) { return std::string(base) + std::to_string(id); }

  static std::unique_ptr<ServerProcess> server_;
};
std::unique_ptr<ServerProcess> Catalog::server_;

TEST_F(Catalog, GroupRoutes) {
  // Outer spaces are dropped and inner runs collapse to one. The prefix is upper-cased and cut at
  // the dot, so "mn4.7" is stored as "MN4".
  ApiReply created = call("POST", "/api/catalog_groups", Json{{"name", "  Jumta   darbi "}, {"prefix", "mn4.7"}});
  ASSERT_EQ(created.status, 201) << created.body;
  const Json group = created.body["group"];
  EXPECT_EQ(group["name"], "Jumta darbi");
  EXPECT_EQ(group["prefix"], "MN4");
  const std::string path = id_path("/api/catalog_groups/", group["id"]);

  // The first two rows clash with the group created above, so they must run before it is renamed;
  // they show that name and prefix are compared without regard to case, and the prefix without
  // outer spaces. An id too large for 64 bits gets the same 404 as an unknown one. An empty name
  // sent to the unknown id 999 gets 400, so the fields are checked before the group is looked up.
  const struct {
    const char* method;
    std::string target;
    Json body;
    int status;
    Json reply;
  } refusals[] = {
      {"POST", "/api/catalog_groups", {{"name", "JUMTA DARBI"}, {"prefix", "ZZ"}}, 409, error(http::GROUP_NAME_TAKEN)},
      {"POST", "/api/catalog_groups", {{"name", "Cits"}, {"prefix", " mn4 "}}, 409, error(http::GROUP_PREFIX_TAKEN)},
      {"POST",
       "/api/catalog_groups",
       {{"name", "Cits"}, {"prefix", "ABCDEFGHIJKLM"}},
       400,
       error(catalog::PREFIX_PATTERN)},
      {"POST", "/api/catalog_groups", {{"name", "Cits"}}, 400, error(catalog::PREFIX_REQUIRED)},
      {"POST", "/api/catalog_groups", {{"prefix", "C"}}, 400, error(catalog::GROUP_NAME_REQUIRED)},
      {"POST", "/api/catalog_groups/999", {{"name", "X"}, {"prefix", "X"}}, 404, error(catalog::GROUP_MISSING_404)},
      {"POST",
       "/api/catalog_groups/99999999999999999999",
       {{"name", "X"}, {"prefix", "X"}},
       404,
       error(catalog::GROUP_MISSING_404)},
      {"POST", "/api/catalog_groups/999", {{"name", ""}, {"prefix", "X"}}, 400, error(catalog::GROUP_NAME_REQUIRED)},
      {"DELETE", "/api/catalog_groups/999", nullptr, 404, error(catalog::GROUP_MISSING_404)},
  };
  for (const auto& r : refusals) {
    // A null body in the table means the request has none; passing it on directly would make an
    // optional that holds JSON null.
    ApiReply reply = call(r.method, r.target, r.body.is_null() ? std::nullopt : std::optional<Json>(r.body));
    EXPECT_EQ(reply.status, r.status) << r.method << " " << r.target << " " << r.body;
    EXPECT_EQ(reply.body, r.reply) << r.method << " " << r.target << " " << r.body;
  }

  // The next steps need this item: it locks the prefix, blocks the deletion and makes item_count
  // 1. It is inactive, which shows that paused items count as well.
  ASSERT_EQ(make_item(group["id"], "Jumta tīrīšana", {{"active", false}}).status, 201);
  // "mn4" normalises to the stored "MN4", so this is a pure rename and passes although the group
  // has an item. "MN5" below is a real change of prefix and is refused.
  ApiReply renamed = call("POST", path, Json{{"name", "Jumti"}, {"prefix", "mn4"}});
  EXPECT_EQ(renamed.status, 200);
  EXPECT_EQ(renamed.body["group"]["name"], "Jumti");
  ApiReply locked = call("POST", path, Json{{"name", "Jumti"}, {"prefix", "MN5"}});
  EXPECT_EQ(locked.status, 400);
  EXPECT_EQ(locked.body, error(catalog::GROUP_PREFIX_LOCKED));
  ApiReply refused = call("DELETE", path);
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.body,
            error("Grupu nevar dzēst, jo tajā ir kataloga ieraksti. Vispirms pārvietojiet vai izdzēsiet neizmantotos "
                  "ierakstus. Ja ieraksts jau izmantots saglabātā darbā, to var tikai deaktivizēt/pauzēt."));

  ApiReply list = call("GET", "/api/catalog_groups");
  ASSERT_EQ(list.status, 200);
  bool found = false;
  // Other tests' groups may be in the list, so the entry is picked by id. Without the found flag a
  // missing group would pass unnoticed, as no check in the loop would run.
  for (const Json& entry : list.body["groups"]) {
    if (entry["id"] != group["id"]) continue;
    found = true;
    EXPECT_EQ(entry["prefix"], "MN4");
    EXPECT_EQ(entry["item_count"], 1);
  }
  EXPECT_TRUE(found);

  // A group without items can be deleted, and the 404 on the second attempt shows that it is
  // really gone.
  std::int64_t empty = make_group("Tukša grupa", "TUK");
  EXPECT_EQ(call("DELETE", id_path("/api/catalog_groups/", empty)).body, Json({{"ok", true}}));
  EXPECT_EQ(call("DELETE", id_path("/api/catalog_groups/", empty)).status, 404);
}

TEST_F(Catalog, ItemRoutes) {
  std::int64_t group = make_group("Sniega darbi", "SN");
  ApiReply first = make_item(group, "Sniega  tīrīšana", {{"unit", " m² "}});
  ASSERT_EQ(first.status, 201) << first.body;
  EXPECT_EQ(first.body["item"]["code"], "SN.1");
  EXPECT_EQ(first.body["item"]["name"], "Sniega tīrīšana");
  EXPECT_EQ(first.body["item"]["price"], 12.5);
  EXPECT_EQ(first.body["item"]["group_name"], "Sniega darbi");
  const std::string path = id_path("/api/catalog/", first.body["item"]["id"]);

  // The "sn.1" row needs the item created above, which holds SN.1. When several fields are missing
  // the group is reported first, and before an unknown item id too. An unknown group_id is a bad
  // field and gives 400, whereas an unknown item in the path gives 404. "SN.A" has the right
  // prefix but no number, "MN5.1" has another group's prefix, and "SN,1" fails the code pattern
  // itself.
  const struct {
    const char* method;
    std::string target;
    Json body;
    int status;
    Json reply;
  } refusals[] = {
      {"POST", "/api/catalog", {{"name", "x"}}, 400, error(catalog::ITEM_GROUP_REQUIRED)},
      {"POST", "/api/catalog", {{"group_id", group}, {"unit", "h"}}, 400, error(catalog::ITEM_NAME_REQUIRED)},
      {"POST", "/api/catalog", {{"group_id", group}, {"name", "x"}}, 400, error(catalog::ITEM_UNIT_REQUIRED)},
      {"POST",
       "/api/catalog",
       {{"group_id", group}, {"name", "x"}, {"unit", "h"}, {"price", -1}},
       400,
       error(catalog::PRICE_NEGATIVE)},
      {"POST",
       "/api/catalog",
       {{"group_id", group}, {"name", "x"}, {"unit", "h"}, {"price", true}},
       400,
       error("Nederīga skaitliska vērtība.")},
      {"POST",
       "/api/catalog",
       {{"group_id", 99999}, {"name", "x"}, {"unit", "h"}},
       400,
       error(catalog::GROUP_NOT_FOUND)},
      {"POST",
       "/api/catalog",
       {{"group_id", group}, {"name", "x"}, {"unit", "h"}, {"code", "sn.1"}},
       409,
       error(http::CATALOG_CODE_TAKEN)},
      {"POST",
       "/api/catalog",
       {{"group_id", group}, {"name", "x"}, {"unit", "h"}, {"code", "SN.A"}},
       400,
       error("Aiz grupas prefiksa jābūt skaitliskam ieraksta numuram, piem., SN.1.")},
      {"POST",
       "/api/catalog",
       {{"group_id", group}, {"name", "x"}, {"unit", "h"}, {"code", "MN5.1"}},
       400,
       error("Kataloga kodam jābūt izvēlētās grupas prefiksā SN.")},
      {"POST",
       "/api/catalog",
       {{"group_id", group}, {"name", "x"}, {"unit", "h"}, {"code", "SN,1"}},
       400,
       error(catalog::CODE_PATTERN)},
      {"POST",
       "/api/catalog/99999",
       {{"group_id", group}, {"name", "x"}, {"unit", "h"}},
       404,
       error(catalog::ITEM_MISSING_404)},
      {"POST", "/api/catalog/99999", {{"name", "x"}}, 400, error(catalog::ITEM_GROUP_REQUIRED)},
      {"POST", "/api/catalog/99999/active", {{"active", true}}, 404, error(catalog::ITEM_MISSING_404)},
      {"DELETE", "/api/catalog/99999", nullptr, 404, error(catalog::ITEM_MISSING_404)},
  };
  for (const auto& r : refusals) {
    ApiReply reply = call(r.method, r.target, r.body.is_null() ? std::nullopt : std::optional<Json>(r.body));
    EXPECT_EQ(reply.status, r.status) << r.method << " " << r.target << " " << r.body;
    EXPECT_EQ(reply.body, r.reply) << r.method << " " << r.target << " " << r.body;
  }

  // Getting SN.2 shows that the refused rows used up no number. The price 0.125 is exactly halfway
  // in binary and comes back as 0.13, so halves round up, not to the even digit.
  ApiReply second = make_item(group, "Ledus skaldīšana", {{"price", 0.125}});
  EXPECT_EQ(second.body["item"]["code"], "SN.2");
  EXPECT_EQ(second.body["item"]["price"], 0.13);
  const std::string second_path = id_path("/api/catalog/", second.body["item"]["id"]);

  // The group id and the price may arrive as text. An empty code asks for a new number: with SN.1
  // and SN.2 taken, the item moves to SN.3 and does not keep its own SN.1.
  ApiReply changed = call("POST", path,
                          Json{{"group_id", std::to_string(group)},
                               {"name", "Sniega tīrīšana"},
                               {"unit", "m²"},
                               {"price", "3.456"},
                               {"code", ""}});
  EXPECT_EQ(changed.status, 200) << changed.body;
  EXPECT_EQ(changed.body["item"]["code"], "SN.3");
  EXPECT_EQ(changed.body["item"]["price"], 3.46);

  // An empty body leaves SN.2 inactive, which the include_inactive queries below depend on.
  ApiReply paused = call("POST", second_path + "/active", Json::object());
  EXPECT_EQ(paused.status, 200);
  EXPECT_EQ(paused.body["item"]["active"], false);

  // Codes are returned in reply order, so the comparisons below check the sorting as well as the
  // matches.
  auto codes = [&](const std::string& target) {
    std::vector<std::string> out;
    ApiReply reply = call("GET", target);
    EXPECT_EQ(reply.status, 200) << reply.body;
    for (const Json& entry : reply.body["catalog"]) out.push_back(entry["code"]);
    return out;
  };
  // SN.2 is named "Ledus skaldīšana", so it can match only through its group's name, "Sniega
  // darbi". Both "+" and "%20" stand for a space.
  EXPECT_EQ(codes("/api/catalog?q=sniega+darbi"), (std::vector<std::string>{"SN.3", "SN.2"}));
  EXPECT_EQ(codes("/api/catalog?q=sniega%20darbi&include_inactive=0"), (std::vector<std::string>{"SN.3"}));
  // When the parameter is repeated the first value counts, so the paused SN.2 stays hidden. In the
  // next query "no" does not hide it as 0 does.
  EXPECT_EQ(codes("/api/catalog?q=ledus&include_inactive=0&include_inactive=1"), (std::vector<std::string>{}));
  EXPECT_EQ(codes("/api/catalog?q=ledus&include_inactive=no"), (std::vector<std::string>{"SN.2"}));

  // A superseded approved version written in lower case still uses SN.3; SN.2 is used nowhere.
  store::with_db(server_->root() / "data" / "oske-trombel.db", [](store::Db& db) {
    // The document goes in first because the approved work refers to it by last_insert_rowid(),
    // which holds only for this same connection.
    db.run(
        "INSERT INTO documents (document_id, revision, work_date, address, work_coefficient, transport_coefficient, "
        "transport_price, mechanism_rate, vat_rate, service_base, expense_total, mechanism_amount, "
        "work_coefficient_amount, transport_amount, subtotal, vat_amount, total, received_at, source_payload) "
        "VALUES ('TN-E2E-2025-1', 1, '2025-05-06', 'Rīga', 1, 1, 0, 0, 21, 0, 0, 0, 0, 0, 0, 0, 0, "
        "'2025-05-06T10:00:00', 'TN1:x')");
    db.run(
        "INSERT INTO approved_works (canonical_document_id, version, data_json, total, status, approved_at) "
        "VALUES (?, 1, '{\"items\":[{\"code\":\"sn.3\"}]}', 0, 'SUPERSEDED', 'x')",
        db.last_insert_rowid());
  });
  ApiReply in_use = call("DELETE", path);
  EXPECT_EQ(in_use.status, 409);
  EXPECT_EQ(in_use.body, error(catalog::ITEM_IN_USE));
  EXPECT_EQ(call("DELETE", second_path).body, Json({{"ok", true}}));
  // This query lists paused items too, so SN.2 is missing because it was deleted, not because it
  // was paused.
  EXPECT_EQ(codes("/api/catalog?q=sniega+darbi"), (std::vector<std::string>{"SN.3"}));
}

TEST_F(Catalog, ConcurrentCreationsInOneGroupGetDistinctCodes) {
  std::int64_t group = make_group("Vienlaicīgi", "VL");
  constexpr std::size_t COUNT = 16;
  // Sized before the threads start, so each one writes only its own element and no lock is needed.
  std::vector<std::string> codes(COUNT);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < COUNT; ++i) {
    // The index is captured by value because the loop goes on changing i; the references stay
    // valid until the joins below.
    threads.emplace_back([&, i] {
      ApiReply r = make_item(group, "Darbs " + std::to_string(i));
      // A refusal is stored as text such as "status 409", so it shows up in the final comparison.
      codes[i] = r.status == 201 ? r.body["item"]["code"].get<std::string>() : "status " + std::to_string(r.status);
    });
  }
  for (std::thread& t : threads) t.join();
  std::set<std::string> distinct(codes.begin(), codes.end());
  std::set<std::string> expected;
  for (std::size_t i = 1; i <= COUNT; ++i) expected.insert("VL." + std::to_string(i));
  // Sets are compared because the order of arrival is not fixed. A duplicate would leave fewer
  // than 16 entries and a gap would bring in a number above VL.16, so either one fails.
  EXPECT_EQ(distinct, expected);
}

}  // namespace
}  // namespace oske::e2e
