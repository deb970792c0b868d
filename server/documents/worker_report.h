#pragma once

// The worker pay report ("DARBA SAMAKSAS ATSKAITE"): one section per worker with every approved work the worker
// shared in, printed from the payroll part of the period summary, so its figures are the summary's.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "common_core/core/json_text.h"

namespace oske::documents {

struct WorkerReportFile {
  std::filesystem::path path;  // ROOT/reports/workers/<file_name>
  std::string file_name;
};

// Computes the summary for the range and writes the report for the worker named `worker` (white space collapsed,
// matched with Unicode case folding; empty or absent: every worker) as
// OSKE_TROMBEL_DARBINIEKS_{slug}_{from}_{to}.pdf or OSKE_TROMBEL_DARBINIEKI_{from}_{to}.pdf, replacing an earlier
// file of the same request. Refusals (ValidationError), none of which writes a file: the summary's date messages,
// "Darbinieks izvēlētajā periodā nav atrasts.", "Izvēlētajā periodā nav darbinieku uzskaites datu.", "PDF
// grāmatvedībai vajadzīgs pilns perioda sākuma un beigu datums.", the font and PDF-library refusals.
WorkerReportFile generate_worker_accounting_pdf(const std::optional<std::string>& start,
                                                const std::optional<std::string>& end,
                                                const std::optional<std::string>& worker);

// Draws the report of `workers` (payroll_workers entries of the summary, in print order) for the range
// `from`..`to` (YYYY-MM-DD) into `file`, whose folder must exist; `unallocated` is the summary's
// payroll_unallocated. Page content is written uncompressed. The file appears whole or not at all.
void draw_worker_accounting_pdf(const Json& workers, const std::string& from, const std::string& to, double unallocated,
                                const std::filesystem::path& file, const std::string& font_name,
                                std::chrono::system_clock::time_point generated_at);

}  // namespace oske::documents
