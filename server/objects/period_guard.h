#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "server/store/connection.h"

namespace oske::objects {

// The period guard that every operation changing a worksheet calls first, on its own connection: a worksheet
// of a closed billing period (state other than OPEN), or one whose work date falls inside a closed regular
// period of its object, must not change until that period is reopened. `object_id` and `work_date` stand for
// the state the caller is about to write (absent: the worksheet's current object and its office work date, or
// its imported one). Throws RefusalError with the user's message; returns normally when the change may go on.
void assert_period_document_editable(store::Db& db, std::int64_t dbid,
                                     std::optional<std::int64_t> object_id = std::nullopt,
                                     std::optional<std::string> work_date = std::nullopt);

}  // namespace oske::objects
