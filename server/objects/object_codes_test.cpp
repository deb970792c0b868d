/*
 * Checks the two pure code functions without a database: how a sequence is read from one code, and
 * which code follows a given list.
 */
#include "server/objects/object_codes.h"

#include <gtest/gtest.h>

namespace oske::objects {
namespace {

TEST(ObjectCodeTest, NextCodeTakesTheGreatestSequenceAsANumber) {
  const std::string p = object_code_prefix(2025);
  EXPECT_EQ(p, "OBJ-2025-");
  // The list's order must not matter, and an empty list starts at 0001. In the last row the
  // sequence is the 3 after the final hyphen, not the 7, hence 0004.
  const struct {
    std::vector<std::string> codes;
    const char* next;
  } cases[] = {
      {{}, "OBJ-2025-0001"},
      {{"OBJ-2025-0001", "OBJ-2025-0041"}, "OBJ-2025-0042"},
      {{"OBJ-2025-9999"}, "OBJ-2025-10000"},
      // Text order would keep taking 9999 and compute 10000 again.
      {{"OBJ-2025-9999", "OBJ-2025-10000"}, "OBJ-2025-10001"},
      {{"OBJ-2025-10001", "OBJ-2025-9998", "OBJ-2025-10000"}, "OBJ-2025-10002"},
      // Codes of other years and codes without a numeric sequence do not count.
      {{"OBJ-2024-0077", "OBJ-2025-abc", "OBJ-2025-", "OBJ-2025-12x"}, "OBJ-2025-0001"},
      {{"OBJ-2025-7-3"}, "OBJ-2025-0004"},
  };
  for (const auto& c : cases) EXPECT_EQ(next_code_after(p, c.codes), c.next) << ::testing::PrintToString(c.codes);
}

TEST(ObjectCodeTest, SequenceIsTheWholeNumberAfterTheLastHyphen) {
  EXPECT_EQ(object_code_sequence("OBJ-2025-0042"), 42);
  EXPECT_EQ(object_code_sequence("OBJ-2025-10000"), 10000);
  // The blank here and the plus sign below fail the digit test, while the last case has twenty
  // digits and exceeds the length limit.
  EXPECT_EQ(object_code_sequence("OBJ-2025- 1"), std::nullopt);
  EXPECT_EQ(object_code_sequence("OBJ-2025-+1"), std::nullopt);
  EXPECT_EQ(object_code_sequence("OBJ-2025-99999999999999999999"), std::nullopt);
}

}  // namespace
}  // namespace oske::objects
