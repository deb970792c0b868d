// The application's route table. Rows stand in the order in which they are tried; an operation is wired in by
// naming its handler in its row.
#include "server/http/route_table.h"

#include "common_core/visual/start_page.h"
#include "server/http/catalog_routes.h"
#include "server/http/framework_routes.h"
#include "server/http/replies.h"
#include "server/http/report_routes.h"
#include "server/http/worksheet_routes.h"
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
      exact("/api/payroll-settings"),
      exact("/api/accounting-period-settings"),
      exact("/api/summary", summary_route),
      exact("/api/export"),
      exact("/api/backup"),
      exact("/api/backups"),
      pattern("/api/backups/([^/]+)/download"),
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
      pattern("/api/documents/(\\d+)/office"),
      pattern("/api/documents/(\\d+)/delete-policy"),
      pattern("/api/documents/(\\d+)", document_route),
  };
  table.get.insert(table.get.end(), std::make_move_iterator(get.begin()), std::make_move_iterator(get.end()));

  table.post = {
      exact("/api/payroll-settings"),
      exact("/api/accounting-period-settings"),
      exact("/api/parse", parse_route),
      exact("/api/import", import_route),
      exact("/api/backups"),
      exact("/api/accounting-period/reset"),
      pattern("/api/backups/([^/]+)/restore"),
      exact("/api/restore"),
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
      pattern("/api/documents/(\\d+)/office-preview"),
      pattern("/api/documents/(\\d+)/office"),
      pattern("/api/documents/(\\d+)/review", review_route),
      pattern("/api/documents/(\\d+)/approve"),
      pattern("/api/documents/(\\d+)/reopen"),
      pattern("/api/documents/(\\d+)/office-reset"),
      pattern("/api/documents/(\\d+)/object"),
      pattern("/api/matches/(\\d+)/resolve-same"),
      pattern("/api/matches/(\\d+)/decision", match_decision_route),
  };

  table.del = {
      removal("/api/backups/([^/]+)", 400),
      removal("/api/catalog_groups/(\\d+)", 409, catalog_group_delete),
      removal("/api/catalog/(\\d+)", 409, catalog_item_delete),
      removal("/api/objects/(\\d+)", 409),
      removal("/api/documents/(\\d+)", 409, {}, "Darba lapu nevar dzēst saistīto datu dēļ."),
  };
  return table;
}

}  // namespace oske::http
