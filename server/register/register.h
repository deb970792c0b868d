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
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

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
  std::string query;                         // search text (trimmed here)
  std::optional<std::string> view;           // absent: "all"
  std::optional<std::string> object_filter;  // absent: every worksheet
  std::optional<std::string> date_from;
  std::optional<std::string> date_to;
  std::optional<std::string> limit;   // absent or empty: every row
  std::optional<std::string> offset;  // absent or empty: from the first row
};

// The register list, newest import first. Refusals: "Nederīgs darba lapu skats.", "Nederīgs objekta filtrs.",
// the date messages. The search ignores case under full Unicode case folding; "%" and "_" are plain letters.
// Ignores limit and offset (the whole list).
Json list_documents(const ListFilter& filter);
Json list_documents(store::Db& db, const ListFilter& filter);
// list_documents' JSON text (as json_dumps writes it) appended to `out`, built a batch of rows at a time so that
// only the text is ever held whole; `out` grows once to about its final size.
void append_documents_json(store::Db& db, const ListFilter& filter, std::string& out);

// The row ids of the worksheets list_documents lists for `filter`, in its order (limit and offset ignored), with
// the same refusals; for a reader that reads only the columns it needs of the listed worksheets.
std::vector<std::int64_t> listed_document_ids(store::Db& db, const ListFilter& filter);

// The list's worker text of worksheets without an office copy and without a stored text (one written by some other
// way than the import), from their row ids and stored codes, in their order: decoded from the code (remembered by
// row id), else the linked employees.
struct CodedWorksheet {
  std::int64_t id;
  std::string source_payload;
};
std::vector<std::string> coded_workers(store::Db& db, const std::vector<CodedWorksheet>& rows);
// The list's worker text of an office copy's "workers": the names joined with commas.
std::string workers_text(const Json& names);

// {"incoming", "review", "reviewed", "approved", "archive", "all"} for the date range only.
Json list_document_counts(const std::optional<std::string>& date_from, const std::optional<std::string>& date_to);
Json list_document_counts(store::Db& db, const std::optional<std::string>& date_from,
                          const std::optional<std::string>& date_to);

// Paging of the list: whole numbers, limit from 0 and offset from 0; absent when neither is given. Refuses other
// values with "Nederīgs lapas izmērs (limit)." / "Nederīga lapas nobīde (offset).".
struct Paging {
  std::int64_t limit = 0;  // 0 with only an offset given: every row from the offset on
  std::int64_t offset = 0;
  bool has_limit = false;
};
std::optional<Paging> list_paging(const ListFilter& filter);

// One page of the list (the rows list_documents gives, from `offset`, at most `limit`) and the number of rows of
// the whole filtered list. Reads only the page's rows in full; the filters use the indexes of the stored state,
// received time, dates and object links.
struct ListPage {
  Json documents;
  std::int64_t total = 0;
};
ListPage list_documents_page(store::Db& db, const ListFilter& filter, const Paging& paging);
// The same page's items written as their JSON text (byte for byte the dump of list_documents_page's documents) onto
// `out`; returns the number of rows of the whole filtered list. What the register route sends.
std::int64_t append_documents_page_json(store::Db& db, const ListFilter& filter, const Paging& paging,
                                        std::string& out);

// Starts, on a thread of its own, what makes the first register reads after a start as fast as later ones: the
// register's index, and its refresh after writes. For the server's start, after init_db.
void prepare_register_in_background();
// Stops what prepare_register_in_background started and waits for its threads, so that none of them reads the
// roots or the globals after the server is gone. For the server's stop.
void stop_register_in_background();

}  // namespace oske::registry
