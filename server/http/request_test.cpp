/*
 * Follows a request from raw bytes to usable values: read_request_bytes splits the head and
 * classifies the body, read_json turns a filled Request into one JSON value or a ValidationError,
 * and Query and percent_decode take the query text apart. Each stage is tested by itself. The JSON
 * tests fill a Request by hand, so they can pair a body state with a body the reader would not
 * deliver, such as an incomplete body that still holds "{". Most tests run over a table and name
 * the row in the failure trace.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "common_core/core/errors.h"
#include "server/http/http_messages.h"
#include "server/http/request_parsing.h"
#include "server/http/request_reader.h"

namespace oske::http {
namespace {

// The body state and body are compared only when the status is kOk; in the other rows kComplete
// and the empty body merely fill the fields.
struct ReaderCase {
  const char* name;
  std::string raw;
  ReadStatus status;
  BodyState body_state;
  std::string body;
};

// The length is taken as text and never derived from `body`, so a row can announce more or less
// than it sends, or something that is no number.
std::string post_with_length(std::string_view length, std::string_view body = "") {
  return "POST /api/parse HTTP/1.1\r\nContent-Length: " + std::string(length) + "\r\nHost: 127.0.0.1:1\r\n\r\n" +
         std::string(body);
}

TEST(RequestReader, ClassifiesHeadsAndBodies) {
  // The limit, 26214400, is tried without a body: kIncomplete shows that the length itself was
  // accepted. 184467440737095516160 is ten times 2^64, so arithmetic that wraps at 64 bits would
  // read it as 0 instead of too large. With two lengths the order counts: one over the limit comes
  // first and gives kTooLarge, while 3 followed by a different value gives kBadLength. The
  // 70000-byte header exceeds MAX_HEAD_BYTES, 65536.
  const ReaderCase cases[] = {
      {"body of Content-Length", post_with_length("2", "{}"), ReadStatus::kOk, BodyState::kComplete, "{}"},
      {"bytes past Content-Length ignored", post_with_length("2", "{}xyz"), ReadStatus::kOk, BodyState::kComplete,
       "{}"},
      {"no Content-Length, no body", "POST /x HTTP/1.1\r\n\r\n{}", ReadStatus::kOk, BodyState::kComplete, ""},
      {"Content-Length 0", post_with_length("0"), ReadStatus::kOk, BodyState::kComplete, ""},
      {"not a number", post_with_length("abc"), ReadStatus::kOk, BodyState::kBadLength, ""},
      {"negative", post_with_length("-1"), ReadStatus::kOk, BodyState::kBadLength, ""},
      {"two different lengths", "POST /x HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n{}", ReadStatus::kOk,
       BodyState::kBadLength, ""},
      {"limit itself accepted, body missing", post_with_length("26214400"), ReadStatus::kOk, BodyState::kIncomplete,
       ""},
      {"one byte over the limit", post_with_length("26214401", "{}"), ReadStatus::kOk, BodyState::kTooLarge, ""},
      {"whole number beyond 64 bits", post_with_length("184467440737095516160", "{}"), ReadStatus::kOk,
       BodyState::kTooLarge, ""},
      {"over the limit, then a different length",
       "POST /x HTTP/1.1\r\ncontent-length:  26214401 \r\n"
       "Content-Length: 2\r\n\r\n{}",
       ReadStatus::kOk, BodyState::kTooLarge, ""},
      {"digits, then a different length",
       "POST /x HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: "
       "99999999999999999999999\r\n\r\n{}",
       ReadStatus::kOk, BodyState::kBadLength, ""},
      {"short body", post_with_length("10", "{}"), ReadStatus::kOk, BodyState::kIncomplete, ""},
      {"chunked body not read", "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
       ReadStatus::kOk, BodyState::kComplete, ""},
      {"not HTTP", "hello there\r\n\r\n", ReadStatus::kMalformed, BodyState::kComplete, ""},
      {"bad header line", "GET / HTTP/1.1\r\nno colon here\r\n\r\n", ReadStatus::kMalformed, BodyState::kComplete, ""},
      {"head too large", "GET / HTTP/1.1\r\nX: " + std::string(70000, 'a') + "\r\n\r\n", ReadStatus::kMalformed,
       BodyState::kComplete, ""},
      {"nothing sent", "", ReadStatus::kClosed, BodyState::kComplete, ""},
      {"head cut off", "GET / HTTP/1.1\r\nHost: 127.0.0.1", ReadStatus::kClosed, BodyState::kComplete, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReadResult result = read_request_bytes(c.raw);
    EXPECT_EQ(result.status, c.status);
    if (c.status != ReadStatus::kOk) continue;
    EXPECT_EQ(result.request.body_state, c.body_state);
    EXPECT_EQ(result.request.body, c.body);
  }
}

// An oversized body does not make the read fail: the status stays kOk with method and headers
// usable, and only body_state carries the refusal, which read_json turns into its message.
TEST(RequestReader, KeepsTheHeadOfAnOversizedRequest) {
  ReadResult result = read_request_bytes(post_with_length("26214401"));
  ASSERT_EQ(result.status, ReadStatus::kOk);
  EXPECT_EQ(result.request.method, "POST");
  EXPECT_EQ(result.request.headers.get("host"), "127.0.0.1:1");
}

TEST(RequestReader, SplitsTargetAndLooksUpHeadersWithoutCase) {
  ReadResult result = read_request_bytes("GET /api/summary?from=2025-01-01&x=%20 HTTP/1.0\r\nX-Thing: a\r\n\r\n");
  ASSERT_EQ(result.status, ReadStatus::kOk);
  EXPECT_EQ(result.request.path, "/api/summary");
  // The query stays escaped here. Query decodes each piece only after splitting at "&" and "=", so
  // an escaped separator cannot split a pair.
  EXPECT_EQ(result.request.query, "from=2025-01-01&x=%20");
  EXPECT_EQ(result.request.request_line(), "GET /api/summary?from=2025-01-01&x=%20 HTTP/1.0");
  EXPECT_EQ(result.request.headers.get("x-thing"), "a");
  EXPECT_FALSE(result.request.headers.has("Host"));
}

struct BodyCase {
  const char* name;
  BodyState state;
  std::string body;
  const char* refusal;  // nullptr: accepted
};

TEST(ReadJson, RefusesEverythingButOneStrictUtf8Value) {
  // The message constants are used as C strings, here and in the last row, so their data() must
  // point at null-terminated text.
  const char* invalid = BAD_JSON.data();
  // 1000 brackets give a depth equal to MAX_JSON_DEPTH and pass; the 1001st makes shape_of stop
  // and read_json refuse. Malformed UTF-8 is refused before any parsing. "{} {}" has depth 1 and
  // few values, so it passes those checks and is refused by the parser, as are the blanks, which
  // are not an empty body.
  const BodyCase cases[] = {
      {"object", BodyState::kComplete, "{\"a\":[1,2.5,null]}", nullptr},
      {"blanks around", BodyState::kComplete, " \n{} \t", nullptr},
      {"not an object", BodyState::kComplete, "[1]", nullptr},
      {"non-ASCII text", BodyState::kComplete, "{\"nosaukums\":\"Rēķins\"}", nullptr},
      {"depth at the limit", BodyState::kComplete, std::string(1000, '[') + std::string(1000, ']'), nullptr},
      {"empty", BodyState::kComplete, "", invalid},
      {"only blanks", BodyState::kComplete, "  ", invalid},
      {"byte-order mark", BodyState::kComplete, "\xEF\xBB\xBF{}", invalid},
      {"invalid byte", BodyState::kComplete, "{\"a\":\"\xFF\"}", invalid},
      {"truncated sequence", BodyState::kComplete, "{\"a\":\"\xC4\"}", invalid},
      {"overlong slash", BodyState::kComplete, "{\"a\":\"\xC0\xAF\"}", invalid},
      {"encoded surrogate", BodyState::kComplete, "{\"a\":\"\xED\xA0\x80\"}", invalid},
      {"two values", BodyState::kComplete, "{} {}", invalid},
      {"trailing comma", BodyState::kComplete, "[1,]", invalid},
      {"not JSON", BodyState::kComplete, "hello", invalid},
      {"too deep", BodyState::kComplete, std::string(1001, '[') + std::string(1001, ']'), invalid},
      {"bad length", BodyState::kBadLength, "", invalid},
      {"short body", BodyState::kIncomplete, "{", invalid},
      {"too large", BodyState::kTooLarge, "", BODY_TOO_LARGE.data()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request request;
    request.body = c.body;
    request.body_state = c.state;
    if (c.refusal == nullptr) {
      EXPECT_NO_THROW(read_json(request));
      continue;
    }
    // Only ValidationError is caught: an exception of another type leaves the test body and fails
    // the test.
    try {
      read_json(request);
      ADD_FAILURE() << "accepted";
    } catch (const ValidationError& e) {
      EXPECT_STREQ(e.what(), c.refusal);
    }
  }
}

TEST(ReadJson, KeepsKeyOrder) {
  // body_state keeps its default, which has to be kComplete for read_json to reach the parser.
  Request request;
  request.body = "{\"z\":1,\"a\":2}";
  EXPECT_EQ(read_json(request).begin().key(), "z");
}

// A `value` of nullopt means that get finds no pair for the key, which differs from finding an
// empty text.
struct QueryCase {
  const char* query;
  const char* key;
  std::optional<std::string> value;
};

TEST(Query, DecodesAndDropsEmptyValues) {
  // In "a=&a=3" the first pair is dropped for its empty value, so get finds 3. "q=a=b" splits at
  // the first "=" only. In "%zz%4" neither escape has two hex digits, so both stay as written. An
  // empty key is kept, as "=x" shows. The literal holding U+FFFD is split before "b", since "b" is
  // a hex digit and would be read as part of the escape.
  const QueryCase cases[] = {
      {"a=1&b=2", "b", "2"},
      {"a=1&a=2", "a", "1"},
      {"a=&a=3", "a", "3"},
      {"include_inactive=", "include_inactive", std::nullopt},
      {"flag", "flag", std::nullopt},
      {"&&a=1&", "a", "1"},
      {"q=a+b%20c", "q", "a b c"},
      {"q%5B%5D=x", "q[]", "x"},
      {"q=R%C4%93%C4%B7ins", "q", "Rēķins"},
      {"q=a%FFb", "q",
       "a\xEF\xBF\xBD"
       "b"},
      {"q=%C4", "q", "\xEF\xBF\xBD"},
      {"q=%E2%82", "q", "\xEF\xBF\xBD"},
      {"q=%zz%4", "q", "%zz%4"},
      {"q=a=b", "q", "a=b"},
      {"=x", "", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(Query(c.query).get(c.key), c.value);
  }
}

TEST(PercentDecode, KeepsPlusInPathSegments) {
  EXPECT_EQ(percent_decode("a+b%2Fc", false), "a+b/c");
  // ED cannot be followed by A0 in UTF-8, so none of the three bytes joins another and each
  // becomes its own U+FFFD. The cut-off %E2%82 in the query test is one valid beginning and
  // becomes a single one.
  EXPECT_EQ(percent_decode("%ED%A0%80", false), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace oske::http
