#pragma once

#include <string_view>

namespace oske::backup {

// The backups' user-visible messages, shared by their operations, their routes and their tests.
inline constexpr std::string_view BACKUP_NOT_FOUND = "Rezerves kopija nav atrasta.";
inline constexpr std::string_view BAD_NAME = "Nederīgs rezerves kopijas faila nosaukums.";
inline constexpr std::string_view BAD_PATH = "Nederīgs rezerves kopijas ceļš.";

// The restore's refusals, in the order its checks run.
inline constexpr std::string_view NOT_A_BACKUP = "Fails nav OSKE TROMBEL rezerves kopija.";
inline constexpr std::string_view BAD_VERSION = "Neatbalstīta rezerves kopijas versija.";
inline constexpr std::string_view BAD_DATA = "Rezerves kopijas dati ir bojāti.";
inline constexpr std::string_view BAD_SIZE = "Rezerves kopijas izmērs nav derīgs.";
inline constexpr std::string_view BAD_DIGEST = "Rezerves kopijas kontrolsumma nesakrīt.";
inline constexpr std::string_view NOT_WHOLE = "Rezerves kopijas datubāze nav vesela.";
inline constexpr std::string_view MISSING_TABLES = "Rezerves kopijā trūkst OSKE TROMBEL tabulu.";
inline constexpr std::string_view BAD_LINKS = "Rezerves kopijas datu saites nav derīgas.";
// Followed by the foreign objects' names and ".".
inline constexpr std::string_view FOREIGN_OBJECTS =
    "Rezerves kopijā ir datubāzes objekti, kas nepieder OSKE TROMBEL shēmai (trigeri, skati vai nezināmas tabulas), "
    "tāpēc tā netiek atjaunota: ";

// Failures of the backup files themselves (internal failures, answered with their message).
inline constexpr std::string_view FILE_NOT_WRITTEN = "Neizdevās ierakstīt rezerves kopijas failu.";
inline constexpr std::string_view FILE_NOT_CREATED = "Neizdevās izveidot rezerves kopijas failu.";
inline constexpr std::string_view FILE_NOT_SAVED = "Neizdevās saglabāt rezerves kopijas failu.";

}  // namespace oske::backup
