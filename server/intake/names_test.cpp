#include "server/intake/names.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace oske::intake {
namespace {

TEST(NamesTest, NormalizeNameFoldsTrimsAndJoinsWords) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {" Jānis  BĒRZIŅŠ ", "jānis bērziņš"},
      {"ANNA\tKALNIŅA", "anna kalniņa"},
      {"Straße", "strasse"},                         // full folding, not lower-casing
      {"ĶĒNIŅŠ Ūdris Ģirts", "ķēniņš ūdris ģirts"},  // Latvian capitals
      {"ΣΊΣΥΦΟΣ", "σίσυφοσ"},                        // both sigmas fold to σ
      {"σίσυφος", "σίσυφοσ"},
      {"\u00a0Rizi\u00a0\u00a0Kalna\u3000", "rizi kalna"},  // no-break and ideographic spaces
      {"\x1c"
       "Ed\x1f"
       "Ozols\x0b",
       "ed ozols"},                 // ASCII separators count as white space (ASCII path)
      {"Ēd\x1fOzols", "ēd ozols"},  // ... and in the ICU path
      {"\u212aelvin", "kelvin"},    // Kelvin sign folds to ASCII k
      {"İlze", "i\u0307lze"},       // dotted capital I: i + combining dot
      {"a\u200bb", "a\u200bb"},     // zero width space is not white space
      {"", ""},
      {" \t ", ""},
      {"O'Brien-Smith  JR.", "o'brien-smith jr."},  // punctuation kept in names
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_name(c.in), c.out) << c.in;
}

TEST(NamesTest, NormalizeTextTurnsCommasAndStopsIntoSpace) {
  const struct {
    Json in;
    const char* out;
  } cases[] = {
      {"Brīvības iela 12, Rīga", "brīvības iela 12 rīga"},
      {"brīvības iela 12 rīga.", "brīvības iela 12 rīga"},
      {"Rīgas iela 5", "rīgas iela 5"},
      {"rīgas iela 5.", "rīgas iela 5"},
      {"  A.B,,C  ", "a b c"},
      {"Dzirnavu iela 3-7,\u00a0Rīga", "dzirnavu iela 3-7 rīga"},
      {"STRASSE 1; Weg", "strasse 1; weg"},
      {"Große Straße, 1.", "grosse strasse 1"},
      {",.,", ""},
      {Json(), ""},
      {12, "12"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_text(c.in), c.out) << c.in.dump();
}

TEST(NamesTest, FoldCaseKeepsWhiteSpace) {
  EXPECT_EQ(fold_case(" K-12 b "), " k-12 b ");
  EXPECT_EQ(fold_case("ŠĶ\u00a0ß"), "šķ\u00a0ss");
}

}  // namespace
}  // namespace oske::intake
