#pragma once

// The number, money and date texts of the printed documents. Each document keeps its own rules (the invoices
// write 2,50 €, the reports 2.50 EUR), so every format is its own function; all are pure and thread-safe.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "common_core/core/json_text.h"

namespace oske::documents {

// A stored value as a double for printing: numbers as themselves, true/false as 1/0, a text holding a plain
// number as that number; null, absent and anything else as 0.
double number_or_zero(const Json& value);

// printf's %g (six significant digits, trailing zeros dropped, 1e-05 for tiny values) with `separator` as the
// decimal separator.
std::string general_number(double value, char separator = '.');

// Invoices: two decimals rounded to nearest from the double, decimal comma, " €" (2.5 → "2,50 €", null → "0,00 €").
std::string invoice_money(const Json& value);
std::string invoice_money(double value);

// Work details and worker report: two decimals, decimal point, " EUR" (2.5 → "2.50 EUR").
std::string report_money(const Json& value);
std::string report_money(double value);

// Quantities (invoices and work details): a whole value as an integer (2.0 → "2"), otherwise the decimals it has,
// up to six, with a decimal comma (1.25 → "1,25", 1234.567 → "1234,567", one third → "0,333333"); values beyond
// any worksheet's (from 1e15, below 5e-7) in general_number.
std::string quantity_text(const Json& value);

// Unit prices print the decimals they have, at least two and at most four (rounded to nearest from the double),
// so that quantity × price reads as the row's amount: 2.675 → "2,675 €" / "2.675 EUR", 2.5 → "2,50 €".
std::string invoice_unit_price(const Json& value);
std::string report_unit_price(const Json& value);

// Rates and coefficients in the house invoice's labels: four decimals, then trailing zeros and a trailing
// separator removed, decimal comma (21 → "21", 1.5 → "1,5", 2.25 → "2,25"); a non-numeric value counts as 0.
std::string label_number(const Json& value);

// Rates in the work-details labels: general_number with a decimal point (1.2 → "1.2", 21 → "21").
std::string report_label_number(const Json& value);

// DD.MM.YYYY from the first ten characters of the stored text read as year-month-day; when that is no date the
// stored text unchanged; absent or null → empty text.
std::string pdf_date(const Json& value);

// The worker report's date: as pdf_date, but an empty value shows "—".
std::string report_date(const Json& value);

// The footer stamp "PDF ģenerēts: DD.MM.YYYY HH:MM:SS" in local time.
std::string generation_stamp(std::chrono::system_clock::time_point at);

// `text` cut to at most `limit` characters (code points); a text that was cut ends with "…" (which counts as one
// of them), so that its last visible characters are never read as a value of their own.
std::string cut_chars(std::string_view text, std::size_t limit);

}  // namespace oske::documents
