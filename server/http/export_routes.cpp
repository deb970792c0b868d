#include "server/http/export_routes.h"

#include <nlohmann/json.hpp>

#include "server/export/exports.h"
#include "server/http/object_routes.h"
#include "server/http/replies.h"
#include "server/http/worksheet_routes.h"

namespace oske::http {
namespace {

Response send_workbook(exporter::ExportedWorkbook workbook) {
  return send_attachment(std::make_shared<const FileBody>(workbook.file.release()), exporter::XLSX_CONTENT_TYPE,
                         workbook.file_name, workbook.display_name);
}

}  // namespace

// The whole filtered list, as the register shows it when scrolled to its end; a page asked for is refused as the
// list refuses it, and otherwise ignored.
Response register_xlsx_route(const RouteCall& call) {
  const registry::ListFilter filter = register_filter(call.query);
  (void)registry::list_paging(filter);
  return send_workbook(exporter::export_register(filter));
}

Response summary_xlsx_route(const RouteCall& call) {
  return send_workbook(exporter::export_summary(call.query.get("from"), call.query.get("to")));
}

// The path's one segment is "<id>.xlsx": the route table captures whole segments only, so the id is read here,
// and anything else is no route at all.
Response object_xlsx_route(const RouteCall& call) {
  const std::string& segment = call.segment(0);
  constexpr std::string_view SUFFIX = ".xlsx";
  const std::string digits = segment.size() > SUFFIX.size() && segment.ends_with(SUFFIX)
                                 ? segment.substr(0, segment.size() - SUFFIX.size())
                                 : std::string();
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return error_page(404);
  std::optional<std::int64_t> period;
  if (auto text = call.query.get("period_id")) period = period_of(Json(*text));
  return send_workbook(exporter::export_object(row_id(digits), period));
}

}  // namespace oske::http
