#pragma once

#include <cstdint>
// Its default arguments are Json values, so this header needs the whole type, not the forward declaration.
#include <nlohmann/json.hpp>

#include "common_core/core/json_text.h"

namespace oske::objects {

// The route's entry: refuses an approved worksheet (it changes object only after a reopening or a detachment),
// then assigns. `object_id` null, "", 0 or "0" removes the assignment. Throws ValidationError when refused.
bool save_document_assignment(std::int64_t document_id, const Json& object_id, const Json& billing_type = "HOUSE",
                              const Json& billing_recipient = "");

// Assigns the worksheet to the object with its billing type and recipient (or removes its assignment), mirroring
// the three values onto its active approved work; refused by the period guard for the worksheet's current place
// and for the target object. Every check runs before anything is written.
bool assign_document_object(std::int64_t document_id, const Json& object_id, const Json& billing_type,
                            const Json& billing_recipient);

// Removes the worksheet from an active object without accounting history; an approved worksheet goes back to
// READY_FOR_APPROVAL with its office state "Labots". Returns the object's record, read without a period.
Json detach_document_from_object(std::int64_t object_id, std::int64_t document_id);

}  // namespace oske::objects
