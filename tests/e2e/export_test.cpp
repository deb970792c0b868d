// The spreadsheets through HTTP: each workbook is read back from the reply (its ZIP and sheet XML) and compared
// with the JSON reply of the route it mirrors: the same rows in the same order, amounts as numeric cells equal
// to the JSON figures, dates as date cells, every Latvian letter; the same refusals. One test opens a workbook
// of each kind with LibreOffice, so another program than our reader is shown to read them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "server/objects/objects_messages.h"
#include "tests/e2e/api_client.h"
#include "tests/e2e/app_server_test.h"
#include "tests/e2e/xlsx_reader.h"

namespace oske::e2e {
namespace {

namespace fs = std::filesystem;

// Compared as the whole header value, so an added parameter such as a charset would fail.
constexpr const char* XLSX_TYPE = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// The register's column titles, in order.
const std::vector<std::string> REGISTER_HEADER = {
    "Darba datums", "ID",          "Revīzija",      "Adrese",    "Darbinieki",        "Objekts",    "Statuss",
    "Stāvoklis",    "Pakalpojumi", "Citi izdevumi", "Mehānisms", "Darba koeficients", "Transports", "Summa bez PVN",
    "PVN",          "Kopā"};
// The order is that of the last eight titles in REGISTER_HEADER: key k belongs in column 8 + k,
// from service_base in column 8 to total in column 15. Moving an entry here or a title there
// breaks the register test.
constexpr const char* AMOUNT_KEYS[] = {
    "service_base",     "expense_total", "mechanism_amount", "work_coefficient_amount",
    "transport_amount", "subtotal",      "vat_amount",       "total"};

// Builds its data through the same routes a user's requests take and holds the cell checks the
// tests share. Every test has a fresh server and database from AppServerTest, so ids and worksheet
// numbers do not carry over.
class Export : public AppServerTest {
 protected:
  // Returns the new object's id. The type decides how it is invoiced: the default is the piecework
  // kind with one sheet per group, "Periodisks" the kind with invoice periods.
  std::int64_t object(const std::string& name, const std::string& type = "Gabaldarbs") {
    ApiReply r = post("/api/objects", {{"name", name}, {"address", "Ķēniņu iela 12, Rīga"}, {"object_type", type}});
    EXPECT_EQ(r.status, 201) << r.raw.body;
    return r.body["object"]["id"].get<std::int64_t>();
  }

  // Imports a worksheet code and returns the stored row's id. Numbers follow the order of the
  // calls, so the third import in a test is TN-XL-2025-3; the register test searches for that
  // text.
  std::int64_t imported(const std::string& date, const std::string& address, Json workers, double price) {
    Worksheet w;
    w.document_id = "TN-XL-2025-" + std::to_string(++sequence_);
    w.work_date = date;
    w.address = address;
    w.workers = std::move(workers);
    w.items = {Json{{"code", "MN4.1"}, {"quantity", 3}, {"unit_price", price}, {"mechanism", false}}};
    w.expenses = {Json{{"description", "Krāsa"}, {"amount", 4.35}}};
    // In the order Worksheet::parameters documents: work coefficient 1.2, transport coefficient 1
    // at price 5, mechanism rate 10 %, VAT 21 %. Apart from the VAT rate and the transport
    // coefficient's plain 1, these are figures the defaults would leave without effect.
    w.parameters = Json::array({1.2, 1, 5, 10, 21});
    ApiReply r = post("/api/import", {{"payload", w.code()}});
    EXPECT_EQ(r.status, 201) << r.raw.body;
    return r.body["document"]["id"].get<std::int64_t>();
  }

  // Without further arguments the worksheet goes to the house invoice. With "INDIVIDUAL" the
  // recipient is given too, and it becomes part of the name of that group's sheet.
  void link(std::int64_t doc, std::int64_t obj, const std::string& type = "HOUSE", const std::string& recipient = "") {
    ApiReply r = post("/api/documents/" + std::to_string(doc) + "/object",
                      {{"object_id", obj}, {"billing_type", type}, {"billing_recipient", recipient}});
    EXPECT_EQ(r.status, 200) << r.raw.body;
  }

  // Approved by the office with its own date, address, workers and price: the effective values differ from the
  // imported ones.
  void approve(std::int64_t doc, const std::string& date, Json workers, double price) {
    // Quantity 2.5 and expense 12.40 replace the import's 3 and 4.35, so the figures differ even
    // when a test approves with the imported price. No coefficients are sent: at price 12.5 the
    // approval comes to 2.5 × 12.5 + 12.40 = 43.65 before VAT.
    Json data = {{"work_date", date},
                 {"address", "Rūpniecības iela 7–3, Rīga"},
                 {"workers", std::move(workers)},
                 {"items", Json::array({{{"service_code", "MN4.1"}, {"quantity", 2.5}, {"unit_price", price}}})},
                 {"expenses", Json::array({{{"description", "Ģipškartons"}, {"amount", 12.4}}})}};
    ApiReply r = post("/api/documents/" + std::to_string(doc) + "/approve", {{"data", data}});
    EXPECT_EQ(r.status, 200) << r.raw.body;
  }

  // The workbook of `target`, checked to be an XLSX attachment.
  Xlsx workbook(const std::string& target, std::string* disposition = nullptr) {
    ApiReply r = get(target);
    EXPECT_EQ(r.status, 200) << target << " " << r.raw.body.substr(0, 200);
    EXPECT_EQ(r.raw.header("Content-Type").value_or(""), XLSX_TYPE) << target;
    // The body is binary, so a length that matches shows that no byte was lost or converted on the
    // way.
    EXPECT_EQ(r.raw.header("Content-Length").value_or(""), std::to_string(r.raw.body.size())) << target;
    if (disposition) *disposition = r.raw.header("Content-Disposition").value_or("");
    return read_xlsx(r.raw.body);
  }

  // The reply as it came, without a check of its status; the LibreOffice test writes it to disk.
  std::string bytes(const std::string& target) { return get(target).raw.body; }

  // A sheet's header row: the titles, bold, frozen below, under an autofilter that spans the data rows, each
  // column at least as wide as its title.
  static void expect_header(const XlsxSheet& sheet, const std::vector<std::string>& titles, int data_rows) {
    // Rows and columns count from 0 here, while the addresses in the frozen pane and the
    // autofilter are spreadsheet addresses that count from 1.
    EXPECT_EQ(sheet.row(0), titles) << sheet.name;
    for (std::size_t c = 0; c < titles.size(); ++c) {
      const XlsxCell* cell = sheet.cell(0, static_cast<int>(c));
      ASSERT_NE(cell, nullptr);
      EXPECT_TRUE(cell->bold) << sheet.name << " " << titles[c];
      // size() counts UTF-8 bytes and the bound is half of that: "Revīzija" has 8 letters in 9
      // bytes, so its column must be at least 4.5 wide.
      EXPECT_GE(sheet.widths.at(static_cast<int>(c)), static_cast<double>(titles[c].size()) / 2) << titles[c];
    }
    // A2 is the first cell that scrolls: one row is frozen and no column.
    EXPECT_EQ(sheet.frozen_top_left, "A2") << sheet.name;
    // One letter is enough up to 26 columns. The register's 16 titles end at P, and the object
    // workbook's 18 end at R.
    const char last = static_cast<char>('A' + titles.size() - 1);
    // The header takes sheet row 1, so four data rows under 16 titles give "A1:P5".
    EXPECT_EQ(sheet.autofilter, std::string("A1:") + last + std::to_string(data_rows + 1)) << sheet.name;
  }

  // An amount cell: a number equal to the JSON figure, shown with two decimals and the euro sign.
  static void expect_amount(const XlsxSheet& sheet, int row, int col, const Json& figure) {
    const XlsxCell* cell = sheet.cell(row, col);
    // An ASSERT in a helper returns from the helper alone; it prevents the null dereference below,
    // and the calling test goes on with its next check.
    ASSERT_NE(cell, nullptr) << sheet.name << " row " << row << " col " << col;
    EXPECT_TRUE(cell->is_number()) << cell->value;
    // Exact equality on purpose: the number stored in the sheet must read back as the same double
    // that the JSON reply holds.
    EXPECT_EQ(cell->number(), figure.get<double>()) << sheet.name << " row " << row << " col " << col;
    // Two parts of the format are looked for instead of the whole string, so the digit grouping
    // and the place of the euro sign stay open.
    EXPECT_NE(cell->format.find("0.00"), std::string::npos) << cell->format;
    EXPECT_NE(cell->format.find("€"), std::string::npos) << cell->format;
  }
  static void expect_count(const XlsxSheet& sheet, int row, int col, const Json& figure) {
    const XlsxCell* cell = sheet.cell(row, col);
    ASSERT_NE(cell, nullptr) << sheet.name << " row " << row << " col " << col;
    // A date cell is stored as a number as well and differs by its format, so a count has to be
    // shown not to be one.
    EXPECT_TRUE(cell->is_number() && !cell->is_date()) << cell->value;
    EXPECT_EQ(cell->number(), figure.get<double>()) << sheet.name << " row " << row;
  }
  static void expect_date(const XlsxSheet& sheet, int row, int col, const Json& date) {
    const XlsxCell* cell = sheet.cell(row, col);
    ASSERT_NE(cell, nullptr) << sheet.name << " row " << row;
    EXPECT_TRUE(cell->is_date()) << cell->value << " " << cell->format;
    EXPECT_EQ(cell->format, "dd.mm.yyyy");
    // The cell shows DD.MM.YYYY, but date() gives the ISO form of the JSON replies, for example
    // 2025-05-31.
    EXPECT_EQ(cell->date(), date.get<std::string>()) << sheet.name << " row " << row;
  }

  // Increased before use, so the first worksheet of a test has number 1.
  int sequence_ = 0;
};

// Four worksheets: two linked to an object (one of them approved with office values), one linked elsewhere, one
// free; the register's filters each give the list's rows, in the list's order, with the list's figures.
TEST_F(Export, RegisterFollowsTheListWithItsFilters) {
  const std::int64_t school = object("Skolas nams Ķekavā");
  const std::int64_t other = object("Ūdensrozes māja");
  const std::int64_t a = imported("2025-05-06", "Brīvības iela 12, Rīga", {"Jānis Bērziņš", "Žanis Ēcis"}, 12.5);
  const std::int64_t b = imported("2025-05-20", "Ķēniņu iela 3", {"Līga Ņikiforova"}, 7.33);
  const std::int64_t c = imported("2025-06-02", "Čiekuru iela 1", {"Jānis Bērziņš"}, 3.1);
  imported("2025-04-30", "Ģertrūdes iela 44", {"Ōskars Šķēle"}, 99.99);
  link(a, school);
  link(b, school, "INDIVIDUAL", "Dz. 5");
  link(c, other);
  // The office date 2025-05-31 is the last day of the range asked for below, while the imported
  // date was 2025-05-20. The list and the sheet have to treat that edge alike.
  approve(b, "2025-05-31", {"Līga Ņikiforova", "Jānis Bērziņš"}, 8.2);

  // Each query goes unchanged to the list and to the export, so the list decides which rows are
  // expected. "none" stands where an object id would, and "2025-6-1" is a date without leading
  // zeros; the list must answer both with 200.
  const std::string queries[] = {
      "",
      "?view=approved",
      "?object_id=" + std::to_string(school) + "&from=2025-05-01&to=2025-05-31",
      "?object_id=none",
      "?q=Skolas",
      "?q=TN-XL-2025-3&view=all",
      "?from=2025-6-1",
  };
  for (const std::string& query : queries) {
    SCOPED_TRACE(query);
    ApiReply list = get("/api/documents" + query);
    // Stops the test at a refused query, because the comparison below needs the list's documents.
    ASSERT_EQ(list.status, 200) << list.raw.body;
    // A reference into `list`, which lives until the end of this round.
    const Json& documents = list.body["documents"];
    std::string disposition;
    const Xlsx book = workbook("/api/export/register.xlsx" + query, &disposition);
    EXPECT_TRUE(
        std::regex_match(disposition, std::regex(R"(attachment; filename="darba-lapas-\d{4}-\d{2}-\d{2}\.xlsx")")))
        << disposition;
    ASSERT_EQ(book.sheet_names(), std::vector<std::string>{"Darba lapas"});
    const XlsxSheet& sheet = book.sheet("Darba lapas");
    expect_header(sheet, REGISTER_HEADER, static_cast<int>(documents.size()));
    // last_row is the 0-based index of the last row. With the header at index 0 it equals the
    // number of data rows, and it is 0 for an empty list.
    ASSERT_EQ(sheet.last_row, static_cast<int>(documents.size()));
    for (std::size_t i = 0; i < documents.size(); ++i) {
      const Json& d = documents[i];
      const int r = static_cast<int>(i) + 1;
      expect_date(sheet, r, 0, d["effective_work_date"]);
      EXPECT_EQ(sheet.text(r, 1), d["document_id"]);
      expect_count(sheet, r, 2, d["revision"]);
      EXPECT_EQ(sheet.text(r, 3), d["effective_address"]);
      EXPECT_EQ(sheet.text(r, 4), d["workers"]);
      // Code and name share one cell with a space between them. A worksheet that is not linked has
      // a null code and must give an empty cell, not the word null.
      EXPECT_EQ(sheet.text(r, 5), d["object_code"].is_null() ? ""
                                                             : d["object_code"].get<std::string>() + " " +
                                                                   d["object_name"].get<std::string>());
      EXPECT_EQ(sheet.text(r, 6), d["status"]);
      EXPECT_EQ(sheet.text(r, 7), d["lifecycle_state"]);
      // The office's own calculation where it has one, else the imported figures; the total always the list's.
      Json amounts = d;
      // The list's own amount fields hold the imported figures even for a worksheet with office
      // data. The parts of the office calculation are therefore fetched from the document route.
      if (!d["office_state"].is_null()) {
        amounts = get("/api/documents/" + std::to_string(d["id"].get<int>()))
                      .body["document"]["office"]["data"]["calculations"];
        // Ties the two sources together: the detail's total has to be the list's effective total
        // before its parts are used as expected values.
        EXPECT_EQ(amounts["total"], d["effective_total"]);
      }
      // The last round, k = 7, checks column 15 against the calculation's total; the line after
      // the loop checks the same cell against the list's effective total.
      for (int k = 0; k < 8; ++k) expect_amount(sheet, r, 8 + k, amounts[AMOUNT_KEYS[k]]);
      expect_amount(sheet, r, 15, d["effective_total"]);
    }
  }
  // The office's values are in the sheet, not the imported ones: date, address, workers of the approval.
  const XlsxSheet approved = workbook("/api/export/register.xlsx?view=approved").sheet("Darba lapas");
  // Of the four worksheets only b was approved. Its import had the address "Ķēniņu iela 3", one
  // worker and the date 2025-05-20, so the values below can come only from the approval.
  ASSERT_EQ(approved.last_row, 1);
  EXPECT_EQ(approved.row(1)[3], "Rūpniecības iela 7–3, Rīga");
  // The names are joined by a comma without a space, in the order in which the approval gave them.
  EXPECT_EQ(approved.row(1)[4], "Līga Ņikiforova,Jānis Bērziņš");
  EXPECT_EQ(approved.cell(1, 0)->date(), "2025-05-31");
}

TEST_F(Export, RegisterRefusesAsTheList) {
  imported("2025-05-06", "Brīvības iela 12", {"Jānis Bērziņš"}, 1);
  // The refusals cover an unknown view, an id and a limit that are not numbers, a day that does
  // not exist, a date in the local notation and a range that ends before it starts.
  for (const char* query : {"?view=done", "?object_id=abc", "?from=2025-02-30", "?to=31.05.2025",
                            "?from=2025-05-02&to=2025-05-01", "?limit=abc"}) {
    ApiReply list = get(std::string("/api/documents") + query);
    ApiReply sheet = get(std::string("/api/export/register.xlsx") + query);
    // Fixes the list's status first; comparing the two replies alone would also pass if both
    // accepted the query.
    EXPECT_EQ(list.status, 500) << query;
    EXPECT_EQ(sheet.status, list.status) << query;
    EXPECT_EQ(sheet.body, list.body) << query;
  }
  // Nothing is left in the data root's scratch folder, refused or sent.
  get("/api/export/register.xlsx");
  // is_empty throws when the folder does not exist, so this also requires that tmp is there. By
  // now it has seen refused exports and one that was sent.
  EXPECT_TRUE(fs::is_empty(root() / "tmp"));
}

TEST_F(Export, SummaryHasThePeriodsFigures) {
  const std::int64_t school = object("Skolas nams Ķekavā");
  const std::int64_t a = imported("2025-05-06", "Brīvības iela 12", {"Jānis Bērziņš"}, 12.5);
  const std::int64_t b = imported("2025-05-20", "Ķēniņu iela 3", {"Līga Ņikiforova"}, 7.33);
  const std::int64_t c = imported("2025-06-02", "Čiekuru iela 1", {"Jānis Bērziņš"}, 3.1);
  for (std::int64_t doc : {a, b, c}) link(doc, school);
  // Approved on 6 May, 21 May and, for c, 2 June: two of the three fall inside the May range asked
  // for below.
  approve(a, "2025-05-06", {"Jānis Bērziņš"}, 12.5);
  approve(b, "2025-05-21", {"Līga Ņikiforova", "Jānis Bērziņš"}, 7.33);
  approve(c, "2025-06-02", {"Žanis Ēcis"}, 3.1);                         // outside the period
  imported("2025-05-09", "Ģertrūdes iela 44", {"Ōskars Šķēle"}, 99.99);  // counted, not approved

  // The start is written without leading zeros; the file name checked below has it as 2025-05-01.
  const std::string range = "?from=2025-5-1&to=2025-05-31";
  const Json summary = get("/api/summary" + range).body;
  std::string disposition;
  const Xlsx book = workbook("/api/export/summary.xlsx" + range, &disposition);
  EXPECT_EQ(disposition, "attachment; filename=\"kopsavilkums-2025-05-01-2025-05-31.xlsx\"");
  EXPECT_EQ(book.sheet_names(), (std::vector<std::string>{"Kopsavilkums", "Darbinieku samaksa", "Darbinieki",
                                                          "Komandas", "Objekti", "Pakalpojumi"}));

  const XlsxSheet& overview = book.sheet("Kopsavilkums");
  // The 20 rows are two dates, six control counts, the approved count, eight amounts, the expense
  // count, the unallocated pay and the VAT rule. A new row in the sheet changes this number and
  // the positions that follow it.
  expect_header(overview, {"Rādītājs", "Vērtība"}, 20);
  expect_date(overview, 1, 1, summary["period"]["from"]);
  expect_date(overview, 2, 1, summary["period"]["to"]);
  // Runs down the sheet: rows 3 to 8 are the control counts, 9 the approved count, 10 to 17 the
  // amounts, 18 the expense count, 19 the unallocated pay and 20 the VAT rule. The keys in the
  // loops must therefore stay in the sheet's order.
  int r = 3;
  for (const char* key : {"incoming", "review", "reviewed", "approved", "archive", "all"}) {
    expect_count(overview, r++, 1, summary["control"][key]);
  }
  EXPECT_EQ(overview.text(3, 0), "Ienākošās");
  expect_count(overview, r++, 1, summary["approved_work_count"]);
  for (const char* key : {"service_base", "expense_total", "mechanism_amount", "work_coefficient_amount",
                          "transport_amount", "subtotal", "vat_amount", "total"}) {
    expect_amount(overview, r++, 1, summary["financials"][key]);
  }
  EXPECT_EQ(overview.text(17, 0), "Kopā ar PVN");
  expect_count(overview, r++, 1, summary["expense_count"]);
  expect_amount(overview, r++, 1, summary["payroll_unallocated"]);
  // The last row, a text: r has reached 20 and is not increased again.
  EXPECT_EQ(overview.text(r, 1), summary["vat_rule"]);
  // The comparisons above only show that sheet and JSON agree; this fixes the figure itself, a and
  // b without the June worksheet.
  EXPECT_EQ(summary["approved_work_count"], 2);

  // Every list as its sheet: one row per entry, in the reply's order.
  struct ListSheet {
    // The position of an entry in `cells` is its column, so `header` and `cells` need the same
    // length and order.
    const char* sheet;
    const char* list;
    std::vector<std::string> header;
    std::vector<std::pair<const char*, char>> cells;  // key, kind: t text, n count, e euro, q quantity
  };
  const ListSheet lists[] = {
      {"Darbinieku samaksa",
       "payroll_workers",
       {"Darbinieks", "Darbi", "Bruto daļa"},
       {{"name", 't'}, {"work_count", 'n'}, {"gross", 'e'}}},
      {"Darbinieki",
       "workers",
       {"Darbinieks", "Individuāli", "Individuāli, summa", "Komandā", "Darbi kopā"},
       {{"name", 't'}, {"individual_count", 'n'}, {"individual_total", 'e'}, {"team_count", 'n'}, {"work_count", 'n'}}},
      {"Komandas", "teams", {"Komanda", "Darbi", "Summa"}, {{"name", 't'}, {"work_count", 'n'}, {"total", 'e'}}},
      {"Objekti",
       "objects",
       {"Kods", "Objekts", "Darbi", "Summa"},
       {{"object_code", 't'}, {"name", 't'}, {"work_count", 'n'}, {"total", 'e'}}},
      {"Pakalpojumi",
       "services",
       {"Kods", "Nosaukums", "Rindas", "Daudzums", "Summa"},
       {{"code", 't'}, {"name", 't'}, {"line_count", 'n'}, {"quantity", 'q'}, {"amount", 'e'}}},
  };
  for (const ListSheet& l : lists) {
    SCOPED_TRACE(l.sheet);
    const XlsxSheet& sheet = book.sheet(l.sheet);
    const Json& entries = summary[l.list];
    // With an empty list the loops below would compare nothing and pass, so the data above has to
    // give every list at least one entry.
    ASSERT_FALSE(entries.empty());
    expect_header(sheet, l.header, static_cast<int>(entries.size()));
    ASSERT_EQ(sheet.last_row, static_cast<int>(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
      for (std::size_t k = 0; k < l.cells.size(); ++k) {
        const auto [key, kind] = l.cells[k];
        const int row = static_cast<int>(i) + 1, col = static_cast<int>(k);
        if (kind == 't') {
          EXPECT_EQ(sheet.text(row, col), entries[i][key]) << key;
        } else if (kind == 'n') {
          expect_count(sheet, row, col, entries[i][key]);
        } else if (kind == 'e') {
          expect_amount(sheet, row, col, entries[i][key]);
        } else {
          // A quantity may be a fraction such as 2.5, so its value is compared without asking for
          // the count or euro form.
          EXPECT_EQ(sheet.cell(row, col)->number(), entries[i][key].get<double>());
        }
      }
    }
  }
  // The approval named Līga first and Jānis second; the team's name has them the other way round,
  // so it does not follow the order of entry.
  EXPECT_EQ(book.sheet("Komandas").text(1, 0), "Jānis Bērziņš + Līga Ņikiforova");

  ApiReply bad = get("/api/export/summary.xlsx?from=01.05.2025");
  EXPECT_EQ(bad.status, 500);
  EXPECT_EQ(bad.body, get("/api/summary?from=01.05.2025").body);
}

// A piecework object: its worksheets with billing type and recipient, a sheet per accounting group whose
// closing row adds up (as a formula and as its stored figure) to the group's sums; until every worksheet is
// approved the groups cannot be formed, and the workbook says why.
TEST_F(Export, PieceworkObjectHasItsGroups) {
  const std::int64_t school = object("Skolas nams Ķekavā");
  const std::int64_t a = imported("2025-05-06", "Brīvības iela 12", {"Jānis Bērziņš"}, 12.5);
  const std::int64_t b = imported("2025-05-20", "Ķēniņu iela 3", {"Līga Ņikiforova"}, 7.33);
  const std::int64_t c = imported("2025-05-22", "Čiekuru iela 1", {"Jānis Bērziņš"}, 3.1);
  link(a, school);
  // The recipient is long enough for the sheet name to be cut, which the list of sheet names below
  // relies on.
  link(b, school, "INDIVIDUAL", "Dz. 5 — Ērglis");
  link(c, school);
  approve(a, "2025-05-06", {"Jānis Bērziņš"}, 12.5);
  // c is left without approval here, and that single worksheet holds back the groups of the whole
  // object.
  approve(b, "2025-05-21", {"Līga Ņikiforova"}, 7.33);
  const std::string target = "/api/export/objects/" + std::to_string(school) + ".xlsx";

  Xlsx pending = workbook(target);
  // In place of the group sheets there is one sheet that carries the reason; the worksheets
  // themselves are exported all the same.
  EXPECT_EQ(pending.sheet_names(), (std::vector<std::string>{"Darba lapas", "Rēķini"}));
  EXPECT_EQ(pending.sheet("Rēķini").text(1, 0),
            "Darbu detalizāciju nevar sagatavot: 1 darba lapas vēl nav apstiprinātas.");

  approve(c, "2025-05-23", {"Jānis Bērziņš"}, 3.1);
  // Read after the last approval, so that the record and the workbook describe the same state.
  const Json record = get("/api/objects/" + std::to_string(school)).body["object"];
  std::string disposition;
  const Xlsx book = workbook(target, &disposition);
  const std::string code = record["object_code"].get<std::string>();
  // The name is sent twice. The plain form is ASCII: spaces become hyphens and "Ķekavā" becomes
  // "Kekava". The filename* form keeps the real name as percent-encoded UTF-8, where Ķ is %C4%B6
  // and ā is %C4%81.
  EXPECT_EQ(disposition, "attachment; filename=\"objekts-" + code + "-Skolas-nams-Kekava.xlsx\"; filename*=UTF-8''" +
                             code + "%20Skolas%20nams%20%C4%B6ekav%C4%81.xlsx");
  // Sheet names may have at most 31 characters. "Individuālais rēķins — Dz. 5 — " is exactly 31,
  // letters counted and not bytes, so "Ērglis" is cut off and the trailing space stays.
  EXPECT_EQ(book.sheet_names(),
            (std::vector<std::string>{"Darba lapas", "Mājas rēķins", "Individuālais rēķins — Dz. 5 — "}));

  const XlsxSheet& works = book.sheet("Darba lapas");
  // The object's sheet has the register's columns and two more, which land in columns 16 and 17.
  std::vector<std::string> header = REGISTER_HEADER;
  header.insert(header.end(), {"Norēķinu veids", "Saņēmējs"});
  const Json& documents = record["documents"];
  expect_header(works, header, static_cast<int>(documents.size()));
  ASSERT_EQ(works.last_row, 3);
  for (std::size_t i = 0; i < documents.size(); ++i) {
    const int r = static_cast<int>(i) + 1;
    EXPECT_EQ(works.text(r, 1), documents[i]["document_id"]);
    expect_date(works, r, 0, documents[i]["work_date"]);
    expect_amount(works, r, 15, documents[i]["total"]);
    EXPECT_EQ(works.text(r, 16), documents[i]["billing_type"]);
    EXPECT_EQ(works.text(r, 17), documents[i]["billing_recipient"]);
  }

  // Each group's rows and its closing sums: SUM formulas whose stored results are the group's rounded sums, and
  // the two groups together make the object's total.
  double total = 0;
  // a and c were linked as HOUSE and share the first group, b has the individual one, hence two
  // rows and one.
  for (const auto& [sheet_name, rows] :
       {std::pair<std::string, int>{"Mājas rēķins", 2}, {"Individuālais rēķins — Dz. 5 — ", 1}}) {
    SCOPED_TRACE(sheet_name);
    const XlsxSheet& group = book.sheet(sheet_name);
    EXPECT_EQ(group.row(0), (std::vector<std::string>{"Darba datums", "ID", "Revīzija", "Adrese", "Darbinieki",
                                                      "Pakalpojumi", "Darba koeficients", "Mehānisms", "Transports",
                                                      "Citi izdevumi", "Summa bez PVN", "PVN", "Kopā"}));
    ASSERT_EQ(group.last_row, rows + 1);
    // The filter ends above the closing row, so filtering or sorting leaves the sums in place.
    // With two worksheets it is A1:M3 and the sums stand in sheet row 4.
    EXPECT_EQ(group.autofilter, "A1:M" + std::to_string(rows + 1));
    // The 0-based index of the closing row: the header and `rows` worksheets come before it.
    const int sums = rows + 1;
    EXPECT_EQ(group.text(sums, 0), "Kopā");
    // Columns 5 to 12 are F to M, from the services to the total with VAT; the columns before them
    // hold the date and the texts.
    for (int col = 5; col <= 12; ++col) {
      const XlsxCell* cell = group.cell(sums, col);
      ASSERT_NE(cell, nullptr);
      const std::string column(1, static_cast<char>('A' + col));
      // The range covers the data rows and not the closing row itself: two worksheets give
      // "SUM(F2:F3)", a single one "SUM(F2)" without a colon.
      EXPECT_EQ(cell->formula, "SUM(" + column + "2" + (rows > 1 ? ":" + column + std::to_string(rows + 1) : "") + ")");
      EXPECT_TRUE(cell->bold);
      double added = 0;
      for (int r = 1; r <= rows; ++r) added += group.cell(r, col)->number();
      // Adding doubles can leave a tiny binary remainder, so the sum is rounded to cents before it
      // is compared with the stored result.
      EXPECT_EQ(cell->number(), std::round(added * 100) / 100) << col;
    }
    // The closing row is left out, because its first cell holds the word "Kopā" and not a date.
    for (int r = 1; r <= rows; ++r) EXPECT_TRUE(group.cell(r, 0)->is_date());
    total += group.cell(sums, 12)->number();
  }
  // The group totals are added here as doubles, so the last bits may differ from the server's own
  // sum; this comparison allows for that.
  EXPECT_DOUBLE_EQ(total, record["total_sum"].get<double>());

  ApiReply missing = get("/api/export/objects/9999.xlsx");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, Json({{"error", std::string(objects::OBJECT_NOT_FOUND)}}));
  // The same status as for the missing object, but for another reason; the next check tells them
  // apart by the body.
  EXPECT_EQ(get("/api/export/objects/1.pdf").status, 404);
  EXPECT_TRUE(get("/api/export/objects/1.pdf").body.is_null());  // no such route: the plain page
}

// A periodic object: the invoice batch named by period_id holds its own worksheets; the current period the
// others; a period of another object is refused as the object route refuses it.
TEST_F(Export, PeriodicObjectByPeriod) {
  const std::int64_t house = object("Ūdensrozes māja", "Periodisks");
  const std::int64_t elsewhere = object("Cita māja", "Periodisks");
  const std::int64_t a = imported("2025-05-06", "Brīvības iela 12", {"Jānis Bērziņš"}, 12.5);
  const std::int64_t b = imported("2025-05-20", "Ķēniņu iela 3", {"Līga Ņikiforova"}, 7.33);
  const std::int64_t c = imported("2025-06-03", "Čiekuru iela 1", {"Jānis Bērziņš"}, 3.1);
  for (std::int64_t doc : {a, b, c}) link(doc, house);
  approve(a, "2025-05-06", {"Jānis Bērziņš"}, 12.5);
  // The office date 2025-05-21 still lies in May, so a and b fall into the batch prepared below
  // and c, dated 3 June, does not.
  approve(b, "2025-05-21", {"Līga Ņikiforova"}, 7.33);
  approve(c, "2025-06-03", {"Jānis Bērziņš"}, 3.1);
  ApiReply batch = post("/api/objects/" + std::to_string(house) + "/prepare-invoice",
                        {{"date_from", "2025-05-01"}, {"date_to", "2025-05-31"}});
  ASSERT_EQ(batch.status, 200) << batch.raw.body;
  // The reply to prepare-invoice names the new batch; its id selects the batch in both routes from
  // here on.
  const std::int64_t period = batch.body["object"]["period_id"].get<std::int64_t>();

  const std::string query = "?period_id=" + std::to_string(period);
  const Json record = get("/api/objects/" + std::to_string(house) + query).body["object"];
  ASSERT_EQ(record["document_count"], 2);
  std::string disposition;
  const Xlsx book = workbook("/api/export/objects/" + std::to_string(house) + ".xlsx" + query, &disposition);
  // With a period the file name ends in its two dates, which sets the exports of one object's
  // batches apart.
  EXPECT_NE(disposition.find("-2025-05-01-2025-05-31.xlsx\""), std::string::npos) << disposition;
  // Ū is C5 AA in UTF-8, so this finds the real name in the encoded form of the file name.
  EXPECT_NE(disposition.find("%C5%AAdensrozes"), std::string::npos) << disposition;
  EXPECT_EQ(book.sheet_names(), (std::vector<std::string>{"Darba lapas", "Mājas rēķins"}));
  const XlsxSheet& works = book.sheet("Darba lapas");
  ASSERT_EQ(works.last_row, 2);
  for (int r = 1; r <= 2; ++r) {
    // Sheet rows start at 1 below the header and the JSON array at 0, hence r - 1.
    EXPECT_EQ(works.text(r, 1), record["documents"][static_cast<std::size_t>(r - 1)]["document_id"]);
  }
  const XlsxSheet& group = book.sheet("Mājas rēķins");
  ASSERT_EQ(group.last_row, 3);
  // Row 3 is the closing row after two worksheets, and column 12 the total with VAT. The sum is
  // rounded to cents because expect_amount compares exactly.
  expect_amount(
      group, 3, 12,
      Json(std::round((record["documents"][0]["total"].get<double>() + record["documents"][1]["total"].get<double>()) *
                      100) /
           100));

  // The period exists but belongs to the other object, so knowing a valid period id is not enough
  // to read it through a different object.
  const std::string foreign = "/api/objects/" + std::to_string(elsewhere) + "?period_id=" + std::to_string(period);
  ApiReply refused =
      get("/api/export/objects/" + std::to_string(elsewhere) + ".xlsx?period_id=" + std::to_string(period));
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.body, get(foreign).body);
  // The comparison with the object route shows that both refuse alike; this one fixes which
  // message they give.
  EXPECT_EQ(refused.body, Json({{"error", objects::PERIOD_NOT_FOUND}}));
}

// LibreOffice reads each kind of workbook: converted to CSV (its first sheet), the rows hold our texts, letters
// and figures.
TEST_F(Export, LibreOfficeReadsEachWorkbook) {
  if (!fs::exists("/usr/bin/soffice")) GTEST_SKIP() << "LibreOffice (libreoffice-calc-nogui) is not installed";
  const std::int64_t school = object("Skolas nams Ķekavā");
  const std::int64_t a = imported("2025-05-06", "Brīvības iela 12", {"Jānis Bērziņš"}, 12.5);
  link(a, school);
  // The office date is a day later than the imported one, so the date found in the CSV shows which
  // of the two was exported.
  approve(a, "2025-05-07", {"Jānis Bērziņš", "Līga Ņikiforova"}, 12.5);

  const fs::path dir = root() / "libreoffice";
  // Creates the folder above it as well, so the workbooks can be written right after.
  fs::create_directories(dir / "home");
  const std::pair<const char*, std::string> files[] = {
      {"register.xlsx", "/api/export/register.xlsx"},
      {"summary.xlsx", "/api/export/summary.xlsx"},
      {"object.xlsx", "/api/export/objects/" + std::to_string(school) + ".xlsx"},
  };
  std::string names;
  for (const auto& [name, target] : files) {
    // The temporary stream closes at the end of this statement, so each workbook is complete on
    // disk before LibreOffice starts.
    std::ofstream(dir / name, std::ios::binary) << bytes(target);
    // Quoted for the shell, as the names become part of one command line.
    names += " '" + (dir / name).string() + "'";
  }
  // A profile of its own, so that runs beside each other (and the user's own LibreOffice) never share one.
  const std::string command = "cd '" + dir.string() + "' && HOME='" + (dir / "home").string() +
                              "' timeout 180 soffice --headless --norestore -env:UserInstallation=file://" +
                              (dir / "profile").string() +
                              " --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76,1' --outdir '" + dir.string() +
                              "'" + names + " > soffice.log 2>&1";
  // A conversion that fails or runs into the 180 second timeout stops the test here, before it
  // looks for CSV files that may not exist.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  auto csv = [&](const char* name) {
    // LibreOffice names its output after the input: register.xlsx becomes register.csv in the same
    // folder.
    std::ifstream in(dir / (fs::path(name).stem().string() + ".csv"), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  const std::string reg = csv("register.xlsx");
  EXPECT_NE(reg.find("\"Darba datums\",\"ID\",\"Revīzija\""), std::string::npos) << reg;
  EXPECT_NE(reg.find("TN-XL-2025-1"), std::string::npos) << reg;
  EXPECT_NE(reg.find("\"Jānis Bērziņš,Līga Ņikiforova\""), std::string::npos) << reg;
  EXPECT_NE(reg.find("\n07.05.2025,"), std::string::npos) << reg;  // a date cell (not quoted text) shown DD.MM.YYYY
  // 2.5 × 12.50 + 12.40 = 43.65, and with 21 % VAT 52.8165, shown as 52.82. The import's quantity
  // 3 and expense 4.35 would give another total.
  EXPECT_NE(reg.find(",52.82 €"), std::string::npos) << reg;       // the total, a number in the euro format
  const std::string summary = csv("summary.xlsx");
  // The summary was requested without a range; the one approved worksheet is counted in it.
  EXPECT_NE(summary.find("\"Apstiprinātie darbi\",1"), std::string::npos) << summary;
  const std::string object_csv = csv("object.xlsx");
  EXPECT_NE(object_csv.find("Skolas nams Ķekavā"), std::string::npos) << object_csv;
  EXPECT_NE(object_csv.find("\"HOUSE\""), std::string::npos) << object_csv;
}

}  // namespace
}  // namespace oske::e2e
