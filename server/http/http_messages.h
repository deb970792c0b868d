#pragma once

#include <string_view>

namespace oske::http {

// The HTTP layer's user-visible messages, shared by the handler, the body reader and their tests.
inline constexpr std::string_view BAD_JSON = "Nederīgs JSON pieprasījums.";
inline constexpr std::string_view BODY_TOO_LARGE = "Pieprasījums ir pārāk liels.";
inline constexpr std::string_view FOREIGN_HOST = "Pieprasījums ar svešu adresi ir atteikts.";
inline constexpr std::string_view FOREIGN_ORIGIN = "Pieprasījums no citas vietnes ir atteikts.";
// The 503 answer when the server holds as many connections as it may.
inline constexpr std::string_view SERVER_BUSY = "Serveris ir pārslogots.";
// A start-up failure: the port variable, followed by its text in double quotes.
inline constexpr std::string_view PORT_INVALID = "OSKE_TROMBEL_PORT nav derīgs porta numurs: ";
inline constexpr std::string_view UNKNOWN_FAILURE = "Nezināma kļūda.";
// A database failure: SQLite's own text is English and names tables and columns, so it goes to the log only.
inline constexpr std::string_view STORE_FAILURE = "Datubāzes kļūda. Sīkāka informācija ir servera žurnālā.";
// A POST body that is valid JSON but not an object, which no page sends: an internal failure.
inline constexpr std::string_view BODY_NOT_OBJECT = "Pieprasījuma saturam jābūt JSON objektam.";

// The 409 messages of store constraint failures on POST, chosen by the constraint that SQLite names.
inline constexpr std::string_view GROUP_PREFIX_TAKEN = "Grupa ar šādu prefiksu jau eksistē.";
inline constexpr std::string_view GROUP_NAME_TAKEN = "Grupa ar šādu nosaukumu jau eksistē.";
inline constexpr std::string_view CATALOG_CODE_TAKEN = "Pakalpojums ar šādu kodu jau eksistē.";
inline constexpr std::string_view REVISION_TAKEN = "Šī dokumenta ID un revīzija jau ir importēta.";
inline constexpr std::string_view OTHER_CONSTRAINT = "Ierakstu nevar saglabāt, jo tāda unikālā vērtība jau eksistē.";

}  // namespace oske::http
