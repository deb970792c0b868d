#pragma once

#include <string>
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
// The labels the refusal of a value that is not a number names (core::number_invalid); an expense's amount is
// followed by the entry's number, as the items' core::QUANTITY_LABEL and core::PRICE_LABEL.
inline constexpr std::string_view EXPENSE_AMOUNT_LABEL = "citu izdevumu summa ";
inline constexpr std::string_view WORK_COEFFICIENT_LABEL = "darba koeficients";
inline constexpr std::string_view TRANSPORT_COEFFICIENT_LABEL = "transporta koeficients";
inline constexpr std::string_view TRANSPORT_PRICE_LABEL = "transporta pamatcena";
inline constexpr std::string_view MECHANISM_RATE_LABEL = "mehānismu likme";
inline constexpr std::string_view VAT_RATE_LABEL = "PVN likme";
inline constexpr std::string_view OFFICE_DATA_INVALID = "Nederīgi biroja labojumu dati.";
inline constexpr std::string_view ADDRESS_REQUIRED = "Adrese nedrīkst būt tukša.";
inline constexpr std::string_view WORKERS_REQUIRED = "Jānorāda vismaz viens darbinieks.";
inline constexpr std::string_view WORKERS_NOT_LIST = "Darbiniekiem jābūt sarakstam.";
inline constexpr std::string_view ITEMS_REQUIRED = "Darba lapā jābūt vismaz vienam darbam.";
inline constexpr std::string_view EXPENSES_NOT_LIST = "Citiem izdevumiem jābūt sarakstam.";
// The messages about entry number `n` (counted from 1) of the items or the expenses.
inline std::string item_invalid(std::string_view n) { return "Nederīgs darba ieraksts #" + std::string(n) + "."; }
inline std::string item_code_missing(std::string_view n) {
  return "Darba ierakstam #" + std::string(n) + " trūkst pakalpojuma koda.";
}
inline std::string item_quantity_not_positive(std::string_view n) {
  return "Darba ieraksta #" + std::string(n) + " daudzumam jābūt lielākam par 0.";
}
inline std::string item_price_negative(std::string_view n) {
  return "Darba ieraksta #" + std::string(n) + " cena nedrīkst būt negatīva.";
}
inline std::string expense_invalid(std::string_view n) {
  return "Nederīgs citu izdevumu ieraksts #" + std::string(n) + ".";
}
inline std::string expense_description_missing(std::string_view n) {
  return "Citu izdevumu ierakstam #" + std::string(n) + " vajadzīgs apraksts.";
}
inline std::string expense_amount_negative(std::string_view n) {
  return "Citu izdevumu ieraksta #" + std::string(n) + " summa nedrīkst būt negatīva.";
}

// The approval, the reopening and the same-work answer. The object link's requirements, in the order they are
// tested:
inline constexpr std::string_view OBJECT_LINK_REQUIRED =
    "Lai apstiprinātu darba lapu uzskaitei, vispirms piesaisti to objektam.";
inline constexpr std::string_view BILLING_TYPE_REQUIRED = "Izvēlies norēķinu veidu.";
inline constexpr std::string_view INDIVIDUAL_RECIPIENT_REQUIRED = "Individuālajam rēķinam norādi saņēmēju.";
inline constexpr std::string_view REOPEN_REASON_REQUIRED = "Norādi labošanas iemeslu.";
inline constexpr std::string_view REOPEN_APPROVED_ONLY = "Labošanai var atvērt tikai apstiprinātu darbu.";
inline constexpr std::string_view KEEP_INVALID = "Nederīga saglabājamā darba lapa.";
inline constexpr std::string_view KEEP_NOT_IN_MATCH = "Izvēlētā darba lapa nepieder šai sakritībai.";
inline constexpr std::string_view KEEP_NOT_FOUND = "Saglabājamā darba lapa nav atrasta.";
inline constexpr std::string_view OTHER_NOT_FOUND = "Otrā darba lapa nav atrasta.";
inline constexpr std::string_view MATCH_TIED_TO_OTHER_WORK =
    "Sakritība ir saistīta ar citu aktīvā apstiprinātā darba galveno avotu.";
inline constexpr std::string_view KEEP_ON_OTHER_OBJECT = "Izvēlētā darba lapa jau ir piesaistīta citam objektam.";
inline constexpr std::string_view PERCENT_MISSING = "Norādi procentu no 0 līdz 100.";
inline constexpr std::string_view PERCENT_RANGE =
    "Procentam jābūt no 0 līdz 100 ar ne vairāk kā divām zīmēm aiz komata.";
inline constexpr std::string_view PERIOD_INVALID = "Uzskaites perioda datumi nav derīgi.";
inline constexpr std::string_view PERIOD_ORDER = "Uzskaites perioda sākums nevar būt pēc beigu datuma.";

// Refusals of the same-work answer when an approved work is involved.
inline constexpr std::string_view SEPARATE_WORKS_NEED_CORRECTION =
    "Abas darba lapas ir saistītas ar atsevišķiem aktīviem apstiprinātiem darbiem. Vispirms jāatver korekcija.";
inline constexpr std::string_view OBJECT_HANDED_OVER =
    "Objekts jau ir nodots grāmatvedībai vai arhivēts. Galveno darba lapu drīkst mainīt tikai pēc objekta "
    "atjaunošanas korekcijai.";

// The texts the edit log and the approved work's versions record: the reopening (followed by its reason; an action
// that opens with the text before the blank counts as one), the reset to the original, and the reason of a version
// that moves the approved work to the worksheet kept by a same-work answer.
inline constexpr std::string_view REOPEN_ACTION = "Atvērts labošanai: ";
inline constexpr std::string_view RESET_ACTION = "Atjaunots no oriģināla";
inline constexpr std::string_view HANDOVER_REASON = "Galvenā darba lapa nomainīta dublikātu salīdzināšanā";

// The same-work answer to a match that is not (or no longer) an active pending one.
inline constexpr std::string_view MATCH_NOT_OPEN = "Sakritība nav atrasta vai jau apstrādāta.";

// Opens the approval blocker of a worksheet whose data as it stands the office copy would refuse.
inline constexpr std::string_view DATA_BLOCKER_PREFIX = "Darba lapas dati jālabo: ";

}  // namespace oske::office
