#include "server/documents/house_invoice.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "common_core/core/errors.h"
#include "server/documents/documents_messages.h"
#include "server/documents/pdf_canvas.h"
#include "server/documents/pdf_test_support.h"

namespace oske::documents {
namespace {

using namespace testing;

class HouseInvoiceTest : public ::testing::Test {
 protected:
  fs::path draw(const Json& documents, const std::string& name = "house.pdf") {
    fs::path file = dir_.path() / name;
    Json details = Json::array({group("HOUSE", "", documents), group("INDIVIDUAL", "Dz. 5", Json::array())});
    generate_compact_house_invoice_pdf(object_, group("HOUSE", "", documents), details, file, accounting_unicode_font(),
                                       stamp_time());
    return file;
  }

  store::testing::TempDir dir_;
  Json object_ = object_record();
};

TEST_F(HouseInvoiceTest, TwoWorksheetsWithEveryKindOfRow) {
  Json first = worksheet("TN-A-2025-0001", "2025-05-03", 2, 1);
  first["revision"] = 2;
  first["workers"] = Json::array({"Jānis Bērziņš", "Ķārlis Ļaudis"});
  first["mechanism_rate"] = 10;
  first["transport_coefficient"] = 1.25;
  first["work_coefficient"] = 1.5;
  first["items"][1]["mechanism"] = true;
  first["items"].push_back(Json{{"quantity", 1.25}, {"unit_price", 4}, {"line_total", 0}});  // no name, no code
  first["items"].push_back(Json{{"code", "ZZ-9"}, {"quantity", 2.0}, {"unit_price", 3}});    // no line_total
  first["calculations"]["expense_total"] = 5.5;
  Json second = worksheet("TN-A-2025-0002", "2025-05-04", 1);
  second["workers"] = Json::array();
  second["transport_coefficient"] = nullptr;

  fs::path pdf = draw(Json::array({first, second}));
  // The object summary no longer fits under the second worksheet and opens page 2.
  expect_sound_pdf(pdf, "Mājas rēķins", 2);
  std::string text = pdf_text(pdf);
  EXPECT_NE(pdf_text(pdf, 2).find("OBJEKTA KOPSAVILKUMS"), std::string::npos);
  EXPECT_NE(pdf_text(pdf, 2).find("Turpinājums"), std::string::npos);
  EXPECT_EQ(pdf_text(pdf, 2).find("Summa"), std::string::npos);
  for (const char* expected : {"OSKE TROMBEL",
                               "Rēķins par veiktajiem darbiem",
                               "MĀJAS RĒĶINS",
                               "No īpašuma līdzekļiem",
                               "OBJ-2025-0003",
                               "Ķēniņu iela 12, Rīga",
                               "Periods: 01.05.2025 – 31.05.2025",
                               "Norēķins: mājas",
                               "03.05.2025 · TN-A-2025-0001 · Rev.2",
                               "Jānis Bērziņš, Ķārlis Ļaudis",
                               "04.05.2025 · TN-A-2025-0002 · Rev.1",
                               "Santehnikas darbi Nr. 1",
                               "SK-101 · Mehānisms",
                               "Pakalpojums",
                               "Citi izdevumi · Materiāli 1",
                               "5,50 €",
                               "DARBA LAPAS APRĒĶINS",
                               "Amortizācija (10%)",
                               "Darba koef. (1,5)",
                               "Transports (1,25)",
                               "PVN (21%)",
                               "OBJEKTA KOPSAVILKUMS",
                               "PAVISAM",
                               "PDF ģenerēts: 02.06.2025 09:07:05",
                               "OSKE TROMBEL · 1. lapa",
                               "OSKE TROMBEL · 2. lapa"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
  EXPECT_EQ(pdf_text(pdf, 1).find("Turpinājums"), std::string::npos);
  // Row numbers run on across worksheets: 5 rows in the first (4 work, 1 expense), the second's row is 6.
  std::vector<Word> words = pdf_words(pdf);
  EXPECT_EQ(words_named(words, "6").size(), 1u);
  // "ZZ-9" is both name and code line; its amount is quantity × price; the unnamed row keeps its 0.
  EXPECT_EQ(count_of(text, "ZZ-9"), 2u);
  EXPECT_NE(text.find("6,00 €"), std::string::npos);
  EXPECT_NE(text.find("1,25"), std::string::npos);
  EXPECT_NE(text.find("0,00 €"), std::string::npos);
  // Citi izdevumi: the expense row, the first worksheet's block and the object summary; the second worksheet's
  // block has none.
  EXPECT_EQ(count_of(text, "Citi izdevumi"), 3u) << text;
  // The transport label of the second worksheet: an absent coefficient counts as 1.
  EXPECT_EQ(count_of(text, "Transports (1,25)"), 1u);

  // Column positions: titles left at 47/66, centred on 332/392/459, right-aligned at 550.28.
  auto title = [&](const std::string& t) { return words_named(words, t).at(0); };
  EXPECT_NEAR(title("Nr.").x_min, 47, 1.0);
  EXPECT_NEAR(title("Darbs").x_min, 66, 1.0);
  EXPECT_NEAR((title("Mērv.").x_min + title("Mērv.").x_max) / 2, 332, 0.5);
  EXPECT_NEAR((title("Daudz.").x_min + title("Daudz.").x_max) / 2, 392, 0.5);
  EXPECT_NEAR((title("Cena").x_min + title("Cena").x_max) / 2, 459, 0.5);
  EXPECT_NEAR(title("Summa").x_max, 550.28, 0.5);
  // Work rows are 26 points apart.
  EXPECT_NEAR(title("2").y_min - title("1").y_min, 26, 0.01);
}

TEST_F(HouseInvoiceTest, LongWorksheetsBreakRowByRowAndShortOnesMoveWhole) {
  // 30 work rows and 2 expenses run from page 1 onto page 2; a 2-row worksheet follows on page 2; the 10-row
  // worksheet no longer fits there and starts page 3 whole, with the object summary under it.
  fs::path pdf =
      draw(Json::array({worksheet("TN-A-2025-0001", "2025-05-03", 30, 2), worksheet("TN-A-2025-0002", "2025-05-04", 2),
                        worksheet("TN-A-2025-0003", "2025-05-05", 10)}));
  expect_sound_pdf(pdf, "Mājas rēķins", 3);
  std::string page1 = pdf_text(pdf, 1), page2 = pdf_text(pdf, 2), page3 = pdf_text(pdf, 3);
  EXPECT_EQ(page1.find("Turpinājums"), std::string::npos);
  EXPECT_NE(page2.find("Turpinājums"), std::string::npos);
  EXPECT_NE(page3.find("Turpinājums"), std::string::npos);
  EXPECT_NE(page1.find("OSKE TROMBEL · 1. lapa"), std::string::npos);
  EXPECT_NE(page2.find("OSKE TROMBEL · 2. lapa"), std::string::npos);
  EXPECT_NE(page3.find("OSKE TROMBEL · 3. lapa"), std::string::npos);
  // The rows carried over are headed by their worksheet, marked as continued.
  EXPECT_NE(page2.find("03.05.2025 · TN-A-2025-0001 · Rev.1 (turpinājums)"), std::string::npos) << page2;
  EXPECT_NE(page2.find("TN-A-2025-0002"), std::string::npos);
  EXPECT_EQ(page2.find("TN-A-2025-0003"), std::string::npos);
  EXPECT_NE(page3.find("TN-A-2025-0003"), std::string::npos);
  EXPECT_NE(page3.find("OBJEKTA KOPSAVILKUMS"), std::string::npos);

  std::vector<Word> words = pdf_words(pdf);
  // Page 2 continues the first worksheet's rows under its continued heading but without a band; its only band
  // belongs to the second worksheet.
  ASSERT_EQ(words_named(words, "Summa", 2).size(), 1u);
  const Word band = words_named(words, "Summa", 2)[0];
  const Word heading = words_named(words, "04.05.2025", 2).at(0);
  EXPECT_GT(band.y_min, heading.y_min);
  // Rows are whole: each number's row stays above the bottom guard, and the first continued row sits at the top of
  // the content (page_h − 134 − 26 for its baseline area).
  for (const Word& w : words) {
    const double bottom_y = PAGE_H - w.y_max;
    if (bottom_y < 35) continue;  // footer
    EXPECT_GT(bottom_y, 48) << w.text << " on page " << w.page;
  }
  EXPECT_EQ(words_named(words, "33", 2).size(), 1u);  // the first row of the second worksheet runs on from 32
}

TEST_F(HouseInvoiceTest, HugeWorksheetStartsDirectlyUnderThePreviousOne) {
  fs::path pdf =
      draw(Json::array({worksheet("TN-A-2025-0001", "2025-05-03", 3), worksheet("TN-A-2025-0002", "2025-05-04", 40)}));
  expect_sound_pdf(pdf, "Mājas rēķins", 3);
  EXPECT_NE(pdf_text(pdf, 1).find("TN-A-2025-0002"), std::string::npos);
  std::vector<Word> words = pdf_words(pdf);
  EXPECT_EQ(words_named(words, "Summa", 2).size(), 0u);
  EXPECT_NE(pdf_text(pdf, 2).find("Turpinājums"), std::string::npos);
}

TEST_F(HouseInvoiceTest, ConcurrentDocumentsShareTheFont) {
  Json documents = Json::array({worksheet("TN-A-2025-0001", "2025-05-03", 6, 1)});
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { draw(documents, "house-" + std::to_string(i) + ".pdf"); });
  for (auto& t : threads) t.join();
  for (int i = 0; i < 4; ++i) {
    fs::path pdf = dir_.path() / ("house-" + std::to_string(i) + ".pdf");
    expect_sound_pdf(pdf, "Mājas rēķins", 1);
    EXPECT_NE(pdf_text(pdf).find("Ķēniņu iela 12, Rīga"), std::string::npos);
  }
}

TEST_F(HouseInvoiceTest, RefusalsWriteNoFile) {
  Json documents = Json::array({worksheet("TN-A-2025-0001", "2025-05-03", 2)});
  fs::path file = dir_.path() / "house.pdf";
  try {
    generate_compact_house_invoice_pdf(object_, group("HOUSE", "", documents),
                                       Json::array({group("INDIVIDUAL", "Dz. 5", documents)}), file,
                                       accounting_unicode_font(), stamp_time());
    FAIL() << "expected a refusal";
  } catch (const ValidationError& e) {
    EXPECT_STREQ(e.what(), HOUSE_DETAIL_MISSING.data());
  }
  EXPECT_THROW(
      generate_compact_house_invoice_pdf(object_, group("HOUSE", "", documents),
                                         Json::array({group("HOUSE", "", documents)}), file, "Helvetica", stamp_time()),
      ValidationError);
  EXPECT_THROW(generate_compact_house_invoice_pdf(
                   object_, group("HOUSE", "", documents), Json::array({group("HOUSE", "", documents)}),
                   dir_.path() / "missing" / "house.pdf", accounting_unicode_font(), stamp_time()),
               std::runtime_error);
  EXPECT_TRUE(files_in(dir_.path()).empty());
}

// The invoices' frame: their side margins, and what a printer prints above and below.
const Frame INVOICE_FRAME{38 - 0.5, 5 * MM, PAGE_W - 38 + 0.5, PAGE_H - 5 * MM};

// Each page that shows a worksheet's rows or calculation block names that worksheet above them.
void expect_every_page_names_its_worksheet(const fs::path& pdf) {
  const std::vector<Word> words = pdf_words(pdf);
  std::map<int, double> heading_top;  // the first worksheet line on each page
  for (const Word& w : words) {
    if (w.text.rfind("TN-", 0) == 0 && !heading_top.count(w.page)) heading_top[w.page] = w.y_min;
  }
  for (const Word& w : words) {
    if (w.text != "APRĒĶINS" && w.text != "Ūdensvada" && w.text != "ŪDENSVADA" && w.text != "Santehnikas") continue;
    ASSERT_TRUE(heading_top.count(w.page)) << w.text << " on page " << w.page << " without its worksheet";
    EXPECT_LT(heading_top[w.page], w.y_min) << w.text << " on page " << w.page;
  }
}

TEST_F(HouseInvoiceTest, StressTextsStayApartInsideThePageAndEveryProductChecks) {
  object_ = stress_object();
  fs::path pdf = draw(Json::array({stress_worksheet("TN-ĀŽ-2026-000001", "2026-11-19", 9, 2),
                                   stress_worksheet("TN-ĀŽ-2026-000002", "2026-11-20", 16, 1),
                                   stress_worksheet("TN-ĀŽ-2026-000003", "2026-11-21", 3, 0)}));
  const std::string text = pdf_text(pdf);
  expect_sound_pdf(pdf, "Mājas rēķins", page_count(pdf));
  expect_clean_layout(pdf, INVOICE_FRAME);
  expect_every_page_names_its_worksheet(pdf);
  EXPECT_EQ(expect_products_check(text, INVOICE_ROW), 28u) << text;
  // Cut texts end with an ellipsis; the unit price keeps its decimals.
  EXPECT_NE(text.find("…"), std::string::npos);
  for (const char* price : {"2,675 €", "0,0125 €", "12,3456 €", "9999,9999 €", "27,345 €"}) {
    EXPECT_NE(text.find(price), std::string::npos) << price;
  }
  // The address with its location wraps over three lines under the header, ending with "…".
  EXPECT_NE(text.find("Ķēniņu iela 12 k-3"), std::string::npos);
  EXPECT_NE(text.find("Norēķins: mājas"), std::string::npos);
}

TEST_F(HouseInvoiceTest, ThousandRowsNumberOnWithFourDigits) {
  Json documents = Json::array();
  for (int w = 0; w < 20; ++w) {
    documents.push_back(
        worksheet("TN-A-2026-" + std::to_string(1000 + w), "2026-11-" + std::to_string(10 + w % 18), 48, 2));
  }
  fs::path pdf = draw(documents);
  expect_sound_pdf(pdf, "Mājas rēķins", page_count(pdf));
  expect_clean_layout(pdf, INVOICE_FRAME);
  expect_every_page_names_its_worksheet(pdf);
  const std::vector<Word> words = pdf_words(pdf);
  EXPECT_EQ(words_named(words, "1000").size(), 1u);
  EXPECT_EQ(words_named(words, "1001").size(), 0u);
}

// Worksheets whose rows or calculation block fall at the end of page 1, one size after another: no block is left
// to open a page alone, and a worksheet that moves or breaks is named on the page it goes on.
TEST_F(HouseInvoiceTest, BlocksAtThePageEndStayWithTheirWorksheet) {
  for (int rows = 10; rows <= 24; ++rows) {
    SCOPED_TRACE(rows);
    fs::path pdf = draw(Json::array({worksheet("TN-A-2026-0001", "2026-11-19", rows, rows % 3),
                                     worksheet("TN-A-2026-0002", "2026-11-20", 30 - rows / 2, 1)}));
    expect_clean_layout(pdf, INVOICE_FRAME);
    expect_every_page_names_its_worksheet(pdf);
    fs::remove(pdf);
  }
}

TEST(PdfCanvas, UnfinishedDocumentLeavesNothingAndFinishedReplacesTheTarget) {
  store::testing::TempDir dir;
  fs::path target = dir.path() / "doc.pdf";
  std::ofstream(target) << "earlier";
  {
    PdfCanvas canvas(target, accounting_unicode_font(), "Tests");
    canvas.text_left(40, 800, "Ā", 12, invoice_palette::C_TEXT);
    canvas.new_page();
    EXPECT_EQ(files_in(dir.path()).size(), 2u);  // the target and the temporary file
  }
  ASSERT_EQ(files_in(dir.path()), std::vector<fs::path>{target});
  EXPECT_EQ(fs::file_size(target), 7u);

  PdfCanvas canvas(target, accounting_unicode_font(), "Tests");
  EXPECT_NEAR(canvas.text_width("Ā", 10), canvas.text_width("A", 10), 0.01);
  canvas.text_right(100, 700, "žžž", 10, invoice_palette::C_TEXT);
  canvas.new_page();
  EXPECT_EQ(canvas.page_count(), 2);
  canvas.finish();
  EXPECT_EQ(files_in(dir.path()), std::vector<fs::path>{target});
  expect_sound_pdf(target, "Tests", 2);
  std::vector<Word> words = pdf_words(target);
  ASSERT_EQ(words.size(), 1u);
  EXPECT_NEAR(words[0].x_max, 100, 0.5);
  EXPECT_NEAR(words[0].y_max, PAGE_H - 700, 3.0);  // baseline near y = 700 from the bottom
}

}  // namespace
}  // namespace oske::documents
