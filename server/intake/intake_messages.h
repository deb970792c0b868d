#pragma once

#include <string_view>

namespace oske::intake {

// The intake's user-visible messages, shared by its operations, its routes and their tests.
// A worksheet that an operation names does not exist (a validation failure wherever it is refused).
inline constexpr std::string_view WORKSHEET_NOT_FOUND = "Darba lapa nav atrasta.";

inline constexpr std::string_view MATCH_NOT_FOUND = "Sakritība nav atrasta.";
inline constexpr std::string_view MATCH_DECISION_INVALID = "Nederīgs sakritības lēmums.";
inline constexpr std::string_view MATCH_KEEP_REQUIRED = "Izvēlieties saglabājamo darba lapu.";

}  // namespace oske::intake
