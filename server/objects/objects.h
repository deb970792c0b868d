#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common_core/core/json_text.h"
#include "server/store/connection.h"

namespace oske::objects {

inline constexpr const char* PIECEWORK = "Gabaldarbs";
inline constexpr const char* PERIODIC = "Periodisks";
inline constexpr const char* STATUS_ACTIVE = "Aktīvs";
inline constexpr const char* STATUS_FINISHED = "Pabeigts";
inline constexpr const char* STATUS_ARCHIVED = "Arhīvs";
inline constexpr const char* ACCOUNTING_NOT_READY = "Nav gatavs";
inline constexpr const char* ACCOUNTING_READY = "Gatavs rēķinam";
inline constexpr const char* ACCOUNTING_SUBMITTED = "Nodots grāmatvedībai";
// A periodic object's accounting status, shown for its period: open, ready, and ACCOUNTING_SUBMITTED when handed
// over.
inline constexpr const char* ACCOUNTING_COLLECTING = "Krājam darbus";
inline constexpr const char* ACCOUNTING_INVOICES_READY = "Rēķini sagatavoti";

// Every operation below opens its own scoped connection(s) and throws ValidationError with the user's message
// when it refuses; a refused change leaves the database as it was.

// The object record of every object, newest first (created_at, then id, descending), each read without a period.
// Built from a handful of set-based reads on one connection, whatever the number of objects and worksheets.
Json list_objects();
// The same list as compact JSON text appended to `out`, byte for byte json_dumps(list_objects()), written without
// building the worksheet summaries as Json: what the list route sends.
void append_list_objects_text(std::string& out);

// Every object as the other areas' choices need it (the register's object filter, a worksheet's assignment): id,
// object_code, name and status, in the list's order. A few bytes an object where the list carries every worksheet.
Json list_object_choices();

// Validates name, address, location and object_type and stores a new active object under the next code.
Json create_object(const Json& data);

// The object record, or absent when no object has this id. `period_id` selects a billing period of a periodic
// object (ValidationError "Norēķins nav atrasts." when it is not one of its periods); for a piecework object it
// only sets invoice_selected.
std::optional<Json> get_object(std::int64_t id, std::optional<std::int64_t> period_id = std::nullopt);
// The same on the caller's connection (which then sees its own uncommitted changes).
std::optional<Json> get_object(store::Db& db, std::int64_t id, std::optional<std::int64_t> period_id = std::nullopt);

// Changes name, address and type and gives the object record; NotFoundError when there is no such object
// (validation comes first), RefusalError for a type change of an object with billing history.
Json edit_object_fields(std::int64_t id, const Json& data);

// The status change of `data["status"]` with its effects on worksheets; NotFoundError when there is no such
// object (the status is validated first).
void update_object(std::int64_t id, const Json& data);

// Deletes an object that has no accounting history, detaching its worksheets and approved works; the record
// {"detached_documents", "detached_approved"}. RefusalError for an object with history, a closed one or one with
// accounting PDFs (history is looked at first); NotFoundError when there is no such object.
Json delete_object(std::int64_t id);

// `data[key]`, or null when `data` is not an object or has no such key: request bodies may be any JSON value.
const Json& field(const Json& data, const char* key);

}  // namespace oske::objects
