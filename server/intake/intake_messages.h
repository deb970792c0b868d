#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace oske::intake {

// The intake's user-visible messages, shared by its operations, its routes and their tests.
// A worksheet that an operation names does not exist (a validation failure wherever it is refused).
inline constexpr std::string_view WORKSHEET_NOT_FOUND = "Darba lapa nav atrasta.";

// Storing a pair of document id and revision that is already stored: "TN-A7-2025-15 · Rev. 2 jau ir importēts.".
inline std::string already_imported(std::string_view document_id, std::int64_t revision) {
  return std::string(document_id) + " · Rev. " + std::to_string(revision) + " jau ir importēts.";
}
// The duplicate links of a worksheet lead back to it.
inline constexpr std::string_view DUPLICATE_CYCLE = "Dublikātu saitēs atrasts cikls.";

// The approval blockers, in the order they are listed, and the refusal that opens with BLOCKERS_PREFIX and lists
// them joined with one space.
inline constexpr std::string_view BLOCKER_DUPLICATE = "Darba lapa ir atzīmēta kā dublikāts.";
inline constexpr std::string_view BLOCKER_NEWER_REVISION = "Darba lapai ir jaunāka revīzija.";
// For n >= 1 open matches: "Jāatrisina 1 iespējamā sakritība." / "Jāatrisina 3 iespējamā sakritības.".
inline std::string open_matches_blocker(std::int64_t n) {
  return "Jāatrisina " + std::to_string(n) + " iespējamā sakritība" + (n == 1 ? "." : "s.");
}
inline constexpr std::string_view BLOCKERS_PREFIX = "Nevar apstiprināt: ";

inline constexpr std::string_view MATCH_NOT_FOUND = "Sakritība nav atrasta.";
inline constexpr std::string_view MATCH_DECISION_INVALID = "Nederīgs sakritības lēmums.";
inline constexpr std::string_view MATCH_KEEP_REQUIRED = "Izvēlieties saglabājamo darba lapu.";

// The reasons a duplicate question lists, in the order they are tested.
inline constexpr std::string_view REASON_SAME_DATE = "vienāds datums";
inline constexpr std::string_view REASON_SAME_ADDRESS = "vienāda adrese";
inline constexpr std::string_view REASON_SIMILAR_ADDRESS = "ļoti līdzīga adrese";
inline constexpr std::string_view REASON_SAME_CREW = "vienāda darbinieku komanda";
inline constexpr std::string_view REASON_SHARED_WORKER = "sakrīt vismaz viens darbinieks";
inline constexpr std::string_view REASON_SAME_ITEMS = "vienāda darbu kombinācija";
inline constexpr std::string_view REASON_SAME_CODES = "vienādi pakalpojumu kodi";
inline constexpr std::string_view REASON_SAME_TOTAL = "vienāda gala summa";

}  // namespace oske::intake
