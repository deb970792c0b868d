#pragma once

// The worksheet register: the worksheet detail record, the list with its filters and the counts per view.
//
// Layering: this library (oske_register) sits on the intake (oske_intake), whose lifecycle rules it applies to
// every record. The operations whose reply is a detail record — the import, its preview analysis, the match list
// and marking reviewed — are here too (worksheet_operations.h), so nothing below needs to call back up. The tables
// of later subsystems (office copy, object links) are read here directly; the office and object code build on
// these readers rather than the other way round.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common_core/core/json_text.h"
#include "server/store/connection.h"

namespace oske::registry {

// The worksheet detail record, with the effective state and status; null when the row does not exist. Reads in
// one connection, or on the caller's when one assembles many records at once.
Json get_document(std::int64_t dbid);
Json get_document(store::Db& db, std::int64_t dbid);
// The same up to `object`, with the stored state and status.
Json get_document_original(std::int64_t dbid);

// The office state record of a worksheet's office copy (document_office_state and its 20 newest edit log
// entries), its data's items given their current catalog fields; null without an office copy.
Json office_state_record(store::Db& db, std::int64_t dbid);

// A period bound of the list, counts and period summary: trimmed; empty -> nothing; otherwise YYYY-M-D with a
// four-digit year that exists, given back as YYYY-MM-DD; else ValidationError("Nederīgs " + label +
// ". Izmantojiet YYYY-MM-DD.").
std::optional<std::string> period_bound(const std::optional<std::string>& value, const std::string& label);

struct ListFilter {
  std::string query;                        // search text (trimmed here)
  std::optional<std::string> view;          // absent: "all"
  std::optional<std::string> object_filter; // absent: every worksheet
  std::optional<std::string> date_from;
  std::optional<std::string> date_to;
};

// The register list, newest import first. Refusals: "Nederīgs darba lapu skats.", "Nederīgs objekta filtrs.",
// the date messages.
Json list_documents(const ListFilter& filter);
// One list item as list_documents gives it, with the office copy's data beside it (null without an office copy,
// or when it does not parse) for readers that need more of the corrected worksheet than the item's three
// effective values.
struct ListedDocument {
  Json item;
  Json office_data;
};

// Calls `visit` with each worksheet list_documents would list, in the same order, building the items a batch at
// a time so that a list of any length is never held whole. The same refusals as list_documents, raised before
// the first visit. Reads on one connection, held until the last visit returns; `visit` must not open another
// writing connection, and what it throws ends the walk.
void each_listed_document(const ListFilter& filter, const std::function<void(const ListedDocument&)>& visit);

// {"incoming", "review", "reviewed", "approved", "archive", "all"} for the date range only.
Json list_document_counts(const std::optional<std::string>& date_from, const std::optional<std::string>& date_to);

// Remembers the worker text of a stored worksheet whose code was just decoded, so the list need not decode it
// again. Keyed by row id and checked against the stored code, so a replaced database never reads stale text.
void remember_workers(std::int64_t dbid, const std::string& source_payload, const Json& workers);

}  // namespace oske::registry
