/*
 * Answers the period summary as JSON text and the worker report as an inline PDF, a missing or
 * empty query parameter being passed on as no value.
 */
#include "server/http/report_routes.h"

#include <nlohmann/json.hpp>

#include "server/documents/worker_report.h"
#include "server/http/replies.h"
#include "server/register/summary.h"

namespace oske::http {

Response summary_route(const RouteCall& call) {
  return send_json_text(registry::local_summary_text(call.query.get("from"), call.query.get("to")));
}

Response worker_accounting_pdf_route(const RouteCall& call) {
  const documents::WorkerReportFile report =
      documents::generate_worker_accounting_pdf(call.query.get("from"), call.query.get("to"), call.query.get("worker"));
  // The generated file is read back from disk; its name is sanitised with "_" on the way.
  return send_pdf_file(report.path, report.file_name);
}

}  // namespace oske::http
