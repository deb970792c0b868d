/*
 * Checks the bounds of a period and builds its summary as JSON text: the document counts are read
 * first, then the works are counted and written within one database call. The record form is that
 * text parsed back.
 */
#include "server/register/summary.h"

#include <nlohmann/json.hpp>

#include "common_core/core/errors.h"
#include "server/register/register.h"
#include "server/register/register_messages.h"
#include "server/register/summary_totals.h"
#include "server/register/summary_writer.h"
#include "server/store/connection.h"

namespace oske::registry {

std::optional<std::string> summary_date(const std::optional<std::string>& value, const std::string& label) {
  return period_bound(value, label);
}

std::string local_summary_text(const std::optional<std::string>& start, const std::optional<std::string>& end) {
  const auto from = summary_date(start, std::string(PERIOD_START_LABEL));
  const auto to = summary_date(end, std::string(PERIOD_END_LABEL));
  // Only a period with both ends can be out of order; equal bounds pass and give a single day.
  if (from && to && *from > *to) throw ValidationError(std::string(PERIOD_ORDER_INVALID));
  const Json control = list_document_counts(start, end);
  return store::with_db([&](store::Db& db) {
    summary::Totals totals = summary::count_works(db, from, to);
    return summary::write_summary(totals, from, to, control);
  });
}

Json local_summary(const std::optional<std::string>& start, const std::optional<std::string>& end) {
  return Json::parse(local_summary_text(start, end));
}

}  // namespace oske::registry
