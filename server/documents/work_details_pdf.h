#pragma once

// The work-details reports of an object: one flowing PDF per billing group, the appendix that justifies each
// invoice, filed in the details folder of the period key. Nothing is recorded in the database; the reports are
// returned as manifest entries and served back by their file names.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common_core/core/json_text.h"

namespace oske::documents {

// Lays out one report per work-detail group of the object and `period_id` (absent: the object's current period)
// into ROOT/data/accounting/YYYY/MM/details/. Returns the object record read again without a period and the
// manifest entries in group order: kind, recipient, label, path (relative to ROOT), filename, detail_label, total.
// Refusals (ValidationError): those of object_work_details_groups; "Darbu detalizāciju var ģenerēt tikai
// pabeigtam objektam."; "Objektam nav apstiprinātu darba lapu detalizācijas sagatavošanai."; the font and PDF
// library refusals. Files finished before a failure stay on disk.
std::pair<Json, Json> generate_object_work_details_pdf(std::int64_t object_id, std::optional<std::int64_t> period_id);

// {code}_{DARBU-DETALIZACIJA-MAJAS-REKINS | DARBU-DETALIZACIJA-INDIVIDUALS-slug}_{key}_{20-digit local time to the
// microsecond}_{index, two digits at least}.pdf for group `index` (from 1).
std::string work_details_pdf_file_name(const Json& object, const Json& group, const std::string& period_key,
                                       std::size_t index);

// The object record (read without a period) and the absolute path of the one work-details file of that object
// named `name`, looked for only in ROOT/data/accounting/*/*/details/ and only as a regular file that, with links
// followed, lies inside the accounting folder. Nothing is read from the file. Refusals (ValidationError):
// "Objekts nav atrasts."; "Nederīgs PDF faila nosaukums." (empty, or not a bare file name); "PDF nepieder šim
// objektam." (not {code}_DARBU-DETALIZACIJA-….pdf); "Darbu detalizācijas PDF nav atrasts." (no such file, or more
// than one).
std::pair<Json, std::filesystem::path> resolve_object_work_details_pdf(std::int64_t object_id, std::string_view name);

}  // namespace oske::documents
