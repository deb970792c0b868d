/*
 * Holds the catalog's message texts as constants, plus two functions for the messages that must
 * name a group's prefix. The constants are views of string literals and stay valid for the whole
 * program, while the functions return strings that the caller owns.
 */
#pragma once

#include <string>
#include <string_view>

namespace oske::catalog {

// The catalog's user-visible messages, shared by its operations and its routes.
inline constexpr std::string_view PREFIX_REQUIRED = "Grupai vajadzīgs prefikss.";
inline constexpr std::string_view PREFIX_PATTERN =
    "Grupas prefiksam jābūt, piem., MN4. Var ielīmēt arī pilnu kodu MN4.7 — sistēma izmantos MN4.";
inline constexpr std::string_view CODE_PATTERN = "Kataloga kodā drīkst izmantot burtus, ciparus un . _ / -.";
// A code outside the chosen group's prefix, and one without an entry number after it.
inline std::string code_outside_prefix(std::string_view prefix) {
  // The final dot ends the sentence and is not part of the prefix: "SN" gives a message ending in
  // "SN.".
  return "Kataloga kodam jābūt izvēlētās grupas prefiksā " + std::string(prefix) + ".";
}
inline std::string code_without_number(std::string_view prefix) {
  // The example code is built from the prefix, so "MN4" suggests MN4.1, followed by the dot that
  // ends the sentence.
  return "Aiz grupas prefiksa jābūt skaitliskam ieraksta numuram, piem., " + std::string(prefix) + ".1.";
}
// Refuses an item whose body names an unknown group, as a validation message.
inline constexpr std::string_view GROUP_NOT_FOUND = "Izvēlētā kataloga grupa nav atrasta.";
inline constexpr std::string_view GROUP_NAME_REQUIRED = "Grupai vajadzīgs nosaukums.";
inline constexpr std::string_view GROUP_PREFIX_LOCKED =
    "Grupas prefiksu nevar mainīt, kamēr grupā ir kataloga ieraksti.";
// The literals are joined by the compiler, so each part needs its own trailing space.
inline constexpr std::string_view GROUP_NOT_EMPTY =
    "Grupu nevar dzēst, jo tajā ir kataloga ieraksti. Vispirms pārvietojiet vai izdzēsiet neizmantotos ierakstus. "
    "Ja ieraksts jau izmantots saglabātā darbā, to var tikai deaktivizēt/pauzēt.";
inline constexpr std::string_view ITEM_GROUP_REQUIRED = "Pakalpojumam jāizvēlas kataloga grupa.";
inline constexpr std::string_view ITEM_NAME_REQUIRED = "Pakalpojumam vajadzīgs nosaukums.";
inline constexpr std::string_view ITEM_UNIT_REQUIRED = "Pakalpojumam vajadzīga mērvienība.";
inline constexpr std::string_view PRICE_NEGATIVE = "Cena nevar būt negatīva.";
inline constexpr std::string_view ITEM_IN_USE = "Izmantotu kataloga ierakstu nevar dzēst. To var tikai pauzēt.";
inline constexpr std::string_view GROUP_MISSING_404 = "Kataloga grupa nav atrasta.";
// Used when the item addressed by its id does not exist, as opposed to a bad value in the body.
inline constexpr std::string_view ITEM_MISSING_404 = "Kataloga ieraksts nav atrasts.";

}  // namespace oske::catalog
