#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Its default arguments are Json values, so this header needs the whole type, not the forward declaration.
#include <nlohmann/json.hpp>

#include "common_core/core/json_text.h"
#include "server/store/connection.h"

namespace oske::objects {

// The office's current accounting period (date_from, date_to) as its settings row holds it.
std::pair<std::string, std::string> accounting_period_dates(store::Db& db);

// The regular period (invoice_batch 0) of the object with exactly these dates, as its row; missing or empty dates
// are both taken from the accounting period settings. With `create`, a missing period is inserted (state OPEN)
// unless any period of the object overlaps the range, which is refused with ValidationError.
std::optional<store::Row> object_period(store::Db& db, std::int64_t object_id,
                                        std::optional<std::string> start = std::nullopt,
                                        std::optional<std::string> end = std::nullopt, bool create = false);

// What the period view needs of one periodic object, read beforehand (so that a list of objects reads every
// object's periods with one query): the settings' dates, the object's periods (every kind, latest date_from
// first) and the history rows of those periods (newest first).
struct PeriodContext {
  std::string settings_from;
  std::string settings_to;
  std::vector<store::Row> periods;
  std::vector<store::Row> history;
};
PeriodContext read_period_context(store::Db& db, std::int64_t object_id);

// The period view: chooses the shown period of a periodic object's record (`period_id`, or the current period
// when it exists) and sets the record's period keys. Returns the shown period's row as JSON, or absent when there
// is none. A `period_id` that is not one of the object's periods fails with "Norēķins nav atrasts."
std::optional<Json> periodic_object_data(store::Db& db, Json& object, std::optional<std::int64_t> period_id);
std::optional<Json> periodic_object_data(Json& object, std::optional<std::int64_t> period_id,
                                         const PeriodContext& context);

// A new invoice batch (state READY) of the unbilled approved worksheets dated in the range; the object record
// for it.
Json prepare_object_invoice(std::int64_t object_id, const Json& date_from, const Json& date_to);

// "prepare", "submit" or "reopen" on `period_id`, or on the current period; the object record for that period.
Json period_action(std::int64_t object_id, const std::string& action,
                   std::optional<std::int64_t> period_id = std::nullopt);

// Whether the worksheet counts for the object's accounting: always for piecework; for a periodic object, when it
// is among the record's `documents` (the shown period's worksheets). `work_date` is not used.
bool period_contains_document(const Json& object, std::int64_t dbid, const Json& work_date = nullptr);

// The file of entry `index` of history row `history_id` of one of the object's periods, when it lies inside ROOT
// and exists as a regular file; with the entry's file name for the reply. NotFoundError otherwise.
struct PeriodHistoryFile {
  std::string path;
  std::string filename;
};
PeriodHistoryFile period_history_file(std::int64_t object_id, std::int64_t history_id, std::int64_t index);

}  // namespace oske::objects
