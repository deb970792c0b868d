#pragma once

#include <filesystem>

#include "common_core/core/json_text.h"

namespace oske::backup {

inline constexpr const char* BACKUP_FORMAT = "OSKE-TROMBEL-BACKUP";
inline constexpr std::size_t MAX_DATABASE_BYTES = 52428800;

// The whole live database as a backup payload: {format, version 1, created_at, sha256, database_b64}. Brings the
// live database up to the current schema first, then copies it with SQLite's online backup while holding the
// database lock, through a temporary file in the system's temporary folder that is removed on every path.
Json create_backup_payload();

// The payload as JSON text in `style` (compact for the download, two-space indentation for files). The same text
// as json_dumps gives, without running the JSON writer's escaping over the tens of MB of Base64, which needs none.
std::string backup_payload_text(Json payload, JsonStyle style);

// Makes every check that restore_backup_payload makes, on a candidate file that is removed afterwards, and touches
// no live data: {"ok": true, "sha256": …}, or the restore's own ValidationError. Lets the page ask its question only
// about a backup that will restore.
Json check_backup_payload(const Json& payload);

// Verifies `payload` step by step on a temporary copy beside the live database, brings the copy up to the current
// schema, then, holding the database lock, writes a safety backup file and copies the candidate over the live
// database with SQLite's online backup (one transaction: the live file holds the old or the new data, never a
// mix). Returns {ok: true, sha256, safety_backup: file name}. Refusals are ValidationErrors with their messages;
// bytes that are no SQLite database fail with SQLite's own error. The live data change only in the last step.
Json restore_backup_payload(const Json& payload);

// The same for a backup file on disk (UTF-8 JSON, optionally after a byte-order mark, compact or indented).
// A missing file fails with std::runtime_error("Rezerves kopija nav atrasta."); text that is not UTF-8 JSON
// with a ValidationError carrying the decoder's message.
Json restore_backup_file(const std::filesystem::path& path);

// Removes the restore candidates (and their journals) that a restore cut off by a crash or a kill left beside the
// live database (each may hold up to MAX_DATABASE_BYTES), and the hidden parts of backup files cut off in the same
// way (remove_stale_backup_parts). Call at start-up, before serving, when no restore can be
// under way.
void remove_stale_restore_files();

}  // namespace oske::backup
