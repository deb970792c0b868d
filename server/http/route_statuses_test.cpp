// Every route's failure statuses against the route tables of the system's description, and what each route that
// names a record answers, through its real operation, for a record that does not exist.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "common_core/core/errors.h"
#include "server/backup/backup_messages.h"
#include "server/catalog/catalog_messages.h"
#include "server/http/handler.h"
#include "server/http/http_messages.h"
#include "server/http/replies.h"
#include "server/http/route_table.h"
#include "server/intake/intake_messages.h"
#include "server/objects/objects_messages.h"
#include "server/office/office_messages.h"
#include "server/register/register_messages.h"
#include "server/store/errors.h"
#include "server/store/store_test_support.h"

namespace oske::http {
namespace {

// What a route answers for each kind of failure of its operation.
struct Expected {
  // Status for a ValidationError; the exception's text is the error message whatever the status.
  int validation;
  // Equal to `validation` in each row of EXPECTED, but raised and checked separately, since
  // RefusalError is thrown as a type of its own.
  int refusal;
  int not_found;  // negative: the plain 404 page
  // 409 also means that the reply explains the conflict; with 500 the general STORE_FAILURE
  // message is expected instead.
  int constraint;
  // A route's own wording for a constraint failure, compared only when `constraint` is 409. Empty
  // means the message that constraint_message gives for the column.
  std::string_view constraint_message = {};
};

// The sign tells the kind of reply and the absolute value its status: both tests compare with
// std::abs(-404) = 404, then expect a body that is not JSON.
constexpr int PLAIN_404 = -404;
// GET answers every failure with 500 and its message (a missing record as its route says); POST a refused input
// with 400 and a store constraint with 409; DELETE its table's validation status.
constexpr Expected GET_STATUSES{500, 500, 404, 500};
constexpr Expected POST_STATUSES{400, 400, 404, 409};
// A constraint failure here is a 500 with the general message. The documents row departs from this
// with 409 and DELETE_LINKED, and the backups row with 400 for refused input.
constexpr Expected DELETE_STATUSES{409, 409, 404, 500};

// clang-format off
const std::map<std::pair<std::string, std::string>, Expected> EXPECTED = {
    {{"GET", "/"}, GET_STATUSES},
    {{"GET", "/static/"}, GET_STATUSES},
    {{"GET", "/api/health"}, GET_STATUSES},
    {{"GET", "/api/documents"}, GET_STATUSES},
    {{"GET", "/api/payroll-settings"}, GET_STATUSES},
    {{"GET", "/api/accounting-period-settings"}, GET_STATUSES},
    {{"GET", "/api/summary"}, GET_STATUSES},
    {{"GET", "/api/export"}, GET_STATUSES},
    {{"GET", "/api/export/register.xlsx"}, GET_STATUSES},
    {{"GET", "/api/export/summary.xlsx"}, GET_STATUSES},
    {{"GET", "/api/export/objects/([^/]+)"}, GET_STATUSES},
    {{"GET", "/api/backup"}, GET_STATUSES},
    {{"GET", "/api/backups"}, GET_STATUSES},
    {{"GET", "/api/backups/([^/]+)/download"}, GET_STATUSES},
    {{"GET", "/api/matches"}, GET_STATUSES},
    {{"GET", "/api/workers/accounting-pdf"}, GET_STATUSES},
    {{"GET", "/api/objects"}, GET_STATUSES},
    {{"GET", "/api/objects/choices"}, GET_STATUSES},
    {{"GET", "/api/catalog"}, GET_STATUSES},
    {{"GET", "/api/catalog_groups"}, GET_STATUSES},
    {{"GET", "/api/objects/(\\d+)/work-details-pdfs/([^/]+)"}, GET_STATUSES},
    {{"GET", "/api/objects/(\\d+)/period-history/(\\d+)/(\\d+)"}, {500, 500, PLAIN_404, 500}},
    {{"GET", "/api/objects/(\\d+)/accounting-pdfs/(\\d+)"}, GET_STATUSES},
    {{"GET", "/api/objects/(\\d+)/accounting-pdf"}, GET_STATUSES},
    {{"GET", "/api/objects/(\\d+)"}, GET_STATUSES},
    {{"GET", "/api/documents/(\\d+)/office"}, GET_STATUSES},
    {{"GET", "/api/documents/(\\d+)/delete-policy"}, GET_STATUSES},
    {{"GET", "/api/documents/(\\d+)/approval"}, GET_STATUSES},
    {{"GET", "/api/documents/(\\d+)"}, GET_STATUSES},
    {{"POST", "/api/payroll-settings"}, POST_STATUSES},
    {{"POST", "/api/accounting-period-settings"}, POST_STATUSES},
    {{"POST", "/api/parse"}, POST_STATUSES},
    {{"POST", "/api/import"}, POST_STATUSES},
    {{"POST", "/api/scan"}, POST_STATUSES},
    {{"POST", "/api/backups"}, POST_STATUSES},
    {{"POST", "/api/accounting-period/reset"}, POST_STATUSES},
    // A named backup that does not exist is not a validation failure.
    {{"POST", "/api/backups/([^/]+)/restore"}, {400, 400, 500, 409}},
    {{"POST", "/api/restore"}, POST_STATUSES},
    {{"POST", "/api/restore/check"}, POST_STATUSES},
    {{"POST", "/api/catalog"}, POST_STATUSES},
    {{"POST", "/api/catalog_groups"}, POST_STATUSES},
    {{"POST", "/api/objects"}, POST_STATUSES},
    {{"POST", "/api/objects/(\\d+)/edit"}, POST_STATUSES},
    {{"POST", "/api/catalog/(\\d+)"}, POST_STATUSES},
    {{"POST", "/api/catalog_groups/(\\d+)"}, POST_STATUSES},
    {{"POST", "/api/catalog/(\\d+)/active"}, POST_STATUSES},
    {{"POST", "/api/objects/(\\d+)/status"}, POST_STATUSES},
    {{"POST", "/api/objects/(\\d+)/documents/(\\d+)/detach"}, POST_STATUSES},
    {{"POST", "/api/objects/(\\d+)/work-details-pdf"}, POST_STATUSES},
    {{"POST", "/api/objects/(\\d+)/accounting-pdf"}, POST_STATUSES},
    {{"POST", "/api/objects/(\\d+)/prepare-invoice"}, POST_STATUSES},
    {{"POST", "/api/objects/(\\d+)/period-action"}, POST_STATUSES},
    {{"POST", "/api/objects/(\\d+)/accounting-submit"}, POST_STATUSES},
    {{"POST", "/api/documents/(\\d+)/office-preview"}, POST_STATUSES},
    {{"POST", "/api/documents/(\\d+)/office"}, POST_STATUSES},
    {{"POST", "/api/documents/(\\d+)/review"}, POST_STATUSES},
    {{"POST", "/api/documents/(\\d+)/approve"}, POST_STATUSES},
    {{"POST", "/api/documents/(\\d+)/reopen"}, POST_STATUSES},
    {{"POST", "/api/documents/(\\d+)/office-reset"}, POST_STATUSES},
    {{"POST", "/api/documents/(\\d+)/object"}, POST_STATUSES},
    {{"POST", "/api/matches/(\\d+)/resolve-same"}, POST_STATUSES},
    {{"POST", "/api/matches/(\\d+)/decision"}, POST_STATUSES},
    {{"DELETE", "/api/backups/([^/]+)"}, {400, 400, 404, 500}},
    {{"DELETE", "/api/catalog_groups/(\\d+)"}, DELETE_STATUSES},
    {{"DELETE", "/api/catalog/(\\d+)"}, DELETE_STATUSES},
    {{"DELETE", "/api/objects/(\\d+)"}, DELETE_STATUSES},
    {{"DELETE", "/api/documents/(\\d+)"}, {409, 409, 404, 409, registry::DELETE_LINKED}},
};
// clang-format on

Request make_request(const std::string& method, const std::string& target, std::string body) {
  Request request;
  request.method = method;
  request.target = target;
  request.version = "HTTP/1.1";
  // Must come after the target is set, since path and query are split from it; the route lookup
  // needs the path without its query.
  split_target(request.target, request.path, request.query);
  request.body = std::move(body);
  // read_json throws for any other state, so a request counts as complete even when its body is
  // empty.
  request.body_state = BodyState::kComplete;
  return request;
}

// With exceptions switched off, text that is not JSON gives a discarded value instead of throwing.
// The tests use this to tell the plain HTML page from a JSON error.
Json reply_of(const Response& response) { return Json::parse(response.body, nullptr, false); }

// Each row of the table, its handler replaced by one that throws each kind of failure, answers with the statuses
// its route is documented with.
TEST(RouteStatuses, EveryRowAnswersItsFailuresWithItsDocumentedStatuses) {
  RouteTable table = default_routes();
  // Keys of EXPECTED that some row of the route table has matched; the count at the end depends on
  // it.
  std::set<std::pair<std::string, std::string>> seen;
  // `raise` runs inside the substituted handler, so the exception takes the same way out as one
  // from the real operation.
  struct Failure {
    const char* kind;
    std::function<void()> raise;
  };
  // The one-letter texts show in the reply which exception's message came through. The constraint
  // text names the column catalog.code, and the message expected for it below is looked up by that
  // column alone.
  const Failure failures[] = {
      {"validation", [] { throw ValidationError("v"); }},
      {"refusal", [] { throw RefusalError("r"); }},
      {"not found", [] { throw NotFoundError("n"); }},
      {"constraint", [] { throw store::ConstraintError("UNIQUE constraint failed: catalog.code"); }},
      {"store", [] { throw store::StoreError("disk I/O error"); }},
  };
  for (const char* method : {"GET", "POST", "DELETE"}) {
    std::vector<Route>& rows = std::string(method) == "GET"    ? table.get
                               : std::string(method) == "POST" ? table.post
                                                               : table.del;
    for (Route& row : rows) {
      if (row.path.starts_with("/shared/")) continue;  // the shared assets: file replies like "/"
      SCOPED_TRACE(std::string(method) + " " + row.path);
      auto expected = EXPECTED.find({method, row.path});
      // The iterator is dereferenced next, so the test has to stop here when the key is absent. A
      // route added to the table therefore needs a row in EXPECTED.
      ASSERT_NE(expected, EXPECTED.end()) << "a route without documented statuses";
      seen.insert(expected->first);
      const Expected& want = expected->second;
      for (const Failure& failure : failures) {
        SCOPED_TRACE(failure.kind);
        RouteTable one;
        // The copy keeps whatever else the row carries, and with it the row's own choice of
        // failure statuses. Only the match, the path and the handler are replaced.
        Route copy = row;
        // An exact "/t" lets one request reach any row, whatever pattern and captures its real
        // path has.
        copy.match = PathMatch::kExact;
        copy.path = "/t";
        // The reference to `failure` stays valid because the array outlives the handler built in
        // this pass. The empty return is not reached, as each `raise` throws; it only gives the
        // lambda a value to return.
        copy.handler = [&failure](const RouteCall&) -> Response {
          failure.raise();
          return {};
        };
        (std::string(method) == "GET" ? one.get : std::string(method) == "POST" ? one.post : one.del).push_back(copy);
        // Each failure gets a handler over a table of one row, so no other route can answer in its
        // place.
        const Handler handler(std::make_shared<const RouteTable>(std::move(one)), HandlerOptions{});
        const Response r = handler.handle(make_request(method, "/t", "{}"));
        const std::string kind = failure.kind;
        const Json reply = reply_of(r);
        // The exception's own text is sent at whatever status the route has: a GET row answers 500
        // and still says "v".
        if (kind == "validation") {
          EXPECT_EQ(r.status, want.validation);
          EXPECT_EQ(reply, Json({{"error", "v"}}));
        } else if (kind == "refusal") {
          EXPECT_EQ(r.status, want.refusal);
          EXPECT_EQ(reply, Json({{"error", "r"}}));
        } else if (kind == "not found") {
          EXPECT_EQ(r.status, std::abs(want.not_found));
          // A negative value asks for the HTML page, in which the exception's text "n" is not
          // looked for.
          if (want.not_found < 0) {
            EXPECT_TRUE(reply.is_discarded()) << r.body;
          } else {
            EXPECT_EQ(reply, Json({{"error", "n"}}));
          }
        } else if (kind == "constraint") {
          EXPECT_EQ(r.status, want.constraint);
          // A POST row without its own wording gives 409 and the message for catalog.code;
          // deleting a document gives 409 and DELETE_LINKED for the same exception. A row with 500
          // must answer STORE_FAILURE, so the text about the failed UNIQUE constraint does not
          // appear in the reply.
          if (want.constraint == 409) {
            const std::string_view message =
                want.constraint_message.empty() ? constraint_message("catalog.code") : want.constraint_message;
            EXPECT_EQ(reply, Json({{"error", message}}));
          } else {
            EXPECT_EQ(reply, Json({{"error", STORE_FAILURE}}));
          }
        } else {
          // Only the plain StoreError is left here. It has no field in Expected because the answer
          // is the same for each row: 500, with "disk I/O error" replaced by the general message.
          EXPECT_EQ(r.status, 500);
          EXPECT_EQ(reply, Json({{"error", STORE_FAILURE}}));
        }
      }
    }
  }
  // `seen` holds only keys found in EXPECTED, so equal sizes mean that each documented row was
  // met. A route removed or given another pattern shows up as a smaller count.
  EXPECT_EQ(seen.size(), EXPECTED.size()) << "documented statuses of a route the table does not have";
}

// A route's sample request for a record that does not exist: the path with every capture "{id}" (or a backup
// name), and a body that passes the checks that come before the lookup, so that the lookup is what answers.
struct UnknownCase {
  const char* method;
  // A sample path with marks for fill to replace, not the regular expression of the route; the
  // test finds the matching row itself.
  const char* pattern;
  // Where a body lacked a required field, the route could answer with its validation error and the
  // row would say nothing about the missing record.
  const char* body;
  // What the operation really answers, which is not always 404: several document and object
  // actions give 400, restoring a missing backup 500 and office-reset 200.
  int status;                     // negative: the plain 404 page
  std::string_view message = {};  // the error message, when the route names one
};

// Replaces {name} in the sample paths; the expected replies rely on no backup of this name
// existing in the test's store.
constexpr const char* BACKUP_NAME = "OSKE-TROMBEL-BACKUP-20250101-000000.otbackup";

// clang-format off
const UnknownCase UNKNOWN[] = {
    {"GET", "/api/export/objects/{id}.xlsx", "", 404, objects::OBJECT_NOT_FOUND},
    {"GET", "/api/backups/{name}/download", "", 404, backup::BACKUP_NOT_FOUND},
    {"GET", "/api/objects/{id}/work-details-pdfs/a.pdf", "", 500},
    {"GET", "/api/objects/{id}/period-history/{id}/{id}", "", PLAIN_404},
    {"GET", "/api/objects/{id}/accounting-pdfs/{id}", "", 404, objects::OBJECT_NOT_FOUND},
    {"GET", "/api/objects/{id}/accounting-pdf", "", 404, objects::PDF_NOT_FOUND},
    {"GET", "/api/objects/{id}", "", 404, objects::OBJECT_NOT_FOUND},
    {"GET", "/api/documents/{id}/office", "", 404, registry::DOCUMENT_NOT_FOUND},
    {"GET", "/api/documents/{id}/delete-policy", "", 404, registry::DOCUMENT_NOT_FOUND},
    {"GET", "/api/documents/{id}/approval", "", 404, registry::DOCUMENT_NOT_FOUND},
    {"GET", "/api/documents/{id}", "", 404, registry::DOCUMENT_NOT_FOUND},
    {"POST", "/api/backups/{name}/restore", "{}", 500, backup::BACKUP_NOT_FOUND},
    {"POST", "/api/objects/{id}/edit", R"({"name":"Māja","address":"Rīga","object_type":"Gabaldarbs"})", 404,
     objects::OBJECT_NOT_FOUND},
    {"POST", "/api/catalog/{id}", R"({"group_id":1,"name":"Darbs","unit":"h","price":1})", 404,
     catalog::ITEM_MISSING_404},
    {"POST", "/api/catalog_groups/{id}", R"({"name":"Jumti","prefix":"MN4"})", 404, catalog::GROUP_MISSING_404},
    {"POST", "/api/catalog/{id}/active", "{}", 404, catalog::ITEM_MISSING_404},
    {"POST", "/api/objects/{id}/status", R"({"status":"Aktīvs"})", 404, objects::OBJECT_NOT_FOUND},
    {"POST", "/api/objects/{id}/documents/{id}/detach", "{}", 400},
    {"POST", "/api/objects/{id}/work-details-pdf", "{}", 400},
    {"POST", "/api/objects/{id}/accounting-pdf", "{}", 400},
    {"POST", "/api/objects/{id}/prepare-invoice", R"({"date_from":"2025-01-01","date_to":"2025-01-31"})", 400},
    {"POST", "/api/objects/{id}/period-action", R"({"action":"prepare"})", 400},
    {"POST", "/api/objects/{id}/accounting-submit", "{}", 400},
    {"POST", "/api/documents/{id}/office-preview", "{}", 404, registry::DOCUMENT_NOT_FOUND},
    {"POST", "/api/documents/{id}/office", "{}", 400},
    {"POST", "/api/documents/{id}/review", "{}", 400},
    {"POST", "/api/documents/{id}/approve", "{}", 400},
    {"POST", "/api/documents/{id}/reopen", R"({"reason":"Labojums"})", 400},
    {"POST", "/api/documents/{id}/office-reset", "{}", 200},
    {"POST", "/api/documents/{id}/object", R"({"object_id":1})", 400},
    {"POST", "/api/matches/{id}/resolve-same", R"({"keep_document_id":1})", 404, office::MATCH_NOT_OPEN},
    {"POST", "/api/matches/{id}/decision", R"({"decision":"different_work"})", 404, intake::MATCH_NOT_FOUND},
    {"DELETE", "/api/backups/{name}", "", 404, backup::BACKUP_NOT_FOUND},
    {"DELETE", "/api/catalog_groups/{id}", "", 404, catalog::GROUP_MISSING_404},
    {"DELETE", "/api/catalog/{id}", "", 404, catalog::ITEM_MISSING_404},
    {"DELETE", "/api/objects/{id}", "", 404, objects::OBJECT_NOT_FOUND},
    {"DELETE", "/api/documents/{id}", "", 404, registry::DOCUMENT_NOT_FOUND},
};
// clang-format on

std::string fill(std::string path, const std::string& id) {
  // Each mark is replaced wherever it occurs: with the id 1,
  // "/api/objects/{id}/period-history/{id}/{id}" becomes "/api/objects/1/period-history/1/1".
  for (auto [mark, value] : {std::pair<std::string, std::string>{"{id}", id}, {"{name}", BACKUP_NAME}}) {
    // The search starts again from the beginning after each replacement, so a value must not
    // contain its own mark, or the loop would never end. Digits and the backup name contain none.
    for (std::size_t at = path.find(mark); at != std::string::npos; at = path.find(mark))
      path.replace(at, mark.size(), value);
  }
  return path;
}

// Takes its whole setup from the store's test fixture; the empty subclass only gives these tests a
// suite name of their own.
class UnknownRecordTest : public store::testing::AppTest {};

// An id too long for 64 bits names no record, so it gets exactly the reply of any other unknown id, on every route.
TEST_F(UnknownRecordTest, AnUnknownOrOverlongIdGetsTheRoutesNotFoundReply) {
  // The handler and the lookup further down share this one table, so the row found there belongs
  // to the same routes that answered the requests.
  const auto routes = std::make_shared<const RouteTable>(default_routes());
  const Handler handler(routes, HandlerOptions{});
  // Method and route pattern joined by a blank, the same form that the last loop builds from the
  // keys of EXPECTED.
  std::set<std::string> covered;
  for (const UnknownCase& c : UNKNOWN) {
    SCOPED_TRACE(std::string(c.method) + " " + c.pattern);
    // 987654 fits in 64 bits, so this request gets as far as looking for a record; the test relies
    // on no record having that id.
    const Response unknown = handler.handle(make_request(c.method, fill(c.pattern, "987654"), c.body));
    // The id has 23 digits, while the largest signed 64-bit number, 9223372036854775807, has 19.
    // It still matches \d+, so the route is found and it is the conversion of the id that must
    // cope.
    const Response overlong =
        handler.handle(make_request(c.method, fill(c.pattern, "99999999999999999999999"), c.body));
    EXPECT_EQ(unknown.status, std::abs(c.status)) << unknown.body;
    if (c.status < 0) {
      // The plain page is recognised by not being JSON; its text is not compared with a fixed
      // message.
      EXPECT_TRUE(reply_of(unknown).is_discarded()) << unknown.body;
    } else if (!c.message.empty()) {
      // Rows without a message have only their status checked against the table.
      EXPECT_EQ(reply_of(unknown), Json({{"error", c.message}}));
    }
    EXPECT_EQ(overlong.status, unknown.status);
    // Bodies are compared only where the id is part of the path. In a {name} row both requests are
    // identical, because fill puts the same backup name into each.
    if (std::string_view(c.pattern).find("{id}") != std::string_view::npos) {
      EXPECT_EQ(overlong.body, unknown.body);
    }
    std::vector<std::string> captures;
    // Turns the sample path back into the route's own pattern: "/api/objects/1" leads to the row
    // "/api/objects/(\d+)". Only the path is matched, so any digits would do. `captures` is filled
    // because find asks for it and is not used afterwards.
    const Route* row = routes->find(c.method, fill(c.pattern, "1"), captures);
    // The row is dereferenced next, so a sample path that matches no route has to end the test
    // here.
    ASSERT_NE(row, nullptr);
    covered.insert(std::string(c.method) + " " + row->path);
  }
  // Every route that names a record by id is in the table above.
  for (const auto& [key, expected] : EXPECTED) {
    // Only numeric captures are demanded. Routes that take a name, such as "/api/backups/([^/]+)",
    // may have a sample above but are not required to.
    if (key.second.find("(\\d+)") != std::string::npos) {
      // A failure here names a pattern with an id and no sample request: a new route of this kind
      // needs a row in UNKNOWN as well as one in EXPECTED.
      EXPECT_TRUE(covered.count(key.first + " " + key.second)) << key.second;
    }
  }
}

}  // namespace
}  // namespace oske::http
