#pragma once

// Object accounting: the approved works of an object (or of the shown billing period of a periodic object) as
// its ordered billing groups, and the hand-over of a finished object to accounting. Both group lists read only
// the approved snapshots (approved_works.data_json), never the imported worksheet data.

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "common_core/core/json_text.h"

namespace oske::objects {

// The amounts every billing group sums, in the order the group records list them.
inline constexpr std::array<const char*, 8> SUM_KEYS = {"service_base",     "work_coefficient_amount",
                                                        "mechanism_amount", "transport_amount",
                                                        "expense_total",    "subtotal",
                                                        "vat_amount",       "total"};

// (object record for `period_id`, accounting groups): billing_type, billing_recipient, label, documents
// (document_id, revision, work_date, total) and sums. The house group first, then the individual groups by their
// lower-cased recipient (ties in creation order). Refusals (ValidationError): "Objekts nav atrasts.", a pending
// count ("Kopsavilkumu nevar sagatavot: N darba lapas vēl nav apstiprinātas."), "Norēķins nav atrasts.".
std::pair<Json, Json> object_accounting_groups(std::int64_t object_id,
                                               std::optional<std::int64_t> period_id = std::nullopt);

// The same groups with each worksheet's full approved data (address, workers, items with catalog names and
// units completed, expenses, coefficients, rates, calculations): the input of the invoices and detail reports.
// The pending refusal starts "Darbu detalizāciju nevar sagatavot: ".
std::pair<Json, Json> object_work_details_groups(std::int64_t object_id,
                                                 std::optional<std::int64_t> period_id = std::nullopt);

// Hands the object over to accounting: a periodic object by the period action "submit" (its refusals apply), a
// piecework object when it is finished and has its PDF set. The object record afterwards.
Json submit_object_accounting(std::int64_t object_id, std::optional<std::int64_t> period_id = std::nullopt);

}  // namespace oske::objects
