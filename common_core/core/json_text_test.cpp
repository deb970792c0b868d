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
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_dumps(Json(c.text)), c.written) << c.text;
    EXPECT_EQ(json_dumps(Json{{c.text, 1}}), std::string("{") + c.written + ":1}") << c.text;
  }
}

}  // namespace
}  // namespace oske
