/*
 * Runs a table of values through normalize_work_date and compares either the date or the refusal
 * message. The rows cover both written forms, leap years such as 2000 against 1900, values that
 * count as absent, and texts that nearly match.
 */
#include "common_core/core/work_date.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common_core/core/core_messages.h"
#include "common_core/core/errors.h"

namespace oske::core {
namespace {

// Used as a C string below, so the message constant must end with a null character.
constexpr const char* MISSING = WORK_DATE_MISSING.data();
constexpr const char* FORMAT = WORK_DATE_FORM.data();

TEST(WorkDateTest, NormalizesOrRefuses) {
  const struct {
    Json value;
    const char* result;  // the date, or the message
  } cases[] = {
      {"2025-01-05", "2025-01-05"},
      {"2025-1-5", "2025-01-05"},
      {"5.1.2025", "2025-01-05"},
      {" 05.01.2025\u00a0", "2025-01-05"},
      {"2024-02-29", "2024-02-29"},
      {"29.02.2000", "2000-02-29"},
      {nullptr, MISSING},
      {false, MISSING},
      {0, MISSING},
      {0.0, MISSING},
      {"", MISSING},
      {"  \t", MISSING},
      {Json::array(), MISSING},
      {true, FORMAT},
      {20250105, FORMAT},
      {"2023-02-29", FORMAT},
      {"1900-02-29", FORMAT},
      {"2025-13-01", FORMAT},
      {"2025-00-10", FORMAT},
      {"2025-01-32", FORMAT},
      {"0000-01-01", FORMAT},
      {"25-01-05", FORMAT},
      {"02025-01-05", FORMAT},
      {"2025-001-05", FORMAT},
      {"2025/01/05", FORMAT},
      {"2025-01-05T10:00", FORMAT},
      {"x2025-01-05", FORMAT},
      {"5.1.25", FORMAT},
      {"2025.01.05", FORMAT},
      {"05-01-2025", FORMAT},
      {"2025 -01-05", FORMAT},
      {Json::array({"2025-01-05"}), FORMAT},
  };
  for (const auto& c : cases) {
    // Receives the date or the message, so one comparison serves both outcomes. A date where a
    // refusal was expected, or the reverse, therefore fails too.
    std::string got;
    try {
      got = normalize_work_date(c.value);
    } catch (const ValidationError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.result) << c.value.dump();
  }
}

}  // namespace
}  // namespace oske::core
