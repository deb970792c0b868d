/*
 * Answers requests about the office copy of a worksheet, its approval and the same-work question.
 * Handlers take the id from the URL and, where they need input, read the body through edited_data
 * or body_field. The office functions then do the work, and their result or a plain "ok" is sent
 * as JSON. No state is held here between requests.
 */
#include "server/http/office_routes.h"

#include <nlohmann/json.hpp>

#include "common_core/core/errors.h"
#include "server/http/replies.h"
#include "server/office/approval.h"
#include "server/office/duplicate_resolution.h"
#include "server/office/office_data.h"
#include "server/office/office_state.h"
#include "server/register/register_messages.h"

namespace oske::http {
namespace {

// The edited record of a request: its `data`, where absent or null stands for an empty record.
Json edited_data(const RouteCall& call) {
  const Json& body = call.object_body();
  const auto it = body.find("data");
  // Only absent or null becomes an empty record; a value of another type, such as a list, is
  // passed on unchanged.
  return it == body.end() || it->is_null() ? Json::object() : *it;
}

// A body field, null when absent.
Json body_field(const RouteCall& call, const char* key) {
  const Json& body = call.object_body();
  const auto it = body.find(key);
  return it == body.end() ? Json() : *it;
}

}  // namespace

Response office_get(const RouteCall& call) {
  std::optional<Json> original = office::original_editable_document(call.id());
  // The original must exist before anything else is read, so an unknown document ends in a
  // not-found error and not in a half-filled reply.
  if (!original) throw NotFoundError(std::string(registry::DOCUMENT_NOT_FOUND));
  Json reply = Json::object();
  reply["original"] = std::move(office::enrich_office_catalog(*original));
  std::optional<Json> state = office::get_office_state(call.id());
  // A document with no office state still gets the "office" key, set to null.
  reply["office"] = state ? std::move(*state) : Json();
  return send_json(reply);
}

Response office_preview(const RouteCall& call) {
  const Json data = edited_data(call);
  return send_json(Json{{"data", office::preview_office_data(call.id(), data)}});
}

Response office_save(const RouteCall& call) {
  const Json data = edited_data(call);
  return send_json(Json{{"office", office::save_office_state(call.id(), data)}});
}

Response office_reset(const RouteCall& call) {
  office::reset_office_state(call.id());
  return send_json(Json{{"ok", true}});
}

Response approve_route(const RouteCall& call) {
  const Json data = edited_data(call);
  return send_json(Json{{"office", office::approve_office_state(call.id(), data)}});
}

Response reopen_route(const RouteCall& call) {
  // A missing reason reaches the office function as null, the same as one sent as null.
  std::optional<Json> state = office::reopen_approved_work(call.id(), body_field(call, "reason"));
  return send_json(Json{{"office", state ? std::move(*state) : Json()}});
}

Response approval_status_route(const RouteCall& call) { return send_json(office::approval_status(call.id())); }

Response resolve_same_route(const RouteCall& call) {
  office::resolve_same_work(call.id(), body_field(call, "keep_document_id"));
  return send_json(Json{{"ok", true}});
}

}  // namespace oske::http
