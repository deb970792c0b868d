#pragma once

#include "server/http/route_table.h"

namespace oske::http {

// The backup and office-settings routes: thin adapters from requests to the backup and office operations.
Response export_data(const RouteCall& call);              // GET /api/export
Response backup_payload(const RouteCall& call);           // GET /api/backup
Response restore_payload(const RouteCall& call);          // POST /api/restore
Response check_restore_payload(const RouteCall& call);    // POST /api/restore/check
Response restore_named(const RouteCall& call);            // POST /api/backups/{name}/restore
Response backup_list(const RouteCall& call);              // GET /api/backups
Response take_backup(const RouteCall& call);              // POST /api/backups
Response download_backup(const RouteCall& call);          // GET /api/backups/{name}/download
Response delete_backup(const RouteCall& call);            // DELETE /api/backups/{name}
Response reset_accounting_period(const RouteCall& call);  // POST /api/accounting-period/reset

}  // namespace oske::http
