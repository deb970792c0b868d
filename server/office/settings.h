#pragma once

#include <string>
// Its default arguments are Json values, so this header needs the whole type, not the forward declaration.
#include <nlohmann/json.hpp>

#include "common_core/core/decimal.h"
#include "common_core/core/json_text.h"

namespace oske::office {

// The office's share of a job's labour amount, as a decimal from 0 to 100 with at most two decimals. A JSON
// number is read by its value (a double by its shortest text), a text by its content with blanks around it
// allowed and no decimal comma. Refusal: ValidationError with "Norādi procentu no 0 līdz 100." for a value that
// is absent, null, a boolean or no number, and "Procentam jābūt no 0 līdz 100 ar ne vairāk kā divām zīmēm aiz
// komata." for one that is not finite, out of range or has more decimals.
core::Decimal payroll_percent(const Json& value);

// {"office_percent": number, "workers_percent": number}, from the stored setting (validated again on reading).
Json payroll_settings();
// Validates data["office_percent"], stores the decimal's text and returns payroll_settings().
Json save_payroll_settings(const Json& data);

// The workers' pay split of one worksheet: version, office_percent, base, office_amount, fund_cents, shares
// ([{name, gross_cents}] in the case-folded order of the names, remainder cents to the first) and
// unallocated_cents. `data` is any record with "calculations" and "workers"; the percentage is validated as by
// payroll_percent.
Json payroll_snapshot(const Json& data, const Json& office_percent = Json(45));

// {"date_from": text, "date_to": text} as stored.
Json accounting_period_settings();
// Reads date_from and date_to (absent or null as empty, trimmed), each a real date written year-month-day with a
// four-digit year, the start not after the end; stores the trimmed texts as given and returns the stored pair.
// Refusal: ValidationError PERIOD_INVALID naming the first date that is none ("date_from" or "date_to"), or
// PERIOD_ORDER naming "date_to", for the page to mark.
Json save_accounting_period_settings(const Json& data);

// A period date as YYYY-MM-DD (month and day may have one digit); ValidationError PERIOD_INVALID, naming `field`,
// otherwise. Also used to read the stored end date when a new period is started.
struct PeriodDate {
  int year;
  unsigned month;
  unsigned day;
};
PeriodDate parse_period_date(const std::string& text, const std::string& field = {});

}  // namespace oske::office
