// The application's route table. Rows stand in the order in which they are tried; each names its operation's
// handler and the statuses with which the failures of that operation are answered.
#include "server/http/route_table.h"

#include "common_core/visual/start_page.h"
#include "server/http/backup_routes.h"
#include "server/http/catalog_routes.h"
#include "server/http/export_routes.h"
#include "server/http/framework_routes.h"
#include "server/http/object_routes.h"
#include "server/http/office_routes.h"
#include "server/http/replies.h"
#include "server/http/report_routes.h"
#include "server/http/scan_routes.h"
#include "server/http/worksheet_routes.h"
#include "server/office/settings.h"
#include "server/register/register_messages.h"
#include "server/store/paths.h"

namespace oske::http {
namespace {

// The statuses of the rows. GET answers every failure of its operation with 500 and the message, except a
// missing record; POST answers a refused input with 400 and a store constraint with 409; DELETE names its
// validation status per row and maps a store constraint only where the row gives its message.
constexpr FailureStatuses GET_ROW{.validation = 500, .refusal = 500, .not_found = 404, .constraint = 500};
// Like GET_ROW, but a missing record gets the plain error page instead of JSON; the period-history
// row uses it.
constexpr FailureStatuses GET_PLAIN_404_ROW{
    .validation = 500, .refusal = 500, .not_found = 404, .not_found_page = true, .constraint = 500};
constexpr FailureStatuses POST_ROW{.validation = 400, .refusal = 400, .not_found = 404, .constraint = 409};
// Restoring a named backup that does not exist is not a validation failure: it fails as any other failure.
constexpr FailureStatuses POST_MISSING_500_ROW{.validation = 400, .refusal = 400, .not_found = 500, .constraint = 409};
// Differs from DELETE_ROW in answering validation and refusal with 400 rather than 409.
constexpr FailureStatuses DELETE_BACKUP_ROW{.validation = 400, .refusal = 400, .not_found = 404, .constraint = 500};
constexpr FailureStatuses DELETE_ROW{.validation = 409, .refusal = 409, .not_found = 404, .constraint = 500};
// Here a store constraint is a 409 with a fixed text. constraint_message is a view, so the text
// behind it must outlive the table.
constexpr FailureStatuses DELETE_DOCUMENT_ROW{.validation = 409,
                                              .refusal = 409,
                                              .not_found = 404,
                                              .constraint = 409,
                                              .constraint_message = registry::DELETE_LINKED};

// This helper and the two after it fix the match kind, so a row in the lists below reads as path,
// handler, statuses.
Route exact(std::string path, RouteHandler handler, FailureStatuses failures) {
  return {PathMatch::kExact, std::move(path), std::move(handler), failures};
}
// The path is compared as plain leading text: "/static/" takes "/static/js/app.js", while
// "/static" without the slash would also take "/staticfile".
Route prefix(std::string path, RouteHandler handler, FailureStatuses failures) {
  return {PathMatch::kPrefix, std::move(path), std::move(handler), failures};
}
// A capture must fill a whole segment and be spelled exactly "(\d+)" or "([^/]+)"; other
// regular-expression syntax is compared as literal text.
Route pattern(std::string path, RouteHandler handler, FailureStatuses failures) {
  return {PathMatch::kPattern, std::move(path), std::move(handler), failures};
}

// Operations whose reply is their record as it is.
template <typename Op>
RouteHandler json_of(Op op) {
  // `op` is copied into the handler and runs at each request, not while the table is built.
  return [op](const RouteCall&) { return send_json(op()); };
}
template <typename Op>
RouteHandler json_of_body(Op op) {
  // The body goes to `op` as parsed, without object_body's check, so `op` also receives arrays,
  // strings and other JSON values.
  return [op](const RouteCall& call) { return send_json(op(call.body)); };
}

// The closure keeps only a view of the file name, so the characters must outlive the table; the
// root folder is looked up at each request.
RouteHandler shared_asset(std::string_view file) {
  return [file](const RouteCall&) { return send_file(store::app_paths().root / file); };
}

}  // namespace

// Builds the table in stages: asset rows, the three methods' lists, the object handlers, then the
// check. Rows written with `{}` have an empty handler until wire_object_routes runs; a new row of
// that kind needs its handler set there too, or building the table throws.
RouteTable default_routes() {
  RouteTable table;

  // Assets come first, so an asset's URL wins over a later row that would match the same path.
  for (const auto& asset : visual::PUBLIC_ASSETS) {
    table.get.push_back(exact(std::string(asset.url_path), shared_asset(asset.file), GET_ROW));
  }
  // Patterns match whole paths, so "/api/objects/(\d+)" takes neither
  // "/api/objects/5/accounting-pdf" nor "/api/objects/choices", whose last segment is not digits.
  // The prefix row is different: a row for a path below "/static/" has to stand before it to be
  // reached.
  std::vector<Route> get = {
      exact("/", start_page, GET_ROW),
      prefix("/static/", static_file, GET_ROW),
      exact("/api/health", health, GET_ROW),
      exact("/api/documents", documents_route, GET_ROW),
      exact("/api/payroll-settings", json_of(office::payroll_settings), GET_ROW),
      exact("/api/accounting-period-settings", json_of(office::accounting_period_settings), GET_ROW),
      exact("/api/summary", summary_route, GET_ROW),
      exact("/api/export", export_data, GET_ROW),
      exact("/api/export/register.xlsx", register_xlsx_route, GET_ROW),
      exact("/api/export/summary.xlsx", summary_xlsx_route, GET_ROW),
      pattern("/api/export/objects/([^/]+)", object_xlsx_route, GET_ROW),
      exact("/api/backup", backup_payload, GET_ROW),
      exact("/api/backups", backup_list, GET_ROW),
      pattern("/api/backups/([^/]+)/download", download_backup, GET_ROW),
      exact("/api/matches", matches_route, GET_ROW),
      exact("/api/workers/accounting-pdf", worker_accounting_pdf_route, GET_ROW),
      exact("/api/objects", {}, GET_ROW),
      exact("/api/objects/choices", {}, GET_ROW),
      exact("/api/catalog", catalog_list, GET_ROW),
      exact("/api/catalog_groups", catalog_groups_list, GET_ROW),
      pattern("/api/objects/(\\d+)/work-details-pdfs/([^/]+)", {}, GET_ROW),
      pattern("/api/objects/(\\d+)/period-history/(\\d+)/(\\d+)", {}, GET_PLAIN_404_ROW),
      pattern("/api/objects/(\\d+)/accounting-pdfs/(\\d+)", {}, GET_ROW),
      pattern("/api/objects/(\\d+)/accounting-pdf", {}, GET_ROW),
      pattern("/api/objects/(\\d+)", {}, GET_ROW),
      pattern("/api/documents/(\\d+)/office", office_get, GET_ROW),
      pattern("/api/documents/(\\d+)/delete-policy", delete_policy_route, GET_ROW),
      pattern("/api/documents/(\\d+)/approval", approval_status_route, GET_ROW),
      pattern("/api/documents/(\\d+)", document_route, GET_ROW),
  };
  // Appended, not assigned, because table.get already holds the asset rows. `get` is left with
  // moved-from rows and is not read again.
  table.get.insert(table.get.end(), std::make_move_iterator(get.begin()), std::make_move_iterator(get.end()));

  // Assigning replaces the whole list, which is still empty here. Methods have separate lists, so
  // "/api/backups" can stand in both GET and POST with different handlers.
  table.post = {
      exact("/api/payroll-settings", json_of_body(office::save_payroll_settings), POST_ROW),
      exact("/api/accounting-period-settings", json_of_body(office::save_accounting_period_settings), POST_ROW),
      exact("/api/parse", parse_route, POST_ROW),
      exact("/api/import", import_route, POST_ROW),
      exact("/api/scan", scan_route, POST_ROW),
      exact("/api/backups", take_backup, POST_ROW),
      exact("/api/accounting-period/reset", reset_accounting_period, POST_ROW),
      pattern("/api/backups/([^/]+)/restore", restore_named, POST_MISSING_500_ROW),
      exact("/api/restore", restore_payload, POST_ROW),
      exact("/api/restore/check", check_restore_payload, POST_ROW),
      exact("/api/catalog", catalog_item_create, POST_ROW),
      exact("/api/catalog_groups", catalog_group_create, POST_ROW),
      exact("/api/objects", {}, POST_ROW),
      pattern("/api/objects/(\\d+)/edit", {}, POST_ROW),
      pattern("/api/catalog/(\\d+)", catalog_item_update, POST_ROW),
      pattern("/api/catalog_groups/(\\d+)", catalog_group_update, POST_ROW),
      pattern("/api/catalog/(\\d+)/active", catalog_item_active, POST_ROW),
      pattern("/api/objects/(\\d+)/status", {}, POST_ROW),
      pattern("/api/objects/(\\d+)/documents/(\\d+)/detach", {}, POST_ROW),
      pattern("/api/objects/(\\d+)/work-details-pdf", {}, POST_ROW),
      pattern("/api/objects/(\\d+)/accounting-pdf", {}, POST_ROW),
      pattern("/api/objects/(\\d+)/prepare-invoice", {}, POST_ROW),
      pattern("/api/objects/(\\d+)/period-action", {}, POST_ROW),
      pattern("/api/objects/(\\d+)/accounting-submit", {}, POST_ROW),
      pattern("/api/documents/(\\d+)/office-preview", office_preview, POST_ROW),
      pattern("/api/documents/(\\d+)/office", office_save, POST_ROW),
      pattern("/api/documents/(\\d+)/review", review_route, POST_ROW),
      pattern("/api/documents/(\\d+)/approve", approve_route, POST_ROW),
      pattern("/api/documents/(\\d+)/reopen", reopen_route, POST_ROW),
      pattern("/api/documents/(\\d+)/office-reset", office_reset, POST_ROW),
      pattern("/api/documents/(\\d+)/object", {}, POST_ROW),
      pattern("/api/matches/(\\d+)/resolve-same", resolve_same_route, POST_ROW),
      pattern("/api/matches/(\\d+)/decision", match_decision_route, POST_ROW),
  };

  // A store constraint answers 409 with its message only in the document row; in the other four it
  // is a 500.
  table.del = {
      pattern("/api/backups/([^/]+)", delete_backup, DELETE_BACKUP_ROW),
      pattern("/api/catalog_groups/(\\d+)", catalog_group_delete, DELETE_ROW),
      pattern("/api/catalog/(\\d+)", catalog_item_delete, DELETE_ROW),
      pattern("/api/objects/(\\d+)", {}, DELETE_ROW),
      pattern("/api/documents/(\\d+)", delete_document_route, DELETE_DOCUMENT_ROW),
  };

  // Runs once the three lists are complete, because the rows it gives handlers to must already
  // stand in the table.
  wire_object_routes(table);
  // A row still without a handler throws std::logic_error here, so the caller gets no table rather
  // than one with a dead row.
  table.check_wired();
  return table;
}

}  // namespace oske::http
