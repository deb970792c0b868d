#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "common_core/core/json_text.h"

namespace oske::documents {

// Draws the compact individual invoice of one recipient into `file`: always exactly one A4 page. The file
// appears whole or not at all (temporary name in its folder, which must exist, renamed at the end).
//
// Inputs, as the object accounting records are shaped:
// - `object`: the object record (object_code, address, location, period_start, period_end);
// - `group`: the individual accounting group (billing_recipient, label, sums with the eight amounts);
// - `detail_groups`: the work-detail groups of the same object and period; the "INDIVIDUAL" group whose
//   billing_recipient is exactly the group's (case included) gives the worksheets (document_id, revision,
//   work_date, items, expenses);
// - `font_name`: accounting_unicode_font(); `generated_at`: the time of the footer stamp.
// Refusals (ValidationError), all before anything is written: no matching detail group; more than 24 logical
// rows (work rows + expense rows + one heading per worksheet); a calculation block that would end below
// y = 54. Also the font and PDF-library refusals; std::runtime_error when the file cannot be written.
void generate_compact_individual_invoice_pdf(const Json& object, const Json& group, const Json& detail_groups,
                                             const std::filesystem::path& file, const std::string& font_name,
                                             std::chrono::system_clock::time_point generated_at);

}  // namespace oske::documents
