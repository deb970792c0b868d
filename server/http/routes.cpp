// The application's route table. Rows stand in the order in which they are tried; an operation is wired in by
// naming its handler in its row.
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
#include "server/store/paths.h"

namespace oske::http {
namespace {

Route exact(std::string path, RouteHandler handler = {}) {
  return {PathMatch::kExact, std::move(path), std::move(handler)};
}
Route prefix(std::string path, RouteHandler handler = {}) {
  return {PathMatch::kPrefix, std::move(path), std::move(handler)};
}
Route pattern(std::string path, RouteHandler handler = {}) {
  return {PathMatch::kPattern, std::move(path), std::move(handler)};
}
Route removal(std::string path, int validation_status, RouteHandler handler = {}, std::string constraint_message = {}) {
  return {PathMatch::kPattern, std::move(path), std::move(handler), validation_status, std::move(constraint_message)};
}

// Operations whose reply is their record as it is.
template <typename Op>
RouteHandler json_of(Op op) {
  return [op](const RouteCall&) { return send_json(op()); };
}
template <typename Op>
RouteHandler json_of_body(Op op) {
  return [op](const RouteCall& call) { return send_json(op(call.body)); };
}

RouteHandler shared_asset(std::string_view file) {
  return [file](const RouteCall&) { return send_file(store::app_paths().root / file); };
}

}  // namespace

RouteTable default_routes() {
  RouteTable table;

  for (const auto& asset : visual::PUBLIC_ASSETS) {
    table.get.push_back(exact(std::string(asset.url_path), shared_asset(asset.file)));
  }
  std::vector<Route> get = {
      exact("/", start_page),
      prefix("/static/", static_file),
      exact("/api/health", health),
      exact("/api/documents", documents_route),
      exact("/api/payroll-settings", json_of(office::payroll_settings)),
      exact("/api/accounting-period-settings", json_of(office::accounting_period_settings)),
      exact("/api/summary", summary_route),
      exact("/api/export", export_data),
      exact("/api/export/register.xlsx", register_xlsx_route),
      exact("/api/export/summary.xlsx", summary_xlsx_route),
      pattern("/api/export/objects/([^/]+)", object_xlsx_route),
      exact("/api/backup", backup_payload),
      exact("/api/backups", backup_list),
      pattern("/api/backups/([^/]+)/download", download_backup),
      exact("/api/matches", matches_route),
      exact("/api/workers/accounting-pdf", worker_accounting_pdf_route),
      exact("/api/objects"),
      exact("/api/catalog", catalog_list),
      exact("/api/catalog_groups", catalog_groups_list),
      pattern("/api/objects/(\\d+)/work-details-pdfs/([^/]+)"),
      pattern("/api/objects/(\\d+)/period-history/(\\d+)/(\\d+)"),
      pattern("/api/objects/(\\d+)/accounting-pdfs/(\\d+)"),
      pattern("/api/objects/(\\d+)/accounting-pdf"),
      pattern("/api/objects/(\\d+)"),
      pattern("/api/documents/(\\d+)/office", office_get),
      pattern("/api/documents/(\\d+)/delete-policy", delete_policy_route),
      pattern("/api/documents/(\\d+)/approval", approval_status_route),
      pattern("/api/documents/(\\d+)", document_route),
  };
  table.get.insert(table.get.end(), std::make_move_iterator(get.begin()), std::make_move_iterator(get.end()));

  table.post = {
      exact("/api/payroll-settings", json_of_body(office::save_payroll_settings)),
      exact("/api/accounting-period-settings", json_of_body(office::save_accounting_period_settings)),
      exact("/api/parse", parse_route),
      exact("/api/import", import_route),
      exact("/api/scan", scan_route),
      exact("/api/backups", take_backup),
      exact("/api/accounting-period/reset", reset_accounting_period),
      pattern("/api/backups/([^/]+)/restore", restore_named),
      exact("/api/restore", restore_payload),
      exact("/api/restore/check", check_restore_payload),
      exact("/api/catalog", catalog_item_create),
      exact("/api/catalog_groups", catalog_group_create),
      exact("/api/objects"),
      pattern("/api/objects/(\\d+)/edit"),
      pattern("/api/catalog/(\\d+)", catalog_item_update),
      pattern("/api/catalog_groups/(\\d+)", catalog_group_update),
      pattern("/api/catalog/(\\d+)/active", catalog_item_active),
      pattern("/api/objects/(\\d+)/status"),
      pattern("/api/objects/(\\d+)/documents/(\\d+)/detach"),
      pattern("/api/objects/(\\d+)/work-details-pdf"),
      pattern("/api/objects/(\\d+)/accounting-pdf"),
      pattern("/api/objects/(\\d+)/prepare-invoice"),
      pattern("/api/objects/(\\d+)/period-action"),
      pattern("/api/objects/(\\d+)/accounting-submit"),
      pattern("/api/documents/(\\d+)/office-preview", office_preview),
      pattern("/api/documents/(\\d+)/office", office_save),
      pattern("/api/documents/(\\d+)/review", review_route),
      pattern("/api/documents/(\\d+)/approve", approve_route),
      pattern("/api/documents/(\\d+)/reopen", reopen_route),
      pattern("/api/documents/(\\d+)/office-reset", office_reset),
      pattern("/api/documents/(\\d+)/object"),
      pattern("/api/matches/(\\d+)/resolve-same", resolve_same_route),
      pattern("/api/matches/(\\d+)/decision", match_decision_route),
  };

  table.del = {
      removal("/api/backups/([^/]+)", 400, delete_backup),
      removal("/api/catalog_groups/(\\d+)", 409, catalog_group_delete),
      removal("/api/catalog/(\\d+)", 409, catalog_item_delete),
      removal("/api/objects/(\\d+)", 409),
      removal("/api/documents/(\\d+)", 409, delete_document_route, "Darba lapu nevar dzēst saistīto datu dēļ."),
  };

  wire_object_routes(table);
  table.check_wired();
  return table;
}

}  // namespace oske::http
