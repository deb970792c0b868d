#pragma once

#include <string>

#include "common_core/core/json_text.h"

namespace oske::core {

// The work date as "YYYY-MM-DD", from a text in the form YYYY-M-D or D.M.YYYY (month and day with one or two digits,
// the date must exist; white space around it is ignored). A value that is not truthy, or a text that is empty after
// trimming, fails with ValidationError("Trūkst darba datuma."); any other value that is not such a date (numbers and
// booleans included) with ValidationError("Darba datumam jābūt YYYY-MM-DD vai DD.MM.YYYY formātā.").
std::string normalize_work_date(const Json& value);

// Whether the day exists in the Gregorian calendar (year from 1; 29 February only in leap years).
bool is_calendar_date(int year, int month, int day);

}  // namespace oske::core
