/*
 * Turns object, billing-period and worksheet-assignment requests into calls on the objects and
 * documents functions, and wraps the outcome as a reply. The handlers keep no state: ids come from
 * the URL, other values from the query or body of the RouteCall. A period id named in a query or
 * body passes through period_of, so it is refused the same way in both. wire_object_routes ties
 * each URL pattern to its handler, which is why the handlers can stay private to this namespace.
 */
#include "server/http/object_routes.h"

#include <charconv>
#include <nlohmann/json.hpp>
#include <optional>

#include "common_core/core/errors.h"
#include "common_core/core/json_values.h"
#include "server/documents/accounting_pdf.h"
#include "server/documents/pdf_names.h"
#include "server/documents/work_details_pdf.h"
#include "server/http/replies.h"
#include "server/http/request_parsing.h"
#include "server/objects/accounting.h"
#include "server/objects/assignment.h"
#include "server/objects/objects.h"
#include "server/objects/objects_messages.h"
#include "server/objects/periods.h"
#include "server/objects/root_files.h"

namespace oske::http {
namespace {

using objects::field;

[[noreturn]] void not_found(std::string_view message) { throw NotFoundError(std::string(message)); }

// The object record for the request's `period_id` query (absent: read without a period).
Json requested_object(const RouteCall& call, std::int64_t id) {
  std::optional<std::int64_t> period;
  // The query text is wrapped as a JSON string so that period_of can judge it like a body value:
  // "12" selects period 12, an empty text reads without a period, and "12a" throws.
  if (auto text = call.query.get("period_id")) period = period_of(Json(*text));
  std::optional<Json> object = objects::get_object(id, period);
  if (!object) not_found(objects::OBJECT_NOT_FOUND);
  return std::move(*object);
}

Response choices(const RouteCall&) { return send_json(Json{{"objects", objects::list_object_choices()}}); }

// Written as text: the list holds every object's every worksheet summary, and building them all as Json values
// first took several times as long as reading them.
Response list(const RouteCall&) {
  // The envelope is written by hand around the appended list. Nothing parses the text again before
  // it is sent, so what is appended here must itself be one complete JSON value.
  std::string body = "{\"objects\":";
  objects::append_list_objects_text(body);
  body += '}';
  return send_json_text(std::move(body));
}

Response create(const RouteCall& call) { return send_json(Json{{"object", objects::create_object(call.body)}}, 201); }

Response show(const RouteCall& call) { return send_json(Json{{"object", requested_object(call, call.id())}}); }

Response edit(const RouteCall& call) {
  return send_json(Json{{"object", objects::edit_object_fields(call.id(), call.body)}});
}

// The record is read again after the update, so the reply shows the stored result, without a
// chosen period. If the object cannot be read back, "object" is null.
Response status(const RouteCall& call) {
  objects::update_object(call.id(), call.body);
  return send_json(Json{{"ok", true}, {"object", objects::get_object(call.id()).value_or(Json())}});
}

Response remove(const RouteCall& call) {
  Json reply{{"ok", true}};
  // update() merges the keys of the deletion result into the reply at the top level; a key named
  // "ok" in that result would replace the true set above.
  reply.update(objects::delete_object(call.id()));
  return send_json(reply);
}

Response prepare_invoice(const RouteCall& call) {
  Json object = objects::prepare_object_invoice(call.id(), field(call.body, "date_from"), field(call.body, "date_to"));
  return send_json(Json{{"ok", true}, {"object", std::move(object)}});
}

Response period_action(const RouteCall& call) {
  // Parsed before the action runs, so a malformed period id throws while nothing has been changed
  // yet.
  const auto period = period_of(field(call.body, "period_id"));
  Json object = objects::period_action(call.id(), core::value_text(field(call.body, "action")), period);
  return send_json(Json{{"ok", true}, {"object", std::move(object)}});
}

Response period_history_pdf(const RouteCall& call) {
  // The three ids are the numbers captured by the URL pattern, from left to right; reordering the
  // groups in the route would silently change what is looked up.
  const objects::PeriodHistoryFile file = objects::period_history_file(call.id(0), call.id(1), call.id(2));
  return send_pdf_file(file.path, file.filename);
}

Response accounting_submit(const RouteCall& call) {
  Json object = objects::submit_object_accounting(call.id(), period_of(field(call.body, "period_id")));
  return send_json(Json{{"ok", true}, {"object", std::move(object)}});
}

Response generate_accounting_pdf(const RouteCall& call) {
  // Any other JSON value would read as "no period" and make a new set.
  const Json& body = call.object_body();
  auto [object, first] = documents::generate_object_accounting_pdf(call.id(), period_of(field(body, "period_id")));
  // The list is copied out here because the object is moved into the reply below. The type check
  // comes first, since indexing a JSON value such as a string or number by key throws; a result
  // that is no object gives an empty list.
  Json pdfs = object.is_object() ? object["accounting_pdfs"] : Json::array();
  return send_json(Json{{"ok", true},
                        {"object", std::move(object)},
                        {"pdf_url", "/api/objects/" + std::to_string(call.id()) + "/accounting-pdf"},
                        {"pdfs", std::move(pdfs)}});
}

// The first PDF of the object's set (of its current period, for a periodic object), as a plain file reply.
Response first_accounting_pdf(const RouteCall& call) {
  std::optional<Json> object = objects::get_object(call.id());
  // Indexing a mutable JSON object by a missing key inserts null instead of failing, so a missing
  // path, a null and an empty string all end in the same not-found answer. The get<std::string>()
  // below relies on this check.
  if (!object || !(*object)["accounting_pdf"].is_string() || (*object)["accounting_pdf"] == "") {
    not_found(objects::PDF_NOT_FOUND);
  }
  auto path = objects::inside_root((*object)["accounting_pdf"].get<std::string>());
  // A path that inside_root does not accept is answered with the plain HTML 403 page, not with a
  // thrown error as for a missing PDF.
  if (!path) return error_page(403);
  return send_file(*path);
}

// One entry of the set, by the manifest position its URL was made with; a path outside ROOT is never opened.
Response accounting_pdf_entry(const RouteCall& call) {
  // The position counts within the manifest of the object as read for this request's period, so a
  // link to another period's set needs its period_id as well.
  const Json object = requested_object(call, call.id(0));
  std::optional<Json> entry = objects::manifest_entry_at(object, call.id(1));
  if (!entry) not_found(objects::PDF_NOT_FOUND);
  auto path = objects::inside_root((*entry)["path"].get<std::string>());
  if (!path) return error_page(403);
  std::error_code ec;
  // Checked here although send_pdf_file checks again: this way a missing file gives the PDF's own
  // not-found message instead of the general HTML page. With the error_code argument, a failed
  // file lookup counts as missing and does not throw.
  if (!std::filesystem::is_regular_file(*path, ec)) not_found(objects::PDF_FILE_NOT_FOUND);
  return send_pdf_file(*path, documents::accounting_pdf_download_name(object, *entry));
}

// The reports are made for the object's current period whatever the body says.
Response generate_work_details_pdf(const RouteCall& call) {
  auto [object, pdfs] = documents::generate_object_work_details_pdf(call.id(), std::nullopt);
  const std::string base = "/api/objects/" + std::to_string(call.id()) + "/work-details-pdfs/";
  // File names are encoded because the report route takes a single URL segment and decodes it
  // again. For object 7, "a b.pdf" becomes "/api/objects/7/work-details-pdfs/a%20b.pdf".
  for (Json& entry : pdfs) entry["url"] = base + percent_encode(entry["filename"].get<std::string>());
  return send_json(Json{{"ok", true}, {"object", std::move(object)}, {"pdfs", std::move(pdfs)}});
}

// A report by its file name (percent-decoded by the route); refusals answer 500 with their message.
Response work_details_pdf(const RouteCall& call) {
  auto [object, path] = documents::resolve_object_work_details_pdf(call.id(0), call.segment(1));
  // The name offered to the browser is taken from the resolved path, not from the text in the URL.
  return send_pdf_file(path, path.filename().string());
}

Response assign(const RouteCall& call) {
  const Json& type = field(call.body, "billing_type");
  const Json& recipient = field(call.body, "billing_recipient");
  // Only null is replaced by a default, "HOUSE" for the type and an empty text for the recipient.
  // An empty string sent as the type is passed on as it is.
  objects::save_document_assignment(call.id(), field(call.body, "object_id"), type.is_null() ? Json("HOUSE") : type,
                                    recipient.is_null() ? Json("") : recipient);
  return send_json(Json{{"ok", true}});
}

Response detach(const RouteCall& call) {
  Json object = objects::detach_document_from_object(call.id(0), call.id(1));
  return send_json(Json{{"ok", true}, {"object", std::move(object)}});
}

}  // namespace

// Null and "" mean no period, and a JSON integer is taken directly. Other values are turned into
// text that must be a whole decimal number: "12" gives 12, while "12a", " 12" and "+12" are
// refused, as is a number too large for 64 bits.
std::optional<std::int64_t> period_of(const Json& value) {
  if (value.is_null() || value == "") return std::nullopt;
  if (value.is_number_integer()) return value.get<std::int64_t>();
  const std::string text = core::value_text(value);
  std::int64_t id = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  // Both tests are needed: from_chars reports success for "12a" after reading 12, and only the end
  // pointer shows that a character was left over.
  if (ec != std::errc() || end != text.data() + text.size())
    throw ValidationError(std::string(objects::PERIOD_NOT_FOUND));
  return id;
}

// The bracketed groups of a pattern are what the handlers read as call.id(n) or call.segment(n),
// counted from 0, so a pattern and its handler must change together. Ids match digits only, which
// keeps "/api/objects/choices" apart from the pattern for a single object.
void wire_object_routes(RouteTable& table) {
  table.row("GET", "/api/objects").handler = list;
  table.row("GET", "/api/objects/(\\d+)").handler = show;
  table.row("GET", "/api/objects/choices").handler = choices;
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
