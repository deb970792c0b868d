/*
 * Exercises the byte layers under a worksheet code one at a time, then the JSON reader and writer.
 * Valid input is decoded and compared with the bytes it came from. Refused input goes through
 * layer_error, which turns the exception into its message, so a test can pin the exact wording or
 * just require that something was refused. An empty message means that nothing was thrown.
 */
#include "common_core/core/code_layers.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

namespace oske::core {
namespace {

// Only LayerError is caught. Another exception type leaves the helper and fails the test, so a
// decoder that lets a library's own exception through is noticed.
std::string layer_error(const std::function<void()>& f) {
  try {
    f();
  } catch (const LayerError& e) {
    return e.what();
  }
  return "";
}

// The input grows from 0 to 299 bytes, so each remainder modulo 3 occurs, and with it each length
// of the last base64 group. The multiplier 37 is odd, so the first 256 steps append each byte
// value once.
TEST(Base64UrlTest, RoundTripsEveryTailLength) {
  std::string bytes;
  for (int i = 0; i < 300; ++i) {
    const std::string text = base64url_encode(bytes);
    EXPECT_EQ(text.find('='), std::string::npos);
    EXPECT_EQ(base64url_decode(text), bytes);
    bytes += static_cast<char>(i * 37 + 11);
  }
  // The bits 11111011 11111111 split into 62, 63 and, with two zero bits added, 60. The first two
  // are the values whose characters differ from ordinary base64.
  EXPECT_EQ(base64url_encode("\xfb\xff"), "-_8");
  EXPECT_EQ(base64url_decode("-_8="), "\xfb\xff");
  // Four characters carry three bytes; a fifth alone holds six bits, too few for another byte.
  EXPECT_EQ(layer_error([] { base64url_decode("abcde==="); }),
            "Invalid base64-encoded string: number of data characters (5) cannot be 1 more than a multiple of 4");
  // The ordinary base64 characters for 62 and 63 must be refused, not skipped or translated.
  EXPECT_NE(layer_error([] { base64url_decode("ab+/"); }), "");
}

TEST(ZlibTest, DecompressesOneCompleteStreamWithinTheLimit) {
  const std::string text(100000, 'x');
  const std::string z = zlib_compress(text);
  EXPECT_EQ(zlib_decompress(z), text);
  EXPECT_EQ(zlib_decompress(z + "trailing"), text);  // bytes after the stream are ignored
  // The limit is one byte below the real size; the default limit is tried the same way further
  // down.
  EXPECT_EQ(layer_error([&] { zlib_decompress(z, 99999); }), "decompressed data exceed 99999 bytes");
  // The last four bytes of a zlib stream are its checksum, so here the data are whole but the
  // stream is not finished.
  EXPECT_EQ(layer_error([&] { zlib_decompress(z.substr(0, z.size() - 4)); }),
            "Error -5 while decompressing data: incomplete or truncated stream");
  EXPECT_EQ(layer_error([] { zlib_decompress(""); }),
            "Error -5 while decompressing data: incomplete or truncated stream");
  EXPECT_EQ(layer_error([&] { zlib_decompress(z.substr(2)); }),  // raw deflate without the header
            "Error -3 while decompressing data: incorrect header check");
  const std::string bomb = zlib_compress(std::string(MAX_INFLATED_SIZE + 1, '\0'));
  EXPECT_LT(bomb.size(), 20000u);
  EXPECT_NE(layer_error([&] { zlib_decompress(bomb); }), "");
}

TEST(Utf8Test, AcceptsOnlyStrictUtf8) {
  // The last three entries sit on the edges of the valid ranges: U+10FFFF, then U+D7FF and U+E000
  // on either side of the surrogates.
  const char* good[] = {"",
                        "ascii",
                        "Rīga ā č ē",
                        "\xe2\x82\xac",
                        "\xf0\x9f\x98\x80",
                        "\xf4\x8f\xbf\xbf",
                        "\xed\x9f\xbf",
                        "\xee\x80\x80"};
  for (const char* s : good) EXPECT_EQ(layer_error([&] { check_utf8(s); }), "") << s;
  // The position in a message is that of the sequence's first byte, even when a later byte is the
  // wrong one: in "ab\xc3" it is 2.
  const struct {
    const char* bytes;
    const char* error;
  } bad[] = {
      {"a\x80", "'utf-8' codec can't decode byte 0x80 in position 1: invalid start byte"},
      {"\xc0\xaf", "'utf-8' codec can't decode byte 0xc0 in position 0: invalid start byte"},  // overlong "/"
      {"\xe0\x80\xaf", "'utf-8' codec can't decode byte 0xe0 in position 0: invalid continuation byte"},
      {"\xf0\x80\x80\xaf", "'utf-8' codec can't decode byte 0xf0 in position 0: invalid continuation byte"},
      {"\xed\xa0\x80", "'utf-8' codec can't decode byte 0xed in position 0: invalid continuation byte"},  // surrogate
      {"\xf4\x90\x80\x80", "'utf-8' codec can't decode byte 0xf4 in position 0: invalid continuation byte"},
      {"\xf5\x80\x80\x80", "'utf-8' codec can't decode byte 0xf5 in position 0: invalid start byte"},
      {"\xff", "'utf-8' codec can't decode byte 0xff in position 0: invalid start byte"},
      {"ab\xc3", "'utf-8' codec can't decode byte 0xc3 in position 2: unexpected end of data"},
      {"\xe2\x82", "'utf-8' codec can't decode byte 0xe2 in position 0: unexpected end of data"},
      {"\xe2(\xac", "'utf-8' codec can't decode byte 0xe2 in position 0: invalid continuation byte"},
  };
  for (const auto& c : bad) EXPECT_EQ(layer_error([&] { check_utf8(c.bytes); }), c.error) << c.bytes;
}

TEST(ParseJsonTest, RefusesWhatAStrictReaderRefuses) {
  const char* bad[] = {
      "\xef\xbb\xbf[1]", "[NaN]", "[Infinity]", "[-Infinity]", "[1e400]", "[1,]",    "[1] x", "{\"a\":1,}", "'a'",
      "[\"\\ud800\"]",   "",      " ",          "[01]",        "[.5]",    "/*c*/[1]"};
  for (const char* text : bad) EXPECT_NE(layer_error([&] { parse_json(text); }), "") << text;
  EXPECT_EQ(layer_error([] { parse_json("\xef\xbb\xbf[1]"); }),
            "Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)");
  // Only the start of the message is compared. The input has three characters, so column 4 is the
  // place just after its end.
  EXPECT_EQ(layer_error([] { parse_json("[1,"); }).rfind("parse error at line 1, column 4", 0), 0u);

  // Exactly MAX_JSON_DEPTH nested arrays are accepted; one more pair of brackets is refused.
  const std::string deep = std::string(MAX_JSON_DEPTH, '[') + std::string(MAX_JSON_DEPTH, ']');
  EXPECT_TRUE(parse_json(deep).is_array());
  EXPECT_EQ(layer_error([&] { parse_json("[" + deep + "]"); }), "JSON nesting deeper than 512 levels");
}

TEST(ParseJsonTest, KeepsOrderAndTypes) {
  // 18446744073709551615 is the largest unsigned 64-bit value and must not turn into a float. The
  // repeated "b" stays ahead of "a" but takes the later value.
  const Json v = parse_json(R"( {"b": 1, "a": [2.0, -0, 18446744073709551615, "ā\u0101"], "b": {"c": null}} )");
  EXPECT_EQ(json_dumps(v), R"({"b":{"c":null},"a":[2.0,0,18446744073709551615,"āā"]})");
  EXPECT_TRUE(v["a"][0].is_number_float());
  EXPECT_TRUE(v["a"][1].is_number_integer());
}

// Plain ASCII texts take a short path; every text must still come out as the escaping writer gives it.
TEST(JsonDumpsTest, TextsAsTheEscapingWriterGivesThem) {
  // clang-format off
  const std::string cases[] = {"", "TN1:abc-_", "a b~", "quote\"in", "back\\slash", "tab\there", "line\n",
                               std::string("nul\0x", 5), "\x7f", "Rīga", "bad \xc3 byte", "\x1f", "Ēriks Bērziņš",
                               "\xf0\x9f\x98\x80", "\xc0\xaf", "\xed\xa0\x80", "\xe2\x82", "\xf4\x90\x80\x80",
                               "ā\"ā"};
  // clang-format on
  for (const std::string& text : cases) {
    // Broken UTF-8 comes out with replacement characters here, so json_dumps must not copy such
    // texts through unchanged.
    EXPECT_EQ(json_dumps(Json(text)), Json(text).dump(-1, ' ', false, Json::error_handler_t::replace)) << text;
  }
}

}  // namespace
}  // namespace oske::core
