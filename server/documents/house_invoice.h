#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "common_core/core/json_text.h"

namespace oske::documents {

// Draws the compact house invoice of an object (or of one billing period) into `file`, over as many A4 pages as
// it needs. The file appears whole or not at all (written under a temporary name in its folder, which must
// exist, and renamed at the end).
//
// Inputs, as the object accounting records are shaped:
// - `object`: the object record (object_code, address, location, period_start, period_end);
// - `house_group`: the house accounting group; its `sums` (service_base, work_coefficient_amount,
//   mechanism_amount, transport_amount, expense_total, subtotal, vat_amount, total) fill the object summary;
// - `detail_groups`: the work-detail groups of the same object and period (object_work_details_groups); the
//   group with billing_type "HOUSE" gives the worksheets (document_id, revision, work_date, workers, items,
//   expenses, mechanism_rate, work_coefficient, transport_coefficient, vat_rate, calculations);
// - `font_name`: accounting_unicode_font(); `generated_at`: the time of the footer stamp.
// Failures: ValidationError("Mājas rēķina darbu detalizācija nav atrasta.") when there is no house detail group,
// the font and PDF-library refusals; std::runtime_error when the file cannot be written.
void generate_compact_house_invoice_pdf(const Json& object, const Json& house_group, const Json& detail_groups,
                                        const std::filesystem::path& file, const std::string& font_name,
                                        std::chrono::system_clock::time_point generated_at);

}  // namespace oske::documents
