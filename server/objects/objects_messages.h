/*
 * Holds the Latvian wording as compile-time string views, so that a thrown error and a test
 * expectation compare against one text. Fixed sentences are constants, while a message that
 * carries a field label or a period's dates is built by a small function returning a new
 * std::string. The pending messages are joined by their user from a head, a number and a shared
 * tail. Nothing here has state, and inline lets many source files include the header without
 * clashing definitions.
 */
#pragma once

#include <string>
#include <string_view>

namespace oske::objects {

// The objects' user-visible messages, shared by their operations, their routes and their tests.
inline constexpr std::string_view OBJECT_NOT_FOUND = "Objekts nav atrasts.";
inline constexpr std::string_view PDF_NOT_FOUND = "PDF nav atrasts.";
inline constexpr std::string_view PDF_FILE_NOT_FOUND = "PDF fails nav atrasts.";
// Covers more than an unknown id: get_object also throws it when the period exists but belongs to
// another object, so the text does not tell the two cases apart.
inline constexpr std::string_view PERIOD_NOT_FOUND = "Norēķins nav atrasts.";

inline constexpr std::string_view SUBMIT_NOT_FINISHED = "Grāmatvedībai var nodot tikai pabeigtu objektu.";
inline constexpr std::string_view SUBMIT_NO_PDFS = "Vispirms jāģenerē rēķinu PDF komplekts grāmatvedībai.";
inline constexpr std::string_view OBJECT_INVALID = "Nederīgs objekts.";
inline constexpr std::string_view BILLING_TYPE_INVALID = "Nederīgs norēķinu veids.";
inline constexpr std::string_view RECIPIENT_REQUIRED = "Individuālam rēķinam norādiet saņēmēju / vietu objektā.";
inline constexpr std::string_view DUPLICATE_NOT_ASSIGNABLE =
    "Dublikātu nevar piesaistīt objektam. Tas tiek glabāts tikai arhīvam un auditam.";
inline constexpr std::string_view APPROVED_LINK_VIA_CORRECTION =
    "Apstiprinātai darba lapai objekta piesaisti maina tikai caur labošanas/korekcijas plūsmu.";
inline constexpr std::string_view UNASSIGN_ACTIVE_WITHOUT_HISTORY =
    "Darba lapu no objekta var noņemt tikai aktīvam objektam, kuram vēl nav grāmatvedības vai noslēguma "
    "vēstures.";
inline constexpr std::string_view ASSIGN_ACTIVE_ONLY = "Darba lapas var piesaistīt tikai aktīvam objektam.";
inline constexpr std::string_view NOT_ASSIGNED_HERE = "Darba lapa šim objektam nav piesaistīta.";
inline constexpr std::string_view TYPE_INVALID = "Nederīgs objekta tips.";
inline constexpr std::string_view NAME_REQUIRED = "Objektam vajadzīgs nosaukums.";
inline constexpr std::string_view ADDRESS_REQUIRED = "Objektam vajadzīga adrese.";
inline constexpr std::string_view STATUS_INVALID = "Nederīgs objekta statuss.";
inline constexpr std::string_view OPEN_WORK_LEFT = "Objektam ir neapstiprināti vai grāmatvedībai nenodoti darbi.";
inline constexpr std::string_view ARCHIVE_NOT_SUBMITTED = "Objektu var arhivēt tikai pēc nodošanas grāmatvedībai.";
inline constexpr std::string_view DATE_ORDER_INVALID = "Datumu secība nav derīga.";
// The invoice batch's dates, each named by its field's label (BATCH_FROM_LABEL, BATCH_TO_LABEL).
inline constexpr std::string_view BATCH_FROM_LABEL = "No";
inline constexpr std::string_view BATCH_TO_LABEL = "Līdz";
// The label opens the sentence, so batch_date_form(BATCH_FROM_LABEL) gives "No jābūt YYYY-MM-DD
// formātā." The view is copied into a std::string first because the literal is appended with the
// string's own operator+.
inline std::string batch_date_form(std::string_view label) { return std::string(label) + " jābūt YYYY-MM-DD formātā."; }
// Speaks of the date's validity where batch_date_form speaks of its written form; with
// BATCH_TO_LABEL it reads "Līdz nav derīgs datums."
inline std::string batch_date_invalid(std::string_view label) { return std::string(label) + " nav derīgs datums."; }
inline constexpr std::string_view PERIOD_OVERLAPS =
    "Šim objektam jau ir norēķins, kas pārklājas ar izvēlēto periodu. Izvēlieties tā sākotnējos datumus.";
inline constexpr std::string_view PERIOD_NEEDS_APPROVED_WORK =
    "Norēķinam vajadzīgas apstiprinātas darba lapas; vispirms apstipriniet visus perioda darbus.";
inline constexpr std::string_view INVOICE_NEEDS_ACTIVE_PERIODIC = "Rēķinam vajadzīgs aktīvs periodisks objekts.";
inline constexpr std::string_view INVOICE_UNAPPROVED_LEFT =
    "Vispirms apstipriniet izvēlēto datumu nenodotās darba lapas.";
inline constexpr std::string_view APPROVED_CALCULATION_MISSING = "Darba lapai trūkst apstiprinātā aprēķina.";
inline constexpr std::string_view PERIOD_NEEDS_PERIODIC = "Perioda norēķins pieejams periodiskam objektam.";
inline constexpr std::string_view RESTORE_FROM_ARCHIVE_FIRST = "Vispirms atjaunojiet objektu no arhīva.";
inline constexpr std::string_view PERIOD_ALREADY_CLOSED =
    "Norēķins jau noslēgts. Labošanai izmantojiet atsevišķo pogu.";
inline constexpr std::string_view APPROVED_BILLING_MISSING = "Darba lapai trūkst apstiprinātā norēķina datu.";
inline constexpr std::string_view WORK_IN_OTHER_PERIOD = "Darbs jau iekļauts citā norēķinā.";
inline constexpr std::string_view PREPARE_PERIOD_FIRST = "Vispirms sagatavojiet norēķinu un tā PDF.";
inline constexpr std::string_view PERIOD_ACTION_INVALID = "Nederīga norēķina darbība.";
// A worksheet in a closed billing period, which runs from `from` to `to`.
inline std::string work_in_closed_period(std::string_view from, std::string_view to) {
  return "Darbs iekļauts noslēgtā norēķinā (" + std::string(from) + "\u2013" + std::string(to) +
         "). Vispirms atveriet norēķinu labošanai objekta vēsturē.";
}
// Thrown by the period guard when the work date falls inside a closed regular period; a worksheet
// that is itself a member of a closed period gets work_in_closed_period instead, which can name
// the dates.
inline constexpr std::string_view WORK_DATE_PERIOD_CLOSED =
    "Šī darba datuma norēķins jau noslēgts. Vispirms atveriet to labošanai objekta vēsturē.";
// Followed by the number of worksheets not yet approved and NOT_APPROVED_TAIL.
inline constexpr std::string_view FINISH_PENDING = "Objektu nevar pabeigt: ";
inline constexpr std::string_view ARCHIVE_PENDING = "Objektu nevar arhivēt: ";
inline constexpr std::string_view DETAILS_PENDING = "Darbu detalizāciju nevar sagatavot: ";
inline constexpr std::string_view SUMMARY_PENDING = "Kopsavilkumu nevar sagatavot: ";
// Begins with a blank because it is set right after a number; without it the digits would run into
// the next word.
inline constexpr std::string_view NOT_APPROVED_TAIL = " darba lapas vēl nav apstiprinātas.";

inline constexpr std::string_view TYPE_LOCKED_BY_HISTORY = "Objekta tipu ar norēķinu vēsturi mainīt nevar.";
inline constexpr std::string_view DELETE_HAS_HISTORY =
    "Objektam ir norēķinu vēsture; dzēšanas vietā izmantojiet arhīvu.";
inline constexpr std::string_view DELETE_CLOSED = "Pabeigtu, arhivētu vai grāmatvedībai nodotu objektu dzēst nevar.";
inline constexpr std::string_view DELETE_HAS_PDF = "Objektu nevar dzēst, jo tam jau ir grāmatvedības PDF vēsture.";

// The labels of the accounting groups and of the PDF entries kept from before manifests existed.
inline constexpr std::string_view HOUSE_GROUP_LABEL = "Mājas rēķins";
// Followed by the recipient, or by NO_RECIPIENT when none is named.
inline constexpr std::string_view INDIVIDUAL_GROUP_LABEL = "Individuālais rēķins — ";
inline constexpr std::string_view NO_RECIPIENT = "nenorādīts saņēmējs";
// The entry the start-up conversion stores, and the one the object record puts together when the manifest is empty.
inline constexpr std::string_view LEGACY_PDF_STORED_LABEL = "Iepriekšējais rēķins";
inline constexpr std::string_view LEGACY_PDF_SHOWN_LABEL = "Iepriekš ģenerēts PDF";

}  // namespace oske::objects
