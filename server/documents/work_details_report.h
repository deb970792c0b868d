#pragma once

#include <filesystem>
#include <string>

#include "common_core/core/json_text.h"

namespace oske::documents {

// Lays out the work-details report of one billing group into `file` (its folder must exist), a flowing document
// over as many A4 pages as it needs; the file appears whole or not at all.
//
// Inputs, as the object accounting records are shaped:
// - `object`: the object record (object_code, address, location, period_start, period_end);
// - `group`: one work-detail group (object_work_details_groups): label, sums, and the documents with their
//   document_id, revision, work_date, address, workers, items, expenses, coefficients, rates and calculations;
// - `font_name`: accounting_unicode_font().
// Every value from the data prints literally (markup characters are escaped). Failures: ValidationError when
// `font_name` is not the registered font; std::runtime_error when the file cannot be written.
void generate_work_details_report_pdf(const Json& object, const Json& group, const std::filesystem::path& file,
                                      const std::string& font_name);

}  // namespace oske::documents
