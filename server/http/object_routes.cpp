#include "server/http/object_routes.h"

#include <charconv>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

#include "common_core/core/errors.h"
#include "common_core/core/json_values.h"
#include "platform/utf8.h"
#include "server/documents/accounting_pdf.h"
#include "server/documents/pdf_names.h"
#include "server/documents/work_details_pdf.h"
#include "server/http/replies.h"
#include "server/http/request_parsing.h"
#include "server/objects/accounting.h"
#include "server/objects/assignment.h"
#include "server/objects/objects.h"
#include "server/objects/periods.h"
#include "server/objects/root_files.h"

namespace oske::http {
namespace {

using objects::field;

constexpr const char* OBJECT_NOT_FOUND = "Objekts nav atrasts.";

// An id too long for 64 bits names no row.
std::optional<std::int64_t> id_of(const RouteCall& call, std::size_t i = 0) {
  try {
    return call.id(i);
  } catch (const std::out_of_range&) {
    return std::nullopt;
  }
}

Response not_found() { return send_error_json(404, OBJECT_NOT_FOUND); }

// Written as text: the list holds every object's every worksheet summary, and building them all as Json values
// first took several times as long as reading them.
Response list(const RouteCall&) {
  std::string body = "{\"objects\":";
  objects::append_list_objects_text(body);
  body += '}';
  return send_json_text(std::move(body));
}

Response create(const RouteCall& call) { return send_json(Json{{"object", objects::create_object(call.body)}}, 201); }

Response show(const RouteCall& call) {
  auto id = id_of(call);
  if (!id) return not_found();
  std::optional<std::int64_t> period;
  if (auto text = call.query.get("period_id")) period = period_of(Json(*text));
  auto object = objects::get_object(*id, period);
  if (!object) return not_found();
  return send_json(Json{{"object", std::move(*object)}});
}

Response edit(const RouteCall& call) {
  // An id beyond 64 bits names no object, but the body is still validated first.
  auto object = objects::edit_object_fields(id_of(call).value_or(-1), call.body);
  if (!object) return not_found();
  return send_json(Json{{"object", std::move(*object)}});
}

Response status(const RouteCall& call) {
  auto id = id_of(call);
  if (!objects::update_object(id.value_or(-1), call.body)) return not_found();
  return send_json(Json{{"ok", true}, {"object", objects::get_object(*id).value_or(Json())}});
}

Response remove(const RouteCall& call) {
  auto id = id_of(call);
  if (!id) return not_found();
  auto result = objects::delete_object(*id);
  if (!result) return not_found();
  Json reply{{"ok", true}};
  reply.update(*result);
  return send_json(reply);
}

Response prepare_invoice(const RouteCall& call) {
  auto id = id_of(call);
  Json object =
      objects::prepare_object_invoice(id.value_or(-1), field(call.body, "date_from"), field(call.body, "date_to"));
  return send_json(Json{{"ok", true}, {"object", std::move(object)}});
}

Response period_action(const RouteCall& call) {
  auto id = id_of(call);
  const auto period = period_of(field(call.body, "period_id"));
  Json object = objects::period_action(id.value_or(-1), core::value_text(field(call.body, "action")), period);
  return send_json(Json{{"ok", true}, {"object", std::move(object)}});
}

Response period_history_pdf(const RouteCall& call) {
  auto id = id_of(call, 0);
  auto history = id_of(call, 1);
  auto index = id_of(call, 2);
  if (!id || !history || !index) return error_page(404);
  auto file = objects::period_history_file(*id, *history, *index);
  if (!file) return error_page(404);
  return send_pdf_file(file->path, file->filename);
}

Response accounting_submit(const RouteCall& call) {
  auto id = id_of(call);
  Json object = objects::submit_object_accounting(id.value_or(-1), period_of(field(call.body, "period_id")));
  return send_json(Json{{"ok", true}, {"object", std::move(object)}});
}

Response generate_accounting_pdf(const RouteCall& call) {
  // Any other JSON value would read as "no period" and make a new set. No page sends one, so it fails as an
  // internal error, as every route that reads fields does with such a body.
  if (!call.body.is_object()) throw std::invalid_argument("Pieprasījuma saturam jābūt JSON objektam.");
  auto id = id_of(call);
  auto [object, first] =
      documents::generate_object_accounting_pdf(id.value_or(-1), period_of(field(call.body, "period_id")));
  Json pdfs = object.is_object() ? object["accounting_pdfs"] : Json::array();
  return send_json(Json{{"ok", true},
                        {"object", std::move(object)},
                        {"pdf_url", "/api/objects/" + std::to_string(id.value_or(-1)) + "/accounting-pdf"},
                        {"pdfs", std::move(pdfs)}});
}

constexpr const char* PDF_NOT_FOUND = "PDF nav atrasts.";

// The first PDF of the object's set (of its current period, for a periodic object), as a plain file reply.
Response first_accounting_pdf(const RouteCall& call) {
  auto id = id_of(call);
  std::optional<Json> object = id ? objects::get_object(*id) : std::nullopt;
  if (!object || !(*object)["accounting_pdf"].is_string() || (*object)["accounting_pdf"] == "") {
    return send_error_json(404, PDF_NOT_FOUND);
  }
  auto path = objects::inside_root((*object)["accounting_pdf"].get<std::string>());
  if (!path) return error_page(403);
  return send_file(*path);
}

// One entry of the set, by the manifest position its URL was made with; a path outside ROOT is never opened.
Response accounting_pdf_entry(const RouteCall& call) {
  auto id = id_of(call, 0);
  std::optional<std::int64_t> period;
  if (auto text = call.query.get("period_id")) period = period_of(Json(*text));
  std::optional<Json> object = id ? objects::get_object(*id, period) : std::nullopt;
  if (!object) return not_found();
  auto index = id_of(call, 1);
  std::optional<Json> entry = index ? objects::manifest_entry_at(*object, *index) : std::nullopt;
  if (!entry) return send_error_json(404, PDF_NOT_FOUND);
  auto path = objects::inside_root((*entry)["path"].get<std::string>());
  if (!path) return error_page(403);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(*path, ec)) return send_error_json(404, "PDF fails nav atrasts.");
  return send_pdf_file(*path, documents::accounting_pdf_download_name(*object, *entry));
}

// The reports are made for the object's current period whatever the body says.
Response generate_work_details_pdf(const RouteCall& call) {
  auto id = id_of(call);
  auto [object, pdfs] = documents::generate_object_work_details_pdf(id.value_or(-1), std::nullopt);
  const std::string base = "/api/objects/" + std::to_string(id.value_or(-1)) + "/work-details-pdfs/";
  for (Json& entry : pdfs) entry["url"] = base + percent_encode(entry["filename"].get<std::string>());
  return send_json(Json{{"ok", true}, {"object", std::move(object)}, {"pdfs", std::move(pdfs)}});
}

// A report by its file name (percent-decoded by the route); refusals answer 500 with their message.
Response work_details_pdf(const RouteCall& call) {
  auto id = id_of(call, 0);
  auto [object, path] = documents::resolve_object_work_details_pdf(id.value_or(-1), call.segment(1));
  return send_pdf_file(path, platform::path_to_utf8(path.filename()));
}

Response assign(const RouteCall& call) {
  auto id = id_of(call);
  const Json& type = field(call.body, "billing_type");
  const Json& recipient = field(call.body, "billing_recipient");
  objects::save_document_assignment(id.value_or(-1), field(call.body, "object_id"),
                                    type.is_null() ? Json("HOUSE") : type, recipient.is_null() ? Json("") : recipient);
  return send_json(Json{{"ok", true}});
}

Response detach(const RouteCall& call) {
  auto id = id_of(call, 0);
  auto document = id_of(call, 1);
  Json object = objects::detach_document_from_object(id.value_or(-1), document.value_or(-1));
  return send_json(Json{{"ok", true}, {"object", std::move(object)}});
}

}  // namespace

std::optional<std::int64_t> period_of(const Json& value) {
  if (value.is_null() || value == "") return std::nullopt;
  if (value.is_number_integer()) return value.get<std::int64_t>();
  const std::string text = core::value_text(value);
  std::int64_t id = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec != std::errc() || end != text.data() + text.size()) throw ValidationError(objects::PERIOD_NOT_FOUND);
  return id;
}

void wire_object_routes(RouteTable& table) {
  table.row("GET", "/api/objects").handler = list;
  table.row("GET", "/api/objects/(\\d+)").handler = show;
  table.row("GET", "/api/objects/(\\d+)/period-history/(\\d+)/(\\d+)").handler = period_history_pdf;
  table.row("GET", "/api/objects/(\\d+)/accounting-pdf").handler = first_accounting_pdf;
  table.row("GET", "/api/objects/(\\d+)/accounting-pdfs/(\\d+)").handler = accounting_pdf_entry;
  table.row("GET", "/api/objects/(\\d+)/work-details-pdfs/([^/]+)").handler = work_details_pdf;
  table.row("POST", "/api/objects").handler = create;
  table.row("POST", "/api/objects/(\\d+)/work-details-pdf").handler = generate_work_details_pdf;
  table.row("POST", "/api/objects/(\\d+)/accounting-pdf").handler = generate_accounting_pdf;
  table.row("POST", "/api/objects/(\\d+)/accounting-submit").handler = accounting_submit;
  table.row("POST", "/api/objects/(\\d+)/edit").handler = edit;
  table.row("POST", "/api/objects/(\\d+)/status").handler = status;
  table.row("POST", "/api/objects/(\\d+)/prepare-invoice").handler = prepare_invoice;
  table.row("POST", "/api/objects/(\\d+)/period-action").handler = period_action;
  table.row("POST", "/api/objects/(\\d+)/documents/(\\d+)/detach").handler = detach;
  table.row("POST", "/api/documents/(\\d+)/object").handler = assign;
  table.row("DELETE", "/api/objects/(\\d+)").handler = remove;
}

}  // namespace oske::http
