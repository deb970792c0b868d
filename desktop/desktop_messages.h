#pragma once

namespace oske::desktop {

// The desktop window's user-visible texts: the bridge's refusals and failures (shown by the page), the native
// dialogs' titles and filters, shared by the bridge, the window and their tests.
inline constexpr const char* NOT_AN_OTBACKUP = "Jāizvēlas OSKE TROMBEL .otbackup fails.";
// Followed by the folder or file and the system's reason.
inline constexpr const char* TEMP_FILE_NOT_CREATED = "Neizdevās izveidot pagaidu failu mapē";
inline constexpr const char* FILE_NOT_WRITTEN = "Neizdevās ierakstīt failu";
inline constexpr const char* FILE_NOT_SAVED = "Neizdevās saglabāt failu";
inline constexpr const char* FILE_NOT_READ = "Neizdevās nolasīt failu";

inline constexpr const char* UNKNOWN_FAILURE = "Nezināma kļūda.";
inline constexpr const char* UNKNOWN_ACTION = "Nezināma darbība.";

inline constexpr const char* EXPORT_TITLE = "Eksportēt datus";
inline constexpr const char* RESTORE_TITLE = "Atjaunot no faila";
inline constexpr const char* CHOOSE_FILE_TITLE = "Izvēlēties failu";
inline constexpr const char* SAVE_FILE_TITLE = "Saglabāt failu";
inline constexpr const char* PICTURES_FILTER = "Attēli (PNG, JPEG)";

}  // namespace oske::desktop
