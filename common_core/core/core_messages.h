#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace oske::core {

// The core's user-visible messages: the worksheet code's and the calculation's refusals, shared by the code, the
// server's routes and the tests.

// A value that is not a number; `label` names it ("daudzums 2", "cena 1"), NUMBER_LABEL when the caller names none.
inline constexpr std::string_view NUMBER_LABEL = "vērtība";
inline std::string number_invalid(std::string_view label) { return "Nederīga skaitliska " + std::string(label) + "."; }
// The labels of a work entry's numbers, followed by the entry's number.
inline constexpr std::string_view QUANTITY_LABEL = "daudzums ";
inline constexpr std::string_view PRICE_LABEL = "cena ";

// The work date.
inline constexpr std::string_view WORK_DATE_MISSING = "Trūkst darba datuma.";
inline constexpr std::string_view WORK_DATE_FORM = "Darba datumam jābūt YYYY-MM-DD vai DD.MM.YYYY formātā.";

// The calculation's entries, `n` counted from 1.
inline std::string item_shape_invalid(std::int64_t n) {
  return "Darba ierakstam #" + std::to_string(n) + " jābūt [code, quantity, unit_price, mechanism].";
}
inline std::string expense_shape_invalid(std::int64_t n) {
  return "Citu izdevumu ierakstam #" + std::to_string(n) + " jābūt [description, amount].";
}
inline std::string item_code_missing(std::string_view n) {
  return "Darba ierakstam #" + std::string(n) + " trūkst koda.";
}

// The worksheet code, in the order its checks run.
inline constexpr std::string_view SCAN_NOT_TEXT = "Skenējums nav teksts.";
inline constexpr std::string_view TN1_PREFIX_MISSING =
    "Nav atpazīts TIRVA NOLK TN1 formāts. Skenējumam jāsākas ar \"TN1:\".";
inline constexpr std::string_view TN1_EMPTY = "TN1 payload ir tukšs.";
inline constexpr std::string_view TN1_BAD_CHARACTERS = "TN1 Base64URL daļā ir neatļautas rakstzīmes.";
// A layer of the code that cannot be read: TN1_DECODE_FAILED and the layer's text.
inline constexpr std::string_view TN1_DECODE_FAILED = "TN1 dekodēšana neizdevās: ";
inline constexpr std::string_view LAYER_BASE64 =
    "kods nav derīgs Base64URL teksts (iespējams, tas nav nolasīts pilnībā).";
inline constexpr std::string_view LAYER_ZLIB =
    "koda saspiestie dati ir bojāti vai nepilnīgi (iespējams, kods nav nolasīts pilnībā).";
inline constexpr std::string_view LAYER_UTF8 = "koda saturs nav derīgs UTF-8 teksts.";
inline constexpr std::string_view LAYER_JSON = "koda saturs nav derīgs JSON.";
inline constexpr std::string_view TN1_NOT_EIGHT = "TN1 JSON struktūrai jābūt 8 elementu masīvam.";
inline constexpr std::string_view DOCUMENT_ID_INVALID = "Dokumenta ID neatbilst gaidītajam TIRVA NOLK formātam.";
inline constexpr std::string_view REVISION_NOT_WHOLE = "Revīzijai jābūt veselam skaitlim.";
inline constexpr std::string_view REVISION_BELOW_ONE = "Revīzijai jābūt vismaz 1.";
inline constexpr std::string_view ADDRESS_MISSING = "Trūkst adreses.";
inline constexpr std::string_view WORKERS_MISSING = "TN1 nav darbinieku saraksta.";
inline constexpr std::string_view WORKER_INVALID = "Nederīgs darbinieka ieraksts.";
inline constexpr std::string_view ITEMS_MISSING = "TN1 nav darbu.";
inline constexpr std::string_view EXPENSES_NOT_ARRAY = "Citu izdevumu laukam jābūt masīvam.";
inline constexpr std::string_view PARAMETERS_NOT_FIVE = "Aprēķinu parametriem jābūt 5 elementu masīvam.";

}  // namespace oske::core
