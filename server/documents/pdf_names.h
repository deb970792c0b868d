#pragma once

// File names and folders of the generated PDFs. These are called from other modules (the accounting set, the
// download route, the work-details and worker reports), so they are public under their names without the
// leading underscore that marks internal helpers.

#include <filesystem>
#include <string>
#include <string_view>

#include "common_core/core/json_text.h"

namespace oske::documents {

// ASCII text usable in a file name: NFKD with the marks and every other non-ASCII character dropped, runs of
// characters other than A–Z a–z 0–9 _ - turned into one hyphen, hyphens stripped from both ends; "rekins" when
// nothing is left (Jānis Bērziņš → Janis-Berzins, Ēka #5 / B → Eka-5-B). Null counts as empty text.
std::string safe_pdf_slug(const Json& value);
std::string safe_pdf_slug(std::string_view value);
inline std::string safe_pdf_slug(const std::string& value) { return safe_pdf_slug(std::string_view(value)); }
inline std::string safe_pdf_slug(const char* value) { return safe_pdf_slug(std::string_view(value)); }

// The browser's file name of an accounting PDF: OSKE_TROMBEL_{code}_{name}_{address}_{billing}_{period}.pdf.
// `object` is the object record as read for the requested period, `entry` a PDF manifest entry (kind,
// recipient, label, …).
std::string accounting_pdf_download_name(const Json& object, const Json& entry);

// Local date and time to the microsecond as twenty digits (YYYYMMDDHHMMSS and six digits), read anew at every
// call from the store clock: the stamp part of the object PDFs' file names.
std::string pdf_file_stamp();

// YYYY-MM of the object's period_end, else of its actual_work_end, else of today (store clock).
std::string pdf_period_key(const Json& object);

// The PDF folders under the application root (store::app_paths().root), created with their parents when
// missing: ROOT/data/accounting/YYYY/MM, its details/ folder, and ROOT/reports/workers.
std::filesystem::path accounting_pdf_folder(std::string_view period_key);
std::filesystem::path accounting_details_folder(std::string_view period_key);
std::filesystem::path worker_reports_folder();

}  // namespace oske::documents
