/*
 * Tests the request handler without a socket: requests are built in memory and passed straight to
 * screen() or handle(). A table of routes that throw on purpose, each with a chosen row of
 * statuses, shows how every kind of failure is answered, and an echo route shows what a handler
 * receives. The fixture collects log lines in a vector, so the tests can compare what the client
 * gets with what is logged.
 */
#include "server/http/handler.h"

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>

#include "common_core/core/errors.h"
#include "server/http/http_messages.h"
#include "server/http/replies.h"
#include "server/register/register_messages.h"
#include "server/store/errors.h"

namespace oske::http {
namespace {

// The server's own port for these tests; Host and Origin values must carry it to be accepted.
constexpr std::uint16_t PORT = 8123;

// The three rows give the same exception different statuses: a ValidationError becomes 500, 400 or
// 409 depending on the row, which shows that the status comes from the row and not from the
// exception.
constexpr FailureStatuses GET_ROW{.validation = 500, .refusal = 500, .not_found = 404, .constraint = 500};
constexpr FailureStatuses POST_ROW{.validation = 400, .refusal = 400, .not_found = 404, .constraint = 409};
constexpr FailureStatuses DELETE_ROW{.validation = 409, .refusal = 409, .not_found = 404, .constraint = 500};

// Routes that fail on purpose, so each kind of failure and each row's statuses show.
RouteTable failing_routes() {
  // The explicit return type is needed: a lambda that only throws would be deduced to return void
  // and would not fit a handler returning Response.
  auto validation = [](const RouteCall&) -> Response { throw ValidationError("Nederīgs datums."); };
  auto refusal = [](const RouteCall&) -> Response { throw RefusalError("Norēķins noslēgts."); };
  auto field = [](const RouteCall&) -> Response { throw ValidationError("Nederīgs datums.", "work_date"); };
  auto missing = [](const RouteCall&) -> Response { throw NotFoundError("Nav atrasts."); };
  auto internal = [](const RouteCall&) -> Response { throw std::runtime_error("disk on fire"); };
  auto store_failure = [](const RouteCall&) -> Response {
    throw store::StoreError("database disk image is malformed");
  };
  auto not_object = [](const RouteCall& call) -> Response { return send_json(call.object_body()); };
  // A POST test chooses the constraint text through "m" in its body. GET and DELETE routes receive
  // a null body, so for them the foreign key text is thrown.
  auto constraint = [](const RouteCall& call) -> Response {
    throw store::ConstraintError(call.body.is_object() ? call.body.value("m", "") : "FOREIGN KEY constraint failed");
  };
  // Sends back the query, captures and body as the handler received them; "-" stands for a missing
  // q.
  auto echo = [](const RouteCall& call) {
    Json reply = Json::object();
    reply["q"] = call.query.get("q").value_or("-");
    reply["captures"] = call.captures;
    reply["body"] = call.body;
    return send_json(reply);
  };
  RouteTable table;
  // Each variant copies a base row and changes only what its case is about, so a differing reply
  // can be traced to that one setting.
  FailureStatuses plain_404 = GET_ROW;
  plain_404.not_found_page = true;
  FailureStatuses missing_500 = POST_ROW;
  missing_500.not_found = 500;
  FailureStatuses delete_400 = DELETE_ROW;
  delete_400.validation = 400;
  FailureStatuses delete_linked = DELETE_ROW;
  delete_linked.constraint = 409;
  // A fixed message in the row replaces the lookup by constraint name, so /t/document answers with
  // this text although the thrown message names a foreign key.
  delete_linked.constraint_message = registry::DELETE_LINKED;
  table.get = {
      {PathMatch::kExact, "/t/validation", validation, GET_ROW},
      {PathMatch::kExact, "/t/refusal", refusal, GET_ROW},
      {PathMatch::kExact, "/t/field", field, GET_ROW},
      {PathMatch::kExact, "/t/missing", missing, GET_ROW},
      {PathMatch::kExact, "/t/missing-plain", missing, plain_404},
      {PathMatch::kExact, "/t/internal", internal, GET_ROW},
      {PathMatch::kExact, "/t/store", store_failure, GET_ROW},
      {PathMatch::kExact, "/t/constraint", constraint, GET_ROW},
      {PathMatch::kPattern, "/t/echo/([^/]+)", echo, GET_ROW},
  };
  table.post = {
      {PathMatch::kExact, "/t/validation", validation, POST_ROW},
      {PathMatch::kExact, "/t/refusal", refusal, POST_ROW},
      {PathMatch::kExact, "/t/field", field, POST_ROW},
      {PathMatch::kExact, "/t/missing", missing, POST_ROW},
      {PathMatch::kExact, "/t/missing-500", missing, missing_500},
      {PathMatch::kExact, "/t/internal", internal, POST_ROW},
      {PathMatch::kExact, "/t/store", store_failure, POST_ROW},
      {PathMatch::kExact, "/t/constraint", constraint, POST_ROW},
      {PathMatch::kExact, "/t/object", not_object, POST_ROW},
      {PathMatch::kPattern, "/t/echo/(\\d+)", echo, POST_ROW},
  };
  // Several of these paths share one lambda and differ only in the row: the same ValidationError
  // gives 400 under /t/backup and 409 under /t/object.
  table.del = {
      {PathMatch::kPattern, "/t/backup/([^/]+)", validation, delete_400},
      {PathMatch::kPattern, "/t/object/(\\d+)", validation, DELETE_ROW},
      {PathMatch::kPattern, "/t/field/(\\d+)", field, DELETE_ROW},
      {PathMatch::kPattern, "/t/object-refusal/(\\d+)", refusal, DELETE_ROW},
      {PathMatch::kPattern, "/t/object-missing/(\\d+)", missing, DELETE_ROW},
      {PathMatch::kPattern, "/t/object-constraint/(\\d+)", constraint, DELETE_ROW},
      {PathMatch::kPattern, "/t/document/(\\d+)", constraint, delete_linked},
      {PathMatch::kPattern, "/t/document-internal/(\\d+)", internal, delete_linked},
  };
  return table;
}

Request make_request(std::string method, std::string target, std::string body = "",
                     BodyState state = BodyState::kComplete) {
  Request request;
  request.method = std::move(method);
  request.target = std::move(target);
  request.version = "HTTP/1.1";
  // Fills path and query from the target, as dispatch uses those two; the target itself is kept
  // whole, and the log test expects it with its query.
  split_target(request.target, request.path, request.query);
  request.body = std::move(body);
  request.body_state = state;
  return request;
}

class HandlerTest : public ::testing::Test {
 protected:
  // The sink captures `this` before lock_ and lines_ are constructed, because handler_ is declared
  // first. That works since the Handler constructor only stores the sink and logs nothing.
  HandlerTest()
      : handler_(std::make_shared<const RouteTable>(failing_routes()),
                 HandlerOptions{PORT, [this](std::string_view line) {
                                  std::lock_guard guard(lock_);
                                  // Copies the text: the view points into a string local to
                                  // log_message and is dead once that returns.
                                  lines_.emplace_back(line);
                                }}) {}

  Handler handler_;
  std::mutex lock_;
  std::vector<std::string> lines_;
};

struct MappingCase {
  const char* method;
  const char* target;
  std::string body;
  BodyState state;
  int status;
  const char* reply;  // the JSON body, or nullptr for a plain HTML page
};

// Kept at namespace scope because the cases hold only its c_str() pointer, which needs the string
// to outlive them.
const std::string STORE_FAILURE_REPLY = "{\"error\":\"" + std::string(STORE_FAILURE) + "\"}";

TEST_F(HandlerTest, MapsFailuresByTheStatusesOfTheRow) {
  // Builds the body that the constraint route reads, for example {"m":"UNIQUE constraint failed:
  // catalog.code"}. The message is inserted without escaping, so it must not contain quotes or
  // backslashes.
  auto constraint = [](const char* message) { return std::string("{\"m\":\"") + message + "\"}"; };
  const auto ok = BodyState::kComplete;
  // Cases worth tracing: in the GET echo, "q=a+%C4%81&q=2" yields "a ā", so plus means a space,
  // percent codes are decoded and the first q wins. "NOT NULL constraint failed: catalog.name"
  // contains none of the listed needles and gets the general text. For kTooLarge, POST answers
  // 400, while GET and DELETE still reach their routes because they do not read a body.
  const MappingCase cases[] = {
      {"GET", "/t/validation", "", ok, 500, "{\"error\":\"Nederīgs datums.\"}"},
      {"GET", "/t/refusal", "", ok, 500, "{\"error\":\"Norēķins noslēgts.\"}"},
      // Only a 400 names the form field.
      {"GET", "/t/field", "", ok, 500, "{\"error\":\"Nederīgs datums.\"}"},
      {"POST", "/t/field", "{}", ok, 400, "{\"error\":\"Nederīgs datums.\",\"field\":\"work_date\"}"},
      {"DELETE", "/t/field/1", "", ok, 409, "{\"error\":\"Nederīgs datums.\"}"},
      {"GET", "/t/missing", "", ok, 404, "{\"error\":\"Nav atrasts.\"}"},
      {"GET", "/t/missing-plain", "", ok, 404, nullptr},
      {"GET", "/t/internal", "", ok, 500, "{\"error\":\"disk on fire\"}"},
      {"GET", "/t/store", "", ok, 500, STORE_FAILURE_REPLY.c_str()},
      {"GET", "/t/constraint", "", ok, 500, STORE_FAILURE_REPLY.c_str()},
      {"GET", "/t/nowhere", "", ok, 404, nullptr},
      {"GET", "/t/echo/R%C4%93%C4%B7ins?q=a+%C4%81&q=2", "", ok, 200,
       "{\"q\":\"a ā\",\"captures\":[\"Rēķins\"],\"body\":null}"},
      {"POST", "/t/validation", "{}", ok, 400, "{\"error\":\"Nederīgs datums.\"}"},
      {"POST", "/t/refusal", "{}", ok, 400, "{\"error\":\"Norēķins noslēgts.\"}"},
      {"POST", "/t/missing", "{}", ok, 404, "{\"error\":\"Nav atrasts.\"}"},
      {"POST", "/t/missing-500", "{}", ok, 500, "{\"error\":\"Nav atrasts.\"}"},
      {"POST", "/t/internal", "{}", ok, 500, "{\"error\":\"disk on fire\"}"},
      {"POST", "/t/store", "{}", ok, 500, STORE_FAILURE_REPLY.c_str()},
      {"POST", "/t/object", "[1]", ok, 500, "{\"error\":\"Pieprasījuma saturam jābūt JSON objektam.\"}"},
      {"POST", "/t/echo/7?q=ignored", "{\"b\":[1]}", ok, 200,
       "{\"q\":\"-\",\"captures\":[\"7\"],\"body\":{\"b\":[1]}}"},
      {"POST", "/t/constraint", constraint("UNIQUE constraint failed: catalog_groups.prefix"), ok, 409,
       "{\"error\":\"Grupa ar šādu prefiksu jau eksistē.\"}"},
      {"POST", "/t/constraint", constraint("UNIQUE constraint failed: catalog_groups.name"), ok, 409,
       "{\"error\":\"Grupa ar šādu nosaukumu jau eksistē.\"}"},
      {"POST", "/t/constraint", constraint("UNIQUE constraint failed: catalog.code"), ok, 409,
       "{\"error\":\"Pakalpojums ar šādu kodu jau eksistē.\"}"},
      {"POST", "/t/constraint", constraint("UNIQUE constraint failed: documents.document_id, documents.revision"), ok,
       409, "{\"error\":\"Šī dokumenta ID un revīzija jau ir importēta.\"}"},
      {"POST", "/t/constraint", constraint("FOREIGN KEY constraint failed"), ok, 409,
       "{\"error\":\"Ierakstu nevar saglabāt, jo tāda unikālā vērtība jau eksistē.\"}"},
      {"POST", "/t/constraint", constraint("NOT NULL constraint failed: catalog.name"), ok, 409,
       "{\"error\":\"Ierakstu nevar saglabāt, jo tāda unikālā vērtība jau eksistē.\"}"},
      // The body is read before the path is looked at.
      {"POST", "/t/nowhere", "{}", ok, 404, nullptr},
      {"POST", "/t/nowhere", "", ok, 400, "{\"error\":\"Nederīgs JSON pieprasījums.\"}"},
      {"POST", "/t/nowhere", "", BodyState::kTooLarge, 400, "{\"error\":\"Pieprasījums ir pārāk liels.\"}"},
      {"POST", "/t/validation", "", BodyState::kBadLength, 400, "{\"error\":\"Nederīgs JSON pieprasījums.\"}"},
      {"DELETE", "/t/backup/a.otbackup", "", ok, 400, "{\"error\":\"Nederīgs datums.\"}"},
      {"DELETE", "/t/object/1", "", ok, 409, "{\"error\":\"Nederīgs datums.\"}"},
      {"DELETE", "/t/document/1", "", ok, 409, "{\"error\":\"Darba lapu nevar dzēst saistīto datu dēļ.\"}"},
      {"DELETE", "/t/object-refusal/1", "", ok, 409, "{\"error\":\"Norēķins noslēgts.\"}"},
      {"DELETE", "/t/object-missing/1", "", ok, 404, "{\"error\":\"Nav atrasts.\"}"},
      {"DELETE", "/t/object-constraint/1", "", ok, 500, STORE_FAILURE_REPLY.c_str()},
      {"DELETE", "/t/document-internal/1", "", ok, 500, "{\"error\":\"disk on fire\"}"},
      {"DELETE", "/t/nowhere", "", ok, 404, nullptr},
      {"GET", "/t/echo/x", "", BodyState::kBadLength, 400, nullptr},
      {"GET", "/t/echo/x", "", BodyState::kTooLarge, 200, "{\"q\":\"-\",\"captures\":[\"x\"],\"body\":null}"},
      {"DELETE", "/t/object/1", "", BodyState::kTooLarge, 409, "{\"error\":\"Nederīgs datums.\"}"},
      {"PUT", "/t/validation", "{}", ok, 501, nullptr},
      {"HEAD", "/t/echo/x", "", ok, 501, nullptr},
      {"PATCH", "/t/nowhere", "", ok, 501, nullptr},
  };
  for (const auto& c : cases) {
    // Names the case in a failure message, since all cases share the same assertions.
    SCOPED_TRACE(std::string(c.method) + " " + c.target + " " + c.body);
    Response r = handler_.handle(make_request(c.method, c.target, c.body, c.state));
    EXPECT_EQ(r.status, c.status);
    // A null reply means an HTML page: only its status and content type are compared, so the
    // wording of the page may change freely.
    if (c.reply != nullptr) {
      EXPECT_EQ(r.body, c.reply);
      EXPECT_EQ(r.headers.get("Content-Type"), "application/json; charset=utf-8");
    } else {
      EXPECT_EQ(r.headers.get("Content-Type"), "text/html;charset=utf-8");
    }
  }
}

// An absent header and an empty one are different cases, hence the optional: without Host a
// request is let through, with an empty Host it is refused.
struct ScreenCase {
  const char* method;
  std::optional<std::string> host;
  std::optional<std::string> origin;
  const char* refusal;  // nullptr: let through
};

TEST_F(HandlerTest, RefusesForeignHostsAndOrigins) {
  const std::string own = "127.0.0.1:" + std::to_string(PORT);
  const std::string local = "localhost:" + std::to_string(PORT);
  const char* host_refusal = "{\"error\":\"Pieprasījums ar svešu adresi ir atteikts.\"}";
  const char* origin_refusal = "{\"error\":\"Pieprasījums no citas vietnes ir atteikts.\"}";
  const ScreenCase cases[] = {
      {"GET", std::nullopt, std::nullopt, nullptr},
      {"GET", own, std::nullopt, nullptr},
      {"GET", "LocalHost:" + std::to_string(PORT), std::nullopt, nullptr},
      {"GET", "evil.example:" + std::to_string(PORT), std::nullopt, host_refusal},
      {"GET", "127.0.0.1", std::nullopt, host_refusal},
      {"GET", "127.0.0.1:1", std::nullopt, host_refusal},
      {"GET", "", std::nullopt, host_refusal},
      {"GET", own, "http://evil.example", nullptr},  // reading is not state-changing
      {"POST", own, "http://" + own, nullptr},
      {"POST", own, "http://" + local, nullptr},
      {"POST", std::nullopt, "http://evil.example", origin_refusal},
      {"POST", own, "null", origin_refusal},
      {"POST", own, "https://" + own, origin_refusal},
      {"DELETE", own, "http://localhost:1", origin_refusal},
      {"DELETE", "evil:1", "http://evil:1", host_refusal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " host=" + c.host.value_or("-") + " origin=" + c.origin.value_or("-"));
    // The path plays no part here, as screen() looks only at the method and the two headers.
    Request request = make_request(c.method, "/t/validation", "{}");
    if (c.host) request.headers.add("Host", *c.host);
    if (c.origin) request.headers.add("Origin", *c.origin);
    auto refusal = handler_.screen(request);
    if (c.refusal == nullptr) {
      EXPECT_FALSE(refusal.has_value());
      continue;
    }
    // Must be an ASSERT: it leaves the test before the empty optional would be dereferenced below.
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->status, 403);
    EXPECT_EQ(refusal->body, c.refusal);
  }
}

TEST_F(HandlerTest, LogsOneLinePerReplyAndOneMorePerErrorPage) {
  handler_.handle(make_request("GET", "/t/echo/x"));
  handler_.handle(make_request("GET", "/t/nowhere?x=1"));
  // Three lines for two requests: the successful echo logs one, and the 404 page logs its error
  // note and then the request line. ASSERT keeps the indexing below within the vector.
  ASSERT_EQ(lines_.size(), 3u);
  // Checks only the shape of the time stamp, because its value depends on the clock and the local
  // time zone.
  const std::string stamp = R"(^\[\d{2}/(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)/\d{4} \d{2}:\d{2}:\d{2}\] )";
  EXPECT_TRUE(std::regex_search(lines_[0], std::regex(stamp + R"("GET /t/echo/x HTTP/1\.1" 200 -$)"))) << lines_[0];
  EXPECT_TRUE(std::regex_search(lines_[1], std::regex(stamp + "code 404, message Not Found$"))) << lines_[1];
  EXPECT_TRUE(std::regex_search(lines_[2], std::regex(stamp + R"("GET /t/nowhere\?x=1 HTTP/1\.1" 404 -$)")))
      << lines_[2];
}

TEST_F(HandlerTest, LogsTheStoresOwnTextButNeverSendsIt) {
  // The body "{}" matters only for POST, which must parse JSON before it reaches the route; GET
  // ignores it.
  for (const char* method : {"GET", "POST"}) {
    // The fixture lives through both rounds, so without this the second would also count the lines
    // of the first.
    lines_.clear();
    Response r = handler_.handle(make_request(method, "/t/store", "{}"));
    EXPECT_EQ(r.body.find("malformed"), std::string::npos) << r.body;
    ASSERT_EQ(lines_.size(), 2u) << method;
    // The note is expected at index 0 because logged() writes it ahead of the request line.
    EXPECT_NE(lines_[0].find("store failure: database disk image is malformed"), std::string::npos) << lines_[0];
  }
}

TEST(Handler, LogsNothingWithoutASink) {
  // An empty table makes any path a 404, and an empty sink must be skipped, not called: logging
  // happens outside the try block in handle(), so a std::bad_function_call would escape and fail
  // this test.
  Handler quiet(std::make_shared<const RouteTable>(), HandlerOptions{PORT, {}});
  EXPECT_EQ(quiet.handle(make_request("GET", "/")).status, 404);
}

}  // namespace
}  // namespace oske::http
