#include "common_core/core/text.h"

#include <gtest/gtest.h>

namespace oske::core {
namespace {

TEST(TextTest, TrimsAndCollapsesUnicodeWhiteSpace) {
  const struct {
    const char* in;
    const char* trimmed;
    const char* collapsed;
  } cases[] = {
      {"", "", ""},
      {" \t\n\r ", "", ""},
      {"  Rīga,   Brīvības\tiela 1 ", "Rīga,   Brīvības\tiela 1", "Rīga, Brīvības iela 1"},
      {"\u00a0Jānis\u00a0\u00a0Bērziņš\u3000", "Jānis\u00a0\u00a0Bērziņš", "Jānis Bērziņš"},
      {"a\u2003\u202f\u0085b", "a\u2003\u202f\u0085b", "a b"},
      {"\x1c"
       "a\x1f",
       "a", "a"},
      {"a\u200bb", "a\u200bb", "a\u200bb"},            // zero width space is not white space
      {" \xff a \xc3", "\xff a \xc3", "\xff a \xc3"},  // stray bytes are kept as characters
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_whitespace(c.in), c.trimmed) << c.in;
    EXPECT_EQ(collapse_whitespace(c.in), c.collapsed) << c.in;
  }
}

TEST(TextTest, FoldsAndUpperCasesBeyondAsciiLetters) {
  const struct {
    const char* in;
    const char* folded;
    const char* upper;
  } cases[] = {
      {"MN4.1", "mn4.1", "MN4.1"},
      {"Straße", "strasse", "STRASSE"},
      {"Ķēniņu Ā", "ķēniņu ā", "ĶĒNIŅU Ā"},
      {"ǅ", "ǆ", "Ǆ"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fold_case(c.in), c.folded) << c.in;
    EXPECT_EQ(upper_case(c.in), c.upper) << c.in;
  }
}

TEST(TextTest, UpperCasesWithFullUnicodeRules) {
  const struct {
    const char* in;
    const char* upper;
  } cases[] = {
      {"mn4.1a", "MN4.1A"},     {"Jānis Ķēniņš", "JĀNIS ĶĒNIŅŠ"}, {"Straße", "STRASSE"},  // one letter becomes two
      {"ǅ i", "Ǆ I"},  // title case letters; no Turkish dotted I in the root locale
      {"\xff", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(upper_case(c.in), c.upper) << c.in;
}

// Lower-casing keeps what folding changes: ß stays one letter, so recipients sort as their lower-cased text.
TEST(TextTest, LowerCasesWithoutFolding) {
  EXPECT_EQ(lower_case("Dz. 5 ĀBELE"), "dz. 5 ābele");
  EXPECT_EQ(lower_case("STRAßE"), "straße");
  EXPECT_EQ(lower_case("ǅ"), "ǆ");
}

}  // namespace
}  // namespace oske::core
