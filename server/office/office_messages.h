#pragma once

#include <string_view>

namespace oske::office {

// Messages of the office copy's checks that name their field, shared by the validation, the worksheet's
// approval status and the tests.
inline constexpr std::string_view DATE_FORM = "Darba datumam jābūt YYYY-MM-DD formātā.";
inline constexpr std::string_view DATE_NOT_IN_CALENDAR = "Darba datums nav derīgs kalendāra datums.";
inline constexpr std::string_view WORK_COEFFICIENT_NEGATIVE = "Darba koeficients nedrīkst būt negatīvs.";
inline constexpr std::string_view TRANSPORT_COEFFICIENT_NEGATIVE = "Transporta koeficients nedrīkst būt negatīvs.";
inline constexpr std::string_view TRANSPORT_PRICE_NEGATIVE = "Transporta pamatcena nedrīkst būt negatīva.";
inline constexpr std::string_view MECHANISM_RATE_NEGATIVE = "Mehānismu likme nedrīkst būt negatīva.";
inline constexpr std::string_view VAT_RATE_NEGATIVE = "PVN likme nedrīkst būt negatīva.";
// Opens the approval blocker of a worksheet whose data as it stands the office copy would refuse.
inline constexpr std::string_view DATA_BLOCKER_PREFIX = "Darba lapas dati jālabo: ";

}  // namespace oske::office
