#pragma once

// The worksheet lifecycle: the stored states and which of them are closed, the effective state and the status texts
// shown, the open-match rule and the conditions that block approval — in C++ and as the SQL fragments every query
// over worksheet states is written with, so that a state rule is stated here and nowhere else.
//
// Layering of the worksheet subsystems: this library (oske_intake) holds the building blocks that work on rows and
// ids only — name forms, duplicate scoring, these lifecycle rules, the duplicate links, the storing steps of the
// import and the recording and answering of matches. The register (oske_register, server/register/) builds the
// worksheet detail record and lists on top of it, and also hosts the operations whose reply *is* a detail record
// (import_document, analyze_incoming, list_matches, mark_reviewed). Links run register -> intake only.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "common_core/core/json_text.h"
#include "server/intake/intake_messages.h"
#include "server/store/connection.h"

namespace oske::intake {

// Stored lifecycle states.
inline constexpr std::string_view INCOMING = "INCOMING";
inline constexpr std::string_view REVIEW_REQUIRED = "REVIEW_REQUIRED";
inline constexpr std::string_view READY_FOR_APPROVAL = "READY_FOR_APPROVAL";
inline constexpr std::string_view APPROVED = "APPROVED";
inline constexpr std::string_view REJECTED_DUPLICATE = "REJECTED_DUPLICATE";
inline constexpr std::string_view SUPERSEDED_REVISION = "SUPERSEDED_REVISION";

// The state table. A closed state is an end state: a pending match with a closed side is no open question, and a
// closed worksheet's effective state is its stored one whatever its matches.
struct StoredState {
  std::string_view name;
  bool closed;
};
inline constexpr std::array<StoredState, 6> STORED_STATES{{
    {INCOMING, false},
    {REVIEW_REQUIRED, false},
    {READY_FOR_APPROVAL, false},
    {APPROVED, false},
    {REJECTED_DUPLICATE, true},
    {SUPERSEDED_REVISION, true},
}};

// Status texts.
inline constexpr std::string_view STATUS_IMPORTED = "Importēts";
inline constexpr std::string_view STATUS_CURRENT_REVISION = "Aktuālā revīzija";
inline constexpr std::string_view STATUS_PREVIOUS_REVISION = "Iepriekšējā revīzija";
inline constexpr std::string_view STATUS_REVIEW = "Jāpārbauda";
inline constexpr std::string_view STATUS_REVIEWED = "Pārskatīts";
inline constexpr std::string_view STATUS_APPROVED = "Apstiprināts";
inline constexpr std::string_view STATUS_ARCHIVE = "Arhīvs";

// Whether the table marks `stored_state` closed.
bool is_closed_state(std::string_view stored_state);

// "<column> IN (<the closed states>)", e.g. closed_state_sql("d.lifecycle_state").
std::string closed_state_sql(std::string_view column);
// "<column> NOT IN (<the closed states>, <also_not>...)": a stored state that is neither closed nor one of
// `also_not`.
std::string not_closed_state_sql(std::string_view column, std::initializer_list<std::string_view> also_not = {});

// The active pending matches as one SELECT with the columns of document_matches (id, document_a, document_b,
// score, reasons_json, decision, created_at): rows with decision 'pending' whose two worksheets are both stored in
// a state that is not closed. Use it as a subquery:
//   "SELECT COUNT(*) AS n FROM (" + std::string(active_pending_matches_sql()) + ") m WHERE m.document_a = ?"
std::string_view active_pending_matches_sql();
// Its FROM and WHERE part, with the match as `m` and its two worksheets joined as `da` and `db`, so that a caller
// can test the worksheets' own columns in the same pass.
std::string_view active_pending_matches_from_sql();
// The row ids of the worksheets that are a side of an active pending match, as one SELECT (an id may repeat).
std::string_view open_worksheet_ids_sql();

// The effective state from the stored one and whether an active pending match touches the worksheet.
std::string effective_state(std::string_view stored_state, bool has_open_match);
// The status text shown for an effective state; `stored_status` stays where the rules keep it.
std::string shown_status(std::string_view effective, std::string_view stored_status);

// The effective lifecycle state as an SQL expression over the documents row aliased `alias`; it uses the index on
// document_matches(document_a, document_b) and idx_matches_document_b, so it costs two lookups per row.
std::string worksheet_state_sql(std::string_view alias = "d");
// The same value for statements over many rows: the worksheets with an open match are gathered once per statement
// instead of being looked up per row.
std::string worksheet_state_set_sql(std::string_view alias = "d");

// The active pending matches (columns of document_matches) that have `dbid` as either side, by score descending,
// then id descending. Runs on the caller's connection.
std::vector<store::Row> pending_matches(store::Db& db, std::int64_t dbid);
std::int64_t count_pending_matches(store::Db& db, std::int64_t dbid);

// Replaces `lifecycle_state` and `status` of a worksheet record (with `id`, `lifecycle_state`, `status`) by the
// effective state and its status text.
void apply_worksheet_state(store::Db& db, Json& document);

// BLOCKERS_PREFIX and the blockers joined with one space.
std::string blockers_message(const std::vector<std::string>& blockers);

// The approval blockers of a worksheet, empty when it may be marked reviewed or approved; on the caller's
// connection, or on one of its own.
std::vector<std::string> approval_blockers(store::Db& db, std::int64_t dbid);
std::vector<std::string> approval_blockers(std::int64_t dbid);

// Sets a worksheet's stored state and status.
void set_state(store::Db& db, std::int64_t dbid, std::string_view state, std::string_view status);

}  // namespace oske::intake
