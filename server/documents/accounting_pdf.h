#pragma once

// The accounting set of an object: one compact invoice per billing group (the house invoice, then one individual
// invoice per recipient), filed under the period key and recorded as the object's or period's PDF manifest.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "common_core/core/json_text.h"

namespace oske::documents {

// Draws and records one accounting set for the object and `period_id` (absent: the object's current period).
// Returns the object record read again for the set's period and the absolute path of the first PDF.
// Refusals (ValidationError, nothing recorded): those of object_accounting_groups; "PDF grāmatvedībai var ģenerēt
// tikai pabeigtam objektam."; "Objektam nav apstiprinātu darba lapu rēķinu sagatavošanai."; the font and PDF
// library refusals; the invoice layouts' refusals; "Norēķina statuss mainījies; atveriet to vēlreiz." when the
// period left READY while the set was drawn. Files finished before a failure stay on disk, recorded nowhere.
std::pair<Json, std::filesystem::path> generate_object_accounting_pdf(std::int64_t object_id,
                                                                      std::optional<std::int64_t> period_id);

// Whether the object's documents may be produced: a periodic object when its shown period is "READY", any other
// object when its status is "Pabeigts" or "Arhīvs". The accounting set and the work-details reports share it.
bool ready_for_accounting_pdf(const Json& object);

// The file name of group `index` (from 1) of a set: {code}_{MAJAS-REKINS | INDIVIDUALS-slug}_{key}_{20-digit
// local time to the microsecond}_{8 hex digits of a fresh random UUID}_{index, two digits at least}.pdf.
std::string accounting_pdf_file_name(const Json& object, const Json& group, const std::string& period_key,
                                     std::size_t index);

// Step 7 of the generation: stores `manifest` as the set of `object` (the object record the set was drawn for) in
// one transaction, at the current time. A periodic object's period must still be READY (else ValidationError
// "Norēķina statuss mainījies; atveriet to vēlreiz." and nothing is written); its earlier manifest, unless it is
// exactly "[]", goes to a new history row first. A piecework object gets its first path, manifest, time and the
// accounting status "Gatavs rēķinam".
void record_accounting_set(const Json& object, const Json& manifest);

// The stored manifest text: ", " and ": " separators, non-ASCII as itself.
std::string manifest_text(const Json& manifest);

}  // namespace oske::documents
