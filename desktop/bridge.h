#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common_core/core/json_text.h"
#include "desktop/desktop_messages.h"

namespace oske::desktop {

// The two operations the window offers the page as window.DesktopAPI. The native dialogs are seams: a function
// that shows the dialog and returns the chosen path, or nothing when the user cancelled. The window supplies
// GTK dialogs; tests supply plain functions.

inline constexpr std::string_view EXPORT_EXTENSION = ".otbackup";
inline constexpr const char* EXPORT_FILTER = "OSKE_TROMBEL (*.otbackup)";
inline constexpr const char* BACKUP_FILTER = "OSKE TROMBEL backup (*.otbackup)";

using SaveDialog = std::function<std::optional<std::filesystem::path>(const std::string& suggested_name)>;
using OpenDialog = std::function<std::optional<std::filesystem::path>()>;
using PayloadSource = std::function<Json()>;

// Whether `uri` is a page of the server at `origin` ("http://127.0.0.1:<port>"): the origin itself, or the
// origin followed by a path. Decides what the window lets use the camera; "about:blank", other ports, other hosts
// and look-alikes ("…:8123.example.com", "…:8123@example.com") are not.
bool is_own_page(std::string_view origin, std::string_view uri);

// "OSKE-TROMBEL-DATA-YYYYMMDD-HHMMSS.otbackup" for a local time given as YYYY-MM-DDTHH:MM:SS.
std::string suggested_export_name(std::string_view local_time);

// The chosen path with ".otbackup" appended unless its extension already is that, in any letter case
// ("data" → "data.otbackup", "data.json" → "data.json.otbackup", "DATA.OTBACKUP" unchanged).
std::filesystem::path export_target(const std::filesystem::path& chosen);

// Writes `text` to `target` in one step: a new file ".oske-export-XXXXXX" created exclusively in the target's
// folder, written, forced to storage, closed and renamed over the target. On any failure the temporary file is
// removed and an existing target is left as it was; the failure is thrown (std::runtime_error).
void write_file_atomically(const std::filesystem::path& target, std::string_view text);

// export_data: asks `dialog` for a target (suggesting suggested_export_name(now)), builds the payload with
// `payload` before anything is written, and writes it as two-space-indented UTF-8 JSON with
// write_file_atomically. {"cancelled": true} when the dialog returned nothing (or an empty path), otherwise
// {"ok": true, "name": <the target's file name>}. Failures are thrown with their messages.
Json export_data(const SaveDialog& dialog, const PayloadSource& payload);

// choose_backup: asks `dialog` for one file. {"cancelled": true} when it returned nothing; a file whose
// extension is not .otbackup (any letter case) fails with NOT_AN_OTBACKUP; otherwise the file is read as UTF-8
// text without a leading byte-order mark: {"name": <file name>, "content": <text>}. Unreadable files and text
// that is not UTF-8 fail with the reader's message.
Json choose_backup(const OpenDialog& dialog);

}  // namespace oske::desktop
