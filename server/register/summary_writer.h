#pragma once

// The writing side of the period summary: the summary record as its compact JSON text, written piece by piece
// from the counted entries (a summary holds over a hundred thousand pay-share records, and building them as JSON
// values cost more than computing them).

#include <optional>
#include <string>

#include "common_core/core/json_text.h"
#include "server/register/summary_totals.h"

namespace oske::registry::summary {

// The record {period, control, approved_work_count, financials, expense_count, objects, payroll_workers,
// payroll_unallocated, workers, teams, services, vat_rule}, byte for byte as json_dumps would write it. Amounts
// are rounded to cents here, and each list is sorted in place (ties keep the order the entries were met in), so
// `totals` is spent: write it once.
std::string write_summary(Totals& totals, const std::optional<std::string>& from, const std::optional<std::string>& to,
                          const Json& control);

}  // namespace oske::registry::summary
