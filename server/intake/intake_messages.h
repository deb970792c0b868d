#pragma once

#include <string_view>

namespace oske::intake {

// The intake's user-visible messages, shared by its operations, its routes and their tests.
// A worksheet that an operation names does not exist (a validation failure wherever it is refused).
inline constexpr std::string_view WORKSHEET_NOT_FOUND = "Darba lapa nav atrasta.";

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
