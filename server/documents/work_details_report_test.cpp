#include "server/documents/work_details_report.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "common_core/core/errors.h"
#include "server/documents/pdf_canvas.h"
#include "server/documents/pdf_test_support.h"

namespace oske::documents {
namespace {

using namespace testing;

class WorkDetailsReportTest : public ::testing::Test {
 protected:
  fs::path draw(const Json& group, const std::string& name = "details.pdf") {
    fs::path file = dir_.path() / name;
    generate_work_details_report_pdf(object_, group, file, accounting_unicode_font());
    return file;
  }

  store::testing::TempDir dir_;
  Json object_ = object_record();
};

TEST_F(WorkDetailsReportTest, LongWorkTableRepeatsItsHeaderAndNeverSplitsARow) {
  Json first = worksheet("TN-A-2025-0001", "2025-05-03", 70, 2);
  first["revision"] = 2;
  first["workers"] = Json::array({"Jānis Bērziņš", "Ķārlis <b>Ļaudis</b> & Co"});
  first["address"] = "Ķēniņu iela 12 <k-2> & pagalms";
  first["work_coefficient"] = 1.2;
  first["mechanism_rate"] = 10;
  first["transport_price"] = 2.5;
  first["items"][3]["mechanism"] = true;
  first["items"][4] = Json{{"quantity", 1.5}, {"unit_price", 4}};  // no name, no code, no unit, no line_total
  first["calculations"]["expense_total"] = 11.0;
  Json second = worksheet("TN-A-2025-0002", "2025-05-04", 0);
  second["workers"] = Json::array();
  second["address"] = "";
  fs::path pdf = draw(group("HOUSE", "", Json::array({first, second})));

  const int pages = page_count(pdf);
  ASSERT_GE(pages, 3);
  expect_sound_pdf(pdf, "Veikto darbu detalizācija — Mājas rēķins", pages);
  // cairo embeds the one face as a WinAnsi and a CID subset; bold is drawn with it too, so nothing else appears.
  std::string fonts = run("pdffonts " + quoted(pdf)).out;
  EXPECT_EQ(count_of(fonts, "\n"), 4u) << fonts;

  std::string text = pdf_text(pdf);
  // A few of the page's longer lines are written in two parts, not as two entries.
  // NOLINTBEGIN(bugprone-suspicious-missing-comma)
  for (const char* expected : {"OSKE TROMBEL",
                               "VEIKTO DARBU DETALIZĀCIJA",
                               "Mājas rēķins · pielikums rēķina pamatojumam",
                               "ĪPAŠUMS / ADRESE",
                               "PERIODS",
                               "Ķēniņu iela 12, Rīga",
                               "01.05.2025 - 31.05.2025",
                               "OBJEKTA ID",
                               "OBJ-2025-0003",
                               "NORĒĶINS",
                               "1. darba lapa · 03.05.2025 · TN-A-2025-0001 · Rev.2",
                               "Darbinieki: Jānis Bērziņš, Ķārlis <b>Ļaudis</b> & Co",
                               "Darba vieta: Ķēniņu iela 12 <k-2> & pagalms",
                               "Santehnikas darbi Nr. 1",
                               "SK-100 · gab.",
                               "10.00 EUR",
                               "Jā",
                               "Nē",
                               "1,5",
                               "6.00 EUR",
                               "Materiāli 2",
                               "5.50 EUR",
                               "Darba koeficients: 1.2 · Transporta koeficients: 1 · Transporta pamatcena: 2.50 EUR · "
                               "Mehānismu likme: 10% · PVN: 21%",
                               "Darba lapas aprēķins",
                               "Koeficientu piemaksas",
                               "Amortizācija",
                               "Kopā bez PVN",
                               "Kopsumma",
                               "2. darba lapa · 04.05.2025 · TN-A-2025-0002 · Rev.1",
                               "Darbinieki: —",
                               "Darba vieta: —",
                               "Darbu rindas nav saglabātas šajā apstiprinājuma",
                               "momentuzņēmumā.",
                               "Objekta kopsavilkums",
                               "Detalizācija sagatavota no biroja apstiprinātajām darba lapām."}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected;
  }
  // NOLINTEND(bugprone-suspicious-missing-comma)
  // The line without name or code is named "Pakalpojums" and has no code line.
  EXPECT_EQ(count_of(text, "Pakalpojums"), static_cast<std::size_t>(pages) + 1) << text;
  // Expenses: the first worksheet's table header and calculation row, and the summary's row; none for the second.
  EXPECT_EQ(count_of(text, "Citi izdevumi"), 3u);

  const auto words = pdf_words(pdf);
  // Every word within the margins: 16 mm at the sides, 15 mm above and below.
  for (const Word& w : words) {
    EXPECT_GE(w.x_min, 16 * MM - 0.5) << w.text;
    EXPECT_LE(w.x_max, PAGE_W - 16 * MM + 0.5) << w.text;
    EXPECT_GE(w.y_min, 15 * MM - 0.5) << w.text;
    EXPECT_LE(w.y_max, PAGE_H - 15 * MM + 0.5) << w.text;
  }
  // The header row opens the work table on every page it continues on, above that page's rows.
  std::map<int, double> first_row_top;
  std::map<std::string, int> name_page;  // "Nr. 12" → page of the service name
  for (std::size_t i = 0; i + 2 < words.size(); ++i) {
    if (words[i].text == "Santehnikas" && words[i + 2].text == "Nr.") {
      const int page = words[i].page;
      if (!first_row_top.count(page)) first_row_top[page] = words[i].y_min;
      name_page["SK-" + std::to_string(99 + std::stoi(words[i + 3].text))] = page;
    }
  }
  ASSERT_GE(first_row_top.size(), 2u);
  for (const auto& [page, top] : first_row_top) {
    auto headers = words_named(words, "Pakalpojums", page);
    ASSERT_FALSE(headers.empty()) << "page " << page;
    EXPECT_LT(headers.front().y_max, top) << "page " << page;
    EXPECT_FALSE(words_named(words, "Daudzums", page).empty());
  }
  // A row's code line stays on the page of its name.
  std::size_t checked = 0;
  for (const Word& w : words) {
    auto it = name_page.find(w.text);
    if (it == name_page.end()) continue;
    EXPECT_EQ(w.page, it->second) << w.text;
    ++checked;
  }
  EXPECT_GE(checked, 60u);
}

TEST_F(WorkDetailsReportTest, IndividualGroupWithoutExpensesOnOnePage) {
  Json only = worksheet("TN-B-2025-0007", "2025-05-09", 2);
  only["items"][0]["catalog_name"] = nullptr;  // the code stands in for the name
  fs::path pdf = draw(group("INDIVIDUAL", "Dz. 5", Json::array({only})));
  expect_sound_pdf(pdf, "Veikto darbu detalizācija — Individuālais rēķins — Dz. 5", 1);
  std::string text = pdf_text(pdf);
  EXPECT_NE(text.find("Individuālais rēķins — Dz. 5 · pielikums rēķina pamatojumam"), std::string::npos) << text;
  EXPECT_EQ(text.find("Citi izdevumi"), std::string::npos);
  EXPECT_EQ(count_of(text, "SK-100"), 2u);  // as the name and on the code line
}

const Frame DETAILS_FRAME{16 * MM - 0.5, 15 * MM - 0.5, PAGE_W - 16 * MM + 0.5, PAGE_H - 15 * MM + 0.5};

// Each page that shows a work table or a "Darba lapas aprēķins" names its worksheet above them.
void expect_tables_under_their_worksheet(const fs::path& pdf) {
  const std::vector<Word> words = pdf_words(pdf);
  std::map<int, double> heading_top;
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i + 1].text == "darba" && words[i + 1].page == words[i].page && !heading_top.count(words[i].page) &&
        i + 2 < words.size() && words[i + 2].text == "lapa") {
      heading_top[words[i].page] = words[i].y_min;
    }
  }
  for (std::size_t i = 0; i + 2 < words.size(); ++i) {
    const bool calculation =
        words[i].text == "Darba" && words[i + 1].text == "lapas" && words[i + 2].text == "aprēķins";
    const bool work_table = words[i].text == "Pakalpojums" && words[i + 1].text == "Daudzums";
    if (!calculation && !work_table) continue;
    const int page = words[i].page;
    ASSERT_TRUE(heading_top.count(page)) << words[i].text << " on page " << page << " without its worksheet";
    EXPECT_LT(heading_top[page], words[i].y_min) << words[i].text << " on page " << page;
  }
}

TEST_F(WorkDetailsReportTest, StressTextsStayApartInsideTheFrameAndEveryProductChecks) {
  object_ = stress_object();
  Json documents = Json::array();
  for (int w = 0; w < 4; ++w) {
    documents.push_back(stress_worksheet("TN-ĀŽ-2026-00000" + std::to_string(w + 1), "2026-11-19", 8 + 6 * w, w % 2));
  }
  fs::path pdf = draw(group("INDIVIDUAL", STRESS_PERSON, documents));
  expect_sound_pdf(pdf, "Veikto darbu detalizācija — Individuālais rēķins — " + STRESS_PERSON, page_count(pdf));
  expect_clean_layout(pdf, DETAILS_FRAME, Setting::kKerned);
  expect_tables_under_their_worksheet(pdf);
  const std::string text = pdf_text(pdf);
  EXPECT_EQ(expect_products_check(text, REPORT_ROW), 8u + 14 + 20 + 26) << text;
  EXPECT_NE(text.find("2.675 EUR"), std::string::npos);
}

// Worksheets of every length around a page: none leaves its tables on a page without its heading.
TEST_F(WorkDetailsReportTest, TablesAtThePageEndStayWithTheirWorksheet) {
  for (int rows = 4; rows <= 40; rows += 3) {
    SCOPED_TRACE(rows);
    Json documents = Json::array();
    for (int w = 0; w < 4; ++w) {
      documents.push_back(worksheet("TN-A-2026-000" + std::to_string(w + 1), "2026-11-19", rows + 5 * w, w % 2));
    }
    fs::path pdf = draw(group("HOUSE", "", documents));
    expect_clean_layout(pdf, DETAILS_FRAME, Setting::kKerned);
    expect_tables_under_their_worksheet(pdf);
    fs::remove(pdf);
  }
}

TEST_F(WorkDetailsReportTest, UnregisteredFontLeavesNoFile) {
  accounting_unicode_font();
  fs::path file = dir_.path() / "refused.pdf";
  EXPECT_THROW(generate_work_details_report_pdf(object_, group("HOUSE", "", Json::array()), file, "Helvetica"),
               ValidationError);
  EXPECT_TRUE(files_in(dir_.path()).empty());
}

}  // namespace
}  // namespace oske::documents
