#pragma once

// The spreadsheets for the accountant: the register as listed, the period summary and an object's work, each an
// XLSX workbook built from the same operations as the JSON routes they mirror (so the same refusals, and the same
// figures: amounts are the replies' numbers written as numeric cells). See workbook.h for the cells and sheets,
// export_file.h for where the file lives while it is sent.

#include <cstdint>
#include <optional>
#include <string>

#include "server/export/export_file.h"
#include "server/register/register.h"

namespace oske::exporter {

// Sheet "Darba lapas": one row per worksheet list_documents gives for `filter`, in its order. Refusals: those of
// the list (view, object filter, dates). The list is read on one connection and written as it is read.
ExportedWorkbook export_register(const registry::ListFilter& filter);

// The summary of local_summary(from, to) as sheets "Kopsavilkums", "Darbinieku samaksa", "Darbinieki",
// "Komandas", "Objekti", "Pakalpojumi". Refusals: the summary's date messages.
ExportedWorkbook export_summary(const std::optional<std::string>& from, const std::optional<std::string>& to);

// The object's worksheets as its record for `period_id` lists them (register columns, billing type and
// recipient), then one sheet per accounting group with the group's worksheets and sums; when the groups cannot be
// formed yet, one sheet with the reason instead. NotFoundError for an unknown object; "Norēķins nav atrasts." for
// a period that is not the object's.
ExportedWorkbook export_object(std::int64_t object_id, std::optional<std::int64_t> period_id);

}  // namespace oske::exporter
