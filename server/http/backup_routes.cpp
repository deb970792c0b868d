/*
 * Adapts backup requests to the backup operations and wraps their results as JSON replies or file
 * downloads. A file name taken from the path goes through safe_backup_path before it is used;
 * download and delete then also require that the file exists. Failures leave these handlers as
 * exceptions, which the caller turns into statuses.
 */
#include "server/http/backup_routes.h"

#include <filesystem>
#include <nlohmann/json.hpp>

#include "common_core/core/errors.h"
#include "server/backup/backup_files.h"
#include "server/backup/backup_messages.h"
#include "server/backup/payload.h"
#include "server/http/replies.h"
#include "server/store/clock.h"

namespace oske::http {
namespace {

namespace fs = std::filesystem;

// The backup file `name` names, which must exist.
fs::path existing_backup(const std::string& name) {
  fs::path path = backup::safe_backup_path(name);
  std::error_code ec;
  // With the error_code overload a path that cannot be examined does not throw here; it counts as
  // missing and gives the same NotFoundError as an absent file.
  if (!fs::is_regular_file(path, ec)) throw NotFoundError(std::string(backup::BACKUP_NOT_FOUND));
  return path;
}

}  // namespace

Response export_data(const RouteCall&) {
  Response response;
  response.body = backup::backup_payload_text(backup::create_backup_payload(), JsonStyle::kCompact);
  std::string t = store::now();
  // Cuts the digits out by fixed position, so the clock text must be laid out like "2024-05-07
  // 13:45:09", which gives "20240507-134509". The stamp holds no colon or space, which keeps the
  // file name plain.
  std::string stamp =
      t.substr(0, 4) + t.substr(5, 2) + t.substr(8, 2) + "-" + t.substr(11, 2) + t.substr(14, 2) + t.substr(17, 2);
  response.headers.add("Content-Type", "application/octet-stream");
  response.headers.add("Content-Disposition", "attachment; filename=\"OSKE-TROMBEL-DATA-" + stamp + ".otbackup\"");
  response.headers.add("Content-Length", std::to_string(response.body.size()));
  response.headers.add("Cache-Control", "no-store");
  return response;
}

Response backup_payload(const RouteCall&) {
  Response response;
  response.body = backup::backup_payload_text(backup::create_backup_payload(), JsonStyle::kCompact);
  response.headers.add("Content-Type", "application/json; charset=utf-8");
  response.headers.add("Content-Length", std::to_string(response.body.size()));
  response.headers.add("Cache-Control", "no-store");
  return response;
}

Response restore_payload(const RouteCall& call) { return send_json(backup::restore_backup_payload(call.body)); }

Response check_restore_payload(const RouteCall& call) { return send_json(backup::check_backup_payload(call.body)); }

// Does not go through existing_backup, so a name without a file is left for restore_backup_file to
// answer.
Response restore_named(const RouteCall& call) {
  return send_json(backup::restore_backup_file(backup::safe_backup_path(call.segment())));
}

Response backup_list(const RouteCall&) { return send_json(Json{{"backups", backup::list_backup_files()}}); }

Response take_backup(const RouteCall&) {
  fs::path file = backup::create_backup_file();
  Json reply = Json::object();
  reply["ok"] = true;
  reply["backup"] = backup::backup_entry(file);
  return send_json(reply, 201);
}

Response download_backup(const RouteCall& call) { return send_download_file(existing_backup(call.segment())); }

Response delete_backup(const RouteCall& call) {
  // existing_backup throws before anything is removed when the file is absent. This overload of
  // remove throws on a file system error, so "ok" is sent only after it has returned.
  fs::remove(existing_backup(call.segment()));
  return send_json(Json{{"ok", true}});
}

Response reset_accounting_period(const RouteCall&) { return send_json(backup::start_new_accounting_period()); }

}  // namespace oske::http
