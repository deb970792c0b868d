#include "common_core/core/json_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace oske {
namespace {

// Texts copied as they are and texts that need escapes or repair come out alike: as nlohmann writes them with
// non-ASCII kept and bad bytes replaced.
TEST(JsonTextTest, TextsAreWrittenAsJsonNeedsThemWhateverPathTheyTake) {
  const struct {
    std::string text;
    const char* written;
  } cases[] = {
      {"Rīga", "\"Rīga\""},
      {"", "\"\""},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"line\nnext\ttab\x01", R"("line\nnext\ttab\u0001")"},
      {"\x7f/", "\"\x7f/\""},
      {"bad \xff byte", "\"bad \xef\xbf\xbd byte\""},
      {"cut \xc4", "\"cut \xef\xbf\xbd\""},
      // Longer texts, read eight bytes at a time on the plain path: each kind of byte in a later word or the tail.
      {"TN-B-2025-12345", "\"TN-B-2025-12345\""},
      {" !#~ABCDEFGH[]^", "\" !#~ABCDEFGH[]^\""},
      {"abcdefgh\"ijklmno", R"("abcdefgh\"ijklmno")"},
      {"abcdefghijklmno\\", R"("abcdefghijklmno\\")"},
      {"abcdefg\x1f", R"("abcdefg\u001f")"},
      {"abcdefgh\x7f", "\"abcdefgh\x7f\""},
      {"abcdefghRīga iela", "\"abcdefghRīga iela\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_dumps(Json(c.text)), c.written) << c.text;
    EXPECT_EQ(json_dumps(Json{{c.text, 1}}), std::string("{") + c.written + ":1}") << c.text;
    std::string appended = "[";
    append_json_string(appended, c.text);
    EXPECT_EQ(appended, std::string("[") + c.written) << c.text;
  }
}

}  // namespace
}  // namespace oske
