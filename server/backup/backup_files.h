#pragma once

#include <filesystem>
#include <string>

#include "common_core/core/json_text.h"

namespace oske::backup {

// Backup files live in app_paths().backups(), named OSKE-TROMBEL-BACKUP-YYYYMMDD-HHMMSS[-N].otbackup after the
// local time at which the name was chosen.

// The first free name for the current second: the plain name, else the one with the first free suffix -1, -2, …
// Creates the folder when missing. Only a choice: create_backup_file claims its name itself.
std::string backup_file_name();

// Makes a payload (under the database lock), writes it, indented by two spaces, to a hidden temporary file in the
// folder, flushes it to disk and only then links it under the first free name (a taken name is never replaced,
// so two backups in one second land in two files). Returns the file's path. Nothing is left under a backup name
// when it fails or the process dies on the way.
std::filesystem::path create_backup_file();

// Removes the hidden temporary files of backups cut off by a kill. At start-up, before serving (through
// remove_stale_restore_files).
void remove_stale_backup_parts();

// [{name, size, created_at}] for every regular file of the folder named OSKE-TROMBEL-BACKUP-*.otbackup that looks
// whole (one JSON object from its first to its last character), the most recently modified first; created_at is
// the modification time in local time. A damaged file is left out: it could not be restored anyway.
Json list_backup_files();

// The list entry of one backup file.
Json backup_entry(const std::filesystem::path& path);

// The resolved path of a valid backup name (the file need not exist). The name is checked against the pattern
// before anything touches the file system ("Nederīgs rezerves kopijas faila nosaukums."), then the resolved
// path's folder must be the resolved backup folder ("Nederīgs rezerves kopijas ceļš."); both ValidationErrors.
std::filesystem::path safe_backup_path(const std::string& name);

// Writes a backup file, then moves the accounting period on to the day after its end up to the end of that
// day's month: {ok: true, backup: {name}, period: {date_from, date_to}}. A stored end date that cannot be read
// fails after the backup was written; the file stays.
Json start_new_accounting_period();

}  // namespace oske::backup
