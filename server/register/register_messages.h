#pragma once

#include <string>
#include <string_view>

namespace oske::registry {

// The register's user-visible messages, shared by its operations, its routes and their tests.
inline constexpr std::string_view DOCUMENT_NOT_FOUND = "Dokuments nav atrasts.";

// The list's filters and paging.
inline constexpr std::string_view VIEW_INVALID = "Nederīgs darba lapu skats.";
inline constexpr std::string_view OBJECT_FILTER_INVALID = "Nederīgs objekta filtrs.";
inline constexpr std::string_view LIMIT_INVALID = "Nederīgs lapas izmērs (limit).";
inline constexpr std::string_view OFFSET_INVALID = "Nederīga lapas nobīde (offset).";
// A period bound that is not a date; `label` names it ("perioda sākuma datums").
inline constexpr std::string_view PERIOD_START_LABEL = "perioda sākuma datums";
inline constexpr std::string_view PERIOD_END_LABEL = "perioda beigu datums";
inline std::string date_bound_invalid(std::string_view label) {
  return "Nederīgs " + std::string(label) + ". Izmantojiet YYYY-MM-DD.";
}
inline constexpr std::string_view PERIOD_ORDER_INVALID = "Perioda sākuma datums nevar būt pēc beigu datuma.";

// The summary's note on VAT, shown under its money sums.
inline constexpr std::string_view SUMMARY_VAT_RULE =
    "PVN ir jau aprēķināts darba lapā/apstiprinātajā darba ierakstā; OSKE TROMBEL kopsavilkumā to tikai apkopo un "
    "nepieskaita atkārtoti.";

// The deletion policy's questions and its refusals.
inline constexpr std::string_view DELETE_NORMAL = "Dzēst šo importēto darba lapu?";
inline constexpr std::string_view DELETE_CRITICAL =
    "Šī darba lapa ir apstiprināta un tiek izmantota uzskaitē. Dzēšot tiks noņemts apstiprinātais ieraksts, objekta "
    "piesaiste un tā ietekme uz kopsavilkumu un darbinieku aprēķiniem. Darbību nevar atsaukt. Turpināt?";
inline constexpr std::string_view DELETE_BLOCKED =
    "Darba lapu nevar dzēst, jo tā jau ir iekļauta noslēgtā objektā vai grāmatvedības vēsturē. Šādam ierakstam "
    "paredzēta anulēšana, nevis fiziska dzēšana.";
// The store refuses the deletion because other records (a billing period) still point at the worksheet.
inline constexpr std::string_view DELETE_LINKED = "Darba lapu nevar dzēst saistīto datu dēļ.";

}  // namespace oske::registry
