/*
 * Checks route lookup against the application's real table and against a small overlapping one.
 * The cases cover which row wins for a path, what it captures, the number and placing of the rows,
 * the replacing of handlers in place, and the conversion of captures to row ids. No real operation
 * runs: where a handler is called it is a stub, and its response body tells which row won.
 */
#include "server/http/route_table.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace oske::http {
namespace {

// The full table with every row wired to a handler that names its own row.
RouteTable fully_wired() {
  RouteTable table = default_routes();
  for (auto* rows : {&table.get, &table.post, &table.del}) {
    for (Route& route : *rows) {
      // `path` is copied into the closure, so the stub does not depend on the row it sits in.
      route.handler = [path = route.path](const RouteCall&) {
        Response r;
        r.body = path;
        return r;
      };
    }
  }
  return table;
}

struct MatchCase {
  const char* method;
  const char* path;
  const char* row;  // nullptr: no match
  std::vector<std::string> captures;
};

// Some cases sit on a boundary: "/static/" matches the prefix row and "/static" does not;
// "/api/documents/%37" fails because digits are tested without decoding, though %37 stands for
// "7".
TEST(RouteTable, FirstMatchingRowWinsWithItsCaptures) {
  const RouteTable table = fully_wired();
  const MatchCase cases[] = {
      {"GET", "/", "/", {}},
      {"GET", "/shared/oske-family.svg", "/shared/oske-family.svg", {}},
      {"GET", "/shared/other.js", nullptr, {}},
      {"GET", "/static/js/app.js", "/static/", {}},
      {"GET", "/static/", "/static/", {}},
      {"GET", "/static", nullptr, {}},
      {"GET", "/api/health", "/api/health", {}},
      {"GET", "/api/health/", nullptr, {}},
      {"GET", "/api/objects/5/accounting-pdfs/7", "/api/objects/(\\d+)/accounting-pdfs/(\\d+)", {"5", "7"}},
      {"GET", "/api/objects/5/accounting-pdf", "/api/objects/(\\d+)/accounting-pdf", {"5"}},
      {"GET", "/api/objects/12", "/api/objects/(\\d+)", {"12"}},
      {"GET", "/api/objects/12/", nullptr, {}},
      {"GET", "/api/objects/x1", nullptr, {}},
      {"GET", "/api/objects/", nullptr, {}},
      {"GET",
       "/api/objects/3/period-history/2025/11",
       "/api/objects/(\\d+)/period-history/(\\d+)/(\\d+)",
       {"3", "2025", "11"}},
      {"GET",
       "/api/objects/3/work-details-pdfs/R%C4%93%C4%B7ins%202025.pdf",
       "/api/objects/(\\d+)/work-details-pdfs/([^/]+)",
       {"3", "Rēķins 2025.pdf"}},
      {"GET", "/api/backups/a%2Fb.otbackup/download", "/api/backups/([^/]+)/download", {"a/b.otbackup"}},
      {"GET", "/api/backups/a/b/download", nullptr, {}},
      {"GET", "/api/documents/7/office", "/api/documents/(\\d+)/office", {"7"}},
      {"GET", "/api/documents/%37", nullptr, {}},
      {"POST", "/api/catalog/4/active", "/api/catalog/(\\d+)/active", {"4"}},
      {"POST", "/api/catalog/4", "/api/catalog/(\\d+)", {"4"}},
      {"POST", "/api/documents/9/office-preview", "/api/documents/(\\d+)/office-preview", {"9"}},
      {"POST", "/api/objects/1/documents/2/detach", "/api/objects/(\\d+)/documents/(\\d+)/detach", {"1", "2"}},
      {"POST", "/api/health", nullptr, {}},
      {"GET", "/api/export", "/api/export", {}},
      {"GET", "/api/export/summary.xlsx", "/api/export/summary.xlsx", {}},
      {"GET", "/api/export/objects/12.xlsx", "/api/export/objects/([^/]+)", {"12.xlsx"}},
      {"DELETE", "/api/backups/x%20y.otbackup", "/api/backups/([^/]+)", {"x y.otbackup"}},
      {"DELETE", "/api/documents/3", "/api/documents/(\\d+)", {"3"}},
      {"PUT", "/api/documents/3", nullptr, {}},
  };
  for (const auto& c : cases) {
    // Adds method and path to a failure's message, since all cases share the same assertions.
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    std::vector<std::string> captures;
    const Route* route = table.find(c.method, c.path, captures);
    if (c.row == nullptr) {
      EXPECT_EQ(route, nullptr);
      continue;
    }
    // ASSERT leaves the test here on a null route, which the next line would dereference.
    ASSERT_NE(route, nullptr);
    EXPECT_EQ(route->path, c.row);
    EXPECT_EQ(captures, c.captures);
  }
}

TEST(RouteTable, HoldsEveryRowInOrder) {
  const RouteTable table = default_routes();
  // 29 API and page rows: one of them (/api/documents/<id>/approval) the worksheet detail's approval status, three
  // the spreadsheet downloads, one the objects' short list for the other areas' choices.
  EXPECT_EQ(table.get.size(), 8u + 29u);
  // The import area's picture reader (/api/scan) stands right after /api/import.
  EXPECT_EQ(table.post.size(), 33u);
  EXPECT_EQ(table.post[4].path, "/api/scan");
  ASSERT_EQ(table.del.size(), 5u);
  // Index 8 is the first row after the eight asset rows, 0 to 7, that default_routes puts in
  // front.
  EXPECT_EQ(table.get[8].path, "/");
  EXPECT_EQ(table.get.back().path, "/api/documents/(\\d+)");
  EXPECT_EQ(table.post.back().path, "/api/matches/(\\d+)/decision");
}

TEST(RouteTable, RowsAreFoundByTheirWrittenPathAndAnUnwiredRowStopsTheTable) {
  RouteTable table = default_routes();
  EXPECT_NO_THROW(table.check_wired());
  std::vector<std::string> captures;
  EXPECT_THROW(table.row("GET", "/api/nowhere"), std::out_of_range);
  // The row is looked up by its pattern as written; an empty handler is enough for check_wired to
  // throw.
  table.row("GET", "/api/objects/(\\d+)/work-details-pdfs/([^/]+)").handler = {};
  EXPECT_THROW(table.check_wired(), std::logic_error);

  auto named = [](const char* name) {
    return [name](const RouteCall&) {
      Response r;
      r.body = name;
      return r;
    };
  };
  // "/a/5" fits both rows and "/a/x" only the prefix row, so the results below depend on the
  // order.
  RouteTable overlapping;
  overlapping.get = {
      {PathMatch::kPattern, "/a/(\\d+)", named("digits"), {}},
      {PathMatch::kPrefix, "/a/", named("rest"), {}},
  };
  auto winner = [&](const char* path) {
    const Route* route = overlapping.find("GET", path, captures);
    // RouteCall holds references; these temporaries last until the end of the statement, long
    // enough for the handler call.
    return route == nullptr ? std::string() : route->handler(RouteCall{Request{}, captures, Json(), Query()}).body;
  };
  EXPECT_EQ(winner("/a/5"), "digits");
  EXPECT_EQ(winner("/a/x"), "rest");
  EXPECT_EQ(winner("/b"), "");
  // row returns a reference, so the assignment changes the handler inside the table and leaves
  // path and order alone.
  overlapping.row("GET", "/a/(\\d+)").handler = named("renamed");
  EXPECT_EQ(winner("/a/5"), "renamed");
}

TEST(RouteCall, ReadsNumericCapturesAndAnOverlongOneNamesNoRow) {
  Request request;
  // The second text is the largest 64-bit signed value; the third is one more and already
  // overflows, so it gives NO_ROW_ID.
  std::vector<std::string> captures = {"42", "9223372036854775807", "9223372036854775808", "99999999999999999999"};
  Json body;
  Query query;
  RouteCall call{request, captures, body, query};
  EXPECT_EQ(call.id(0), 42);
  EXPECT_EQ(call.id(1), 9223372036854775807);
  EXPECT_EQ(call.id(2), NO_ROW_ID);
  EXPECT_EQ(call.id(3), NO_ROW_ID);
  // Four captures have indexes 0 to 3, so index 4 makes captures.at throw.
  EXPECT_THROW(call.id(4), std::out_of_range);
}

}  // namespace
}  // namespace oske::http
