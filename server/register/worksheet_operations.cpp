#include "server/register/worksheet_operations.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "common_core/core/errors.h"
#include "server/common/worksheet.h"
#include "server/intake/duplicate_scoring.h"
#include "server/intake/import_store.h"
#include "server/intake/lifecycle.h"
#include "server/intake/matches.h"
#include "server/register/register.h"
#include "server/store/connection.h"

namespace oske::registry {

Json import_document(const Json& payload) {
  const Json decoded = server::parse_tn1(payload);
  // One transaction: a crash or a failure at any step leaves either nothing or the worksheet with its settled
  // revisions and its questions. The write lock is taken at once, so the already-imported test and the insert
  // see the same register.
  const std::int64_t dbid = store::with_db([&](store::Db& db) {
    db.begin_immediate();
    const std::int64_t id = intake::store_worksheet(db, decoded);
    intake::settle_revisions(db, decoded.at("document_id").get<std::string>());
    intake::create_matches_for_document(db, id);
    return id;
  });
  return get_document(dbid);
}

Json analyze_incoming(const Json& doc) {
  const std::string document_id = doc.at("document_id").get<std::string>();
  const std::int64_t revision = doc.at("revision").get<std::int64_t>();
  struct Found {
    std::int64_t id;
    intake::Comparison cmp;
  };
  std::optional<std::int64_t> exact;
  Json revision_info = nullptr;
  std::vector<Found> found;
  Json analysis = Json::object();
  // One connection for the whole reply: it carries a detail record of every match, and opening a connection per
  // record (each reading the schema again) cost more than the records themselves.
  store::with_read_db([&](store::Db& db) {
    auto same =
        db.query("SELECT id, revision FROM documents WHERE document_id = ? ORDER BY revision DESC", document_id);
    for (const auto& row : same) {
      if (row.integer("revision") == revision) exact = row.integer("id");
    }
    if (!exact && !same.empty()) {
      const std::int64_t latest = same.front().integer("revision");
      revision_info = Json::object();
      revision_info["latest_revision"] = latest;
      revision_info["incoming_revision"] = revision;
      revision_info["is_newer"] = revision > latest;
      revision_info["is_older"] = revision < latest;
      revision_info["existing_id"] = same.front().integer("id");
    }
    const intake::ComparedDoc incoming = intake::compared_doc(doc);
    for (const auto& other : intake::latest_revisions_on(db, incoming.work_date)) {
      if (other.document_id == document_id) continue;
      // The cheap refusals (date, address length) first; the full comparison only for the rest.
      if (intake::is_match_candidate(incoming, other.compared)) {
        found.push_back({other.id, intake::compare_docs(incoming, other.compared)});
      }
    }
    std::stable_sort(found.begin(), found.end(), [](const Found& x, const Found& y) {
      return x.cmp.score != y.cmp.score ? x.cmp.score > y.cmp.score : x.id > y.id;
    });
    analysis["exact_duplicate"] = exact ? get_document(db, *exact) : Json();
    analysis["revision"] = revision_info;
    Json matches = Json::array();
    for (const Found& f : found) {
      Json cmp = f.cmp.to_json();
      Json entry = Json::object();
      entry["document"] = get_document(db, f.id);
      entry["score"] = cmp["score"];
      entry["reasons"] = cmp["reasons"];
      entry["fields"] = cmp["fields"];
      matches.push_back(std::move(entry));
    }
    analysis["matches"] = std::move(matches);
  });
  return analysis;
}

Json list_matches(std::string_view decision) {
  Json list = Json::array();
  for (const auto& row : intake::match_rows(decision)) {
    Json entry = Json::object();
    for (const char* key : {"id", "document_a", "document_b", "score", "decision", "created_at"}) {
      entry[key] = row.json(key);
    }
    entry["reasons"] = Json::parse(row.text("reasons_json"));
    entry["a"] = get_document(row.integer("document_a"));
    entry["b"] = get_document(row.integer("document_b"));
    list.push_back(std::move(entry));
  }
  return list;
}

Json mark_reviewed(std::int64_t dbid) {
  std::vector<std::string> blockers = intake::approval_blockers(dbid);
  if (!blockers.empty()) throw ValidationError(intake::blockers_message(blockers));
  store::with_db([&](store::Db& db) {
    db.run("UPDATE documents SET lifecycle_state = ?, status = ? WHERE id = ? AND lifecycle_state <> ?",
           intake::READY_FOR_APPROVAL, intake::STATUS_REVIEWED, dbid, intake::APPROVED);
  });
  return get_document(dbid);
}

}  // namespace oske::registry
