#pragma once

// The period summary: register counts, money of the active approved works in a date range, the workers' pay
// shares, individual and team work, objects and services. The worker pay report prints from it.

#include <optional>
#include <string>

#include "common_core/core/json_text.h"

namespace oske::registry {

// A date bound of the summary: the register's period_bound under the summary's name (the same rule and messages).
std::optional<std::string> summary_date(const std::optional<std::string>& value, const std::string& label);

// The summary record {period, control, approved_work_count, financials, expense_count, objects, payroll_workers,
// payroll_unallocated, workers, teams, services, vat_rule}. Refusals (ValidationError): the two date messages
// and "Perioda sākuma datums nevar būt pēc beigu datuma.". The counts are read on their own connection, then
// everything else on one connection under the store's lock. A snapshot that does not parse never fails it: the
// work counts with zero amounts and its stored expenses, workers and work rows.
// Returned as its compact JSON text (the reply's bytes, as json_dumps would write the record): the summary of a
// busy office holds over a hundred thousand pay-share records, and building them as JSON values cost more than
// computing them. local_summary parses that text back for callers that look into the record.
std::string local_summary_text(const std::optional<std::string>& start, const std::optional<std::string>& end);
Json local_summary(const std::optional<std::string>& start, const std::optional<std::string>& end);

}  // namespace oske::registry
