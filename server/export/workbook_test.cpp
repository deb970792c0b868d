// Sheet names: whatever text an object's group label holds, the workbook gets names a spreadsheet program opens.
#include "server/export/workbook.h"

#include <gtest/gtest.h>

namespace oske::exporter {
namespace {

TEST(SheetName, MadeValidAndUnique) {
  struct Case {
    std::vector<std::string> given;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{"Mājas rēķins"}, {"Mājas rēķins"}},
      // The characters the format forbids, and apostrophes at the ends.
      {{"a/b\\c?d*e[f]g:h", "'Dz. 5'"}, {"a-b-c-d-e-f-g-h", "Dz. 5"}},
      {{"", "''"}, {"Lapa", "Lapa (2)"}},
      // At most 31 characters, counted as letters, not bytes; a long name is cut, never in a letter.
      {{"Individuālais rēķins — Ģederta iela 15, dz. 3"}, {"Individuālais rēķins — Ģederta "}},
      // Names differing only in case are one name to a spreadsheet program.
      {{"Dz. 5", "dz. 5", "DZ. 5"}, {"Dz. 5", "dz. 5 (2)", "DZ. 5 (3)"}},
      {{"Individuālais rēķins — Ģederta iela 15, dz. 3", "Individuālais rēķins — Ģederta iela 15, dz. 4"},
       {"Individuālais rēķins — Ģederta ", "Individuālais rēķins — Ģede (2)"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> used;
    std::vector<std::string> got;
    for (const std::string& name : c.given) got.push_back(unique_sheet_name(name, used));
    EXPECT_EQ(got, c.expected) << c.given.front();
  }
}

}  // namespace
}  // namespace oske::exporter
