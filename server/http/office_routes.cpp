#include "server/http/office_routes.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "server/http/replies.h"
#include "server/office/approval.h"
#include "server/office/duplicate_resolution.h"
#include "server/office/office_data.h"
#include "server/office/office_state.h"

namespace oske::http {
namespace {

constexpr std::string_view NOT_FOUND = "Dokuments nav atrasts.";

// The edited record of a request: its `data`, where absent or null stands for an empty record. A body that is
// not an object is a request no page sends; it fails as an internal error.
Json edited_data(const RouteCall& call) {
  if (!call.body.is_object()) throw std::invalid_argument("request body is not a JSON object");
  const auto it = call.body.find("data");
  return it == call.body.end() || it->is_null() ? Json::object() : *it;
}

// A body field, null when absent; a body that is not an object fails as for edited_data.
Json body_field(const RouteCall& call, const char* key) {
  if (!call.body.is_object()) throw std::invalid_argument("request body is not a JSON object");
  const auto it = call.body.find(key);
  return it == call.body.end() ? Json() : *it;
}

}  // namespace

Response office_get(const RouteCall& call) {
  std::optional<Json> original = office::original_editable_document(call.id());
  if (!original) return send_error_json(404, NOT_FOUND);
  Json reply = Json::object();
  reply["original"] = std::move(office::enrich_office_catalog(*original));
  std::optional<Json> state = office::get_office_state(call.id());
  reply["office"] = state ? std::move(*state) : Json();
  return send_json(reply);
}

Response office_preview(const RouteCall& call) {
  const Json data = edited_data(call);
  std::optional<Json> record = office::preview_office_data(call.id(), data);
  if (!record) return send_error_json(404, NOT_FOUND);
  return send_json(Json{{"data", std::move(*record)}});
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
  std::optional<Json> state = office::reopen_approved_work(call.id(), body_field(call, "reason"));
  return send_json(Json{{"office", state ? std::move(*state) : Json()}});
}

Response approval_status_route(const RouteCall& call) {
  Json status = office::approval_status(call.id());
  if (status.is_null()) return send_error_json(404, NOT_FOUND);
  return send_json(status);
}

Response resolve_same_route(const RouteCall& call) {
  if (!office::resolve_same_work(call.id(), body_field(call, "keep_document_id"))) {
    return send_error_json(404, "Sakritība nav atrasta vai jau apstrādāta.");
  }
  return send_json(Json{{"ok", true}});
}

}  // namespace oske::http
