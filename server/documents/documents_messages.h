/*
 * Fixed Latvian message texts, held as compile-time string views over literals, so they need no
 * set-up at run time and each has one definition however many sources include them.
 */
#pragma once

#include <string_view>

namespace oske::documents {

// The documents' user-visible messages, shared by the PDF operations, their routes and their tests.
inline constexpr std::string_view PERIOD_STATE_CHANGED = "Norēķina statuss mainījies; atveriet to vēlreiz.";
// The same condition as WORK_DETAILS_NOT_FINISHED, an object that is not finished, but worded for
// the accounting PDF; choose by the document being made.
inline constexpr std::string_view ACCOUNTING_PDF_NOT_FINISHED =
    "PDF grāmatvedībai var ģenerēt tikai pabeigtam objektam.";
inline constexpr std::string_view ACCOUNTING_PDF_NO_WORK = "Objektam nav apstiprinātu darba lapu rēķinu sagatavošanai.";
// Thrown as a ValidationError before the house invoice opens its canvas. The view covers a whole
// literal, so data() is also null-terminated, which the test relies on when it compares C strings.
inline constexpr std::string_view HOUSE_DETAIL_MISSING = "Mājas rēķina darbu detalizācija nav atrasta.";
inline constexpr std::string_view INDIVIDUAL_DETAIL_MISSING = "Individuālā rēķina darbu detalizācija nav atrasta.";
inline constexpr std::string_view INDIVIDUAL_TOO_MANY_ROWS =
    "Individuālajam rēķinam ir pārāk daudz darba rindu vienas lapas izkārtojumam.";
// The literals are joined without a separator; the space at the end of the first keeps the words
// apart.
inline constexpr std::string_view INDIVIDUAL_NOT_ONE_PAGE =
    "Individuālā rēķina saturs neietilpst vienā A4 lapā. Nepieciešams samazināt darba rindu skaitu vai pārskatīt "
    "izkārtojumu.";
inline constexpr std::string_view FONT_MISSING =
    "PDF nevar izveidot ar latviešu burtiem: nav atrasts Unicode fonts (Windows Segoe UI/Arial vai DejaVu Sans).";
inline constexpr std::string_view PDF_MODULE_MISSING = "PDF ģenerēšanas modulis nav pieejams.";
inline constexpr std::string_view WORK_DETAILS_NOT_FINISHED =
    "Darbu detalizāciju var ģenerēt tikai pabeigtam objektam.";
inline constexpr std::string_view WORK_DETAILS_NO_WORK =
    "Objektam nav apstiprinātu darba lapu detalizācijas sagatavošanai.";
inline constexpr std::string_view PDF_NAME_INVALID = "Nederīgs PDF faila nosaukums.";
inline constexpr std::string_view PDF_NOT_OBJECTS = "PDF nepieder šim objektam.";
// This one concerns a single worker missing from the period, the next a period with no worker
// data.
inline constexpr std::string_view WORKER_NOT_IN_PERIOD = "Darbinieks izvēlētajā periodā nav atrasts.";
inline constexpr std::string_view NO_WORKERS_IN_PERIOD = "Izvēlētajā periodā nav darbinieku uzskaites datu.";
inline constexpr std::string_view WORKER_REPORT_NEEDS_DATES =
    "PDF grāmatvedībai vajadzīgs pilns perioda sākuma un beigu datums.";
// The worker report's temporary file cannot be made (an internal failure, answered with its message).
inline constexpr std::string_view PDF_TEMP_FILE_NOT_CREATED = "PDF pagaidu failu nevar izveidot.";
inline constexpr std::string_view PDF_FILE_NOT_WRITTEN = "PDF failu nevar ierakstīt.";
inline constexpr std::string_view WORK_DETAILS_PDF_NOT_FOUND = "Darbu detalizācijas PDF nav atrasts.";

}  // namespace oske::documents
