#pragma once

// The texts of the spreadsheets: sheet names, column titles and the few labels of their rows, kept once here and
// used from here by the writers and their tests alike. The refusals are those of the JSON routes the exports
// mirror, raised by the operations they reuse.

namespace oske::exporter {

inline constexpr const char* REGISTER_SHEET = "Darba lapas";

// The register's columns, shared by the register export and an object's worksheets.
inline constexpr const char* COL_WORK_DATE = "Darba datums";
inline constexpr const char* COL_ID = "ID";
inline constexpr const char* COL_REVISION = "Revīzija";
inline constexpr const char* COL_ADDRESS = "Adrese";
inline constexpr const char* COL_WORKERS = "Darbinieki";
inline constexpr const char* COL_OBJECT = "Objekts";
inline constexpr const char* COL_STATUS = "Statuss";
inline constexpr const char* COL_STATE = "Stāvoklis";
inline constexpr const char* COL_SERVICES = "Pakalpojumi";
inline constexpr const char* COL_EXPENSES = "Citi izdevumi";
inline constexpr const char* COL_MECHANISM = "Mehānisms";
inline constexpr const char* COL_WORK_COEFFICIENT = "Darba koeficients";
inline constexpr const char* COL_TRANSPORT = "Transports";
inline constexpr const char* COL_SUBTOTAL = "Summa bez PVN";
inline constexpr const char* COL_VAT = "PVN";
inline constexpr const char* COL_TOTAL = "Kopā";
inline constexpr const char* COL_BILLING_TYPE = "Norēķinu veids";
inline constexpr const char* COL_RECIPIENT = "Saņēmējs";

// The period summary's sheets, named as the summary page's sections.
inline constexpr const char* SUMMARY_SHEET = "Kopsavilkums";
inline constexpr const char* PAY_SHEET = "Darbinieku samaksa";
inline constexpr const char* WORKERS_SHEET = "Darbinieki";
inline constexpr const char* TEAMS_SHEET = "Komandas";
inline constexpr const char* OBJECTS_SHEET = "Objekti";
inline constexpr const char* SERVICES_SHEET = "Pakalpojumi";

inline constexpr const char* COL_FIGURE = "Rādītājs";
inline constexpr const char* COL_VALUE = "Vērtība";
inline constexpr const char* ROW_PERIOD_FROM = "Perioda sākums";
inline constexpr const char* ROW_PERIOD_TO = "Perioda beigas";
inline constexpr const char* ROW_APPROVED_WORKS = "Apstiprinātie darbi";
inline constexpr const char* ROW_EXPENSE_LINES = "Izdevumu rindas";
inline constexpr const char* ROW_UNALLOCATED = "Nesadalītais algu fonds";
inline constexpr const char* ROW_VAT_RULE = "PVN aprēķins";
// The register counts and the money sums of the summary, keyed as in its reply and labelled as on its page.
inline constexpr const char* COUNT_ROWS[][2] = {
    {"incoming", "Ienākošās"},     {"review", "Jāpārbauda"}, {"reviewed", "Pārskatītās"},
    {"approved", "Apstiprinātās"}, {"archive", "Arhīvs"},    {"all", "Visas"},
};
inline constexpr const char* FINANCIAL_ROWS[][2] = {
    {"service_base", "Pakalpojumu bāze"},
    {"expense_total", "Izdevumi"},
    {"mechanism_amount", "Mehānisms"},
    {"work_coefficient_amount", "Darba koeficients"},
    {"transport_amount", "Transports"},
    {"subtotal", "Summa bez PVN"},
    {"vat_amount", "PVN"},
    {"total", "Kopā ar PVN"},
};

inline constexpr const char* COL_WORKER = "Darbinieks";
inline constexpr const char* COL_WORKS = "Darbi";
inline constexpr const char* COL_GROSS = "Bruto daļa";
inline constexpr const char* COL_INDIVIDUAL = "Individuāli";
inline constexpr const char* COL_INDIVIDUAL_TOTAL = "Individuāli, summa";
inline constexpr const char* COL_TEAM = "Komandā";
inline constexpr const char* COL_WORKS_TOTAL = "Darbi kopā";
inline constexpr const char* COL_TEAM_NAME = "Komanda";
inline constexpr const char* COL_SUM = "Summa";
inline constexpr const char* COL_CODE = "Kods";
inline constexpr const char* COL_NAME = "Nosaukums";
inline constexpr const char* COL_LINES = "Rindas";
inline constexpr const char* COL_QUANTITY = "Daudzums";

// An object's accounting groups: one sheet each, its worksheets and a closing row with the group's sums.
inline constexpr const char* ROW_GROUP_SUMS = "Kopā";
// The sheet that stands for the groups when they cannot be formed yet (unapproved worksheets), with the reason.
inline constexpr const char* GROUPS_REFUSED_SHEET = "Rēķini";

}  // namespace oske::exporter
