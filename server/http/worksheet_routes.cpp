#include "server/http/worksheet_routes.h"

#include <nlohmann/json.hpp>

#include "common_core/core/errors.h"
#include "server/catalog/catalog_fields.h"
#include "server/common/worksheet.h"
#include "server/http/replies.h"
#include "server/intake/matches.h"
#include "server/register/deletion.h"
#include "server/register/register.h"
#include "server/register/register_messages.h"
#include "server/register/worksheet_operations.h"

namespace oske::http {
namespace {

// A body field that counts as empty text when absent (or null).
Json text_field(const Json& body, const char* key) {
  if (!body.is_object()) return "";
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return "";
  return *it;
}

}  // namespace

Response parse_route(const RouteCall& call) {
  Json document = server::parse_tn1(text_field(call.body, "payload"));
  catalog::enrich_document_catalog(document);
  Json analysis = registry::analyze_incoming(document);
  Json reply = Json::object();
  reply["document"] = std::move(document);
  reply["analysis"] = std::move(analysis);
  return send_json(reply);
}

Response import_route(const RouteCall& call) {
  Json reply = Json::object();
  reply["document"] = registry::import_document(text_field(call.body, "payload"));
  return send_json(reply, 201);
}

registry::ListFilter register_filter(const Query& query) {
  registry::ListFilter filter;
  filter.query = query.get("q").value_or("");
  filter.view = query.get("view");
  filter.object_filter = query.get("object_id");
  filter.date_from = query.get("from");
  filter.date_to = query.get("to");
  filter.limit = query.get("limit");
  filter.offset = query.get("offset");
  return filter;
}

Response documents_route(const RouteCall& call) {
  const registry::ListFilter filter = register_filter(call.query);
  const std::optional<registry::Paging> paging = registry::list_paging(filter);
  const Json view = filter.view.value_or("all");
  const Json object_id = filter.object_filter ? Json(*filter.object_filter) : Json();
  if (!paging) {
    // The whole list is written as text straight from its rows, a batch at a time: as a tree of values it took
    // several times the reply's size, and the memory stayed with the process after the reply. The text is the
    // one the tree gave.
    std::string body = "{\"documents\":";
    store::with_read_db([&](store::Db& db) {
      registry::append_documents_json(db, filter, body);
      body += ",\"counts\":";
      append_json(body, registry::list_document_counts(db, filter.date_from, filter.date_to));
    });
    body += ",\"view\":";
    append_json(body, view);
    body += ",\"object_id\":";
    append_json(body, object_id);
    body += '}';
    return send_json_text(std::move(body));
  }
  Json reply = Json::object();
  // The list and its counts from one read of the register, so that they agree while imports arrive.
  std::optional<std::int64_t> total;
  store::with_read_db([&](store::Db& db) {
    registry::ListPage page = registry::list_documents_page(db, filter, *paging);
    reply["documents"] = std::move(page.documents);
    total = page.total;
    reply["counts"] = registry::list_document_counts(db, filter.date_from, filter.date_to);
  });
  reply["view"] = view;
  reply["object_id"] = object_id;
  // Only a paged request gets these, so the whole list's reply stays as it always was.
  reply["total"] = *total;
  reply["limit"] = paging->has_limit ? Json(paging->limit) : Json();
  reply["offset"] = paging->offset;
  return send_json(reply);
}

Response document_route(const RouteCall& call) {
  Json document = registry::get_document(call.id());
  if (document.is_null()) throw NotFoundError(std::string(registry::DOCUMENT_NOT_FOUND));
  Json reply = Json::object();
  reply["document"] = std::move(document);
  return send_json(reply);
}

Response review_route(const RouteCall& call) {
  Json reply = Json::object();
  reply["document"] = registry::mark_reviewed(call.id());
  return send_json(reply);
}

Response matches_route(const RouteCall&) {
  Json reply = Json::object();
  reply["matches"] = registry::list_matches("pending");
  return send_json(reply);
}

Response match_decision_route(const RouteCall& call) {
  Json decision = text_field(call.body, "decision");
  const std::string value = decision.is_string() ? decision.get<std::string>() : json_dumps(decision);
  intake::set_match_decision(call.id(), value);
  Json reply = Json::object();
  reply["ok"] = true;
  return send_json(reply);
}

Response delete_policy_route(const RouteCall& call) {
  Json reply = Json::object();
  reply["policy"] = registry::document_delete_policy(call.id());
  return send_json(reply);
}

Response delete_document_route(const RouteCall& call) {
  registry::delete_document(call.id());
  Json reply = Json::object();
  reply["ok"] = true;
  return send_json(reply);
}

}  // namespace oske::http
