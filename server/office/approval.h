#pragma once

// Approval of a worksheet into an approved work (approved_works, approved_work_sources): the versioned snapshot of
// the office data with its payroll split, which everything that counts money reads. Each operation opens its own
// scoped connections one after another; none may be called while the calling thread holds uncommitted writes.

#include <cstdint>
#include <optional>
#include <string>

#include "common_core/core/json_text.h"
#include "server/store/connection.h"

namespace oske::office {

// {"complete": bool, "message": text}: whether the worksheet's object link allows approval for accounting. The
// messages, in the order they are tested: no link "Lai apstiprinātu darba lapu uzskaitei, vispirms piesaisti to
// objektam.", a billing type other than HOUSE / INDIVIDUAL "Izvēlies norēķinu veidu.", INDIVIDUAL without a
// recipient "Individuālajam rēķinam norādi saņēmēju."; empty when complete.
// The forms with a connection run on the caller's.
Json assignment_requirements(std::int64_t dbid);
Json assignment_requirements(store::Db& db, std::int64_t dbid);
// The message of assignment_requirements, or nothing when complete.
std::optional<std::string> approval_object_blocker(std::int64_t dbid);
std::optional<std::string> approval_object_blocker(store::Db& db, std::int64_t dbid);

// Approves the worksheet with the office's final record `data` (the input shape of the office copy): the approval
// blockers ("Nevar apstiprināt: …"), then the object blocker, then save_office_state(dbid, data, true). Returns the
// office state record. The office copy, the worksheet's state and the approved work are written in one
// transaction, so a refusal or a crash at any point leaves the worksheet as it was.
Json approve_office_state(std::int64_t dbid, const Json& data);

// The approval blockers ("Nevar apstiprināt: …"), then the object blocker, as ValidationError; on the caller's
// connection, so an approval can test them again inside its write transaction.
void assert_approvable(store::Db& db, std::int64_t dbid);

// Creates the worksheet's next approved work from the office data record `normalized`: after the period guard,
// one transaction supersedes the ACTIVE version, inserts the new one (version + 1, or 1 for the first) with the
// object link's billing fields and the payroll snapshot at the stored percentage as the record's last key, and
// lists the worksheet (CANONICAL) and its rejected duplicates (DUPLICATE_SOURCE) as sources. Returns its row id.
std::int64_t create_approved_work(std::int64_t dbid, const Json& normalized,
                                  const std::optional<std::string>& correction_reason);
// The same inside the caller's write transaction (begun with begin_immediate), which it leaves open.
std::int64_t create_approved_work(store::Db& db, std::int64_t dbid, const Json& normalized,
                                  const std::optional<std::string>& correction_reason);

// The reason of the worksheet's most recent reopening (edit log action "Atvērts labošanai: …"), trimmed; nothing
// when there was none or its text is empty. A worksheet approved again without a new reopening carries it forward.
std::optional<std::string> latest_correction_reason(std::int64_t dbid);
std::optional<std::string> latest_correction_reason(store::Db& db, std::int64_t dbid);

// Reopens an approved worksheet for correction: period guard; the reason (text, whitespace collapsed) must have at
// least 3 characters ("Norādi labošanas iemeslu."); then in one transaction the worksheet must exist ("Darba lapa
// nav atrasta.") and be stored APPROVED ("Labošanai var atvērt tikai apstiprinātu darbu."); logs "Atvērts
// labošanai: <reason>", sets REVIEW_REQUIRED / "Jāpārbauda" and the office copy "Labots". Its approved work stays
// ACTIVE. Returns the office state record, or nothing when the worksheet has no office copy.
std::optional<Json> reopen_approved_work(std::int64_t dbid, const Json& reason);

// What the worksheet detail shows about approval; NotFoundError when the worksheet does not exist:
//   versions: the approved works whose canonical worksheet this is, newest version first (id, version, status,
//             total, object_id, billing_type, billing_recipient, correction_reason, approved_at, superseded_at);
//   blockers: why an approval would be refused now, in the order approval checks them: the approval blockers, the
//             object blocker, the period guard for the worksheet as it is (the record's own checks come later),
//             and, for a worksheet without an office copy, the first check its imported data would fail as an
//             office record ("Darba lapas dati jālabo: " and the check's message), known from the moment of import;
//   reopenable: whether the worksheet is stored as APPROVED, the one state a reopening accepts;
//   period_lock: the period guard's message when a closed billing period holds the worksheet (so saving, resetting,
//             assigning, approving and deleting are all refused), else null.
Json approval_status(std::int64_t dbid);

// For a worksheet without an office copy: the approval blocker of its imported data when the office's validation
// would refuse them (negative quantity, an impossible date …), else nothing. An office copy passed that validation.
std::optional<std::string> office_data_blocker(std::int64_t dbid);

}  // namespace oske::office
